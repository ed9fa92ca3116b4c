#pragma once

#include "models/app_user.h"
#include "providers/write_result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AuthService;
class Backend;
class Subscription;

// The signed-in user and the rights every screen asks about.
class AuthProvider : public QObject {
    Q_OBJECT
public:
    explicit AuthProvider(QObject* parent = nullptr);
    explicit AuthProvider(Backend& client, QObject* parent = nullptr);
    ~AuthProvider() override;

    const std::optional<AppUser>& currentUser() const { return m_currentUser; }
    bool isLoading() const { return m_isLoading; }
    // True while the known user comes from a session saved by an earlier run:
    // such a user has not signed in here and must not be let in by it.
    bool sessionRestored() const { return m_sessionRestored; }
    const std::optional<QString>& error() const { return m_error; }
    // Set when the last sign-in failed because the server could not be reached
    // or did not answer properly (not because of the e-mail or password): the
    // Arabic reason, naming no credentials.
    const std::optional<QString>& serverProblem() const { return m_serverProblem; }

    bool isAdmin() const { return m_currentUser && m_currentUser->isAdmin(); }
    bool canAdd() const { return m_currentUser && m_currentUser->canAdd(); }
    bool canEdit() const { return isAdmin(); }

    // False on any failure (wrong credentials, network, no profile); the text stays in error().
    QCoro::Task<bool> signIn(QString email, QString password);
    QCoro::Task<void> signOut(); // errors are raised
    QCoro::Task<QList<AppUser>> getAllUsers();
    QCoro::Task<bool> createUser(QString email, QString fullName, QString password, QString role);
    QCoro::Task<void> deleteUser(QString userId);                   // errors are raised
    QCoro::Task<void> updateUserRole(QString userId, QString role); // errors are raised
    QCoro::Task<bool> changePasswordForUser(QString userId, QString newPassword);
    QCoro::Task<bool> updateUserNameById(QString userId, QString newName);
    // The new photo address of the signed-in user, or none (nobody signed in, or failure).
    QCoro::Task<std::optional<QString>> uploadUserPhoto(QByteArray bytes, QString fileName);

    // First administrator of an empty installation (the first-run form and the CLI).
    QCoro::Task<bool> hasAnyUser();
    QCoro::Task<WriteResult> createFirstAdmin(QString email, QString fullName, QString password);

    AuthService& service() { return *m_service; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> _init();
    QCoro::Task<void> onAuthState(bool hasSession, QString userId);
    void notifyLater();

    std::unique_ptr<AuthService> m_service;
    std::unique_ptr<Subscription> m_authSubscription;
    std::optional<AppUser> m_currentUser;
    bool m_isLoading = false;
    bool m_sessionRestored = false;
    std::optional<QString> m_error;
    std::optional<QString> m_serverProblem;
    quint64 m_authEventSerial = 0;
};
