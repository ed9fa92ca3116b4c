/*
 * Keeps the accounts and the one current session of a local database. Creating an account writes a
 * row to auth_users and one to users in a single savepoint. Signing in checks the password hash
 * and then starts a session, which exists in three places: m_session and m_sessionId in memory, a
 * row in auth_sessions, and the session file. Restoring and refreshing compare the token they hold
 * with the hash in that row, and changes of the session are announced through m_setup.publish.
 * SQLite errors caught here are turned into backend errors by raise().
 */
#include "backend/local/local_auth.h"

#include "backend/local/local_transactions.h"
#include "backend/local/password_hash.h"
#include "backend/local/sql_values.h"
#include "backend/local/sqlite_connection.h"
#include "backend/local/sqlite_errors.h"
#include "utils/clock.h"
#include "utils/formatting.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <qcoro/qcorofuture.h>

namespace localdb {

namespace {

// Asks only for one @ with text on both sides and no white space: "a@b" passes, "a@b@c" and "a
// b@c" do not.
bool plausibleEmail(const QString& email) {
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return re.match(email).hasMatch();
}

qint64 nowSecs() {
    return Clock::currentMSecsSinceEpoch() / 1000;
}

// Session state of the whole process is published by each backend; the access
// token lives in memory only.
AuthSession makeSession(const AuthUser& user, const QString& refreshToken, qint64 expiresAt) {
    AuthSession s;
    // A new access token on each call, so refreshSession replaces it while the refresh token
    // passed in stays the same.
    s.accessToken = randomToken();
    s.refreshToken = refreshToken;
    s.expiresAt = expiresAt;
    s.user = user;
    return s;
}

} // namespace

// m_setup is declared before the two references, so the moved pointers are in place when they are
// dereferenced. Both must be non-null and outlive this object.
LocalAuth::LocalAuth(Setup setup, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)), m_db(*m_setup.db), m_tx(*m_setup.tx) {}

void LocalAuth::raise(const SqliteError& error, const QString& table) const {
    raiseSqliteError(error, table, m_setup.databaseFile);
}

// Reads the role from the users table on each call instead of from the session, so a changed role
// counts from the next call on. No session, no row or a NULL role all mean false.
bool LocalAuth::currentUserIsAdmin() {
    if (!m_session)
        return false;
    auto stmt = m_db.prepare(QStringLiteral("SELECT \"role\" FROM \"users\" WHERE \"id\" = ?"));
    stmt.bindText(1, m_session->user.id);
    return stmt.step() && !stmt.isNull(0) && stmt.text(0) == QLatin1String("admin");
}

// Throws user_not_found when the account is gone, which callers rely on to tell a dead session.
// Metadata that does not parse as a JSON object becomes an empty object.
AuthUser LocalAuth::loadAuthUser(const QString& id) {
    auto stmt = m_db.prepare(
        QStringLiteral("SELECT \"email\", \"user_metadata\" FROM \"auth_users\" WHERE \"id\" = ?"));
    stmt.bindText(1, id);
    if (!stmt.step())
        throw BackendError(QStringLiteral("User not found"), QStringLiteral("user_not_found"), 404);
    AuthUser user;
    user.id = id;
    user.email = stmt.text(0);
    user.userMetadata = QJsonDocument::fromJson(stmt.text(1).toUtf8()).object();
    return user;
}

AuthUser LocalAuth::createAccount(const QString& email, const QString& password, const QJsonObject& metadata,
                                  RoleRule rule) {
    const QString normalized = email.trimmed().toLower();
    if (!plausibleEmail(normalized))
        throw BackendError(QStringLiteral("Unable to validate email address: invalid format"),
                           QStringLiteral("validation_failed"), 400);
    if (password.size() < 6)
        throw BackendError(QStringLiteral("Password should be at least 6 characters"),
                           QStringLiteral("weak_password"), 422);
    // Hashed before the write lock is taken: the stretching takes a while.
    const QString hash = hashPassword(password);
    try {
        // The count, the duplicate test and both inserts belong to one savepoint, and the
        // exceptions below leave before tx.commit(), so no account is kept with only one of its
        // two rows.
        Savepoint tx(m_tx);
        bool firstUser = false;
        {
            auto count = m_db.prepare(QStringLiteral("SELECT COUNT(*) FROM \"auth_users\""));
            firstUser = count.step() && count.integer(0) == 0;
        }
        if (rule == RoleRule::FirstOnly && !firstUser)
            throw BackendError(QStringLiteral("An account exists already: only the first may make itself "
                                              "administrator"),
                               QStringLiteral("first_user_exists"), 422);
        {
            auto exists = m_db.prepare(QStringLiteral("SELECT 1 FROM \"auth_users\" WHERE \"email\" = ?"));
            exists.bindText(1, normalized);
            if (exists.step())
                throw BackendError(QStringLiteral("User already registered"),
                                   QStringLiteral("user_already_exists"), 422);
        }
        QString role = QStringLiteral("viewer");
        // With HonourIfFirst, a wanted role of "admin" is taken for the first account and ignored
        // for the second, which becomes "viewer". FirstOnly gets here only when there was no
        // account. A missing or empty role leaves "viewer" under each rule.
        if (rule == RoleRule::Honour || firstUser) {
            const QString wanted = metadata.value(QStringLiteral("role")).toString();
            if (!wanted.isEmpty())
                role = wanted;
        }
        const QJsonValue fullName = metadata.value(QStringLiteral("full_name"));
        const QString id = newUuid();
        const QString createdAt = Format::nowLocalTimestamp();

        auto insertAuth =
            m_db.prepare(QStringLiteral("INSERT INTO \"auth_users\" (\"id\", \"email\", \"password_hash\", "
                                        "\"user_metadata\", \"created_at\") VALUES (?, ?, ?, ?, ?)"));
        insertAuth.bindText(1, id);
        insertAuth.bindText(2, normalized);
        insertAuth.bindText(3, hash);
        insertAuth.bindText(4, QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact)));
        insertAuth.bindText(5, createdAt);
        insertAuth.run();
        auto insertProfile =
            m_db.prepare(QStringLiteral("INSERT INTO \"users\" (\"id\", \"email\", \"full_name\", "
                                        "\"role\", \"created_at\") VALUES (?, ?, ?, ?, ?)"));
        insertProfile.bindText(1, id);
        insertProfile.bindText(2, normalized);
        // A full name that is absent or not a string is stored as NULL, not as empty text.
        if (fullName.isString())
            insertProfile.bindText(3, fullName.toString());
        else
            insertProfile.bindNull(3);
        insertProfile.bindText(4, role);
        insertProfile.bindText(5, createdAt);
        insertProfile.run();
        m_setup.tableChanged(QStringLiteral("users"));
        tx.commit();

        AuthUser user;
        user.id = id;
        user.email = normalized;
        user.userMetadata = metadata;
        return user;
    } catch (const SqliteError& e) {
        // raise() does not return, so no value is needed after it. The BackendErrors thrown above
        // are not caught here and reach the caller unchanged.
        raise(e, QStringLiteral("users"));
    }
}

AuthUser LocalAuth::adminCreateUser(const QString& email, const QString& password,
                                    const QJsonObject& metadata) {
    return createAccount(email, password, metadata, RoleRule::Honour);
}

// Replaces the current session with a new one for the user. The database gets only the token's
// hash; the token itself goes into the session file, from which restoreSession proves that it owns
// the row.
void LocalAuth::startSession(const AuthUser& user) {
    const QString token = randomToken();
    const QString sessionId = newUuid();
    // Unix seconds, one hour ahead: a session started at 1000000 ends at 1003600, and
    // isSessionExpired reports it from 1003570 on.
    const qint64 expiresAt = nowSecs() + 3600;
    if (m_setup.readOnly) {
        // Nothing can be written: the session lasts for this run only.
        m_session = makeSession(user, token, expiresAt);
        m_setup.publish(m_session);
        return;
    }
    try {
        // One backend holds one session at a time: the row of the previous one goes, so that its
        // token can no longer be restored.
        if (!m_sessionId.isEmpty()) {
            auto end = m_db.prepare(QStringLiteral("DELETE FROM \"auth_sessions\" WHERE \"id\" = ?"));
            end.bindText(1, m_sessionId);
            end.run();
        }
        auto insert =
            m_db.prepare(QStringLiteral("INSERT INTO \"auth_sessions\" (\"id\", \"user_id\", \"token_hash\", "
                                        "\"expires_at\", \"created_at\") VALUES (?, ?, ?, ?, ?)"));
        insert.bindText(1, sessionId);
        insert.bindText(2, user.id);
        insert.bindText(3, sha256Hex(token));
        insert.bindInt(4, expiresAt);
        insert.bindText(5, Format::nowLocalTimestamp());
        insert.run();
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_sessions"));
    }
    m_sessionId = sessionId;
    // Must come before writeSessionFile, which takes the user id and the expiry from m_session and
    // writes nothing without one.
    m_session = makeSession(user, token, expiresAt);
    writeSessionFile(sessionId, token);
    m_setup.publish(m_session);
}

// Writes to a temporary name and renames it, so that a reader finds either the old content or the
// new, never half of it. A failure is not reported, as the session in memory works without the
// file.
void LocalAuth::writeSessionFile(const QString& sessionId, const QString& refreshToken) {
    const QString path = m_setup.sessionFile;
    if (path.isEmpty() || !m_session)
        return;
    const QJsonObject content{{QStringLiteral("session_id"), sessionId},
                              {QStringLiteral("user_id"), m_session->user.id},
                              {QStringLiteral("refresh_token"), refreshToken},
                              {QStringLiteral("expires_at"), double(m_session->expiresAt)}};
    const QString temp = path + QLatin1String(".tmp");
    // NewOnly refuses an existing file, so a leftover from an interrupted run has to go first.
    // Creating the file anew also means that it has the owner-only permissions from the start,
    // before the token is in it.
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return; // the session then lasts for this run only
    file.write(QJsonDocument(content).toJson(QJsonDocument::Compact));
    file.close();
    // std::rename replaces an existing session file in one step; QFile::rename would refuse
    // because the target exists.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(temp);
}

void LocalAuth::removeSessionFile() {
    const QString path = m_setup.sessionFile;
    if (!path.isEmpty())
        QFile::remove(path);
}

// Rebuilds the session from the file if its row still exists, belongs to the same user and has the
// hash of the saved token. The saved expiry is taken over as it is, and isSessionExpired compares
// it with the clock. Without a valid session nothing is published.
void LocalAuth::restoreSession() {
    const QString path = m_setup.sessionFile;
    if (path.isEmpty() || !QFile::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject content = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString sessionId = content.value(QStringLiteral("session_id")).toString();
    const QString userId = content.value(QStringLiteral("user_id")).toString();
    const QString token = content.value(QStringLiteral("refresh_token")).toString();
    const qint64 expiresAt = qint64(content.value(QStringLiteral("expires_at")).toDouble());
    try {
        auto stmt = m_db.prepare(
            QStringLiteral("SELECT \"user_id\", \"token_hash\" FROM \"auth_sessions\" WHERE \"id\" = ?"));
        stmt.bindText(1, sessionId);
        // The order matters: an empty token ends the test before the query is stepped, and the
        // columns may be read only after step() has found a row.
        const bool valid = !token.isEmpty() && stmt.step() && stmt.text(0) == userId &&
                           constantTimeEquals(sha256Hex(token).toLatin1(), stmt.text(1).toLatin1());
        if (!valid) {
            QFile::remove(path);
            return;
        }
        const AuthUser user = loadAuthUser(userId);
        m_sessionId = sessionId;
        m_session = makeSession(user, token, expiresAt);
    } catch (...) {
        // Opening the database must not fail over a saved session: an SQLite error or a deleted
        // account ends in a signed-out start, and the file is removed.
        QFile::remove(path);
        return;
    }
    // Narrows a file that was copied or restored with wider permissions back to its owner.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_setup.publish(m_session);
}

// The parameters are taken by value because the coroutine still needs them after it is suspended,
// when a caller's temporaries may be gone.
QCoro::Task<std::optional<AuthUser>> LocalAuth::signInWithPassword(QString email, QString password) {
    const QString normalized = email.trimmed().toLower();
    QString userId, stored;
    try {
        auto stmt = m_db.prepare(
            QStringLiteral("SELECT \"id\", \"password_hash\" FROM \"auth_users\" WHERE \"email\" = ?"));
        stmt.bindText(1, normalized);
        if (stmt.step()) {
            userId = stmt.text(0);
            stored = stmt.text(1);
        }
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_users"));
    }
    // Same work for an unknown address, so timing does not tell which addresses exist.
    QPointer<LocalAuth> self(this);
    // Built before the co_await: GCC 12 destroys a temporary of ?: inside one twice.
    const QString against = userId.isEmpty() ? unknownUserHash() : stored;
    const bool matches = co_await passwordMatches(password, against);
    // This object may have been destroyed during the wait, so none of its members may be touched
    // before this test; loadAuthUser and startSession both use the connection.
    if (!self)
        throw BackendError(QStringLiteral("The database was closed"));
    // An unknown address and a wrong password give the same error, so the answer does not tell
    // them apart.
    if (userId.isEmpty() || !matches)
        throw BackendError(QStringLiteral("Invalid login credentials"), QStringLiteral("invalid_credentials"),
                           400);
    // Read only now, after the wait: an account deleted in the meantime ends in user_not_found
    // instead of a session.
    const AuthUser user = loadAuthUser(userId);
    startSession(user);
    co_return user;
}

// The key stretching takes a few hundred milliseconds by design: on a database
// file it runs on a thread of the pool, and the window goes on meanwhile.
QCoro::Task<bool> LocalAuth::passwordMatches(QString password, QString stored) {
    if (!m_setup.stretchAside)
        co_return verifyPassword(password, stored);
    // The worker thread gets copies of both strings, and no member is used after the wait, so the
    // comparison can finish even if this object is gone.
    QFuture<bool> check = QtConcurrent::run(&verifyPassword, password, stored);
    co_return co_await check;
}

std::optional<AuthUser> LocalAuth::signUp(const QString& email, const QString& password,
                                          const QJsonObject& metadata) {
    // The caller is judged before the account is created. An administrator may give any role; for
    // everyone else the wanted role counts only if this is the first account.
    const AuthUser user = createAccount(email, password, metadata,
                                        currentUserIsAdmin() ? RoleRule::Honour : RoleRule::HonourIfFirst);
    // An administrator adding an account stays signed in as themself.
    if (!m_session)
        startSession(user);
    return user;
}

std::optional<AuthUser> LocalAuth::signUpFirstAdministrator(const QString& email, const QString& password,
                                                            const QJsonObject& metadata) {
    const AuthUser user = createAccount(email, password, metadata, RoleRule::FirstOnly);
    // Unlike signUp, this signs in as the new account even when a session is open.
    startSession(user);
    return user;
}

// Ends the session in all three places. The row goes first, while m_sessionId is still known;
// memory and file are cleared even if that fails, for example on a read-only database.
void LocalAuth::signOut() {
    if (!m_sessionId.isEmpty()) {
        try {
            auto end = m_db.prepare(QStringLiteral("DELETE FROM \"auth_sessions\" WHERE \"id\" = ?"));
            end.bindText(1, m_sessionId);
            end.run();
        } catch (const SqliteError&) {
            // Signing out locally never fails; the row is useless without the file.
        }
    }
    m_session.reset();
    m_sessionId.clear();
    removeSessionFile();
    m_setup.publish(std::nullopt);
}

std::optional<AuthUser> LocalAuth::currentUser() const {
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

bool LocalAuth::isSessionExpired() const {
    if (!m_session)
        return false;
    // Counts as expired 30 seconds early, so that a refresh comes before the real end. Without a
    // session the answer is false, since there is nothing to refresh.
    return nowSecs() >= m_session->expiresAt - 30;
}

// Extends the session by an hour if its row still matches the token. The refresh token is kept;
// the expiry and the access token are new. If the row or the account is gone, the user is signed
// out and an error is thrown.
void LocalAuth::refreshSession() {
    if (!m_session)
        throw BackendError(QStringLiteral("Auth session missing!"), QStringLiteral("session_not_found"), 400);
    if (m_setup.readOnly) {
        // The session of a read-only file lives in memory only.
        m_session->expiresAt = nowSecs() + 3600;
        m_setup.publish(m_session);
        return;
    }
    const QString token = m_session->refreshToken;
    bool valid = false;
    QString userId;
    try {
        auto stmt = m_db.prepare(
            QStringLiteral("SELECT \"user_id\", \"token_hash\" FROM \"auth_sessions\" WHERE \"id\" = ?"));
        stmt.bindText(1, m_sessionId);
        if (stmt.step()) {
            userId = stmt.text(0);
            valid = constantTimeEquals(sha256Hex(token).toLatin1(), stmt.text(1).toLatin1());
        }
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_sessions"));
    }
    std::optional<AuthUser> user;
    if (valid) {
        try {
            user = loadAuthUser(userId);
        } catch (const BackendError&) {
        }
    }
    // The state is cleared and published before the throw, so whoever handles the error already
    // finds the user signed out.
    if (!user) {
        m_session.reset();
        m_sessionId.clear();
        removeSessionFile();
        m_setup.publish(std::nullopt);
        throw BackendError(QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"),
                           QStringLiteral("refresh_token_not_found"), 400);
    }
    const qint64 expiresAt = nowSecs() + 3600;
    try {
        auto update =
            m_db.prepare(QStringLiteral("UPDATE \"auth_sessions\" SET \"expires_at\" = ? WHERE \"id\" = ?"));
        update.bindInt(1, expiresAt);
        update.bindText(2, m_sessionId);
        update.run();
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_sessions"));
    }
    m_session = makeSession(*user, token, expiresAt);
    writeSessionFile(m_sessionId, token);
    m_setup.publish(m_session);
}

void LocalAuth::adminChangePassword(const QString& userId, const QString& newPassword) {
    try {
        if (!currentUserIsAdmin())
            throw BackendError(QStringLiteral("permission denied for function admin_change_user_password"),
                               QStringLiteral("42501"), 403);
        if (newPassword.size() < 6)
            throw BackendError(QStringLiteral("Password should be at least 6 characters"),
                               QStringLiteral("22023"), 400);
        // Hashed before the savepoint, as in createAccount, so that the write lock is not held
        // during the slow stretching.
        const QString hash = hashPassword(newPassword);
        Savepoint tx(m_tx);
        auto update =
            m_db.prepare(QStringLiteral("UPDATE \"auth_users\" SET \"password_hash\" = ? WHERE \"id\" = ?"));
        update.bindText(1, hash);
        update.bindText(2, userId);
        update.run();
        // An UPDATE that matches no row is not an error in SQLite; only the count shows an unknown
        // id. It must be read before the DELETE below changes it.
        if (m_db.changes() == 0)
            throw BackendError(QStringLiteral("User not found"), QStringLiteral("P0002"), 404);
        // Other sessions of that account end with the old password.
        auto revoke = m_db.prepare(
            QStringLiteral("DELETE FROM \"auth_sessions\" WHERE \"user_id\" = ? AND \"id\" <> ?"));
        revoke.bindText(1, userId);
        // Leaving out the current session keeps administrators signed in when they change their
        // own password.
        revoke.bindText(2, m_sessionId);
        revoke.run();
        tx.commit();
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_users"));
    }
}

} // namespace localdb
