#pragma once

#include "models/month_amount.h"
#include "models/payment.h"
#include "providers/ledger_store.h"

#include <QList>
#include <QMap>
#include <functional>
#include <memory>

class PaymentService;
class Subscription;

// The payments the screens see: the newest rows (following the realtime feed from
// creation on), the total and monthly sums of the year last loaded, and the writes.
// The list is a window of the newest kNewestRows rows, never the whole table: a
// large association's ledger holds hundreds of thousands of payments.
class PaymentsProvider : public LedgerStore {
    Q_OBJECT
public:
    // Creates its service on the shared client (fails when it has not been opened).
    static constexpr int kNewestRows = 100;

    explicit PaymentsProvider(QObject* parent = nullptr);
    ~PaymentsProvider() override;

    const QList<Payment>& payments() const { return m_payments; }
    Money totalPayments() const { return m_totalPayments; }
    const QMap<int, Money>& monthlyPayments() const { return m_monthlyPayments; }

    // The newest payments of every year.
    QCoro::Task<void> loadPayments();
    // The year's newest payments with the year's total and monthly sums.
    QCoro::Task<void> loadPaymentsForYear(int year);
    // Each write ends with the newest payments of every year in the list: brought by
    // the feed when it is live, read again otherwise.
    QCoro::Task<WriteResult> makePayment(QString memberId, QString memberName, int year, int month,
                                         Money amount, Money monthlyFee, bool useBalance, QString userId,
                                         QString userName);
    // Several months in one action, all of them or none (PaymentService::makePayments).
    QCoro::Task<WriteResult> makePayments(QString memberId, QString memberName, QList<MonthAmount> months,
                                          Money monthlyFee, bool useBalance, QString userId,
                                          QString userName);
    QCoro::Task<WriteResult> deletePayment(QString id, int year);

    // Straight from the service; the store's state is untouched.
    QCoro::Task<QList<Payment>> getPaymentsByYearAndMonth(int year, int month);
    QCoro::Task<QList<Payment>> getPaymentsByMember(QString memberId);
    QCoro::Task<bool> hasPaymentForMonth(QString memberId, int year, int month);
    // What the member has paid for each month of the year; raises when the read fails.
    QCoro::Task<QMap<int, Money>> fetchPaidByMonth(QString memberId, int year);

Q_SIGNALS:
    void feedDelivered();

private:
    // After a write: waits (briefly) for the feed's list to satisfy `ready`; when the
    // feed is down or late, reads the newest payments again.
    QCoro::Task<void> catchUp(std::function<bool()> ready);

    std::unique_ptr<PaymentService> m_service;
    bool m_feedLive = false;
    std::unique_ptr<Subscription> m_subscription;
    QList<Payment> m_payments;
    Money m_totalPayments;
    QMap<int, Money> m_monthlyPayments;
};
