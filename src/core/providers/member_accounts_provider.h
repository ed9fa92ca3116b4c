#pragma once

#include "models/member_account.h"
#include "providers/list_store.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class MemberAccountService;
struct Member;

// Outcome of creating an account from the store.
struct MemberAccountCreateResult {
    bool success = false;
    std::optional<QString> error;
    std::optional<QString> password;
};

// The member accounts listed by the member accounts screen.
class MemberAccountsProvider : public ListStore<MemberAccount> {
public:
    explicit MemberAccountsProvider(QObject* parent = nullptr);
    explicit MemberAccountsProvider(Backend& client, QObject* parent = nullptr);
    ~MemberAccountsProvider() override;

    const QList<MemberAccount>& accounts() const { return items(); }

    // A failed read keeps the previous list.
    QCoro::Task<void> loadAccounts();
    QCoro::Task<MemberAccountCreateResult> createAccount(QString password, QString email, Member member);
    // From the last loaded list only.
    bool memberHasAccount(const QString& memberId) const;
    QCoro::Task<bool> deleteAccount(QString accountId);
    QCoro::Task<bool> toggleAccountStatus(QString accountId, bool isActive);
    // A new password also lifts a sign-in lock.
    QCoro::Task<bool> changePassword(QString accountId, QString newPassword);

    // Sign-in locks of the members' app, read with the accounts: when the lock
    // of this account ends, or nothing when it is not locked now.
    std::optional<QDateTime> lockedUntil(const QString& accountId) const;
    bool isLocked(const QString& accountId) const { return lockedUntil(accountId).has_value(); }
    QCoro::Task<bool> unlockAccount(QString accountId);

protected:
    QCoro::Task<QList<MemberAccount>> readAll() override;
    QCoro::Task<void> readAlongside() override { return loadLocks(); }

private:
    QCoro::Task<void> loadLocks(); // a failed read keeps the previous locks

    std::unique_ptr<MemberAccountService> m_service;
    QHash<QString, QDateTime> m_lockedUntil;
};
