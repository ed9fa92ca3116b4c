#pragma once

#include "services/reminders.h"

#include <QList>
#include <qcoro/qcorotask.h>

struct MemberArrears;
class ReminderService;

// A treasurer's round through the members in arrears: one member at a time, the
// chat opened, then marked as reminded (kept in the history) or skipped. Members
// whose number cannot be read are set aside and listed, never guessed.
class ReminderRound {
public:
    ReminderRound(const QList<MemberArrears>& members, const Reminders::Wording& wording);

    // The members the round goes through, in the order given.
    const QList<Reminders::Message>& steps() const { return m_steps; }
    // The members without a readable number, in the order given.
    const QList<Reminders::Message>& unreadable() const { return m_unreadable; }

    int position() const { return m_position; } // from 0; steps().size() once done
    bool isDone() const { return m_position >= m_steps.size(); }
    const Reminders::Message* current() const;

    // The current member's chat was opened: only then can it be marked.
    void markOpened() { m_opened = true; }
    bool isOpened() const { return m_opened; }
    // Keeps the reminder of the current member and moves on; raises (and stays)
    // when it cannot be kept.
    QCoro::Task<void> markReminded(ReminderService& service);
    void skip();

    int reminded() const { return m_reminded; }
    int skipped() const { return m_skipped; }

private:
    void next();

    QList<Reminders::Message> m_steps;
    QList<Reminders::Message> m_unreadable;
    int m_position = 0;
    bool m_opened = false;
    int m_reminded = 0;
    int m_skipped = 0;
};
