#pragma once

#include "models/member_reminder.h"

#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

class Backend;

// Who was reminded of the months owed, when, how and by whom (`member_reminders`).
// On a hosted project the server writes who and when, whatever the client sends.
class ReminderService {
public:
    explicit ReminderService(Backend& client);

    // Keeps one reminder of the member by the signed-in user; raises.
    QCoro::Task<void> record(QString memberId, MemberReminder::Channel channel);
    // The newest reminder of every member reminded at least once; raises.
    QCoro::Task<QHash<QString, MemberReminder>> fetchLastReminders();
    // One member's reminders, newest first; raises.
    QCoro::Task<QList<MemberReminder>> fetchRemindersOf(QString memberId);
    // The activity row of a finished round: how many members, through which channel.
    QCoro::Task<void> logRound(int reminded, MemberReminder::Channel channel);

private:
    Backend& m_client;
};
