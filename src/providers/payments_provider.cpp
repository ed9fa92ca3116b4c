/*
 * Holds a list of payments that is filled from two sides: a service stream that replaces it with
 * each delivery, and coroutine loads that fetch either all payments or one year. Writes hand
 * runWrite two callables, the write itself and loadPayments as the reload. The remaining queries
 * return the service's task directly and leave the stored list alone.
 */
#include "providers/payments_provider.h"

#include "backend/backend.h"
#include "services/payment_service.h"

PaymentsProvider::PaymentsProvider(QObject* parent)
    : LedgerStore(parent), m_service(std::make_unique<PaymentService>()) {
    m_subscription = m_service->getPaymentsStream(
        [this](const QList<Payment>& payments) {
            m_payments = payments;
            Q_EMIT changed();
        },
        [](const QString& error) { logStreamError(QStringLiteral("payments"), error); });
}

// Defined here because deleting the service through its unique_ptr needs the complete
// PaymentService type, which this source file includes.
PaymentsProvider::~PaymentsProvider() = default;

QCoro::Task<void> PaymentsProvider::loadPayments() {
    setLoading(true);
    m_payments = co_await m_service->getAllPayments();
    setLoading(false);
}

QCoro::Task<void> PaymentsProvider::loadPaymentsForYear(int year) {
    setLoading(true);
    auto list = co_await m_service->getYearList(year);
    // Unlike loadPayments, this also sets the total and the monthly figures; all three come from
    // one answer, so they describe the same year.
    m_payments = std::move(list.records);
    m_totalPayments = list.total;
    m_monthlyPayments = std::move(list.monthly);
    setLoading(false);
}

QCoro::Task<WriteResult> PaymentsProvider::makePayment(QString memberId, QString memberName, int year,
                                                       int month, double amount, double monthlyFee,
                                                       bool useBalance, QString userId, QString userName) {
    // The arguments are captured by value because the write can suspend and outlast this call's
    // parameters.
    return runWrite(
        [=, this]() -> QCoro::Task<void> {
            co_await m_service->makePayment(memberId, memberName, year, month, amount, monthlyFee, useBalance,
                                            userId, userName);
        },
        [this] { return loadPayments(); });
}

QCoro::Task<WriteResult> PaymentsProvider::deletePayment(QString id, int year) {
    return runWrite([=, this] { return m_service->deletePayment(id, year); },
                    [this] { return loadPayments(); });
}

QCoro::Task<QList<Payment>> PaymentsProvider::getPaymentsByYearAndMonth(int year, int month) {
    return m_service->getPaymentsByYearAndMonth(year, month);
}

QCoro::Task<QList<Payment>> PaymentsProvider::getPaymentsByMember(QString memberId) {
    return m_service->getPaymentsByMember(std::move(memberId));
}

QCoro::Task<bool> PaymentsProvider::hasPaymentForMonth(QString memberId, int year, int month) {
    return m_service->hasPaymentForMonth(std::move(memberId), year, month);
}
