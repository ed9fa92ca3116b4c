/*
 * Reads and writes the `members` rows, and changes balances by one of two routes. Where the
 * backend has server functions, edits, deletions and top-ups are single calls that the server
 * carries out; otherwise they are plain table writes, and a top-up joins its balance write and its
 * movement inside atomically. Callers pick the top-up route with topsUpOnServer, while
 * updateMember and deleteMember choose for themselves. Rows become records through toMembers,
 * either directly or on a pool thread. The service keeps only a pointer to the backend, which must
 * outlive it.
 */
#include "services/member_service.h"

#include "backend/backend.h"
#include "models/money.h"
#include "services/balance_movement_service.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/digits.h"
#include "utils/formatting.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {
// GCC 12 rejects QStringLiteral inside coroutine bodies, so names live here.
const QString kTable = QStringLiteral("members");
const QString kNameColumn = QStringLiteral("full_name");
const QString kId = QStringLiteral("id");
const QString kBalance = QStringLiteral("balance");

// An absent value and a null QString both become JSON null; an empty string that is not null stays
// an empty string.
QJsonValue textOrNull(const std::optional<QString>& s) {
    return s && !s->isNull() ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

// Phones typed with Arabic-Indic digits are kept with Western ones (the members'
// app e-mail is made from them).
QJsonValue phoneOrNull(const std::optional<QString>& phone) {
    // Only a phone that is present is converted, for example ٠٦١٢ to 0612; an absent one stays
    // null.
    return textOrNull(phone ? std::optional<QString>(Digits::western(*phone)) : std::nullopt);
}

// An invalid date is written as null, never as text.
QJsonValue dateOrNull(const QDate& d) {
    return d.isValid() ? QJsonValue(Format::isoDate(d)) : QJsonValue(QJsonValue::Null);
}

// An exception from one row ends the whole conversion, so there is never a partial list.
QList<Member> toMembers(const QList<QJsonObject>& rows) {
    QList<Member> members;
    members.reserve(rows.size());
    for (const auto& row : rows)
        members.append(Member::fromJson(row));
    return members;
}

// The balance is written as 0.0 whatever the record holds; money comes in later through a top-up
// or updateBalance.
QJsonObject newRow(const Member& m) {
    return QJsonObject{
        {kId, m.id},
        {kNameColumn, m.fullName},
        {QStringLiteral("phone"), phoneOrNull(m.phone)},
        {QStringLiteral("address"), textOrNull(m.address)},
        {QStringLiteral("join_date"), dateOrNull(m.joinDate)},
        {kBalance, 0.0},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(m.createdAt)},
    };
}

// Balance and created_at are left out on purpose of the update: saving details from an older copy
// of the member must not overwrite a balance that has changed since.
QJsonObject detailsUpdate(const Member& m) {
    return QJsonObject{
        {kNameColumn, m.fullName},
        {QStringLiteral("phone"), phoneOrNull(m.phone)},
        {QStringLiteral("address"), textOrNull(m.address)},
        {QStringLiteral("join_date"), dateOrNull(m.joinDate)},
        {QStringLiteral("updated_at"), Format::nowLocalTimestamp()},
    };
}

QJsonObject balanceUpdate(Money newBalance) {
    return QJsonObject{{kBalance, newBalance.toJson()},
                       {QStringLiteral("updated_at"), Format::nowLocalTimestamp()}};
}

void logReadError(const char* what, const std::exception& e) {
    consoleLog(QLatin1String(what) + errorText(e));
}

// Keeps the order of the input, so the name order of the query survives the filter.
QList<Member> withBalance(const QList<Member>& members) {
    QList<Member> out;
    for (const auto& m : members)
        if (m.balance.isPositive())
            out.append(m);
    return out;
}
} // namespace

MemberService::MemberService(Backend& client) : m_client(&client) {}

QCoro::Task<QList<Member>> MemberService::getAllMembers() {
    try {
        co_return toMembers(co_await m_client->from(kTable).select().orderDesc(kNameColumn).rows());
    } catch (const std::exception& e) {
        // The handler only logs; control then falls to the empty list below, so a caller cannot
        // tell a failed read from an empty table.
        logReadError("Error fetching members: ", e);
    }
    co_return QList<Member>{};
}

QCoro::Task<QList<Member>> MemberService::getMembersWithBalance() {
    try {
        // Checked again in cents: a stored 0.000001 is no balance.
        co_return withBalance(toMembers(
            co_await m_client->from(kTable).select().gt(kBalance, 0).orderDesc(kNameColumn).rows()));
    } catch (const std::exception& e) {
        logReadError("Error fetching members with balance: ", e);
    }
    co_return QList<Member>{};
}

QCoro::Task<std::optional<Member>> MemberService::getMemberById(QString id) {
    try {
        co_return Member::fromJson(co_await m_client->from(kTable).select().eq(kId, id).single());
    } catch (const std::exception& e) {
        logReadError("Error fetching member: ", e);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Member>> MemberService::fetchMemberById(QString id) {
    // No try here: an error goes on to the caller, and null is left to mean that no row matches.
    const auto row = co_await m_client->from(kTable).select().eq(kId, id).maybeSingle();
    if (!row)
        co_return std::nullopt;
    co_return Member::fromJson(*row);
}

QCoro::Task<QList<QJsonObject>> MemberService::fetchAllMemberRows() {
    co_return co_await m_client->from(kTable).select().orderDesc(kNameColumn).rows();
}

QCoro::Task<std::optional<QJsonObject>> MemberService::fetchMemberRow(QString id) {
    co_return co_await m_client->from(kTable).select().eq(kId, id).maybeSingle();
}

namespace {
struct MadeRecords {
    QList<Member> members;
    std::string error; // set when a row could not be read
};

// Runs on the pool thread. A failure travels back as text in the result, because QFuture does not
// carry an ordinary std::exception across threads with its type and message; toMembersAside raises
// it again.
MadeRecords makeRecords(const QList<QJsonObject>& rows) {
    MadeRecords made;
    try {
        made.members = toMembers(rows);
    } catch (const std::exception& e) {
        // Drops whatever was there, so an error never comes with records.
        made.members.clear();
        made.error = e.what();
    }
    return made;
}
} // namespace

QCoro::Task<QList<Member>> MemberService::toMembersAside(QList<QJsonObject> rows) {
    // The rows are shared read-only with the pool thread; nothing writes to them.
    QFuture<MadeRecords> future = QtConcurrent::run([rows] { return makeRecords(rows); });
    MadeRecords made = co_await future;
    if (!made.error.empty())
        throw std::invalid_argument(made.error);
    co_return std::move(made.members);
}

QCoro::Task<Member> MemberService::addMember(QString fullName, std::optional<QString> phone,
                                             std::optional<QString> address, QDate joinDate) {
    Member m;
    m.fullName = fullName;
    // The same conversion as in phoneOrNull, so the record returned shows the digits that the row
    // holds.
    m.phone = phone ? std::optional<QString>(Digits::western(*phone)) : std::nullopt;
    m.address = address;
    m.joinDate = joinDate;
    m.balance = Money();
    m.createdAt = Clock::now();
    // The database numbers the row where it writes it.
    QJsonObject row = newRow(m);
    row.remove(kId);
    const QJsonObject stored = co_await m_client->from(kTable).insertReturning(row);
    // Only the id is taken from the stored row; the other fields are the ones sent.
    m.id = stored.value(kId).toString();
    co_return m;
}

namespace {
// A server function's "no such member" as a write by key that reached no row.
QCoro::Task<void> callForMember(Backend& client, QString function, QJsonObject args) {
    try {
        co_await client.rpc(function, args);
    } catch (const BackendError& e) {
        // P0002 is PostgreSQL's no_data_found. Other errors are rethrown unchanged.
        if (e.code() == QLatin1String("P0002"))
            throw noRowWrittenError();
        throw;
    }
}
} // namespace

QCoro::Task<void> MemberService::updateMember(Member member) {
    if (!m_client->hasServerFunctions()) {
        co_await m_client->from(kTable).eq(kId, member.id).update(detailsUpdate(member));
        co_return;
    }
    // The arguments are taken from detailsUpdate so that both routes treat digits, nulls and dates
    // alike. Its updated_at time is passed as p_created_at.
    const QJsonObject details = detailsUpdate(member);
    const QJsonObject args{
        {QStringLiteral("p_id"), member.id},
        {QStringLiteral("p_full_name"), details.value(kNameColumn)},
        {QStringLiteral("p_phone"), details.value(QStringLiteral("phone"))},
        {QStringLiteral("p_address"), details.value(QStringLiteral("address"))},
        {QStringLiteral("p_join_date"), details.value(QStringLiteral("join_date"))},
        {QStringLiteral("p_created_at"), details.value(QStringLiteral("updated_at"))},
    };
    co_await callForMember(*m_client, QStringLiteral("update_member"), args);
}

bool MemberService::logsEditsOnServer() const {
    return m_client->hasServerFunctions();
}

// Writes an absolute balance, not a difference, so the caller must have worked it out from a fresh
// read.
QCoro::Task<void> MemberService::updateBalance(QString memberId, Money newBalance) {
    co_await m_client->from(kTable).eq(kId, memberId).update(balanceUpdate(newBalance));
}

QCoro::Task<std::optional<Member>> MemberService::addToBalance(QString memberId, Money amount) {
    // With 50 stored and an amount of 20, this writes 70 and returns the member still showing 50.
    // The read and the write are separate steps, which is why topUpLocally runs them inside
    // atomically.
    auto member = co_await fetchMemberById(memberId);
    if (!member)
        co_return std::nullopt;
    co_await updateBalance(memberId, member->balance + amount);
    co_return member;
}

QCoro::Task<std::optional<Member>> MemberService::topUpLocally(QString memberId, Money amount,
                                                               std::optional<QString> userId,
                                                               std::optional<QString> userName) {
    std::optional<Member> before;
    // The lambda captures by reference, which holds because this coroutine's frame lives until
    // atomically has been awaited. An unknown member leaves `before` empty, and no movement is
    // recorded.
    auto steps = [&]() -> QCoro::Task<void> {
        before = co_await addToBalance(memberId, amount);
        if (before)
            co_await BalanceMovementService::record(
                *m_client,
                BalanceMovementService::movement(memberId, amount, MovementKind::topUp, userId, userName));
    };
    // There is nothing to undo by hand here; all-or-nothing rests on atomically itself.
    auto undo = []() -> QCoro::Task<void> { co_return; };
    co_await m_client->atomically(steps, undo);
    co_return before;
}

namespace {
QJsonObject topUpArgs(const QString& memberId, Money amount, const std::optional<QString>& userName) {
    QJsonObject args{{QStringLiteral("p_member_id"), memberId},
                     {QStringLiteral("p_amount"), amount.toJson()},
                     {QStringLiteral("p_created_at"), Format::nowLocalTimestamp()}};
    // Without a user name the argument is left out, not sent as null.
    if (userName)
        args.insert(QStringLiteral("p_user_name"), *userName);
    return args;
}
} // namespace

bool MemberService::topsUpOnServer() const {
    return m_client->hasServerFunctions();
}

QCoro::Task<std::optional<Member>> MemberService::topUpOnServer(QString memberId, Money amount,
                                                                std::optional<QString> userName) {
    const QJsonObject args = topUpArgs(memberId, amount, userName);
    try {
        const QJsonValue before = co_await m_client->rpc(QStringLiteral("top_up_balance"), args);
        co_return Member::fromJson(before.toObject());
    } catch (const BackendError& e) {
        // An unknown member becomes null, the same answer addToBalance gives, so both routes look
        // alike to the caller.
        if (e.code() == QLatin1String("P0002"))
            co_return std::nullopt;
        throw;
    }
}

QCoro::Task<void> MemberService::deleteMember(QString id) {
    if (!m_client->hasServerFunctions()) {
        co_await m_client->from(kTable).eq(kId, id).remove();
        co_return;
    }
    const QJsonObject args{{QStringLiteral("p_id"), id},
                           {QStringLiteral("p_created_at"), Format::nowLocalTimestamp()}};
    co_await callForMember(*m_client, QStringLiteral("delete_member"), args);
}

// The caller owns the returned subscription. The request names the key and the order column, and
// the callbacks are moved into the stream.
std::unique_ptr<Subscription> MemberService::getMemberRowsStream(RowsCallback onRows, ErrorCallback onError) {
    StreamRequest req;
    req.table = kTable;
    req.primaryKey = kId;
    req.orderColumn = kNameColumn;
    return m_client->stream(req, std::move(onRows), std::move(onError));
}
