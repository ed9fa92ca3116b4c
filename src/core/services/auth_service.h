#pragma once

#include "backend/backend.h"
#include "models/app_user.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Sign-in and every operation on the program's users (`users` profile rows).
class AuthService {
public:
    explicit AuthService(Backend& client);

    // The profile of the account, or none when the answer carries no user or the
    // server says there is no profile. A refused sign-in raises, and so does a
    // profile that could not be read (the server cannot be reached, ...), and a
    // hosted project behind this program (code "schema_behind", after signing out).
    QCoro::Task<std::optional<AppUser>> signIn(QString email, QString password);
    // None on any error (no row, several rows, network, unreadable row).
    QCoro::Task<std::optional<AppUser>> getUserProfile(QString userId);
    // None only when the server answered that no profile row exists; any other
    // failure raises, so "no profile" is never a guess.
    QCoro::Task<std::optional<AppUser>> fetchUserProfile(QString userId);
    QCoro::Task<void> signOut();
    std::optional<AuthUser> currentUser() const;
    // Sign-in state feed; the new listener first receives the latest state.
    std::unique_ptr<Subscription> authStateChanges(AuthStateCallback onState);

    // Newest first; empty on any error.
    QCoro::Task<QList<AppUser>> getAllUsers();
    // Signs up the account (its profile row is made by the backend from the
    // metadata); whoever is signed in stays signed in.
    QCoro::Task<std::optional<AppUser>> createUser(QString email, QString fullName, QString password,
                                                   QString role);
    // Administrators only, and never the last administrator (code
    // "last_administrator"): the hosted project's server or, on the embedded
    // database, this service decides.
    QCoro::Task<void> deleteUser(QString userId);
    QCoro::Task<void> updateUserRole(QString userId, QString role);
    QCoro::Task<void> updateUserName(QString userId, QString fullName);
    // The backend procedure admin_change_user_password; administrators only.
    QCoro::Task<void> changePasswordForUser(QString userId, QString newPassword);
    // Stores the photo under "users/user_<id>_<ms>.<ext>", records its public
    // address in the profile and returns it. Errors are logged and raised.
    QCoro::Task<QString> uploadUserPhoto(QString userId, QByteArray bytes, QString fileName);

    // First administrator of an empty installation.
    // True when at least one profile row can be seen.
    QCoro::Task<bool> hasAnyUser();
    // The Arabic reason the values are refused, or none when they are acceptable.
    static std::optional<QString> validateFirstAdmin(const QString& email, const QString& fullName,
                                                     const QString& password);
    // Creates the administrator when no user exists yet, then signs out. Raises
    // BackendError with an Arabic message when refused.
    QCoro::Task<AppUser> createFirstAdmin(QString email, QString fullName, QString password);

    static bool isValidEmail(const QString& email);
    static constexpr int minimumPasswordLength = 6;

private:
    // Embedded database: raises unless an administrator is signed in and an
    // administrator other than `userId` remains (unless it stays one).
    QCoro::Task<void> keepAnAdministrator(QString userId, QString newRole);

    Backend& m_client;
};
