/*
 * Holds the signed-in user's profile and the error and loading state, and passes account
 * operations on to AuthService. Sign-in, sign-out and session events all raise m_authEventSerial,
 * and a profile read that ends late is applied only if its number is still the current one.
 * Coroutines that touch members after a wait hold a QPointer to the provider, since it may be
 * destroyed meanwhile. Some operations turn exceptions into m_error and a failed result, others
 * let them reach the caller.
 */
#include "providers/auth_provider.h"

#include "backend/backend.h"
#include "backend/error_messages.h"
#include "services/auth_service.h"
#include "services/supabase_service.h"

#include <QPointer>
#include <QTimer>

AuthProvider::AuthProvider(QObject* parent) : AuthProvider(SupabaseService::client(), parent) {}

AuthProvider::AuthProvider(Backend& client, QObject* parent)
    : QObject(parent), m_service(std::make_unique<AuthService>(client)) {
    // The task is not awaited: it runs at once up to its first suspension and goes on from the
    // event loop. Without a current user it subscribes before the constructor returns.
    _init();
}

AuthProvider::~AuthProvider() = default;

QCoro::Task<void> AuthProvider::_init() {
    QPointer<AuthProvider> self(this);
    try {
        if (const auto user = m_service->currentUser()) {
            // Set before the profile is read, so it already holds during the wait; signIn and
            // signOut clear it.
            m_sessionRestored = true;
            const quint64 serial = ++m_authEventSerial;
            auto profile = co_await m_service->getUserProfile(user->id);
            if (!self)
                co_return;
            // A later sign-in state event wins over this first read.
            if (serial == m_authEventSerial) {
                m_currentUser = std::move(profile);
                Q_EMIT changed();
            }
        }
        // The callback holds the guarded pointer instead of this, so an event arriving after
        // destruction is ignored.
        m_authSubscription = m_service->authStateChanges([self](const std::optional<AuthSession>& session) {
            if (self)
                self->onAuthState(session.has_value(), session ? session->user.id : QString());
        });
    } catch (const std::exception& e) {
        if (self)
            m_error = userErrorText(e);
    }
}

// The id is taken by value because the session it came from may be gone when the coroutine
// resumes.
QCoro::Task<void> AuthProvider::onAuthState(bool hasSession, QString userId) {
    QPointer<AuthProvider> self(this);
    // For example, event 1 waits for a slow profile while event 2 raises the serial to 2 and is
    // applied. When event 1 resumes, its 1 no longer matches and its profile is dropped.
    const quint64 serial = ++m_authEventSerial;
    std::optional<AppUser> profile;
    if (hasSession)
        profile = co_await m_service->getUserProfile(userId);
    // Events are applied in the order they came, even when profile reads overtake each other.
    if (!self || serial != m_authEventSerial)
        co_return;
    m_currentUser = std::move(profile);
    Q_EMIT changed();
}

// Signals from the next turn of the event loop, not from inside the caller. With this as context,
// the timer does nothing once the provider is destroyed.
void AuthProvider::notifyLater() {
    QTimer::singleShot(0, this, [this] { Q_EMIT changed(); });
}

QCoro::Task<bool> AuthProvider::signIn(QString email, QString password) {
    QPointer<AuthProvider> self(this);
    m_isLoading = true;
    // Both messages of an earlier attempt are cleared before the first signal, so listeners do not
    // see them beside the loading state.
    m_error.reset();
    m_serverProblem.reset();
    Q_EMIT changed();
    try {
        auto user = co_await m_service->signIn(email, password);
        if (!self)
            co_return user.has_value();
        // Makes profile reads still under way stale, so they cannot overwrite the user just signed
        // in.
        ++m_authEventSerial;
        m_currentUser = std::move(user);
        m_sessionRestored = false;
        m_isLoading = false;
        Q_EMIT changed();
        // The service may return no user without raising: the result is then false with no error
        // text set.
        co_return m_currentUser.has_value();
    } catch (const std::exception& e) {
        if (!self)
            co_return false;
        m_error = userErrorText(e);
        // Filled only for failures to reach the server, so they can be told apart from other
        // refusals; m_error is set in both cases.
        if (isConnectionFailure(e))
            m_serverProblem = m_error;
        m_isLoading = false;
        Q_EMIT changed();
        co_return false;
    }
}

QCoro::Task<void> AuthProvider::signOut() {
    QPointer<AuthProvider> self(this);
    // If this raises, the exception goes to the caller and the user stays signed in here, since
    // the state is cleared only afterwards.
    co_await m_service->signOut();
    if (!self)
        co_return;
    ++m_authEventSerial;
    m_currentUser.reset();
    m_sessionRestored = false;
    Q_EMIT changed();
}

// Failures are not caught here or in deleteUser and updateUserRole: the caller must handle the
// exception, and m_error stays unchanged.
QCoro::Task<QList<AppUser>> AuthProvider::getAllUsers() {
    co_return co_await m_service->getAllUsers();
}

QCoro::Task<bool> AuthProvider::createUser(QString email, QString fullName, QString password, QString role) {
    QPointer<AuthProvider> self(this);
    try {
        // The signed-in user is left as it is, and success sends no changed(); only a failure
        // does.
        co_await m_service->createUser(email, fullName, password, role);
        co_return true;
    } catch (const std::exception& e) {
        if (self) {
            m_error = userErrorText(e);
            Q_EMIT changed();
        }
        co_return false;
    }
}

QCoro::Task<void> AuthProvider::deleteUser(QString userId) {
    co_await m_service->deleteUser(userId);
}

QCoro::Task<void> AuthProvider::updateUserRole(QString userId, QString role) {
    co_await m_service->updateUserRole(userId, role);
}

QCoro::Task<bool> AuthProvider::changePasswordForUser(QString userId, QString newPassword) {
    QPointer<AuthProvider> self(this);
    try {
        co_await m_service->changePasswordForUser(userId, newPassword);
        co_return true;
    } catch (const std::exception& e) {
        if (self) {
            m_error = userErrorText(e);
            Q_EMIT changed();
        }
        co_return false;
    }
}

QCoro::Task<bool> AuthProvider::updateUserNameById(QString userId, QString newName) {
    QPointer<AuthProvider> self(this);
    try {
        co_await m_service->updateUserName(userId, newName);
        // Checked after the wait, because the user may have signed out or changed meanwhile.
        // Renaming somebody else leaves the held profile alone.
        if (self && m_currentUser && m_currentUser->id == userId) {
            m_currentUser = m_currentUser->copyWith(newName);
            Q_EMIT changed();
        }
        co_return true;
    } catch (const std::exception& e) {
        if (self) {
            m_error = userErrorText(e);
            Q_EMIT changed();
        }
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> AuthProvider::uploadUserPhoto(QByteArray bytes, QString fileName) {
    // Without a signed-in user this returns none and sets no error.
    if (!m_currentUser)
        co_return std::nullopt;
    QPointer<AuthProvider> self(this);
    // Copied before the wait: m_currentUser may be reset or replaced during the upload, and the
    // check below compares against this id.
    const QString userId = m_currentUser->id;
    try {
        const QString url = co_await m_service->uploadUserPhoto(userId, bytes, fileName);
        if (self && m_currentUser && m_currentUser->id == userId) {
            m_currentUser = m_currentUser->copyWith(std::nullopt, url);
            notifyLater();
        }
        // The address is returned even when the user has changed or the provider is gone, as the
        // upload itself succeeded.
        co_return url;
    } catch (const std::exception& e) {
        if (self) {
            m_error = userErrorText(e);
            notifyLater();
        }
        co_return std::nullopt;
    }
}

QCoro::Task<bool> AuthProvider::hasAnyUser() {
    try {
        co_return co_await m_service->hasAnyUser();
    } catch (...) {
        // Unknown: let the login screen show, the first-run form would be refused anyway.
        co_return true;
    }
}

QCoro::Task<WriteResult> AuthProvider::createFirstAdmin(QString email, QString fullName, QString password) {
    QPointer<AuthProvider> self(this);
    try {
        co_await m_service->createFirstAdmin(email, fullName, password);
        co_return WriteResult::success();
    } catch (const std::exception& e) {
        // Built before the pointer is checked, so the caller gets the reason in the result even if
        // the provider no longer exists. On success nobody is signed in by this method.
        const QString text = userErrorText(e);
        if (self) {
            m_error = text;
            Q_EMIT changed();
        }
        co_return WriteResult::failure(text);
    }
}
