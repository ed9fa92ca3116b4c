/*
 * Reads and writes the `member_accounts` rows through the backend, and reaches the sign-in locks
 * through two server functions. Creating an account looks for the e-mail and then for the member
 * before it inserts; a unique violation raised by the insert is put into the same words, so
 * callers meet one message for each case. E-mails are lower-cased both when stored and when looked
 * up, and a password is written to the table as its hash. The service keeps no state but the
 * reference to its backend, which must outlive it and its running tasks.
 */
#include "services/member_account_service.h"

#include "backend/backend.h"
#include "utils/formatting.h"

#include <QCryptographicHash>
#include <QJsonArray>

namespace {
const QString kTable = QStringLiteral("member_accounts");

// The e-mail goes in lower-cased because getAccountByEmail lower-cases what it looks for; a row
// stored with capitals would not match it. A new account starts active.
QJsonObject newAccountRow(const QString& memberId, const QString& email, const QString& password) {
    return QJsonObject{
        {QStringLiteral("member_id"), memberId},
        {QStringLiteral("email"), email.toLower()},
        {QStringLiteral("password_hash"), MemberAccountService::_hashPassword(password)},
        {QStringLiteral("is_active"), true},
    };
}
} // namespace

MemberAccountService::MemberAccountService(Backend& client) : m_client(client) {}

QString MemberAccountService::emailInUseMessage() {
    return QStringLiteral("البريد الإلكتروني مستخدم بالفعل");
}

QString MemberAccountService::memberHasAccountMessage() {
    return QStringLiteral("هذا المنخرط لديه حساب بالفعل");
}

QString MemberAccountService::_hashPassword(const QString& password) {
    // SHA-256 gives 32 bytes, so the result is 64 hex characters, which Latin-1 carries unchanged.
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<QList<MemberAccount>> MemberAccountService::getAllAccounts() {
    const auto rows = co_await m_client.from(kTable).select().orderDesc(QStringLiteral("created_at")).rows();
    QList<MemberAccount> accounts;
    accounts.reserve(rows.size());
    for (const auto& row : rows)
        accounts.append(MemberAccount::fromJson(row));
    co_return accounts;
}

QCoro::Task<std::optional<MemberAccount>> MemberAccountService::getAccountByMemberId(QString memberId) {
    const auto row =
        co_await m_client.from(kTable).select().eq(QStringLiteral("member_id"), memberId).maybeSingle();
    if (!row)
        co_return std::nullopt;
    co_return MemberAccount::fromJson(*row);
}

QCoro::Task<std::optional<MemberAccount>> MemberAccountService::getAccountByEmail(QString email) {
    const auto row =
        co_await m_client.from(kTable).select().eq(QStringLiteral("email"), email.toLower()).maybeSingle();
    if (!row)
        co_return std::nullopt;
    co_return MemberAccount::fromJson(*row);
}

namespace {

// A unique violation of the e-mail or of the member as the checks before the
// insert word it.
void throwIfTaken(const BackendError& error) {
    // 23505 is PostgreSQL's unique_violation. For another code this returns, and the caller
    // rethrows the error as it came.
    if (error.code() != QLatin1String("23505"))
        return;
    // The code and the HTTP status of the server's error are kept; only its text is replaced.
    if (error.message().contains(QLatin1String("email")))
        throw BackendError(MemberAccountService::emailInUseMessage(), error.code(), error.httpStatus());
    if (error.message().contains(QLatin1String("member_id")))
        throw BackendError(MemberAccountService::memberHasAccountMessage(), error.code(), error.httpStatus());
}

} // namespace

QCoro::Task<MemberAccountCreation> MemberAccountService::createAccount(QString memberId, QString email,
                                                                       QString password) {
    // Nothing is held between these two look-ups and the insert, so they give the ordinary refusal
    // and the catch below handles a row that appeared in between.
    if (co_await getAccountByEmail(email))
        throw BackendError(emailInUseMessage());
    if (co_await getAccountByMemberId(memberId))
        throw BackendError(memberHasAccountMessage());
    const QJsonObject row = newAccountRow(memberId, email, password);
    QJsonObject stored;
    try {
        stored = co_await m_client.from(kTable).insertReturning(row);
    } catch (const BackendError& e) {
        // Another workstation created it since the checks above.
        throwIfTaken(e);
        throw;
    }
    // The account is read from the stored row and so has what the database filled in; the plain
    // password can only come from the argument, as the row has just its hash.
    co_return MemberAccountCreation{MemberAccount::fromJson(stored), password};
}

QCoro::Task<void> MemberAccountService::changePassword(QString accountId, QString newPassword) {
    const QJsonObject values{{QStringLiteral("password_hash"), _hashPassword(newPassword)}};
    co_await m_client.from(kTable).eq(QStringLiteral("id"), accountId).update(values);
}

QCoro::Task<void> MemberAccountService::toggleAccountStatus(QString accountId, bool isActive) {
    const QJsonObject values{{QStringLiteral("is_active"), isActive}};
    co_await m_client.from(kTable).eq(QStringLiteral("id"), accountId).update(values);
}

QCoro::Task<void> MemberAccountService::deleteAccount(QString accountId) {
    co_await m_client.from(kTable).eq(QStringLiteral("id"), accountId).remove();
}

QCoro::Task<QHash<QString, QDateTime>> MemberAccountService::getLockedAccounts() {
    const QJsonValue rows = co_await m_client.rpc(QStringLiteral("admin_member_app_locks"), {});
    QHash<QString, QDateTime> lockedUntil;
    // An answer that is not an array reads as an empty one, so no account is then listed as
    // locked.
    for (const QJsonValue& row : rows.toArray()) {
        const QString id = row[QStringLiteral("account_id")].toString();
        const QDateTime until = Format::parseIsoDateTime(row[QStringLiteral("locked_until")].toString());
        // A row without an id or with an unreadable time is skipped, so each entry can be used as
        // it stands.
        if (!id.isEmpty() && until.isValid())
            lockedUntil.insert(id, until);
    }
    co_return lockedUntil;
}

QCoro::Task<void> MemberAccountService::unlockAccount(QString accountId) {
    const QJsonObject args{{QStringLiteral("account_id"), accountId}};
    co_await m_client.rpc(QStringLiteral("admin_member_app_unlock"), args);
}
