/*
 * Adds account creation, sign-in locks and account edits to the generic ListStore. load() calls
 * readAll() and then, through readAlongside(), loadLocks(), so list and locks arrive under one
 * loading phase. Edits go to the service first and change the held list or the lock table only
 * after it succeeds.
 */
#include "providers/member_accounts_provider.h"

#include "backend/backend.h"
#include "backend/error_messages.h"
#include "models/member.h"
#include "services/member_account_service.h"
#include "services/supabase_service.h"
#include "utils/clock.h"
#include "utils/console_log.h"

#include <QPointer>

MemberAccountsProvider::MemberAccountsProvider(QObject* parent)
    : MemberAccountsProvider(SupabaseService::sharedInstance(), parent) {}

MemberAccountsProvider::MemberAccountsProvider(Backend& client, QObject* parent)
    : ListStore(parent), m_service(std::make_unique<MemberAccountService>(client)) {}

MemberAccountsProvider::~MemberAccountsProvider() = default;

QCoro::Task<QList<MemberAccount>> MemberAccountsProvider::readAll() {
    co_return co_await m_service->getAllAccounts();
}

QCoro::Task<void> MemberAccountsProvider::loadAccounts() {
    return load();
}

// Success returns the password to the caller with no error, failure the error text with no
// password. A failure emits no signal, so the caller learns of it from the result alone.
QCoro::Task<MemberAccountCreateResult> MemberAccountsProvider::createAccount(QString password, QString email,
                                                                             Member member) {
    QPointer<MemberAccountsProvider> self(this);
    try {
        // Password and email swap places between this method and the service call; both are
        // QString, so a mix-up would still compile.
        auto created = co_await m_service->createAccount(member.id, email, password);
        if (self)
            prepend(created.account);
        co_return MemberAccountCreateResult{true, std::nullopt, password};
    } catch (const std::exception& e) {
        co_return MemberAccountCreateResult{false, userErrorText(e), std::nullopt};
    }
}

bool MemberAccountsProvider::memberHasAccount(const QString& memberId) const {
    return std::any_of(items().cbegin(), items().cend(),
                       [&](const MemberAccount& a) { return a.memberId == memberId; });
}

QCoro::Task<bool> MemberAccountsProvider::deleteAccount(QString accountId) {
    // Capturing by reference works because this coroutine waits for attempt(), which keeps
    // accountId alive for both lambdas.
    co_return co_await attempt(
        [&] { return m_service->deleteAccount(accountId); },
        [&] { removeWhere([&](const MemberAccount& a) { return a.id == accountId; }); });
}

QCoro::Task<bool> MemberAccountsProvider::toggleAccountStatus(QString accountId, bool isActive) {
    co_return co_await attempt([&] { return m_service->toggleAccountStatus(accountId, isActive); },
                               [&] {
                                   // Signals only when the account is in the held list; otherwise
                                   // the write still answers true.
                                   replaceFirst([&](const MemberAccount& a) { return a.id == accountId; },
                                                [&](const MemberAccount& a) { return a.copyWith(isActive); });
                               });
}

QCoro::Task<bool> MemberAccountsProvider::changePassword(QString accountId, QString newPassword) {
    co_return co_await attempt([&] { return m_service->changePassword(accountId, newPassword); },
                               [&] {
                                   // remove() returns how many entries went, so listeners are told
                                   // only when a lock was really held for this account.
                                   if (m_lockedUntil.remove(accountId) > 0)
                                       Q_EMIT changed();
                               });
}

QCoro::Task<void> MemberAccountsProvider::loadLocks() {
    QPointer<MemberAccountsProvider> self(this);
    // load() awaits this outside its own try, so an error escaping here would skip its final
    // setLoading(false).
    try {
        auto locks = co_await m_service->getLockedAccounts();
        if (self)
            m_lockedUntil = std::move(locks);
    } catch (const std::exception& e) {
        // A project without the lock functions still lists its accounts.
        consoleLog(QStringLiteral("Error loading sign-in locks: ") + errorText(e));
    }
}

std::optional<QDateTime> MemberAccountsProvider::lockedUntil(const QString& accountId) const {
    const auto it = m_lockedUntil.constFind(accountId);
    // A lock that has run out reads as none without a new load, and its entry stays in the table.
    // One ending at 10:00 is already over when asked at 10:00 exactly.
    if (it == m_lockedUntil.cend() || *it <= Clock::now())
        return std::nullopt;
    return *it;
}

// Signals after success and failure alike; unlike attempt(), it also logs the error.
QCoro::Task<bool> MemberAccountsProvider::unlockAccount(QString accountId) {
    QPointer<MemberAccountsProvider> self(this);
    try {
        co_await m_service->unlockAccount(accountId);
        if (self) {
            m_lockedUntil.remove(accountId);
            Q_EMIT changed();
        }
        co_return true;
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error unlocking a member account: ") + errorText(e));
        if (self)
            Q_EMIT changed();
        co_return false;
    }
}
