/*
 * Keeps the newest payments and one year's sums, and runs the payment writes so that the list
 * catches up after them. The feed, loadPayments and loadPaymentsForYear each replace m_payments
 * whole; only the last of these touches the sums. A write gives runWrite two steps, the service
 * call and then catchUp, which waits on feedDelivered until the list shows the result or else
 * reads it directly. m_feedLive, set by the feed's callbacks, decides between the two.
 */
#include "providers/payments_provider.h"

#include "backend/backend.h"
#include "services/payment_service.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <qcoro/qcorosignal.h>

namespace {
// How long a write waits for the feed before reading the newest payments itself.
constexpr qint64 kFeedWaitMs = 3000;

bool holds(const QList<Payment>& payments, const QString& id) {
    return std::any_of(payments.cbegin(), payments.cend(), [&](const Payment& p) { return p.id == id; });
}

// A payment dated before the window's oldest row belongs below the list: a full
// window without it is already up to date.
bool listedOrBelow(const QList<Payment>& payments, const Payment& written) {
    if (holds(payments, written.id))
        return true;
    // With 100 rows ending at 1 March, a payment dated 10 February counts as up to date; with 99
    // rows it would have to appear. Equal dates and an invalid date do not count as below. The
    // size test also keeps constLast() off an empty list.
    return payments.size() >= PaymentsProvider::kNewestRows && written.createdAt.isValid() &&
           payments.constLast().createdAt > written.createdAt;
}
} // namespace

PaymentsProvider::PaymentsProvider(QObject* parent)
    : LedgerStore(parent), m_service(std::make_unique<PaymentService>()) {
    m_subscription = m_service->getPaymentsStream(
        [this](const QList<Payment>& payments) {
            // The list and the flag are set before the signals, because a catchUp resumed by
            // feedDelivered looks at both.
            m_payments = payments;
            m_feedLive = true;
            Q_EMIT changed();
            Q_EMIT feedDelivered();
        },
        [this](const QString& error) {
            // Sends no signal, so a catchUp already waiting notices at its next wake-up or timeout
            // and then reads for itself. The rows held so far stay.
            m_feedLive = false;
            logStreamError(QStringLiteral("payments"), error);
        },
        kNewestRows);
}

PaymentsProvider::~PaymentsProvider() = default;

QCoro::Task<void> PaymentsProvider::loadPayments() {
    setLoading(true);
    try {
        m_payments = co_await m_service->fetchNewestPayments(kNewestRows);
    } catch (const std::exception&) {
        // A failed read empties the list rather than leaving older rows in it.
        m_payments.clear();
    }
    setLoading(false);
}

// The sums come from the year's amounts alone; the records read are the few the
// screens list.
QCoro::Task<void> PaymentsProvider::loadPaymentsForYear(int year) {
    setLoading(true);
    bool read = true;
    try {
        m_payments = co_await m_service->fetchNewestPayments(kNewestRows, year);
    } catch (const std::exception&) {
        m_payments.clear();
        read = false;
    }
    m_monthlyPayments.clear();
    // After a failed first read the sums are not asked for, so the list, the months and the total
    // are all empty or zero together.
    if (read)
        m_monthlyPayments = co_await m_service->getMonthlyPaymentsForYear(year);
    // Added up from the months just read: 30 in January and 20 in March give 50.
    m_totalPayments = Money();
    for (const Money& month : std::as_const(m_monthlyPayments))
        m_totalPayments += month;
    setLoading(false);
}

QCoro::Task<WriteResult> PaymentsProvider::makePayment(QString memberId, QString memberName, int year,
                                                       int month, Money amount, Money monthlyFee,
                                                       bool useBalance, QString userId, QString userName) {
    // Shared because this function returns before the task ends: the first lambda fills it and the
    // second reads it, each through its own copy of the pointer.
    auto written = std::make_shared<Payment>();
    return runWrite(
        [=, this]() -> QCoro::Task<void> {
            *written = co_await m_service->makePayment(memberId, memberName, year, month, amount, monthlyFee,
                                                       useBalance, userId, userName);
        },
        [=, this] { return catchUp([=, this] { return listedOrBelow(m_payments, *written); }); });
}

QCoro::Task<WriteResult> PaymentsProvider::makePayments(QString memberId, QString memberName,
                                                        QList<MonthAmount> months, Money monthlyFee,
                                                        bool useBalance, QString userId, QString userName) {
    auto written = std::make_shared<QList<Payment>>();
    return runWrite(
        [=, this]() -> QCoro::Task<void> {
            *written = co_await m_service->makePayments(memberId, memberName, months, monthlyFee, useBalance,
                                                        userId, userName);
        },
        [=, this] {
            // An empty result has nothing to wait for. Otherwise the last payment stands for the
            // batch, which is written whole or not at all.
            return catchUp(
                [=, this] { return written->isEmpty() || listedOrBelow(m_payments, written->last()); });
        });
}

QCoro::Task<WriteResult> PaymentsProvider::deletePayment(QString id, int year) {
    // A payment outside the window is already absent from the list, so with a live feed its delete
    // ends without waiting.
    return runWrite([=, this] { return m_service->deletePayment(id, year); },
                    [=, this] { return catchUp([=, this] { return !holds(m_payments, id); }); });
}

// Reading the newest payments again after each write would double the work, while
// the feed brings the same list anyway.
QCoro::Task<void> PaymentsProvider::catchUp(std::function<bool()> ready) {
    QPointer<PaymentsProvider> self(this);
    QElapsedTimer waited;
    waited.start();
    // Tested before the first wait, since the feed may have delivered while the write was still
    // running.
    while (m_feedLive && !ready()) {
        // One limit covers all deliveries: if a list without the change arrives after 1200 ms, the
        // next wait is at most 1800 ms.
        const qint64 left = kFeedWaitMs - waited.elapsed();
        if (left <= 0)
            break;
        const std::chrono::milliseconds wait(left);
        const auto delivered = co_await qCoro(this, &PaymentsProvider::feedDelivered, wait);
        // The provider may be destroyed during the wait, so no member is used before this test.
        if (!self)
            co_return;
        if (!delivered)
            break;
    }
    // The loop also ends on a timeout or a lost feed, hence the second test before the list is
    // trusted.
    if (m_feedLive && ready())
        co_return;
    co_await loadPayments();
}

// Here and in the three reads below the service's own task is handed back, so its exceptions reach
// the awaiting caller unchanged.
QCoro::Task<QList<Payment>> PaymentsProvider::getPaymentsByYearAndMonth(int year, int month) {
    return m_service->getPaymentsByYearAndMonth(year, month);
}

QCoro::Task<QList<Payment>> PaymentsProvider::getPaymentsByMember(QString memberId) {
    return m_service->getPaymentsByMember(std::move(memberId));
}

QCoro::Task<bool> PaymentsProvider::hasPaymentForMonth(QString memberId, int year, int month) {
    return m_service->hasPaymentForMonth(std::move(memberId), year, month);
}

QCoro::Task<QMap<int, Money>> PaymentsProvider::fetchPaidByMonth(QString memberId, int year) {
    return m_service->fetchPaidByMonth(std::move(memberId), year);
}
