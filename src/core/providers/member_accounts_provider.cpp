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
    : QObject(parent), m_service(std::make_unique<MemberAccountService>(client)) {}

MemberAccountsProvider::~MemberAccountsProvider() = default;

QCoro::Task<void> MemberAccountsProvider::loadAccounts() {
    QPointer<MemberAccountsProvider> self(this);
    m_isLoading = true;
    Q_EMIT changed();
    try {
        auto accounts = co_await m_service->getAllAccounts();
        if (self)
            m_accounts = std::move(accounts);
    } catch (...) {
        // The previous list stays.
    }
    if (self)
        co_await loadLocks();
    if (!self)
        co_return;
    m_isLoading = false;
    Q_EMIT changed();
}

QCoro::Task<MemberAccountCreateResult> MemberAccountsProvider::createAccount(QString password, QString email,
                                                                             Member member) {
    QPointer<MemberAccountsProvider> self(this);
    try {
        auto created = co_await m_service->createAccount(member.id, email, password);
        if (self) {
            m_accounts.prepend(created.account);
            Q_EMIT changed();
        }
        co_return MemberAccountCreateResult{true, std::nullopt, password};
    } catch (const std::exception& e) {
        co_return MemberAccountCreateResult{false, userErrorText(e), std::nullopt};
    }
}

bool MemberAccountsProvider::memberHasAccount(const QString& memberId) const {
    return std::any_of(m_accounts.cbegin(), m_accounts.cend(),
                       [&](const MemberAccount& a) { return a.memberId == memberId; });
}

QCoro::Task<bool> MemberAccountsProvider::deleteAccount(QString accountId) {
    QPointer<MemberAccountsProvider> self(this);
    try {
        co_await m_service->deleteAccount(accountId);
        if (self) {
            m_accounts.removeIf([&](const MemberAccount& a) { return a.id == accountId; });
            Q_EMIT changed();
        }
        co_return true;
    } catch (...) {
        if (self)
            Q_EMIT changed();
        co_return false;
    }
}

QCoro::Task<bool> MemberAccountsProvider::toggleAccountStatus(QString accountId, bool isActive) {
    QPointer<MemberAccountsProvider> self(this);
    try {
        co_await m_service->toggleAccountStatus(accountId, isActive);
        if (self) {
            for (auto& account : m_accounts) {
                if (account.id == accountId) {
                    account = account.copyWith(isActive);
                    Q_EMIT changed();
                    break;
                }
            }
        }
        co_return true;
    } catch (...) {
        if (self)
            Q_EMIT changed();
        co_return false;
    }
}

QCoro::Task<bool> MemberAccountsProvider::changePassword(QString accountId, QString newPassword) {
    QPointer<MemberAccountsProvider> self(this);
    try {
        co_await m_service->changePassword(accountId, newPassword);
        if (self && m_lockedUntil.remove(accountId) > 0)
            Q_EMIT changed();
        co_return true;
    } catch (...) {
        if (self)
            Q_EMIT changed();
        co_return false;
    }
}

QCoro::Task<void> MemberAccountsProvider::loadLocks() {
    QPointer<MemberAccountsProvider> self(this);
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
    if (it == m_lockedUntil.cend() || *it <= Clock::now())
        return std::nullopt;
    return *it;
}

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
