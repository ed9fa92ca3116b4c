/*
 * Answers the members' app calls for signing in and setting a push id, and the administrative ones
 * that list and lift locks. call() fixes the time and passes the arguments to one method. The
 * first two ask isLocked(), check the password digest inside their UPDATE, then tell
 * recordAttempt() the outcome. Failures are counted by e-mail for signing in and by account id for
 * push ids, so the two are locked separately.
 */
#include "backend/local/member_app_functions.h"

#include "backend/local/sqlite_connection.h"
#include "utils/formatting.h"

#include <QDateTime>
#include <QJsonArray>

namespace localdb {

namespace {

const QString kSignIn = QStringLiteral("member_app_sign_in");
const QString kSetPushId = QStringLiteral("member_app_set_push_id");
const QString kLocks = QStringLiteral("admin_member_app_locks");
const QString kUnlock = QStringLiteral("admin_member_app_unlock");
// These two are stored in the scope column and written out again as literals in the SQL below, so
// they have to change together.
const QString kEmail = QStringLiteral("email");
const QString kAccount = QStringLiteral("account");

QString utcText(qint64 msecs) {
    return Format::isoUtcTimestamp(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
}

} // namespace

bool MemberAppFunctions::handles(const QString& name) {
    return name == kSignIn || name == kSetPushId || isAdministrative(name);
}

bool MemberAppFunctions::isAdministrative(const QString& name) {
    return name == kLocks || name == kUnlock;
}

// The index serves the pruning in isLocked(). The trigger clears both the OLD and the NEW e-mail
// because one update may change address and password at once.
QStringList MemberAppFunctions::schemaStatements() {
    return {
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"member_app_attempts_expires_at\" "
                       "ON \"member_app_attempts\" (\"expires_at\")"),
        // A new password, from any client, starts the account afresh.
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS \"member_app_unlock_on_password_change\" "
            "AFTER UPDATE OF \"password_hash\" ON \"member_accounts\" BEGIN "
            "DELETE FROM \"member_app_attempts\" "
            "WHERE (\"scope\" = 'email' AND \"key\" IN (lower(OLD.\"email\"), lower(NEW.\"email\"))) "
            "OR (\"scope\" = 'account' AND \"key\" = NEW.\"id\"); END"),
    };
}

// Names are expected to have passed handles(): whatever matches none of the tests ends in
// unlock(). An argument that is missing or not a string becomes an empty one.
QJsonValue MemberAppFunctions::call(const QString& name, const QJsonObject& args, qint64 nowMsecs) {
    m_now = nowMsecs;
    const auto text = [&](const char* key) { return args.value(QLatin1String(key)).toString(); };
    if (name == kSignIn)
        return signIn(text("email"), text("password_hash"));
    if (name == kSetPushId)
        return setPushId(text("account_id"), text("password_hash"), text("player_id"));
    if (name == kLocks)
        return locks();
    return unlock(text("account_id"));
}

QJsonValue MemberAppFunctions::signIn(const QString& email, const QString& passwordHash) {
    const QString address = email.toLower();
    QJsonArray rows;
    // Locked: the empty answer of a wrong password, without looking at the digest.
    if (isLocked(kEmail, address))
        return rows;
    // Checking the digest and stamping the login are one statement, so no other change can come
    // between them. A NULL is_active counts as active. E-mails are unique, so at most one row
    // comes back.
    auto update = m_db.prepare(QStringLiteral(
        "UPDATE \"member_accounts\" SET \"last_login_at\" = ? WHERE \"email\" = ? "
        "AND \"password_hash\" IS NOT NULL AND \"password_hash\" = ? AND coalesce(\"is_active\", 1) <> 0 "
        "RETURNING \"id\", \"member_id\""));
    update.bindText(1, Format::nowLocalTimestamp());
    update.bindText(2, address);
    update.bindText(3, passwordHash.toLower());
    while (update.step())
        rows.append(QJsonObject{{QStringLiteral("id"), update.text(0)},
                                {QStringLiteral("member_id"), update.text(1)},
                                {QStringLiteral("is_active"), true}});
    // Counts by the address given, so an unknown or inactive account fails and locks like a wrong
    // password.
    recordAttempt(kEmail, address, !rows.isEmpty());
    return rows;
}

QJsonValue MemberAppFunctions::setPushId(const QString& accountId, const QString& passwordHash,
                                         const QString& playerId) {
    if (isLocked(kAccount, accountId))
        return false;
    auto update = m_db.prepare(QStringLiteral(
        "UPDATE \"member_accounts\" SET \"onesignal_player_id\" = ? WHERE \"id\" = ? "
        "AND \"password_hash\" IS NOT NULL AND \"password_hash\" = ? AND coalesce(\"is_active\", 1) <> 0"));
    update.bindText(1, playerId);
    update.bindText(2, accountId);
    update.bindText(3, passwordHash.toLower());
    update.run();
    // SQLite counts the rows an UPDATE matched, so sending the same push id again is still a
    // success.
    const bool updated = m_db.changes() > 0;
    recordAttempt(kAccount, accountId, updated);
    return updated;
}

// An account may be locked under its e-mail and its id at once; grouping leaves one entry with the
// later end. Expired rows are not pruned here, so the time test leaves them out.
QJsonValue MemberAppFunctions::locks() {
    auto select = m_db.prepare(QStringLiteral(
        "SELECT a.\"id\", max(t.\"locked_until\") FROM \"member_accounts\" a "
        "JOIN \"member_app_attempts\" t ON (t.\"scope\" = 'email' AND t.\"key\" = lower(a.\"email\")) "
        "OR (t.\"scope\" = 'account' AND t.\"key\" = a.\"id\") "
        "WHERE t.\"locked_until\" > ? GROUP BY a.\"id\""));
    select.bindInt(1, m_now);
    QJsonArray rows;
    while (select.step())
        rows.append(QJsonObject{{QStringLiteral("account_id"), select.text(0)},
                                {QStringLiteral("locked_until"), utcText(select.integer(1))}});
    return rows;
}

// Removes the attempts under both scopes. An unknown id removes nothing and gives the same null
// answer.
QJsonValue MemberAppFunctions::unlock(const QString& accountId) {
    auto remove = m_db.prepare(QStringLiteral(
        "DELETE FROM \"member_app_attempts\" WHERE EXISTS (SELECT 1 FROM \"member_accounts\" a "
        "WHERE a.\"id\" = ? AND ((\"scope\" = 'email' AND \"key\" = lower(a.\"email\")) "
        "OR (\"scope\" = 'account' AND \"key\" = a.\"id\")))"));
    remove.bindText(1, accountId);
    remove.run();
    return QJsonValue::Null;
}

// Pruning comes first so that failures of a finished window do not count towards a new one;
// recordAttempt() does not test the time itself. Below the limit locked_until is NULL, which fails
// the comparison and means not locked.
bool MemberAppFunctions::isLocked(const QString& scope, const QString& key) {
    auto prune =
        m_db.prepare(QStringLiteral("DELETE FROM \"member_app_attempts\" WHERE \"expires_at\" <= ?"));
    prune.bindInt(1, m_now);
    prune.run();
    auto select = m_db.prepare(QStringLiteral("SELECT 1 FROM \"member_app_attempts\" WHERE \"scope\" = ? "
                                              "AND \"key\" = ? AND \"locked_until\" > ?"));
    select.bindText(1, scope);
    select.bindText(2, key);
    select.bindInt(3, m_now);
    return select.step();
}

// SET reads the old failures, hence the repeated + 1. Suppose the limit were 3 and the window 100:
// a failure at 0 stores count 1 and expiry 100, one at 10 makes the count 2 and keeps 100, and one
// at 20 reaches 3 and sets lock and expiry to 120. A success deletes the row, so counting starts
// over.
void MemberAppFunctions::recordAttempt(const QString& scope, const QString& key, bool succeeded) {
    if (succeeded) {
        auto remove = m_db.prepare(
            QStringLiteral("DELETE FROM \"member_app_attempts\" WHERE \"scope\" = ? AND \"key\" = ?"));
        remove.bindText(1, scope);
        remove.bindText(2, key);
        remove.run();
        return;
    }
    // The window opens at the first failure; the last one allowed within it locks.
    auto upsert = m_db.prepare(QStringLiteral(
        "INSERT INTO \"member_app_attempts\" (\"scope\", \"key\", \"failures\", \"expires_at\") "
        "VALUES (?1, ?2, 1, ?3 + ?4) ON CONFLICT (\"scope\", \"key\") DO UPDATE SET "
        "\"failures\" = \"failures\" + 1, "
        "\"locked_until\" = CASE WHEN \"failures\" + 1 >= ?5 THEN ?3 + ?4 END, "
        "\"expires_at\" = CASE WHEN \"failures\" + 1 >= ?5 THEN ?3 + ?4 ELSE \"expires_at\" END"));
    upsert.bindText(1, scope);
    upsert.bindText(2, key);
    upsert.bindInt(3, m_now);
    upsert.bindInt(4, kWindowMsecs);
    upsert.bindInt(5, kMaxFailures);
    upsert.run();
}

} // namespace localdb
