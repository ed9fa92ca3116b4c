#include "providers/payments_provider.h"

#include "backend/backend.h"
#include "services/payment_service.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <qcoro/qcorosignal.h>

namespace {
// How long a write waits for the feed before reading every payment itself.
constexpr qint64 kFeedWaitMs = 3000;

bool holds(const QList<Payment>& payments, const QString& id) {
    return std::any_of(payments.cbegin(), payments.cend(), [&](const Payment& p) { return p.id == id; });
}
} // namespace

PaymentsProvider::PaymentsProvider(QObject* parent)
    : LedgerStore(parent), m_service(std::make_unique<PaymentService>()) {
    m_subscription = m_service->getPaymentsStream(
        [this](const QList<Payment>& payments) {
            m_payments = payments;
            m_feedLive = true;
            Q_EMIT changed();
            Q_EMIT feedDelivered();
        },
        [this](const QString& error) {
            m_feedLive = false;
            logStreamError(QStringLiteral("payments"), error);
        });
}

PaymentsProvider::~PaymentsProvider() = default;

QCoro::Task<void> PaymentsProvider::loadPayments() {
    setLoading(true);
    m_payments = co_await m_service->getAllPayments();
    setLoading(false);
}

QCoro::Task<void> PaymentsProvider::loadPaymentsForYear(int year) {
    setLoading(true);
    auto list = co_await m_service->getYearList(year);
    m_payments = std::move(list.records);
    m_totalPayments = list.total;
    m_monthlyPayments = std::move(list.monthly);
    setLoading(false);
}

QCoro::Task<WriteResult> PaymentsProvider::makePayment(QString memberId, QString memberName, int year,
                                                       int month, Money amount, Money monthlyFee,
                                                       bool useBalance, QString userId, QString userName) {
    auto written = std::make_shared<QString>();
    return runWrite(
        [=, this]() -> QCoro::Task<void> {
            const Payment payment = co_await m_service->makePayment(memberId, memberName, year, month, amount,
                                                                    monthlyFee, useBalance, userId, userName);
            *written = payment.id;
        },
        [=, this] { return catchUp([=, this] { return holds(m_payments, *written); }); });
}

QCoro::Task<WriteResult> PaymentsProvider::deletePayment(QString id, int year) {
    return runWrite([=, this] { return m_service->deletePayment(id, year); },
                    [=, this] { return catchUp([=, this] { return !holds(m_payments, id); }); });
}

// Reading every payment again after each write would double a pause that grows
// with the ledger, while the feed brings the same complete list anyway.
QCoro::Task<void> PaymentsProvider::catchUp(std::function<bool()> ready) {
    QPointer<PaymentsProvider> self(this);
    QElapsedTimer waited;
    waited.start();
    while (m_feedLive && !ready()) {
        const qint64 left = kFeedWaitMs - waited.elapsed();
        if (left <= 0)
            break;
        const std::chrono::milliseconds wait(left);
        const auto delivered = co_await qCoro(this, &PaymentsProvider::feedDelivered, wait);
        if (!self)
            co_return;
        if (!delivered)
            break;
    }
    if (m_feedLive && ready())
        co_return;
    co_await loadPayments();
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
