#include "services/payment_service.h"

#include "backend/backend.h"
#include "models/money.h"
#include "services/activity_service.h"
#include "services/balance_movement_service.h"
#include "services/ledger_queries.h"
#include "services/member_service.h"
#include "services/supabase_service.h"
#include "services/yearly_balance_service.h"
#include "utils/clock.h"
#include "utils/formatting.h"
#include "utils/ids.h"
#include "utils/json_value.h"

namespace {
const QString kTable = QStringLiteral("payments");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kYear = QStringLiteral("year");
const QString kMonth = QStringLiteral("month");
const QString kMemberId = QStringLiteral("member_id");
const QString kId = QStringLiteral("id");

QJsonObject deletionArgs(const QString& id) {
    return QJsonObject{{QStringLiteral("p_id"), id},
                       {QStringLiteral("p_created_at"), Format::nowLocalTimestamp()}};
}

// Built outside the coroutine: GCC 12 rejects QStringLiteral in a braced list there.
QJsonObject recordPaymentArgs(const QString& memberId, const QString& memberName, int year, int month,
                              Money amount, Money monthlyFee, bool useBalance, const QString& userName) {
    return QJsonObject{{QStringLiteral("p_id"), Ids::next()},
                       {QStringLiteral("p_member_id"), memberId},
                       {QStringLiteral("p_member_name"), memberName},
                       {QStringLiteral("p_year"), year},
                       {QStringLiteral("p_month"), month},
                       {QStringLiteral("p_amount"), amount.toJson()},
                       {QStringLiteral("p_monthly_fee"), monthlyFee.toJson()},
                       {QStringLiteral("p_use_balance"), useBalance},
                       {QStringLiteral("p_user_name"), userName},
                       {QStringLiteral("p_created_at"), Format::nowLocalTimestamp()}};
}
} // namespace

PaymentService::PaymentService() : PaymentService(SupabaseService::client()) {}

PaymentService::PaymentService(Backend& client)
    : m_client(&client), m_memberService(std::make_unique<MemberService>(client)),
      m_activityService(std::make_unique<ActivityService>(client)),
      m_yearlyBalanceService(std::make_unique<YearlyBalanceService>(client)) {}

PaymentService::~PaymentService() = default;

Query PaymentService::table() const {
    return m_client->from(kTable);
}

Query PaymentService::joinedNewestFirst() const {
    Query query = table();
    query.select(QStringLiteral("*, members(full_name)")).orderDesc(kCreatedAt);
    return query;
}

std::unique_ptr<Subscription> PaymentService::getPaymentsStream(PaymentsCallback onData,
                                                                ErrorCallback onError, int limit) {
    StreamRequest req;
    req.table = kTable;
    req.orderColumn = kCreatedAt;
    req.limit = limit;
    return LedgerQueries::streamRecords<Payment>(*m_client, req, std::move(onData), std::move(onError));
}

QCoro::Task<QList<Payment>> PaymentService::getAllPayments() {
    return LedgerQueries::readRecords<Payment>(joinedNewestFirst());
}

QCoro::Task<QList<Payment>> PaymentService::getPaymentsByYear(int year) {
    Query query = joinedNewestFirst();
    query.eq(kYear, year);
    return LedgerQueries::readRecords<Payment>(query);
}

QCoro::Task<QList<Payment>> PaymentService::fetchNewestPayments(int limit, int year) {
    Query query = joinedNewestFirst();
    if (year != 0)
        query.eq(kYear, year);
    query.limit(limit);
    return LedgerQueries::fetchRecords<Payment>(query);
}

QCoro::Task<LedgerQueries::YearList<Payment>> PaymentService::getYearList(int year) {
    Query query = joinedNewestFirst();
    query.eq(kYear, year);
    return LedgerQueries::readYearList<Payment>(
        query, [](const Payment& p) { return p.month; }, [](const Payment& p) { return p.totalReceived(); });
}

QCoro::Task<QList<Payment>> PaymentService::getPaymentsByYearAndMonth(int year, int month) {
    Query query = joinedNewestFirst();
    query.eq(kYear, year).eq(kMonth, month);
    return LedgerQueries::readRecords<Payment>(query);
}

QCoro::Task<QList<Payment>> PaymentService::getPaymentsByMember(QString memberId) {
    Query query = table();
    query.select().eq(kMemberId, memberId).orderDesc(kCreatedAt);
    return LedgerQueries::readRecords<Payment>(query);
}

QCoro::Task<bool> PaymentService::fetchHasPaymentForMonth(QString memberId, int year, int month) {
    const auto rows =
        co_await table().select().eq(kMemberId, memberId).eq(kYear, year).eq(kMonth, month).limit(1).rows();
    co_return !rows.isEmpty();
}

QCoro::Task<bool> PaymentService::hasPaymentForMonth(QString memberId, int year, int month) {
    try {
        co_return co_await fetchHasPaymentForMonth(memberId, year, month);
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<QMap<int, Money>> PaymentService::getMonthlyPaymentsForYear(int year) {
    try {
        const LedgerQueries::PaymentSums sums = co_await LedgerQueries::paymentSumsOfYear(*m_client, year);
        co_return sums.monthly;
    } catch (const std::exception&) {
        co_return QMap<int, Money>{};
    }
}

QCoro::Task<Money> PaymentService::getTotalPaymentsForYear(int year) {
    try {
        co_return co_await LedgerQueries::paymentsTotal(*m_client, year);
    } catch (const std::exception&) {
        co_return Money();
    }
}

QString PaymentService::paymentDescription(const QString& memberName, Money cash, Money fromBalance) {
    QString text = QStringLiteral("دفع ") + memberName + QStringLiteral(" مبلغ ") +
                   (cash + fromBalance).fixed2() + QStringLiteral(" درهم");
    if (fromBalance.isPositive() && cash.isPositive())
        text += QStringLiteral(" (") + cash.fixed2() + QStringLiteral(" نقداً + ") + fromBalance.fixed2() +
                QStringLiteral(" من الرصيد)");
    else if (fromBalance.isPositive())
        text += QStringLiteral(" (من الرصيد)");
    return text;
}

QCoro::Task<Payment> PaymentService::recordOnServer(QString memberId, QString memberName, int year, int month,
                                                    Money amount, Money monthlyFee, bool useBalance,
                                                    QString userName) {
    // One transaction on the server: the balance as stored under a row lock, the
    // row and the activity line together, or nothing.
    const QJsonObject args =
        recordPaymentArgs(memberId, memberName, year, month, amount, monthlyFee, useBalance, userName);
    QJsonValue stored;
    try {
        stored = co_await m_client->rpc(QStringLiteral("record_payment"), args);
    } catch (const BackendError& e) {
        // The same error as the embedded database's, whatever the server's words.
        if (e.code() == QLatin1String("P0002"))
            throw BackendError(QStringLiteral("Member not found"));
        throw;
    }
    const Payment payment = Payment::fromJson(stored.toObject());
    co_await m_yearlyBalanceService->updateYearBalanceOrLog(year);
    co_return payment;
}

QCoro::Task<Payment> PaymentService::makePayment(QString memberId, QString memberName, int year, int month,
                                                 Money amount, Money monthlyFee, bool useBalance,
                                                 QString userId, QString userName) {
    if (m_client->hasServerFunctions())
        co_return co_await recordOnServer(memberId, memberName, year, month, amount, monthlyFee, useBalance,
                                          userName);
    Payment payment;
    payment.id = Ids::next();
    payment.memberId = memberId;
    payment.memberName = memberName;
    payment.year = year;
    payment.month = month;
    payment.userId = userId;
    payment.userName = userName;
    payment.createdAt = Clock::now();

    // What the undo has to put back on the hosted backend.
    std::optional<Money> balanceBefore;
    bool insertAttempted = false;

    auto steps = [&]() -> QCoro::Task<void> {
        // Read inside the all-or-nothing block so the deduction starts from the
        // balance as stored, not from the caller's copy.
        const auto member = co_await m_memberService->fetchMemberById(memberId);
        if (!member)
            throw BackendError(QStringLiteral("Member not found"));
        const Money balance = member->balance;
        Money cash = amount;
        Money fromBalance;
        if (useBalance && balance.isPositive() && amount.isPositive()) {
            const bool coversAll = amount <= balance;
            cash = coversAll ? Money() : amount - balance;
            fromBalance = coversAll ? amount : balance;
            balanceBefore = balance;
            co_await m_memberService->updateBalance(memberId, coversAll ? balance - amount : Money());
            BalanceMovement taken = BalanceMovementService::movement(memberId, -fromBalance,
                                                                     MovementKind::payment, userId, userName);
            taken.paymentId = payment.id;
            co_await BalanceMovementService::record(*m_client, taken);
        }
        const Money total = cash + fromBalance;
        payment.amount = cash;
        payment.balanceUsed = fromBalance;
        payment.usedBalance = fromBalance.isPositive();
        payment.paymentType = total >= monthlyFee ? QStringLiteral("full") : QStringLiteral("partial");
        payment.remainingAmount = total >= monthlyFee ? Money() : monthlyFee - total;

        QJsonObject row = payment.toJson();
        row.insert(QStringLiteral("member_name"), memberName);
        insertAttempted = true;
        co_await table().insert(row);
    };
    auto undo = [&]() -> QCoro::Task<void> {
        if (insertAttempted)
            co_await table().eq(QStringLiteral("id"), payment.id).remove();
        if (balanceBefore)
            co_await m_memberService->updateBalance(memberId, *balanceBefore);
    };
    co_await m_client->atomically(steps, undo);

    // The payment stands from here on; a failed refresh is caught up by the next one.
    co_await m_yearlyBalanceService->updateYearBalanceOrLog(year);
    co_await m_activityService->logActivity(
        QStringLiteral("payment"), paymentDescription(memberName, payment.amount, *payment.balanceUsed),
        userName, payment.totalReceived(), userId);
    co_return payment;
}

QString PaymentService::deletionDescription(const QString& memberName, int month, int year, Money refund) {
    QString text = QStringLiteral("حذف دفعة ") + memberName + QStringLiteral(" لشهر ") +
                   QString::number(month) + QLatin1Char('/') + QString::number(year);
    if (refund.isPositive())
        text += QStringLiteral(" وإرجاع ") + refund.fixed2() + QStringLiteral(" د.م إلى الرصيد");
    return text;
}

QCoro::Task<void> PaymentService::deleteLocally(QString id) {
    const auto actor = co_await m_activityService->currentStaff();
    auto steps = [&]() -> QCoro::Task<void> {
        const auto row = co_await table().select().eq(kId, id).maybeSingle();
        if (!row)
            throw noRowWrittenError();
        const Payment payment = Payment::fromJson(*row);
        co_await table().eq(kId, id).remove();
        // A payment of a member deleted since has nobody to give the balance back to.
        const auto member = co_await m_memberService->fetchMemberById(payment.memberId);
        const Money refund = member ? payment.balanceUsed.value_or(Money()) : Money();
        if (refund.isPositive()) {
            co_await m_memberService->updateBalance(member->id, member->balance + refund);
            BalanceMovement givenBack = BalanceMovementService::movement(
                member->id, refund, MovementKind::refund, actor.userId, actor.userName);
            givenBack.paymentId = payment.id;
            co_await BalanceMovementService::record(*m_client, givenBack);
        }
        const QString name = member ? member->fullName : payment.memberName.value_or(QString());
        co_await m_activityService->logActivity(
            ActionType::paymentDelete, deletionDescription(name, payment.month, payment.year, refund),
            actor.userName, payment.totalReceived(), actor.userId);
    };
    // The embedded database rolls back; there is nothing to compensate by hand.
    auto undo = []() -> QCoro::Task<void> { co_return; };
    co_await m_client->atomically(steps, undo);
}

QCoro::Task<void> PaymentService::deletePayment(QString id, int year) {
    if (m_client->hasServerFunctions()) {
        try {
            co_await m_client->rpc(QStringLiteral("delete_payment"), deletionArgs(id));
        } catch (const BackendError& e) {
            // Gone already: as a delete by key that reached no row.
            if (e.code() == QLatin1String("P0002"))
                throw noRowWrittenError();
            throw;
        }
    } else {
        co_await deleteLocally(id);
    }
    co_await m_yearlyBalanceService->updateYearBalanceOrLog(year);
}
