/*
 * Keeps a ledger of signed amounts beside each member's stored balance, the rule being that a
 * member's amounts add up to that balance. It writes and lists movements, compares the sums with
 * the stored balances, corrects a balance and clears out rows whose member is gone. Corrections
 * and the clean-up go to a database procedure where the backend has server functions; otherwise
 * this code checks for an administrator itself and writes inside atomically(). Whoever changes a
 * balance must record the movement in the same unit, or the two drift apart.
 */
#include "services/balance_movement_service.h"

#include "backend/backend.h"
#include "models/activity_log.h"
#include "models/member.h"
#include "services/activity_service.h"
#include "services/member_service.h"
#include "utils/clock.h"
#include "utils/formatting.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace {
// GCC 12 rejects QStringLiteral inside coroutine bodies, so names live here.
const QString kTable = QStringLiteral("balance_movements");
const QString kMembers = QStringLiteral("members");
const QString kUsers = QStringLiteral("users");
const QString kId = QStringLiteral("id");
const QString kMemberId = QStringLiteral("member_id");
const QString kAmount = QStringLiteral("amount");
const QString kFullName = QStringLiteral("full_name");
const QString kBalance = QStringLiteral("balance");
const QString kRole = QStringLiteral("role");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kMemberColumns = QStringLiteral("id, full_name, balance");
// Every movement row is read for the check, so only the two columns the totals need are asked for.
const QString kMovementColumns = QStringLiteral("member_id, amount");
const QString kCorrectBalance = QStringLiteral("correct_balance");
const QString kDeleteOrphans = QStringLiteral("delete_orphan_movements");

// Ids are milliseconds as decimal text: a longer one is a later one.
bool newerFirst(const BalanceMovement& a, const BalanceMovement& b) {
    if (a.createdAt != b.createdAt)
        return a.createdAt > b.createdAt;
    // Compared as text alone, "999" would come after "1000"; comparing lengths first makes 1000
    // the newer. Ids of equal length then sort as text just as they would as numbers.
    if (a.id.size() != b.id.size())
        return a.id.size() > b.id.size();
    return a.id > b.id;
}

// A null counts as zero. Any other value that cannot be read raises, because taking it for zero
// would report a difference that does not exist.
Money amountOf(const QJsonObject& row, const QString& column) {
    const auto money = Money::fromJson(row.value(column));
    if (!money && !row.value(column).isNull())
        throw BackendError(QStringLiteral("Unreadable amount in column ") + column);
    return money.value_or(Money());
}

QJsonObject correctionArgs(const QString& memberId, Money amount, const QString& reason) {
    return QJsonObject{{QStringLiteral("p_member_id"), memberId},
                       {QStringLiteral("p_amount"), amount.toJson()},
                       {QStringLiteral("p_reason"), reason},
                       {QStringLiteral("p_created_at"), Format::nowLocalTimestamp()}};
}

// Only the plus is added here; a negative amount brings its own sign.
QString signedAmount(Money amount) {
    return (amount.isPositive() ? QStringLiteral("+") : QString()) + amount.fixed2();
}

// PostgreSQL's state for insufficient privilege with status 403, so a refusal decided here has the
// same form as one from a server.
BackendError deniedError() {
    return BackendError(QStringLiteral("permission denied for this operation"), QStringLiteral("42501"), 403);
}
} // namespace

BalanceMovementService::BalanceMovementService(Backend& client)
    : m_client(&client), m_memberService(std::make_unique<MemberService>(client)),
      m_activityService(std::make_unique<ActivityService>(client)) {}

BalanceMovementService::~BalanceMovementService() = default;

QString BalanceMovementService::emptyReasonMessage() {
    return QStringLiteral("يجب كتابة سبب التصحيح");
}

QString BalanceMovementService::zeroAmountMessage() {
    return QStringLiteral("مبلغ التصحيح يجب ألا يساوي صفراً");
}

// Used by both correction paths, so the reader sees the same words whether the server or this code
// refuses.
QString BalanceMovementService::belowZeroMessage() {
    return QStringLiteral("لا يمكن أن يصبح الرصيد أقل من صفر");
}

QString BalanceMovementService::unknownMemberMessage() {
    return QStringLiteral("المنخرط غير موجود");
}

QString BalanceMovementService::correctionDescription(const QString& memberName, Money amount,
                                                      const QString& reason) {
    return QStringLiteral("تصحيح رصيد ") + memberName + QStringLiteral(": ") + signedAmount(amount) +
           QStringLiteral(" د.م (") + reason + QLatin1Char(')');
}

// Fills in only what all kinds of movement share. A reason or payment id is added by the caller,
// and the time, if left unset, by record().
BalanceMovement BalanceMovementService::movement(const QString& memberId, Money amount, QLatin1String kind,
                                                 std::optional<QString> userId,
                                                 std::optional<QString> userName) {
    BalanceMovement m;
    m.memberId = memberId;
    m.amount = amount;
    m.kind = kind;
    m.userId = std::move(userId);
    m.userName = std::move(userName);
    return m;
}

// Static and given its backend, so other services can write a movement within their own unit, as
// the automatic deduction does. It does not touch the member's balance.
QCoro::Task<void> BalanceMovementService::record(Backend& client, BalanceMovement movement) {
    if (!movement.createdAt.isValid())
        movement.createdAt = Clock::now();
    QJsonObject row = movement.toJson();
    // Numbered by the database where the row is written.
    if (movement.id.isEmpty())
        row.remove(QStringLiteral("id"));
    co_await client.from(kTable).insert(row);
}

QCoro::Task<QList<BalanceMovement>> BalanceMovementService::fetchMovementsOf(QString memberId) {
    const auto rows =
        co_await m_client->from(kTable).select().eq(kMemberId, memberId).orderDesc(kCreatedAt).rows();
    QList<BalanceMovement> movements;
    movements.reserve(rows.size());
    for (const QJsonObject& row : rows)
        movements.append(BalanceMovement::fromJson(row));
    // The database ordered by time alone; this adds the id as tie-break for movements of the same
    // instant.
    std::stable_sort(movements.begin(), movements.end(), newerFirst);
    co_return movements;
}

// Needs the member's whole history, since the first line starts from the full sum. With -50 as the
// newest and +200 before it, the sum is 150: the lines show 150, then 150 + 50 = 200.
QList<BalanceLine> BalanceMovementService::withRunningBalance(const QList<BalanceMovement>& newestFirst) {
    Money balance;
    for (const BalanceMovement& m : newestFirst)
        balance += m.amount;
    QList<BalanceLine> lines;
    lines.reserve(newestFirst.size());
    for (const BalanceMovement& m : newestFirst) {
        // Appended before the subtraction, so each line shows the balance just after its own
        // movement.
        lines.append(BalanceLine{m, balance});
        balance -= m.amount;
    }
    return lines;
}

QCoro::Task<QList<BalanceDifference>> BalanceMovementService::checkBalances() {
    const auto movementRows = co_await m_client->from(kTable).select(kMovementColumns).rows();
    QHash<QString, Money> totals;
    for (const QJsonObject& row : movementRows)
        totals[row.value(kMemberId).toString()] += amountOf(row, kAmount);
    const auto memberRows =
        co_await m_client->from(kMembers).select(kMemberColumns).orderDesc(kFullName).rows();
    QList<BalanceDifference> differences;
    for (const QJsonObject& row : memberRows) {
        const QString id = row.value(kId).toString();
        const Money balance = amountOf(row, kBalance);
        // A member without movements gets zero, so a stored balance of 100 with no rows is a
        // difference, while +150 and -50 match it. Movements of deleted members are not reported,
        // as only existing members are gone through.
        const Money total = totals.value(id);
        if (balance != total)
            differences.append(BalanceDifference{id, row.value(kFullName).toString(), balance, total});
    }
    co_return differences;
}

// The amount is a signed change, not the new balance; the new balance is what comes back. The
// reason is trimmed first, so one made of spaces is refused before any request is sent.
QCoro::Task<Money> BalanceMovementService::correctBalance(QString memberId, Money amount, QString reason) {
    reason = reason.trimmed();
    if (reason.isEmpty())
        throw BackendError(emptyReasonMessage());
    if (amount.isZero())
        throw BackendError(zeroAmountMessage());
    if (m_client->hasServerFunctions())
        co_return co_await correctOnServer(memberId, amount, reason);
    co_return co_await correctLocally(memberId, amount, reason);
}

QCoro::Task<Money> BalanceMovementService::correctOnServer(QString memberId, Money amount, QString reason) {
    const QJsonObject args = correctionArgs(memberId, amount, reason);
    QJsonValue answer;
    try {
        answer = co_await m_client->rpc(kCorrectBalance, args);
    } catch (const BackendError& e) {
        // P0002 is the SQL state for no data found, 22003 for a number out of range. Both get a
        // readable message and keep their code; other errors pass unchanged.
        if (e.code() == QLatin1String("P0002"))
            throw BackendError(unknownMemberMessage(), e.code());
        if (e.code() == QLatin1String("22003"))
            throw BackendError(belowZeroMessage(), e.code());
        throw;
    }
    // The procedure has already returned here, so this error does not mean that the balance was
    // left as it was.
    const auto balance = Money::fromJson(answer);
    if (!balance)
        throw BackendError(QStringLiteral("Unreadable balance from correct_balance"));
    co_return *balance;
}

QCoro::Task<int> BalanceMovementService::removeMovementsOfDeletedMembers() {
    if (m_client->hasServerFunctions()) {
        const QJsonValue removed = co_await m_client->rpc(kDeleteOrphans, QJsonObject());
        co_return removed.toInt();
    }
    if (!co_await signedInAsAdmin())
        throw deniedError();
    QSet<QString> members;
    for (const QJsonObject& row : co_await m_client->from(kMembers).select(kId).rows())
        members.insert(row.value(kId).toString());
    // A set, so each deleted member is handled once. The local path returns its size, a count of
    // members: three rows of one deleted member give 1.
    QSet<QString> orphans;
    for (const QJsonObject& row : co_await m_client->from(kTable).select(kMemberId).rows())
        if (!members.contains(row.value(kMemberId).toString()))
            orphans.insert(row.value(kMemberId).toString());
    // Captures locals by reference, which holds because atomically() is awaited before they go out
    // of scope.
    auto steps = [&]() -> QCoro::Task<void> {
        for (const QString& memberId : std::as_const(orphans))
            co_await m_client->from(kTable).eq(kMemberId, memberId).remove();
    };
    // Compensates nothing: this path leaves the rollback to the backend's own transaction.
    auto undo = []() -> QCoro::Task<void> { co_return; };
    co_await m_client->atomically(steps, undo);
    co_return int(orphans.size());
}

// Reads the role from the stored profile at each call, so a changed role takes effect at once.
// Nobody signed in, or no profile row, counts as not an administrator.
QCoro::Task<bool> BalanceMovementService::signedInAsAdmin() {
    const auto user = m_client->currentUser();
    if (!user)
        co_return false;
    const auto profile = co_await m_client->from(kUsers).select(kRole).eq(kId, user->id).maybeSingle();
    co_return profile && profile->value(kRole).toString() == QLatin1String("admin");
}

QCoro::Task<Money> BalanceMovementService::correctLocally(QString memberId, Money amount, QString reason) {
    if (!co_await signedInAsAdmin())
        throw deniedError();
    const StaffMember staff = co_await m_activityService->currentStaff();
    Money newBalance;
    auto steps = [&]() -> QCoro::Task<void> {
        // Read inside the unit, since the value written below is an absolute balance worked out
        // from this one; an earlier reading could overwrite a top-up made in between.
        const auto member = co_await m_memberService->fetchMemberById(memberId);
        if (!member)
            throw BackendError(unknownMemberMessage());
        // Exactly zero is allowed: with 30 stored, -30 leaves 0, while -50 would give -20 and is
        // refused before anything is written.
        newBalance = member->balance + amount;
        if (newBalance.isNegative())
            throw BackendError(belowZeroMessage());
        co_await m_memberService->updateBalance(memberId, newBalance);
        // The ledger gets the change, not the resulting balance, so that the sum of movements
        // moves by the same amount as the stored balance.
        BalanceMovement correction =
            movement(memberId, amount, MovementKind::correction, staff.userId, staff.userName);
        correction.reason = reason;
        co_await record(*m_client, correction);
        co_await m_activityService->logActivity(ActionType::balanceCorrection,
                                                correctionDescription(member->fullName, amount, reason),
                                                staff.userName, amount, staff.userId);
    };
    // No compensation here either; a step that raises relies on the transaction to take back the
    // earlier ones.
    auto undo = []() -> QCoro::Task<void> { co_return; };
    co_await m_client->atomically(steps, undo);
    co_return newBalance;
}
