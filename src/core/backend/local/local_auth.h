#pragma once

#include "backend/backend.h"

#include <QObject>
#include <functional>
#include <optional>

namespace localdb {

class SqliteConnection;
class Transactions;

// Accounts of the embedded database: PBKDF2 password hashes in auth_users, one
// row per session in auth_sessions (only the refresh token's SHA-256), and a
// session file beside the database so that the next start stays signed in.
class LocalAuth : public QObject {
    Q_OBJECT
public:
    struct Setup {
        SqliteConnection* db = nullptr;
        Transactions* tx = nullptr;
        QString databaseFile;
        // Empty for an in-memory database: the session then lasts for this run.
        QString sessionFile;
        bool readOnly = false;
        // Key stretching runs on a thread of the pool (the window goes on meanwhile).
        bool stretchAside = false;
        std::function<void(const QString&)> tableChanged;
        std::function<void(const std::optional<AuthSession>&)> publish;
    };
    explicit LocalAuth(Setup setup, QObject* parent = nullptr);

    // Takes up the session saved in the session file, if it is still valid.
    void restoreSession();

    QCoro::Task<std::optional<AuthUser>> signInWithPassword(QString email, QString password);
    // Sign-up: an administrator adding an account stays signed in as themself.
    std::optional<AuthUser> signUp(const QString& email, const QString& password,
                                   const QJsonObject& metadata);
    std::optional<AuthUser> signUpFirstAdministrator(const QString& email, const QString& password,
                                                     const QJsonObject& metadata);
    void signOut();
    void refreshSession();
    std::optional<AuthUser> currentUser() const;
    std::optional<AuthSession> currentSession() const { return m_session; }
    bool isSessionExpired() const;

    // An account with the role given in `metadata`, the session left as it is.
    AuthUser adminCreateUser(const QString& email, const QString& password, const QJsonObject& metadata);
    // admin_change_user_password: administrators only; other sessions of that account end.
    void adminChangePassword(const QString& userId, const QString& newPassword);
    bool currentUserIsAdmin();

private:
    // Whose role the metadata may set, decided inside the account's own write
    // transaction so that two processes cannot both find "no user yet".
    enum class RoleRule { Honour, HonourIfFirst, FirstOnly };
    AuthUser createAccount(const QString& email, const QString& password, const QJsonObject& metadata,
                           RoleRule rule);
    AuthUser loadAuthUser(const QString& id);
    void startSession(const AuthUser& user);
    void writeSessionFile(const QString& sessionId, const QString& refreshToken);
    void removeSessionFile();
    QCoro::Task<bool> passwordMatches(QString password, QString stored);
    [[noreturn]] void raise(const struct SqliteError& error, const QString& table) const;

    Setup m_setup;
    SqliteConnection& m_db;
    Transactions& m_tx;
    std::optional<AuthSession> m_session;
    QString m_sessionId;
};

} // namespace localdb
