/*
 * Splits the members into those with a usable number and those without, then walks the first group
 * by position. Marking needs the chat opened first and saves before it advances; next() clears
 * that opened state for the following member.
 */
#include "services/reminder_round.h"

#include "services/arrears_service.h"
#include "services/reminder_service.h"

ReminderRound::ReminderRound(const QList<MemberArrears>& members, const Reminders::Wording& wording) {
    for (const MemberArrears& member : members) {
        Reminders::Message message = Reminders::messageFor(member, wording);
        (message.number ? m_steps : m_unreadable).append(std::move(message));
    }
}

const Reminders::Message* ReminderRound::current() const {
    return isDone() ? nullptr : &m_steps[m_position];
}

QCoro::Task<void> ReminderRound::markReminded(ReminderService& service) {
    if (isDone() || !m_opened)
        co_return;
    // Held across the await: if skip() moves from 2 to 3 meanwhile, next() is not called and
    // member 3 is not passed over.
    const int at = m_position;
    co_await service.record(m_steps[at].memberId, MemberReminder::Channel::WhatsApp);
    ++m_reminded;
    // Another step may have been taken while the history was written.
    if (m_position == at)
        next();
}

void ReminderRound::skip() {
    if (isDone())
        return;
    ++m_skipped;
    next();
}

void ReminderRound::next() {
    ++m_position;
    m_opened = false;
}
