/*
 * Holds the member table twice, as raw rows and as records, in two lists that share one index; the
 * positive-balance list and the search result are derived from them. Content arrives by a full
 * load, by the table's feed, or by re-reading one row after a write, and whatever is taken in
 * passes through heldChanged(), which updates the derived lists and notifies. Serial numbers tell
 * a coroutine that had to wait whether the lists moved meanwhile. Writes go to the services first
 * and reach the held lists through reloadMember().
 */
#include "providers/members_provider.h"

#include "backend/backend.h"
#include "backend/error_messages.h"
#include "services/activity_service.h"
#include "services/balance_movement_service.h"
#include "services/member_service.h"
#include "services/supabase_service.h"
#include "utils/console_log.h"
#include "utils/formatting.h"
#include "utils/name_order.h"

#include <QHash>
#include <QPointer>
#include <algorithm>

namespace {
const QString kId = QStringLiteral("id");
// Up to this many new rows are made into records at once on the window's thread.
constexpr qsizetype kRecordsHere = 200;

void logError(const char* what, const std::exception& e) {
    consoleLog(QLatin1String(what) + errorText(e));
}

// The activity sentences (built outside the coroutines: GCC 12 rejects
// QStringLiteral inside coroutine bodies).
QString addSentence(const QString& name) {
    return QStringLiteral("إضافة منخرط جديد: ") + name;
}
QString updateSentence(const QString& name) {
    return QStringLiteral("تعديل بيانات: ") + name;
}
QString deleteSentence(const QString& name) {
    return QStringLiteral("حذف منخرط: ") + name;
}
QString balanceSentence(const QString& name, Money amount) {
    return QStringLiteral("إضافة رصيد لـ ") + name + QStringLiteral(": ") + amount.shortText() +
           QStringLiteral(" درهم");
}
WriteResult memberNotFound() {
    return WriteResult::failure(QStringLiteral("المنخرط غير موجود"));
}
} // namespace

MembersProvider::MembersProvider(QObject* parent) : MembersProvider(SupabaseService::client(), parent) {}

MembersProvider::MembersProvider(Backend& client, QObject* parent)
    : QObject(parent), m_memberService(std::make_unique<MemberService>(client)),
      m_activityService(std::make_unique<ActivityService>(client)),
      m_movementService(std::make_unique<BalanceMovementService>(client)) {
    // One feed of the table; the members with a balance are derived from it.
    m_membersFeed = m_memberService->getMemberRowsStream(
        [this](const QList<QJsonObject>& rows) { takeFeed(rows); },
        [](const QString& error) { consoleLog(QStringLiteral("Error in members stream: ") + error); });
}

MembersProvider::~MembersProvider() = default;

const QList<Member>& MembersProvider::members() const {
    // A search without a match must show an empty list, not everyone, hence the test of the query
    // beside that of the result.
    return !m_filteredMembers.isEmpty() || !m_searchQuery.isEmpty() ? m_filteredMembers : m_allMembers;
}

// Negative balances are left out rather than subtracted: 50, -20 and 30 give 80. A running search
// does not narrow the sum.
Money MembersProvider::totalRemainingBalance() const {
    Money total;
    for (const auto& m : m_allMembers)
        if (m.balance.isPositive())
            total += m.balance;
    return total;
}

QCoro::Task<void> MembersProvider::loadMembers() {
    QPointer<MembersProvider> self(this);
    m_isLoading = true;
    Q_EMIT changed();
    QList<QJsonObject> rows;
    QList<Member> members;
    quint64 heldBefore = 0;
    try {
        rows = co_await m_memberService->fetchAllMemberRows();
        if (self) {
            // Noted after the fetch, because only changes made while recordsFor() waits can make
            // its comparison with the held rows out of date.
            heldBefore = m_heldSerial;
            members = co_await recordsFor(rows);
        }
    } catch (const std::exception& e) {
        logError("Error fetching members: ", e);
        // A failed load goes on with empty lists, which hold() then puts in place of the previous
        // ones.
        rows.clear();
        members.clear();
    }
    if (!self)
        co_return;
    if (m_heldSerial != heldBefore)
        takeHeld(rows, members); // the feed came meanwhile: its records stay
    // Cleared before hold(), so that its one signal shows the new list and the finished loading
    // state together.
    m_isLoading = false;
    hold(std::move(rows), std::move(members));
}

// Brings one member in line with the table after a write: a row that is gone is dropped, one with
// an unchanged name is replaced in place, any other is inserted by name. A failed read changes
// nothing and sends no signal.
QCoro::Task<void> MembersProvider::reloadMember(QString id) {
    QPointer<MembersProvider> self(this);
    std::optional<QJsonObject> row;
    std::optional<Member> record;
    try {
        row = co_await m_memberService->fetchMemberRow(id);
        if (row)
            record = Member::fromJson(*row);
    } catch (const std::exception& e) {
        // The feed brings the change when it can be read.
        logError("Error fetching member: ", e);
        co_return;
    }
    if (!self)
        co_return;
    // Looked up only after the wait, since a feed or load may have moved the member meanwhile.
    const qsizetype at = indexOf(id);
    if (at >= 0 && record && m_allMembers.at(at).fullName == record->fullName) {
        // Same name, same place.
        m_rows[at] = *row;
        m_allMembers[at] = *record;
        heldChanged();
        co_return;
    }
    // A renamed member leaves its old place first, as the search below needs a list fully ordered
    // by name.
    if (at >= 0) {
        m_rows.removeAt(at);
        m_allMembers.removeAt(at);
    }
    if (record) {
        // Names descending; a new row goes before equal names, as its later rowid
        // puts it in the embedded order (the feed settles any difference).
        const auto place =
            std::partition_point(m_allMembers.cbegin(), m_allMembers.cend(), [&](const Member& m) {
                return NameOrder::compare(m.fullName, record->fullName) > 0;
            });
        // With D, B, B, A held and a new B, only D compares above it, so the index is 1, ahead of
        // both equal names. Rows and records get the same index.
        const qsizetype to = place - m_allMembers.cbegin();
        m_rows.insert(to, *row);
        m_allMembers.insert(to, *record);
    }
    heldChanged();
}

QCoro::Task<void> MembersProvider::takeFeed(QList<QJsonObject> rows) {
    QPointer<MembersProvider> self(this);
    // Raised even for a list that turns out unchanged, so an older list still being converted is
    // given up in its favour.
    const quint64 serial = ++m_feedSerial;
    // The first delivery is always taken in. For an empty table it equals the empty starting list,
    // and skipping it would leave listeners without a signal.
    const bool first = !std::exchange(m_feedSeen, true);
    const bool same =
        !first && rows.size() == m_rows.size() && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin());
    if (same)
        co_return; // what the program itself wrote and already holds
    const quint64 heldBefore = m_heldSerial;
    QList<Member> members;
    try {
        members = co_await recordsFor(rows);
    } catch (const std::exception& e) {
        // The previous list stays.
        logError("Error in members stream: ", e);
        co_return;
    }
    if (!self || serial != m_feedSerial)
        co_return; // a newer list came meanwhile
    if (m_heldSerial != heldBefore)
        takeHeld(rows, members); // a read or a write was held meanwhile: its records stay
    hold(std::move(rows), std::move(members));
}

// Copies the held record into members for each row equal to a held one and returns the positions
// still to be converted. members must already have the size of rows. With a, b, c held and x, a,
// b, c given, the three old records are reused and the result is just 0.
QList<qsizetype> MembersProvider::takeHeld(const QList<QJsonObject>& rows, QList<Member>& members) const {
    QList<qsizetype> others;
    QHash<QString, qsizetype> held; // filled at the first row out of step
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject& row = rows.at(i);
        qsizetype from = -1;
        // The same position is tried first, so a list with edits but no shifted rows mostly
        // matches without a lookup by id.
        if (i < m_rows.size() && m_rows.at(i) == row) {
            from = i;
        } else {
            if (held.isEmpty())
                for (qsizetype k = 0; k < m_allMembers.size(); ++k)
                    held.insert(m_allMembers.at(k).id, k);
            const qsizetype k = held.value(row.value(kId).toString(), -1);
            // Finding the id is not enough: an edited row keeps its id but differs in content and
            // needs a new record.
            if (k >= 0 && m_rows.at(k) == row)
                from = k;
        }
        if (from >= 0)
            members[i] = m_allMembers.at(from);
        else
            others.append(i);
    }
    return others;
}

// Turns rows into records in the same order, converting only those that takeHeld() could not
// match. Up to 200 are converted here without waiting; from 201 on the work goes to
// toMembersAside(), and the held lists may change before it returns.
QCoro::Task<QList<Member>> MembersProvider::recordsFor(QList<QJsonObject> rows) {
    QList<Member> members(rows.size());
    const QList<qsizetype> fresh = takeHeld(rows, members);
    if (fresh.size() <= kRecordsHere) {
        for (const qsizetype i : fresh)
            members[i] = Member::fromJson(rows.at(i));
        co_return members;
    }
    QList<QJsonObject> unread;
    unread.reserve(fresh.size());
    for (const qsizetype i : fresh)
        unread.append(rows.at(i));
    const QList<Member> made = co_await MemberService::toMembersAside(std::move(unread));
    // made follows the order of fresh, not of rows: if fresh starts with 4, 9, then made[1]
    // belongs at members[9].
    for (qsizetype n = 0; n < fresh.size(); ++n)
        members[fresh.at(n)] = made.at(n);
    co_return members;
}

void MembersProvider::hold(QList<QJsonObject> rows, QList<Member> members) {
    m_rows = std::move(rows);
    m_allMembers = std::move(members);
    heldChanged();
}

// Must follow every change to m_rows or m_allMembers; otherwise waiting coroutines miss the change
// and the balance list and search result go stale.
void MembersProvider::heldChanged() {
    ++m_heldSerial;
    m_membersWithBalance.clear();
    for (const Member& m : std::as_const(m_allMembers))
        if (m.balance.isPositive()) // in cents: a stored 0.000001 is no balance
            m_membersWithBalance.append(m);
    // filter() signals by itself, so either branch sends exactly one signal.
    if (!m_searchQuery.isEmpty())
        filter(m_searchQuery); // notifies
    else
        Q_EMIT changed();
}

qsizetype MembersProvider::indexOf(const QString& id) const {
    for (qsizetype i = 0; i < m_allMembers.size(); ++i)
        if (m_allMembers.at(i).id == id)
            return i;
    return -1;
}

void MembersProvider::searchMembers(const QString& query) {
    // Remembered so that heldChanged() can run the same search again on new content.
    m_searchQuery = query;
    filter(query);
}

void MembersProvider::filter(const QString& query) {
    // An empty query stops at this clearing, and members() then falls back to the full list.
    m_filteredMembers.clear();
    if (!query.isEmpty()) {
        const QString needle = query.toLower();
        for (const auto& m : m_allMembers)
            if (m.fullName.toLower().contains(needle))
                m_filteredMembers.append(m);
    }
    Q_EMIT changed();
}

std::optional<Member> MembersProvider::getMemberById(const QString& id) const {
    for (const auto& m : m_allMembers)
        if (m.id == id)
            return m;
    return std::nullopt;
}

// Ignores case and outer spaces, so " Ali " and "ali" count as the same name. excludeId lets a
// member being edited keep its own name, while another member with that name is still found.
bool MembersProvider::isMemberNameExists(const QString& name, const QString& excludeId) const {
    const QString wanted = name.trimmed().toLower();
    for (const auto& m : m_allMembers) {
        if (m.fullName.trimmed().toLower() != wanted)
            continue;
        if (!excludeId.isEmpty() && m.id == excludeId)
            continue;
        return true;
    }
    return false;
}

QCoro::Task<WriteResult> MembersProvider::addMember(QString fullName, std::optional<QString> phone,
                                                    std::optional<QString> address, QDate joinDate,
                                                    std::optional<QString> userId,
                                                    std::optional<QString> userName) {
    QString addedId;
    try {
        const Member added = co_await m_memberService->addMember(fullName, phone, address, joinDate);
        addedId = added.id;
        co_await m_activityService->logActivity(ActionType::memberAdd, addSentence(added.fullName), userName,
                                                std::nullopt, userId);
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    // reloadMember() handles its own read errors, so a failed re-read does not turn the stored
    // addition into a failure.
    co_await reloadMember(addedId);
    co_return WriteResult::success();
}

QCoro::Task<WriteResult> MembersProvider::updateMember(Member member, std::optional<QString> userId,
                                                       std::optional<QString> userName) {
    try {
        co_await m_memberService->updateMember(member);
        // Written from here only when the service does not log edits on the server, which avoids a
        // second entry for one edit.
        if (!m_memberService->logsEditsOnServer())
            co_await m_activityService->logActivity(ActionType::memberUpdate, updateSentence(member.fullName),
                                                    userName, std::nullopt, userId);
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    co_await reloadMember(member.id);
    co_return WriteResult::success();
}

// The caller supplies the name for the activity sentence, because the row is already deleted when
// the sentence is built.
QCoro::Task<WriteResult> MembersProvider::deleteMember(QString id, QString fullName,
                                                       std::optional<QString> userId,
                                                       std::optional<QString> userName) {
    try {
        co_await m_memberService->deleteMember(id);
        if (!m_memberService->logsEditsOnServer())
            co_await m_activityService->logActivity(ActionType::memberDelete, deleteSentence(fullName),
                                                    userName, std::nullopt, userId);
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    // The re-read finds no row for this id, which makes reloadMember() drop the member from both
    // lists.
    co_await reloadMember(id);
    co_return WriteResult::success();
}

QCoro::Task<WriteResult> MembersProvider::addBalance(QString memberId, Money amount,
                                                     std::optional<QString> userId,
                                                     std::optional<QString> userName) {
    // An id missing from the held list is refused before any request. Both ways below can still
    // report the member as not found, since the table may have changed since the last read.
    if (!getMemberById(memberId)) {
        Q_EMIT changed();
        co_return memberNotFound();
    }
    try {
        if (m_memberService->topsUpOnServer()) {
            // The balance and its activity row in one server transaction.
            if (!co_await m_memberService->topUpOnServer(memberId, amount, userName)) {
                Q_EMIT changed();
                co_return memberNotFound();
            }
        } else {
            // The stored balance, not the held copy: another window may have changed it.
            const auto before = co_await m_memberService->topUpLocally(memberId, amount, userId, userName);
            if (!before) {
                Q_EMIT changed();
                co_return memberNotFound();
            }
            // Only this way needs its own activity entry; the name comes from the record the
            // top-up returned, not from the held list.
            co_await m_activityService->logActivity(
                ActionType::balanceAdd, balanceSentence(before->fullName, amount), userName, amount, userId);
        }
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    co_await reloadMember(memberId);
    co_return WriteResult::success();
}

// Goes straight to the movement service, with no look at the held list and no activity entry
// written here.
QCoro::Task<WriteResult> MembersProvider::correctBalance(QString memberId, Money amount, QString reason) {
    try {
        co_await m_movementService->correctBalance(memberId, amount, reason);
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    // The new balance is read back rather than computed here, and the positive-balance list is
    // rebuilt with it.
    co_await reloadMember(memberId);
    co_return WriteResult::success();
}
