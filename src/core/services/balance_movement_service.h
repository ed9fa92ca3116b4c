#pragma once

#include "models/balance_movement.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class ActivityService;
class MemberService;

// A member whose stored balance is not what their movements add up to.
struct BalanceDifference {
    QString memberId;
    QString memberName;
    Money balance;
    Money movementsTotal;
};

// Every change of a member's balance is a row of `balance_movements`, written in
// the transaction of the change itself: by the services on the embedded
// database, by the server functions on a hosted project (staff cannot write the
// table there). This service reads them, checks balances against them and makes
// corrections.
class BalanceMovementService {
public:
    explicit BalanceMovementService(Backend& client);
    ~BalanceMovementService();

    // Writes one movement (a new id, created_at now when unset). For the embedded
    // database's all-or-nothing blocks; raises.
    static QCoro::Task<void> record(Backend& client, BalanceMovement movement);
    // A movement of `kind` by the given staff member.
    static BalanceMovement movement(const QString& memberId, Money amount, QLatin1String kind,
                                    std::optional<QString> userId, std::optional<QString> userName);

    // One member's movements, newest first; raises when they cannot be read.
    QCoro::Task<QList<BalanceMovement>> fetchMovementsOf(QString memberId);
    // The same movements with the balance after each, the newest first.
    static QList<BalanceLine> withRunningBalance(const QList<BalanceMovement>& newestFirst);

    // Members whose balance differs from the sum of their movements, in name
    // order; raises when members or movements cannot be read.
    QCoro::Task<QList<BalanceDifference>> checkBalances();

    // Administrators only: adds `amount` (with its sign) to the balance as stored,
    // with a `correction` movement giving the reason and an activity row, all in
    // one transaction. Returns the new balance. Raises with an Arabic message when
    // the reason is empty, the amount zero, the member unknown, the balance would
    // fall below zero or the user is no administrator.
    QCoro::Task<Money> correctBalance(QString memberId, Money amount, QString reason);

    // Administrators only: removes the movements of members no longer in the
    // register (after deleting all data), never those of a member still there.
    // Returns how many went; raises.
    QCoro::Task<int> removeMovementsOfDeletedMembers();

    static QString correctionDescription(const QString& memberName, Money amount, const QString& reason);

    // The refusals, as the user reads them.
    static QString emptyReasonMessage();
    static QString zeroAmountMessage();
    static QString belowZeroMessage();
    static QString unknownMemberMessage();

private:
    QCoro::Task<Money> correctOnServer(QString memberId, Money amount, QString reason);
    QCoro::Task<Money> correctLocally(QString memberId, Money amount, QString reason);
    QCoro::Task<bool> signedInAsAdmin();

    Backend* m_client;
    std::unique_ptr<MemberService> m_memberService;
    std::unique_ptr<ActivityService> m_activityService;
};
