#pragma once

#include "backend/backend_error.h"
#include "models/member.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class MemberService;
class PaymentService;
class ActivityService;
class SettingsService;

// One member handled by an automatic deduction.
struct AutoDeductionResult {
    QString memberName;
    Money amount;
    bool success = false;
    std::optional<Money> newBalance; // absent when success is false

    QJsonObject toJson() const; // member_name, amount, success, new_balance
};

enum class LowBalanceAlertType { low, depleted };

struct LowBalanceAlert {
    Member member;
    LowBalanceAlertType type = LowBalanceAlertType::low;
};

// Takes the month's fee from members' prepaid balances and lists low balances.
//
// Runs are serialised process-wide: a run (batch or single member) started while
// another is going waits for it, then checks the payments afresh, so nobody is
// charged twice. A member whose payment check cannot be read is not charged, and
// a deduction is recorded all-or-nothing.
class AutoDeductionService {
public:
    // On the shared client; fails with "Supabase not initialized. Call initialize() first."
    AutoDeductionService();
    explicit AutoDeductionService(Backend& client);
    ~AutoDeductionService();

    static constexpr int deductionDay = 20;

    // True on the 20th of the month (local calendar).
    bool isDeductionDay() const;
    // One result per member for whom a deduction was attempted, in name order.
    QCoro::Task<QList<AutoDeductionResult>> processAutoDeductions();
    // None when nothing was due; never raises (a failure is a result with amount 0).
    QCoro::Task<std::optional<AutoDeductionResult>>
    processAutoDeductionForMember(QString memberId, QString memberName, int month, int year);
    QCoro::Task<QStringList> getMemberIdsWithBalanceAndPaid(int year, int month);
    QCoro::Task<QList<LowBalanceAlert>> getLowBalanceAlerts();

    // Records one deduction (payment row, balance, activity row) all-or-nothing and
    // returns the member's new balance. Raises the first error it meets.
    QCoro::Task<Money> _makeAutoDeduction(Member member, int month, int year, Money fee);
    // Whether the member ever paid from a balance; false also when the read fails.
    QCoro::Task<bool> _checkIfMemberHadBalance(QString memberId);

    // The error of a deduction whose answer could not be read: the database may
    // have charged the members, so the outcome is unknown (code below).
    static BackendError deductionOutcomeUnknown();
    static constexpr const char* kOutcomeUnknownCode = "outcome_unknown";

    static QString deductionDescription(const QString& fullName, int month, int year, Money fee);
    static QString systemUserName() { return QStringLiteral("النظام (اقتطاع تلقائي)"); }

private:
    struct DeductionSteps;
    QCoro::Task<QList<AutoDeductionResult>> deductInOneCall(int year, int month, QString memberId);
    QCoro::Task<void> runDeductionSteps(std::shared_ptr<DeductionSteps> steps);
    QCoro::Task<void> undoDeductionSteps(std::shared_ptr<DeductionSteps> steps);
    // The member ids a balance-check function answers; none when the project lacks it.
    QCoro::Task<std::optional<QSet<QString>>> memberIdsFrom(QString function, QJsonObject args);
    QCoro::Task<std::optional<AutoDeductionResult>> forMemberLocked(QString memberId, QString memberName,
                                                                    int month, int year);

    Backend& m_client;
    std::unique_ptr<MemberService> m_memberService;
    std::unique_ptr<PaymentService> m_paymentService;
    std::unique_ptr<ActivityService> m_activityService;
    std::unique_ptr<SettingsService> m_settingsService;
};
