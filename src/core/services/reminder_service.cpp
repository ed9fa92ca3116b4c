/*
 * Writes and reads the reminder history through the backend. record() checks the caller's role
 * itself when the backend has no server functions, then stores one row stamped with the current
 * staff member. Both reads pass their rows through readable(), whose newest-first order the
 * per-member lookup depends on. logRound() leaves the history alone and writes one activity entry
 * for the round.
 */
#include "services/reminder_service.h"

#include "backend/backend.h"
#include "backend/backend_error.h"
#include "services/activity_service.h"

#include <algorithm>

namespace {
// GCC 12 rejects QStringLiteral inside coroutine bodies, so names live here.
const QString kTable = QStringLiteral("member_reminders");
const QString kMemberId = QStringLiteral("member_id");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kRound = QStringLiteral("reminder_round");
const QString kUsers = QStringLiteral("users");
const QString kRole = QStringLiteral("role");
const QString kId = QStringLiteral("id");

// 42501 is PostgreSQL's code for insufficient privilege, so this local refusal looks like one from
// a database server.
BackendError denied() {
    return BackendError(QStringLiteral("permission denied for table member_reminders"),
                        QStringLiteral("42501"), 403);
}

// Rows that fromJson() cannot turn into a reminder are left out rather than failing the whole
// read.
QList<MemberReminder> readable(const QList<QJsonObject>& rows) {
    QList<MemberReminder> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        if (auto reminder = MemberReminder::fromJson(row))
            out.append(*reminder);
    // Sorted on the parsed times; equal times keep the order the query gave them.
    std::stable_sort(out.begin(), out.end(), [](const MemberReminder& a, const MemberReminder& b) {
        return a.createdAt > b.createdAt;
    });
    return out;
}

// An absent value is sent as an explicit JSON null, so the key is still present in the row.
QJsonValue textOrNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}
} // namespace

ReminderService::ReminderService(Backend& client) : m_client(client) {}

QCoro::Task<void> ReminderService::record(QString memberId, MemberReminder::Channel channel) {
    // A hosted project's rules refuse viewers; the embedded database is held to the same here.
    if (!m_client.hasServerFunctions()) {
        const auto user = m_client.currentUser();
        if (!user)
            throw denied();
        // A user without a profile row gets an empty role, which matches neither allowed role and
        // so is refused.
        const auto profile = co_await m_client.from(kUsers).select(kRole).eq(kId, user->id).maybeSingle();
        const QString role = profile ? profile->value(kRole).toString() : QString();
        if (role != QLatin1String("admin") && role != QLatin1String("editor"))
            throw denied();
    }
    const StaffMember staff = co_await ActivityService(m_client).currentStaff();
    const QJsonObject row{{kMemberId, memberId},
                          {QStringLiteral("channel"), MemberReminder::channelName(channel)},
                          {QStringLiteral("user_id"), textOrNull(staff.userId)},
                          {QStringLiteral("user_name"), textOrNull(staff.userName)}};
    co_await m_client.from(kTable).insert(row);
}

QCoro::Task<QHash<QString, MemberReminder>> ReminderService::fetchLastReminders() {
    const auto rows = co_await m_client.from(kTable).select().orderDesc(kCreatedAt).rows();
    QHash<QString, MemberReminder> last;
    // The first reminder met for a member is the newest: with A on 10 May, B on 9 May and A on 2
    // May, the last one is passed over.
    for (const MemberReminder& reminder : readable(rows))
        if (!last.contains(reminder.memberId))
            last.insert(reminder.memberId, reminder);
    co_return last;
}

QCoro::Task<QList<MemberReminder>> ReminderService::fetchRemindersOf(QString memberId) {
    const auto rows =
        co_await m_client.from(kTable).select().eq(kMemberId, memberId).orderDesc(kCreatedAt).rows();
    co_return readable(rows);
}

QCoro::Task<void> ReminderService::logRound(int reminded, MemberReminder::Channel channel) {
    ActivityService activity(m_client);
    const StaffMember staff = co_await activity.currentStaff();
    const QString text = QStringLiteral("جولة تذكير: %1 منخرط عبر %2")
                             .arg(reminded)
                             .arg(MemberReminder::channelLabel(channel));
    co_await activity.logActivity(kRound, text, staff.userName, std::nullopt, staff.userId);
}
