#pragma once

#include "kit/ledger_card_list.h"
#include "models/member.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

class BalanceScreen;
class MemberPageScreen;
class PaymentScreen;
class QWidget;

// What can be done for one member from the member page and from each row of the
// arrears view: open the member's page, record a payment, top up the balance and
// send a reminder. Each opens its page over the page that holds `from`; null when
// `from` is in no page stack.
namespace MemberActions {

// Row button ids, as the arrears view reports them.
inline constexpr const char* kOpen = "open";
inline constexpr const char* kPay = "pay";
inline constexpr const char* kTopUp = "topUp";
inline constexpr const char* kRemind = "remind";
inline constexpr const char* kWhatsApp = "whatsapp";

// The signed-in user's rights: every role records fees; top-ups need the right to
// add; push reminders are kept for administrators, WhatsApp reminders for those
// who may add (ReminderActions::canRemind).
bool canTopUp();
bool canRemind();
// The row buttons the signed-in user may use, in reading order.
QList<RowAction> rowActions();

MemberPageScreen* openPage(QWidget* from, const QString& memberId);
// The payment screen with the member already chosen (the amount field next).
PaymentScreen* recordPayment(QWidget* from, const Member& member);
// The balance screen with its top-up dialog open for the member.
BalanceScreen* topUp(QWidget* from, const Member& member);
// A dialog prefilled from the payment reminder template (with the months the
// member owes, when given), sent to this member only.
void sendReminder(QWidget* from, const Member& member, const QString& monthsOwed = {});

// The reminder's text: the template's message, then the months owed.
QString reminderTitle();
QString reminderMessage(const QString& monthsOwed);

} // namespace MemberActions
