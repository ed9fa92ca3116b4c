#pragma once

#include "models/member_account.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;

// A created account and the plain password it was given (shown once to the staff).
struct MemberAccountCreation {
    MemberAccount account;
    QString password;
};

// Every query on `member_accounts`; every error is raised.
class MemberAccountService {
public:
    explicit MemberAccountService(Backend& client);

    QCoro::Task<QList<MemberAccount>> getAllAccounts(); // newest first
    QCoro::Task<std::optional<MemberAccount>> getAccountByMemberId(QString memberId);
    QCoro::Task<std::optional<MemberAccount>> getAccountByEmail(QString email);
    // Refuses an e-mail already in use ("البريد الإلكتروني مستخدم بالفعل"), then a
    // member who already has an account ("هذا المنخرط لديه حساب بالفعل").
    QCoro::Task<MemberAccountCreation> createAccount(QString memberId, QString email, QString password);
    QCoro::Task<void> changePassword(QString accountId, QString newPassword);
    QCoro::Task<void> toggleAccountStatus(QString accountId, bool isActive);
    QCoro::Task<void> deleteAccount(QString accountId);

    // Accounts whose members' app sign-in is refused for now after too many wrong
    // passwords: account id -> end of the lock. Administrators only.
    QCoro::Task<QHash<QString, QDateTime>> getLockedAccounts();
    // Lifts the lock at once. Administrators only.
    QCoro::Task<void> unlockAccount(QString accountId);

    // The members' app checks passwords against this exact form: the unsalted
    // SHA-256 of the UTF-8 bytes in lower-case hex. It cannot change on this side
    // alone, so it is kept as is.
    static QString _hashPassword(const QString& password);

    static QString emailInUseMessage();
    static QString memberHasAccountMessage();

private:
    Backend& m_client;
};
