/*
 * Reads, records and deletes rows of the payments table, and keeps the member's balance and the
 * yearly balance in step with them. Recording goes through makePayments, which picks a path by
 * hasServerFunctions(): recordOnServer leaves the work to one remote call, while recordHere writes
 * balance and rows itself inside the client's atomically() block. deletePayment chooses between a
 * remote call and deleteLocally in the same way. On both paths the yearly refresh comes last, once
 * the rows are settled. Wherever a month is checked against the fee, "paid" means cash plus the
 * part taken from the balance.
 */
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
#include "utils/fee_months.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>

namespace {
const QString kTable = QStringLiteral("payments");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kYear = QStringLiteral("year");
const QString kMonth = QStringLiteral("month");
const QString kMemberId = QStringLiteral("member_id");
const QString kId = QStringLiteral("id");

// The timestamp is taken here, when the arguments are built, and not by the server.
QJsonObject deletionArgs(const QString& id) {
    return QJsonObject{{QStringLiteral("p_id"), id},
                       {QStringLiteral("p_created_at"), Format::nowLocalTimestamp()}};
}

// Built outside the coroutine: GCC 12 rejects QStringLiteral in a braced list there.
QJsonObject recordPaymentArgs(const QString& memberId, const QString& memberName, int year, int month,
                              Money amount, Money monthlyFee, bool useBalance, const QString& userName) {
    // The server numbers the payment itself (p_id stays for older projects' signature).
    return QJsonObject{{QStringLiteral("p_id"), QJsonValue()},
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
// The batch form: what differs by month goes into the p_months array, in the order given, and
// everything else is sent once. A single monthly fee therefore applies to every month of the call.
QJsonObject recordPaymentsArgs(const QString& memberId, const QString& memberName,
                               const QList<MonthAmount>& months, Money monthlyFee, bool useBalance,
                               const QString& userName) {
    QJsonArray list;
    for (const MonthAmount& m : months)
        // The project numbers the rows itself.
        list.append(QJsonObject{{QStringLiteral("id"), QJsonValue(QJsonValue::Null)},
                                {QStringLiteral("year"), m.year},
                                {QStringLiteral("month"), m.month},
                                {QStringLiteral("amount"), m.amount.toJson()}});
    return QJsonObject{{QStringLiteral("p_member_id"), memberId},
                       {QStringLiteral("p_member_name"), memberName},
                       {QStringLiteral("p_months"), list},
                       {QStringLiteral("p_monthly_fee"), monthlyFee.toJson()},
                       {QStringLiteral("p_use_balance"), useBalance},
                       {QStringLiteral("p_user_name"), userName},
                       {QStringLiteral("p_created_at"), Format::nowLocalTimestamp()}};
}

// The money received by one row (cash + balance part); a row that cannot be read
// stops the check rather than counting as nothing.
Money receivedOf(const QJsonObject& row) {
    const auto cash = Money::fromJson(row.value(QStringLiteral("amount")));
    const QJsonValue used = row.value(QStringLiteral("balance_used"));
    // A null or absent balance_used means nothing came from the balance and counts as zero. A
    // value that is present but unreadable leaves the optional empty and reaches the throw below.
    // The amount column gets no such default here.
    const auto fromBalance =
        used.isNull() || used.isUndefined() ? std::optional<Money>(Money()) : Money::fromJson(used);
    if (!cash || !fromBalance)
        throw BackendError(QStringLiteral("Unreadable payment amount"), QStringLiteral("bad_row"));
    return *cash + *fromBalance;
}

// Put by refusalOf in place of the server's text on PGRST202, the code PostgREST answers when it
// finds no function matching the call.
const QString kMissingFunction =
    QStringLiteral("المشروع المستضاف لا يعرف بعد تسجيل عدة أشهر دفعة واحدة: نفّذ ملفات supabase/migrations "
                   "كلها بالترتيب (حتى 0019_part_paid_months.sql) ثم أعد المحاولة.");

} // namespace

PaymentService::PaymentService() : PaymentService(SupabaseService::client()) {}

// The client is kept as a plain pointer and is not owned, so it must outlive this object. The
// three helper services are built on the same client, which recordHere and deleteLocally count on
// when they wrap the helpers' writes in that client's atomically().
PaymentService::PaymentService(Backend& client)
    : m_client(&client), m_memberService(std::make_unique<MemberService>(client)),
      m_activityService(std::make_unique<ActivityService>(client)),
      m_yearlyBalanceService(std::make_unique<YearlyBalanceService>(client)) {}

// Defined here because the header only forward-declares the helper services: unique_ptr needs
// their complete types to destroy them.
PaymentService::~PaymentService() = default;

Query PaymentService::table() const {
    return m_client->from(kTable);
}

// The common start of the list reads that want the member's name from the members table. The query
// is returned by value, so each caller adds its own filters without touching another's.
Query PaymentService::joinedNewestFirst() const {
    Query query = table();
    query.select(QStringLiteral("*, members(full_name)")).orderDesc(kCreatedAt);
    return query;
}

// Goes through a StreamRequest instead of joinedNewestFirst(), so table, order and limit have to
// be set here again.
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

// Uses fetchRecords where the neighbouring lists use readRecords; that choice is what makes a
// failed read raise here instead of giving an empty list.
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
    // The first function picks the month a payment is summed under, the second the money it adds
    // to that month and to the total.
    return LedgerQueries::readYearList<Payment>(
        query, [](const Payment& p) { return p.month; }, [](const Payment& p) { return p.totalReceived(); });
}

QCoro::Task<QList<Payment>> PaymentService::getPaymentsByYearAndMonth(int year, int month) {
    Query query = joinedNewestFirst();
    query.eq(kYear, year).eq(kMonth, month);
    return LedgerQueries::readRecords<Payment>(query);
}

// Starts from the bare table, so these rows carry no joined member name and the newest-first order
// has to be set here.
QCoro::Task<QList<Payment>> PaymentService::getPaymentsByMember(QString memberId) {
    Query query = table();
    query.select().eq(kMemberId, memberId).orderDesc(kCreatedAt);
    return LedgerQueries::readRecords<Payment>(query);
}

QCoro::Task<bool> PaymentService::fetchHasPaymentForMonth(QString memberId, int year, int month) {
    // One row is enough to answer, hence the limit of 1. A month paid only in part counts as well:
    // true means that some payment exists, not that the fee is reached.
    const auto rows =
        co_await table().select().eq(kMemberId, memberId).eq(kYear, year).eq(kMonth, month).limit(1).rows();
    co_return !rows.isEmpty();
}

QCoro::Task<bool> PaymentService::hasPaymentForMonth(QString memberId, int year, int month) {
    try {
        // The inner task has to be awaited inside the try. Returning it unawaited would let its
        // exception pass the catch and reach the caller.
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
        // This map has no keys at all, not twelve zeros, so a caller must look months up with a
        // default.
        co_return QMap<int, Money>{};
    }
}

QCoro::Task<Money> PaymentService::getTotalPaymentsForYear(int year) {
    try {
        co_return co_await LedgerQueries::paymentsTotal(*m_client, year);
    } catch (const std::exception&) {
        // A failed read thus looks the same as a year without payments.
        co_return Money();
    }
}

QString PaymentService::paymentDescription(const QString& memberName, Money cash, Money fromBalance,
                                           bool completes) {
    QString text = QStringLiteral("دفع ") + memberName + QStringLiteral(" مبلغ ") +
                   (cash + fromBalance).fixed2() + QStringLiteral(" درهم");
    // The bracket appears only when the balance took part. With 70 cash and 30 from the balance
    // the sentence names 100 and then both parts; with 0 and 100 it only adds that the money came
    // from the balance; with 100 and 0 it adds nothing.
    if (fromBalance.isPositive() && cash.isPositive())
        text += QStringLiteral(" (") + cash.fixed2() + QStringLiteral(" نقداً + ") + fromBalance.fixed2() +
                QStringLiteral(" من الرصيد)");
    else if (fromBalance.isPositive())
        text += QStringLiteral(" (من الرصيد)");
    if (completes)
        text += QStringLiteral("، دفعة مكملة");
    return text;
}

// Raised by recordHere after its own check and rebuilt by refusalOf from the server's answer, so
// both paths give the same code and wording.
BackendError PaymentService::monthPaidError(int month, int year) {
    return BackendError(QStringLiteral("هذا المنخرط دفع بالفعل لشهر ") + Format::feeMonthPeriod(month, year),
                        QStringLiteral("month_paid"));
}

// The rest is the fee less what was paid before: with a fee of 100 and 60 paid it is 40.
BackendError PaymentService::aboveRestError(int month, int year, Money rest) {
    return BackendError(QStringLiteral("المبلغ أكبر من الباقي لشهر ") + Format::feeMonthPeriod(month, year) +
                            QStringLiteral("، الباقي ") + rest.fixed2() + QStringLiteral(" د.م"),
                        QStringLiteral("above_rest"));
}

QCoro::Task<QMap<int, Money>> PaymentService::fetchPaidByMonth(QString memberId, int year) {
    QMap<int, Money> paid;
    const auto rows = co_await table()
                          .select(QStringLiteral("month, amount, balance_used"))
                          .eq(kMemberId, memberId)
                          .eq(kYear, year)
                          .rows();
    // A month can have several rows, and indexing a missing month starts it at zero: rows of 40
    // and 60 for month 3 give one entry of 100. One unreadable row makes receivedOf throw, so no
    // partial map is returned.
    for (const QJsonObject& row : rows)
        paid[row.value(kMonth).toInt()] += receivedOf(row);
    co_return paid;
}

namespace {

// The server's refusals carry the month ("2026-12") and, above the rest, what it
// still owes; the words on screen are the program's own.
BackendError refusalOf(const BackendError& e) {
    // Anchored at the end of the message, so digits earlier in the text are not taken for the
    // period. A message ending in "2026-12 40.00" gives 2026, 12 and 40.00; one ending in
    // "2026-12" matches too, with the third group left out.
    static const QRegularExpression form(QStringLiteral(R"((\d{4})-(\d{1,2})(?:\s+(-?\d+(?:\.\d+)?))?\s*$)"));
    const auto match = form.match(e.message());
    // Without a match both numbers are 0, which is why the cases below that use them also ask for
    // hasMatch().
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    if (e.code() == QLatin1String("OR001") && match.hasMatch())
        return PaymentService::monthPaidError(month, year);
    // If the amount cannot be read, no later case takes OR002 and the server's own error is
    // returned as it came.
    if (e.code() == QLatin1String("OR002") && match.hasMatch())
        if (const auto rest = Money::fromJson(QJsonValue(match.captured(3))))
            return PaymentService::aboveRestError(month, year, *rest);
    if (e.code() == QLatin1String("P0002"))
        return BackendError(QStringLiteral("Member not found"));
    if (e.code() == QLatin1String("PGRST202"))
        return BackendError(kMissingFunction, QStringLiteral("PGRST202"));
    // Every other error passes unchanged, including the "bad_answer" that recordOnServer throws
    // inside its own try block.
    return e;
}

} // namespace

// Expects at least one month, which makePayments has checked. The remote calls carry the user's
// name but no user id, so none is taken here.
QCoro::Task<QList<Payment>> PaymentService::recordOnServer(QString memberId, QString memberName,
                                                           QList<MonthAmount> months, Money monthlyFee,
                                                           bool useBalance, QString userName) {
    // One transaction on the server: the balance as stored under a row lock, the
    // rows and the activity lines together, or nothing.
    QList<Payment> written;
    try {
        // The two remote functions answer in different shapes: record_payment gives one object,
        // record_payments an array with a row for each month.
        if (months.size() == 1) {
            const MonthAmount& m = months.first();
            const QJsonValue stored =
                co_await m_client->rpc(QStringLiteral("record_payment"),
                                       recordPaymentArgs(memberId, memberName, m.year, m.month, m.amount,
                                                         monthlyFee, useBalance, userName));
            written.append(Payment::fromJson(stored.toObject()));
        } else {
            const QJsonValue stored = co_await m_client->rpc(
                QStringLiteral("record_payments"),
                recordPaymentsArgs(memberId, memberName, months, monthlyFee, useBalance, userName));
            // toArray() gives an empty array for an answer of another kind, so such an answer
            // shows up as missing rows in the count below.
            for (const QJsonValue& row : stored.toArray())
                written.append(Payment::fromJson(row.toObject()));
        }
        // An answer without every row leaves the outcome unknown: say so, never "done".
        if (written.size() != months.size())
            throw BackendError(
                QStringLiteral("تعذر التأكد من تسجيل الدفعات: أعد تحميل القائمة قبل المحاولة من جديد"),
                QStringLiteral("bad_answer"));
    } catch (const BackendError& e) {
        // Leaves before the yearly refresh, so a refused recording touches no yearly figures.
        throw refusalOf(e);
    }
    // Each year is refreshed once, however many of its months were paid: December 2025, January
    // 2026 and February 2026 lead to two refreshes.
    QList<int> years;
    for (const MonthAmount& m : std::as_const(months))
        if (!years.contains(m.year))
            years.append(m.year);
    for (const int year : std::as_const(years))
        co_await m_yearlyBalanceService->updateYearBalanceOrLog(year);
    co_return written;
}

QCoro::Task<Payment> PaymentService::makePayment(QString memberId, QString memberName, int year, int month,
                                                 Money amount, Money monthlyFee, bool useBalance,
                                                 QString userId, QString userName) {
    QList<MonthAmount> months;
    months.append(MonthAmount{year, month, amount});
    const QList<Payment> written =
        co_await makePayments(memberId, memberName, months, monthlyFee, useBalance, userId, userName);
    // There is a first element because makePayments either returns a payment for each month given
    // or throws.
    co_return written.first();
}

QCoro::Task<QList<Payment>> PaymentService::makePayments(QString memberId, QString memberName,
                                                         QList<MonthAmount> months, Money monthlyFee,
                                                         bool useBalance, QString userId, QString userName) {
    // Refused before the backend is asked for anything, so both recording paths can rely on a
    // non-empty list.
    if (months.isEmpty())
        throw BackendError(QStringLiteral("لم يتم اختيار أي شهر"), QStringLiteral("no_months"));
    if (m_client->hasServerFunctions())
        co_return co_await recordOnServer(memberId, memberName, months, monthlyFee, useBalance, userName);
    co_return co_await recordHere(memberId, memberName, months, monthlyFee, useBalance, userId, userName);
}

// Works through the months in order, carrying the remaining balance and the paid sums in memory so
// that each month sees what the earlier ones used. A month that breaks the fee rule throws, which
// ends the block for the whole list.
QCoro::Task<QList<Payment>> PaymentService::recordHere(QString memberId, QString memberName,
                                                       QList<MonthAmount> months, Money monthlyFee,
                                                       bool useBalance, QString userId, QString userName) {
    QList<Payment> written;
    // Runs parallel to written: entry i tells whether payment i followed earlier money for its
    // month. The activity sentences need it after the block has ended.
    QList<bool> completions;
    // What the undo has to put back on the hosted stand-in.
    std::optional<Money> balanceBefore;
    QStringList inserted;

    // Both lambdas are coroutines that reach their captures through the lambda object, so they are
    // named locals that live until atomically() has been awaited.
    auto steps = [&]() -> QCoro::Task<void> {
        written.clear();
        completions.clear();
        // Read inside the all-or-nothing block so the deduction starts from the
        // balance as stored, not from the caller's copy.
        const auto member = co_await m_memberService->fetchMemberById(memberId);
        if (!member)
            throw BackendError(QStringLiteral("Member not found"));
        // The running balance. It shrinks month by month, while member->balance keeps the stored
        // figure that the undo needs.
        Money balance = member->balance;
        QHash<int, Money> paidByMonth;
        for (const MonthAmount& m : std::as_const(months)) {
            // Year and month in one number, such as 202603 for March 2026. The table is read only
            // the first time a month comes up; after that the sum kept in memory is used.
            const int key = m.year * 100 + m.month;
            if (!paidByMonth.contains(key)) {
                const Money before = co_await paidForMonth(memberId, m.year, m.month);
                paidByMonth.insert(key, before);
            }
            const Money paid = paidByMonth.value(key);
            // With a fee of 100, a month with 100 paid is refused; with 60 paid, 50 is refused as
            // above the rest of 40, and 40 is accepted. Both checks need earlier money, so they do
            // not limit the first payment of a month, even when the fee is zero.
            if (paid.isPositive() && paid >= monthlyFee)
                throw monthPaidError(m.month, m.year);
            if (paid.isPositive() && m.amount > monthlyFee - paid)
                throw aboveRestError(m.month, m.year, monthlyFee - paid);

            Payment payment;
            // Numbered under the write lock, where no other process can take it too.
            payment.id = co_await m_client->newRecordId(kTable);
            payment.memberId = memberId;
            payment.memberName = memberName;
            payment.year = m.year;
            payment.month = m.month;
            payment.userId = userId;
            payment.userName = userName;
            payment.createdAt = Clock::now();
            Money cash = m.amount;
            Money fromBalance;
            // The balance is spent first and cash covers what is left. With a balance of 150 and
            // two months of 100, the first takes 100 from the balance and no cash; the second
            // takes the remaining 50 and 50 in cash.
            if (useBalance && balance.isPositive() && m.amount.isPositive()) {
                const bool coversAll = m.amount <= balance;
                cash = coversAll ? Money() : m.amount - balance;
                fromBalance = coversAll ? m.amount : balance;
                // Set once, at the first deduction, so that one write in the undo brings back the
                // balance from before all the months.
                if (!balanceBefore)
                    balanceBefore = member->balance;
                balance = coversAll ? balance - m.amount : Money();
                co_await m_memberService->updateBalance(memberId, balance);
                // Negative because the money leaves the balance. The movement points to its
                // payment, which is why the payment's id has to be obtained before this step.
                BalanceMovement taken = BalanceMovementService::movement(
                    memberId, -fromBalance, MovementKind::payment, userId, userName);
                taken.paymentId = payment.id;
                co_await BalanceMovementService::record(*m_client, taken);
            }
            // Type and remainder describe the month after this payment, not the payment alone.
            // With a fee of 100 and 60 paid, a further 40 is stored as "full" with nothing
            // remaining. A total above the fee also gives zero, never a negative remainder.
            const Money total = paid + cash + fromBalance;
            payment.amount = cash;
            payment.balanceUsed = fromBalance;
            payment.usedBalance = fromBalance.isPositive();
            payment.paymentType = total >= monthlyFee ? QStringLiteral("full") : QStringLiteral("partial");
            payment.remainingAmount = total >= monthlyFee ? Money() : monthlyFee - total;

            QJsonObject row = payment.toJson();
            // Receipts take the member's name from this column first, and it still names the payer
            // once the member is gone.
            row.insert(QStringLiteral("member_name"), memberName);
            // Noted before the insert is tried, so the undo also covers a row whose insert
            // reported an error. Removing an id that was never stored matches no row.
            inserted.append(payment.id);
            co_await table().insert(row);
            // Lets a second entry for the same month in this list be checked with this payment
            // counted.
            paidByMonth[key] = total;
            written.append(payment);
            // Here paid is still the sum from before this payment, so true means that it adds to a
            // month already begun.
            completions.append(paid.isPositive());
        }
    };
    auto undo = [&]() -> QCoro::Task<void> {
        for (const QString& id : std::as_const(inserted))
            co_await table().eq(kId, id).remove();
        // Empty when no month drew on the balance; the balance is then not written at all.
        if (balanceBefore)
            co_await m_memberService->updateBalance(memberId, *balanceBefore);
    };
    co_await m_client->atomically(steps, undo);

    // The payments stand from here on; a failed refresh is caught up by the next one.
    QList<int> years;
    for (const Payment& p : std::as_const(written))
        if (!years.contains(p.year))
            years.append(p.year);
    for (const int year : std::as_const(years))
        co_await m_yearlyBalanceService->updateYearBalanceOrLog(year);
    // The steps append to both lists together, so index i pairs a payment with its own completion
    // flag. The amount logged is cash plus balance part.
    for (qsizetype i = 0; i < written.size(); ++i) {
        const Payment& p = written[i];
        co_await m_activityService->logActivity(
            QStringLiteral("payment"),
            paymentDescription(memberName, p.amount, p.balanceUsed.value_or(Money()), completions[i]),
            userName, p.totalReceived(), userId);
    }
    co_return written;
}

// The one-month counterpart of fetchPaidByMonth. No rows give zero, while a failed read or an
// unreadable row throws, so recordHere stops before charging for that month.
QCoro::Task<Money> PaymentService::paidForMonth(QString memberId, int year, int month) {
    const auto rows = co_await table()
                          .select(QStringLiteral("amount, balance_used"))
                          .eq(kMemberId, memberId)
                          .eq(kYear, year)
                          .eq(kMonth, month)
                          .rows();
    Money paid;
    for (const QJsonObject& row : rows)
        paid += receivedOf(row);
    co_return paid;
}

QString PaymentService::deletionDescription(const QString& memberName, int month, int year, Money refund) {
    QString text = QStringLiteral("حذف دفعة ") + memberName + QStringLiteral(" لشهر ") +
                   QString::number(month) + QLatin1Char('/') + QString::number(year);
    // A payment made in cash alone gave nothing back, so the sentence ends with the period,
    // written without padding as in 3/2026.
    if (refund.isPositive())
        text += QStringLiteral(" وإرجاع ") + refund.fixed2() + QStringLiteral(" د.م إلى الرصيد");
    return text;
}

QCoro::Task<void> PaymentService::deleteLocally(QString id) {
    // Found before the block starts; both the refund movement and the activity line are signed
    // with this person.
    const auto actor = co_await m_activityService->currentStaff();
    auto steps = [&]() -> QCoro::Task<void> {
        // The row is read before it is removed, since the refund, the name and the period all come
        // from it.
        const auto row = co_await table().select().eq(kId, id).maybeSingle();
        if (!row)
            throw noRowWrittenError();
        const Payment payment = Payment::fromJson(*row);
        co_await table().eq(kId, id).remove();
        // A payment of a member deleted since has nobody to give the balance back to.
        const auto member = co_await m_memberService->fetchMemberById(payment.memberId);
        // Only the balance part goes back: of a payment with 70 cash and 30 from the balance, 30
        // is returned. Without a member the refund is zero, which skips the balance write and
        // keeps the refund out of the activity sentence.
        const Money refund = member ? payment.balanceUsed.value_or(Money()) : Money();
        if (refund.isPositive()) {
            co_await m_memberService->updateBalance(member->id, member->balance + refund);
            // The positive counterpart of the movement written by recordHere, tied to the same
            // payment id.
            BalanceMovement givenBack = BalanceMovementService::movement(
                member->id, refund, MovementKind::refund, actor.userId, actor.userName);
            givenBack.paymentId = payment.id;
            co_await BalanceMovementService::record(*m_client, givenBack);
        }
        // The member's present name comes first, then the one kept with the payment, and failing
        // both an empty text.
        const QString name = member ? member->fullName : payment.memberName.value_or(QString());
        co_await m_activityService->logActivity(
            ActionType::paymentDelete, deletionDescription(name, payment.month, payment.year, refund),
            actor.userName, payment.totalReceived(), actor.userId);
    };
    // The embedded database rolls back; there is nothing to compensate by hand.
    auto undo = []() -> QCoro::Task<void> { co_return; };
    co_await m_client->atomically(steps, undo);
}

// The year must be the payment's own: it plays no part in finding the row and only selects which
// yearly balance is refreshed.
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
    // Reached only after a successful deletion, since every failure above leaves by an exception.
    co_await m_yearlyBalanceService->updateYearBalanceOrLog(year);
}
