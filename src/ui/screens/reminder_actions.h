#pragma once

#include "services/arrears_service.h"
#include "services/reminders.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

// Reminders of the months owed that reach members without the app: a WhatsApp
// chat opened with the filled message, a round through everyone in arrears, and
// printed letters. Each one given is kept in the reminder history.
namespace ReminderActions {

// Administrators and editors, who may keep reminders in the history.
bool canRemind();

// The wording from the settings as stored; read again when the store holds only
// the defaults of a failed read. Raises.
QCoro::Task<Reminders::Wording> wording();

// Opens the member's chat with the reminder and keeps it in the history. False,
// after an Arabic message, when the number cannot be read, the desktop refused
// the link or the history could not be written.
QCoro::Task<bool> whatsApp(QWidget* from, MemberArrears member);

// Steps through `members` one by one (see ReminderRoundDialog); the activity log
// records the round. Completes with the number of members reminded.
QCoro::Task<int> round(QWidget* from, QList<MemberArrears> members);

// One letter per member of `memberIds` still in arrears, printed or saved as PDF
// as the user chooses; each letter given is kept in the history. Completes with
// the number of letters kept.
QCoro::Task<int> printLetters(QWidget* from, QStringList memberIds);

} // namespace ReminderActions
