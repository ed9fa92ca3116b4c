#pragma once

#include "models/month_amount.h"
#include "models/payment.h"
#include "services/ledger_year_list.h"

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class Backend;
class Query;
class Subscription;

class MemberService;
class ActivityService;
class YearlyBalanceService;
class BackendError;

// Every query on `payments`, and the recording of a payment with its balance
// deduction, yearly-balance refresh and activity row. Lists are newest first
// (created_at descending). Reads return their empty result on failure.
class PaymentService {
public:
    // On the shared client; fails when it has not been opened.
    PaymentService();
    explicit PaymentService(Backend& client);
    ~PaymentService();

    using PaymentsCallback = std::function<void(const QList<Payment>&)>;
    using ErrorCallback = std::function<void(const QString&)>;
    // The whole table (or its newest `limit` rows when > 0), newest first, without
    // the member join. An emission holding a row that cannot be read goes to onError.
    std::unique_ptr<Subscription> getPaymentsStream(PaymentsCallback onData, ErrorCallback onError = {},
                                                    int limit = 0);

    QCoro::Task<QList<Payment>> getAllPayments();
    QCoro::Task<QList<Payment>> getPaymentsByYear(int year);
    // The newest `limit` payments of every year (year 0) or of one year, with the
    // member join; raises when the read fails.
    QCoro::Task<QList<Payment>> fetchNewestPayments(int limit, int year = 0);
    // The year's list (as getPaymentsByYear) with its total and monthly sums made
    // from that one read; the same figures as the two reads below.
    QCoro::Task<LedgerQueries::YearList<Payment>> getYearList(int year);
    QCoro::Task<QList<Payment>> getPaymentsByYearAndMonth(int year, int month);
    QCoro::Task<QList<Payment>> getPaymentsByMember(QString memberId);
    // False also when the read fails.
    QCoro::Task<bool> hasPaymentForMonth(QString memberId, int year, int month);
    // Like hasPaymentForMonth but raises when the read fails, for callers that must
    // not charge a member whose payments could not be checked.
    QCoro::Task<bool> fetchHasPaymentForMonth(QString memberId, int year, int month);
    // Months 1 to 12 with the money received (cash + balance part); empty on failure.
    QCoro::Task<QMap<int, Money>> getMonthlyPaymentsForYear(int year);
    QCoro::Task<Money> getTotalPaymentsForYear(int year);
    // What the member has paid for each month of `year` so far (cash + balance),
    // months without payments left out; raises when the read fails.
    QCoro::Task<QMap<int, Money>> fetchPaidByMonth(QString memberId, int year);

    // Records one month's fee of `amount`, spending the member's balance first when
    // allowed. A month paid in part takes further payments up to the fee (each its
    // own row); a month whose payments reach the fee takes none (monthPaidError),
    // nor a completion above what it still owes (aboveRestError). The balance
    // deduction, the row and the activity line are stored all-or-nothing; the
    // yearly refresh follows and never undoes the payment.
    // Raises "Member not found" (nothing written) or the error of the failed write.
    QCoro::Task<Payment> makePayment(QString memberId, QString memberName, int year, int month, Money amount,
                                     Money monthlyFee, bool useBalance, QString userId, QString userName);
    // Several months in one action: one payment row (and receipt) per month, in
    // the order given, the balance spent month after month; all of them or none
    // (on a hosted project one server call).
    QCoro::Task<QList<Payment>> makePayments(QString memberId, QString memberName, QList<MonthAmount> months,
                                             Money monthlyFee, bool useBalance, QString userId,
                                             QString userName);
    // Deletes the row, gives the member back what it took from the balance and
    // writes the activity row, all-or-nothing (on a hosted project one server
    // transaction); then refreshes `year`. Raises noRowWrittenError() when the
    // payment is gone already.
    QCoro::Task<void> deletePayment(QString id, int year);

    // The activity sentence of a payment of `cash` + `fromBalance`; a payment that
    // completes a month paid in part says so.
    static QString paymentDescription(const QString& memberName, Money cash, Money fromBalance,
                                      bool completes = false);
    // The refusals of the rule above, in the words the payment screen uses
    // (codes "month_paid" and "above_rest" on every backend).
    static BackendError monthPaidError(int month, int year);
    static BackendError aboveRestError(int month, int year, Money rest);
    // The activity sentence of a deleted payment that gave `refund` back.
    static QString deletionDescription(const QString& memberName, int month, int year, Money refund);

private:
    QCoro::Task<QList<Payment>> recordOnServer(QString memberId, QString memberName,
                                               QList<MonthAmount> months, Money monthlyFee, bool useBalance,
                                               QString userName);
    QCoro::Task<QList<Payment>> recordHere(QString memberId, QString memberName, QList<MonthAmount> months,
                                           Money monthlyFee, bool useBalance, QString userId,
                                           QString userName);
    QCoro::Task<Money> paidForMonth(QString memberId, int year, int month);
    QCoro::Task<void> deleteLocally(QString id);
    Query table() const;
    Query joinedNewestFirst() const;

    Backend* m_client;
    std::unique_ptr<MemberService> m_memberService;
    std::unique_ptr<ActivityService> m_activityService;
    std::unique_ptr<YearlyBalanceService> m_yearlyBalanceService;
};
