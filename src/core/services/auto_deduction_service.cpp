/*
 * Takes the month's fee out of prepaid balances and answers who paid from a balance and whose
 * balance runs low. A deduction first takes a process-wide gate, then follows one of two paths: a
 * single database procedure, or a sequence run from here that reads the fee, checks for a payment
 * and records the steps. That sequence keeps its progress in one shared object, so that its undo
 * half knows which writes took place. The listings only read and take no gate. Failures whose
 * outcome is uncertain carry a code of their own, apart from plain refusals.
 */
#include "services/auto_deduction_service.h"

#include "backend/backend.h"
#include "models/money.h"
#include "services/activity_service.h"
#include "services/balance_movement_service.h"
#include "services/member_service.h"
#include "services/payment_service.h"
#include "services/settings_service.h"
#include "services/supabase_service.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <deque>

namespace {

// A first-come first-served lock for coroutines on the interface thread. The
// holder passes it straight to the next waiter, so no run can slip in between.
class RunGate {
public:
    // What co_await works on: a free gate is taken without suspending, a busy one queues the
    // coroutine's handle. There is no mutex, so acquire and release must stay on one thread.
    class Awaiter {
    public:
        explicit Awaiter(RunGate& gate) : m_gate(gate) {}
        bool await_ready() {
            // The flag also stays set while the gate passes to a waiter, so a newcomer arriving
            // before that waiter resumes still joins the back of the queue.
            if (m_gate.m_busy)
                return false;
            m_gate.m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { m_gate.m_waiters.push_back(handle); }
        // Nothing to take here: a waiter wakes up already holding the gate, because release() left
        // the flag set for it.
        void await_resume() {}

    private:
        RunGate& m_gate;
    };

    Awaiter acquire() { return Awaiter(*this); }

    // Call it once for each acquire. With A and B waiting, the holder's release schedules A, A's
    // release schedules B, and B's finds the queue empty and clears the flag.
    void release() {
        if (m_waiters.empty()) {
            m_busy = false;
            return;
        }
        const std::coroutine_handle<> next = m_waiters.front();
        m_waiters.pop_front();
        // Resume from the event loop, not inside the finishing run.
        QTimer::singleShot(0, [next] { next.resume(); });
    }

private:
    bool m_busy = false;
    // Suspended runs, oldest first. The gate resumes these handles but does not own or destroy
    // them.
    std::deque<std::coroutine_handle<>> m_waiters;
};

// No fee: the database charges the one of its own settings row, so no client
// can charge a wrong or default fee.
QJsonObject deductionArgs(int year, int month, const QString& memberId) {
    QJsonObject args{{QStringLiteral("p_year"), year},
                     {QStringLiteral("p_month"), month},
                     {QStringLiteral("p_created_at"), Format::nowLocalTimestamp()}};
    // An empty id stands for every member, so the parameter is left out instead of being sent as
    // an empty string.
    if (!memberId.isEmpty())
        args.insert(QStringLiteral("p_member_id"), memberId);
    return args;
}

// The server's own refusal (its SQL state or PostgREST's code with a 4xx status):
// its transaction did not commit.
bool isServerRefusal(const BackendError& e) {
    // Five digits or capitals is the shape of an SQL state such as 42501; PGRST202 fits the second
    // half. Code and status must both fit: a 404 page without such a code is no refusal, and
    // neither is a 5xx answer that has one.
    static const QRegularExpression code(QStringLiteral("^[0-9A-Z]{5}$|^PGRST"));
    return e.httpStatus() >= 400 && e.httpStatus() < 500 && code.match(e.code()).hasMatch();
}

// One member of the answer, or none when it is not what the function answers.
std::optional<AutoDeductionResult> resultOf(const QJsonValue& value) {
    // Anything but an object turns into an empty one here, so the reads below are harmless and a
    // single test can refuse the value afterwards.
    const QJsonObject o = value.toObject();
    const QJsonValue name = o.value(QStringLiteral("member_name"));
    const QJsonValue success = o.value(QStringLiteral("success"));
    const std::optional<Money> amount = Money::fromJson(o.value(QStringLiteral("amount")));
    if (!value.isObject() || !name.isString() || !success.isBool() || !amount)
        return std::nullopt;
    AutoDeductionResult r;
    r.memberName = name.toString();
    r.amount = *amount;
    r.success = success.toBool();
    // A charged member must come with a readable new balance, otherwise the entry is refused. For
    // a failed member newBalance stays absent, whatever the answer holds.
    if (r.success) {
        r.newBalance = Money::fromJson(o.value(QStringLiteral("new_balance")));
        if (!r.newBalance)
            return std::nullopt;
    }
    return r;
}

// One gate for the whole process, shared by every instance of the service. A gate per instance
// would let two services charge at the same time.
RunGate& deductionGate() {
    static RunGate gate;
    return gate;
}

// Releases the gate on every way out of the coroutine, exceptions included. Declare it only after
// acquire() has been awaited, or it would release a gate that another run holds.
struct GateHold {
    ~GateHold() { deductionGate().release(); }
};

} // namespace

// Progress of one deduction, shared by the run and undo halves. Each flag is set only after the
// write it stands for has returned, so the undo reverses nothing that was not confirmed.
struct AutoDeductionService::DeductionSteps {
    Member member;
    int month = 0;
    int year = 0;
    Money fee;
    // Known before the row is inserted: the same-month check uses it to skip its own row, and the
    // undo to delete exactly that row.
    QString paymentId;
    bool paymentWritten = false;
    bool balanceChanged = false;
    Money newBalance;
};

// The new_balance key is present in both cases; without a balance its value is null.
QJsonObject AutoDeductionResult::toJson() const {
    return QJsonObject{
        {QStringLiteral("member_name"), memberName},
        {QStringLiteral("amount"), amount.toJson()},
        {QStringLiteral("success"), success},
        {QStringLiteral("new_balance"), newBalance ? newBalance->toJson() : QJsonValue()},
    };
}

AutoDeductionService::AutoDeductionService() : AutoDeductionService(SupabaseService::client()) {}

// Only a reference to the backend is kept, so it must outlive the service. The helper services get
// the same backend, which lets their writes belong to the unit opened by atomically().
AutoDeductionService::AutoDeductionService(Backend& client)
    : m_client(client), m_memberService(std::make_unique<MemberService>(client)),
      m_paymentService(std::make_unique<PaymentService>(client)),
      m_activityService(std::make_unique<ActivityService>(client)),
      m_settingsService(std::make_unique<SettingsService>(client)) {}

// Defined here because the header only declares the helper services, and unique_ptr needs their
// complete types to destroy them.
AutoDeductionService::~AutoDeductionService() = default;

// True on that single day, not from that day on: on the 21st it is false again, whether or not a
// run took place.
bool AutoDeductionService::isDeductionDay() const {
    return Clock::today().day() == deductionDay;
}

// The month is not padded: month 3 of 2025 reads 3/2025.
QString AutoDeductionService::deductionDescription(const QString& fullName, int month, int year, Money fee) {
    return QStringLiteral("اقتطاع تلقائي لـ ") + fullName + QStringLiteral(" - شهر ") +
           QString::number(month) + QLatin1Char('/') + QString::number(year) + QStringLiteral(" (") +
           fee.fixed2() + QStringLiteral(" د.م من الرصيد)");
}

// An empty memberId charges everyone. The result holds the members the procedure answered for; an
// exception is either the backend's own error or the unknown-outcome one, which callers must not
// take for "nobody was charged".
QCoro::Task<QList<AutoDeductionResult>> AutoDeductionService::deductInOneCall(int year, int month,
                                                                              QString memberId) {
    // One call for every member: the database checks the month and charges each
    // member once in one transaction, however many workstations run it at once.
    const QJsonObject args = deductionArgs(year, month, memberId);
    QJsonValue answer;
    try {
        answer = co_await m_client.rpc(QStringLiteral("deduct_monthly_fee"), args);
    } catch (const BackendError& e) {
        // A proxy's page or a lost connection says nothing of what the server did.
        if (m_client.hasServerFunctions() && !isServerRefusal(e)) {
            consoleLog(QStringLiteral("The deduction's answer was lost: ") + errorText(e));
            throw deductionOutcomeUnknown();
        }
        // Reached by a clear refusal, such as code 42501 with status 403, and by any error of a
        // backend without server functions. A 502 from a backend with them has already become the
        // unknown outcome above.
        throw;
    }
    // The call went through: an answer that cannot be read is no "nobody charged".
    if (!answer.isArray()) {
        consoleLog(QStringLiteral("Unreadable answer of deduct_monthly_fee"));
        throw deductionOutcomeUnknown();
    }
    QList<AutoDeductionResult> results;
    // One unreadable entry gives up the whole list, since a shortened list would pass for a
    // complete one. Members who failed stay in it with success false.
    for (const QJsonValue& v : answer.toArray()) {
        const std::optional<AutoDeductionResult> r = resultOf(v);
        if (!r) {
            consoleLog(QStringLiteral("Unreadable member in the answer of deduct_monthly_fee"));
            throw deductionOutcomeUnknown();
        }
        if (!r->success)
            consoleLog(QStringLiteral("Auto deduction failed for ") + r->memberName);
        results.append(*r);
    }
    co_return results;
}

// Returned, not thrown, so that the caller writes the throw. The code is what tells this case from
// a deduction that certainly failed.
BackendError AutoDeductionService::deductionOutcomeUnknown() {
    return BackendError(
        QStringLiteral("نتيجة الاقتطاع غير معروفة: ربما اقتُطع الشرط من الأرصدة، راجع المدفوعات "
                       "قبل إعادة المحاولة (the answer to deduct_monthly_fee could not be read)"),
        QString(kOutcomeUnknownCode));
}

QCoro::Task<QList<AutoDeductionResult>> AutoDeductionService::processAutoDeductions() {
    co_await deductionGate().acquire();
    GateHold hold;

    // Read once, and only after the wait for the gate: year and month then belong to the same
    // moment even around New Year, and a run that waited past midnight charges the month in which
    // it really starts.
    const QDateTime now = Clock::now();
    const int year = now.date().year();
    const int month = now.date().month();
    if (m_client.deductsInOneCall())
        co_return co_await deductInOneCall(year, month, {});
    // Money never moves on a default: a fee that cannot be read stops the run.
    const Money fee = (co_await m_settingsService->fetchSettings()).annualFee;
    // These balances only select the candidates; the amount is later taken from the balance stored
    // at that time.
    const QList<Member> members = co_await m_memberService->getMembersWithBalance();

    QList<AutoDeductionResult> results;
    for (const Member& member : members) {
        bool paid = false;
        try {
            paid = co_await m_paymentService->fetchHasPaymentForMonth(member.id, year, month);
        } catch (...) {
            // Not knowing whether the member paid is no reason to charge them.
            consoleLog(QStringLiteral("Auto deduction skipped for ") + member.fullName +
                       QStringLiteral(": payment check failed: ") + errorText(std::current_exception()));
            continue;
        }
        // A balance equal to the fee is enough: with a fee of 50, a member holding 50 is charged
        // and one holding 49 is passed over. Those passed over get no result, as nothing was
        // attempted.
        if (paid || member.balance < fee)
            continue;
        // A failure stays with its member: it becomes a failed result and the loop goes on to the
        // next one.
        try {
            const Money newBalance = co_await _makeAutoDeduction(member, month, year, fee);
            results.append(AutoDeductionResult{member.fullName, fee, true, newBalance});
        } catch (...) {
            consoleLog(QStringLiteral("Auto deduction failed for ") + member.fullName + QStringLiteral(": ") +
                       errorText(std::current_exception()));
            results.append(AutoDeductionResult{member.fullName, fee, false, std::nullopt});
        }
    }
    co_return results;
}

QCoro::Task<std::optional<AutoDeductionResult>>
AutoDeductionService::processAutoDeductionForMember(QString memberId, QString memberName, int month,
                                                    int year) {
    co_await deductionGate().acquire();
    GateHold hold;
    try {
        // The co_await has to stand inside the try. Handing back the inner task without awaiting
        // it would carry its exception past the handler below.
        co_return co_await forMemberLocked(memberId, memberName, month, year);
    } catch (...) {
        consoleLog(QStringLiteral("Auto deduction failed for ") + memberName + QStringLiteral(": ") +
                   errorText(std::current_exception()));
        co_return AutoDeductionResult{memberName, Money(), false, std::nullopt};
    }
}

// The caller must already hold the gate. It is not taken again here, because the gate is not
// re-entrant: a second acquire in the same run would wait for itself for ever.
QCoro::Task<std::optional<AutoDeductionResult>>
AutoDeductionService::forMemberLocked(QString memberId, QString memberName, int month, int year) {
    if (m_client.hasServerFunctions()) {
        const auto results = co_await deductInOneCall(year, month, memberId);
        if (results.isEmpty())
            co_return std::nullopt;
        // Only one member was asked for, so the first entry is the answer. It keeps the caller's
        // spelling of the name, and a failure reports amount 0, like the handler in
        // processAutoDeductionForMember.
        AutoDeductionResult result = results.first();
        result.memberName = memberName;
        if (!result.success)
            result.amount = Money();
        co_return result;
    }
    // A read failure raises here, so it ends as a failed result rather than "nothing due".
    const Money fee = (co_await m_settingsService->fetchSettings()).annualFee;
    const std::optional<Member> member = co_await m_memberService->fetchMemberById(memberId);
    // An unknown id and a balance below the fee both mean nothing is due, and both spare the
    // payment query that follows.
    if (!member || member->balance < fee)
        co_return std::nullopt;
    if (co_await m_paymentService->fetchHasPaymentForMonth(memberId, year, month))
        co_return std::nullopt;
    const Money newBalance = co_await _makeAutoDeduction(*member, month, year, fee);
    co_return AutoDeductionResult{memberName, fee, true, newBalance};
}

// One request for every member; on a project without the function, one per member.
QCoro::Task<std::optional<QSet<QString>>> AutoDeductionService::memberIdsFrom(QString function,
                                                                              QJsonObject args) {
    QJsonValue answer;
    bool missing = false;
    try {
        answer = co_await m_client.rpc(function, args);
    } catch (const BackendError& e) {
        // PostgREST's code for a function it cannot find. Only this case answers none, which tells
        // callers to ask member by member.
        missing = e.code() == QLatin1String("PGRST202");
        if (!missing)
            // As a failed check member by member: nobody counts as found.
            consoleLog(QStringLiteral("Error reading ") + function + QStringLiteral(": ") + errorText(e));
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error reading ") + function + QStringLiteral(": ") + errorText(e));
    }
    if (missing)
        co_return std::nullopt;
    // After a logged failure the answer is still null and reads as an empty array. The set is then
    // empty but present, so callers do not start one request per member against a server that is
    // failing.
    QSet<QString> ids;
    for (const QJsonValue& id : answer.toArray())
        ids.insert(id.toString());
    co_return ids;
}

QCoro::Task<QStringList> AutoDeductionService::getMemberIdsWithBalanceAndPaid(int year, int month) {
    const QList<Member> members = co_await m_memberService->getMembersWithBalance();
    if (members.isEmpty())
        co_return QStringList();
    const QJsonObject args{{QStringLiteral("p_year"), year}, {QStringLiteral("p_month"), month}};
    const std::optional<QSet<QString>> paid =
        co_await memberIdsFrom(QStringLiteral("paid_members_with_balance"), args);
    QStringList ids;
    // The ids follow the order of the member list, not that of the set, which has no fixed order.
    for (const Member& member : members) {
        bool hasPaid = false;
        if (paid)
            hasPaid = paid->contains(member.id);
        else
            hasPaid = co_await m_paymentService->hasPaymentForMonth(member.id, year, month);
        if (hasPaid)
            ids.append(member.id);
    }
    co_return ids;
}

QCoro::Task<QList<LowBalanceAlert>> AutoDeductionService::getLowBalanceAlerts() {
    const Money fee = (co_await m_settingsService->getSettings()).annualFee;
    const QList<Member> members = co_await m_memberService->getAllMembers();
    // The extra request is made only if somebody has no positive balance. Otherwise depleted stays
    // none, which does no harm because the loop then never gets as far as reading it.
    const bool anyWithout = std::any_of(members.cbegin(), members.cend(),
                                        [](const Member& m) { return !m.balance.isPositive(); });
    std::optional<QSet<QString>> depleted;
    if (anyWithout)
        depleted = co_await memberIdsFrom(QStringLiteral("depleted_members"), QJsonObject());
    QList<LowBalanceAlert> alerts;
    // With a fee of 50, a balance of 30 is low, 50 raises no alert, and 0 counts as depleted only
    // for a member who once paid from a balance. Someone who never prepaid is left out.
    for (const Member& member : members) {
        if (member.balance.isPositive() && member.balance < fee) {
            alerts.append(LowBalanceAlert{member, LowBalanceAlertType::low});
            continue;
        }
        if (member.balance.isPositive())
            continue;
        bool hadBalance = false;
        if (depleted)
            hadBalance = depleted->contains(member.id);
        else
            hadBalance = co_await _checkIfMemberHadBalance(member.id);
        if (hadBalance)
            alerts.append(LowBalanceAlert{member, LowBalanceAlertType::depleted});
    }
    co_return alerts;
}

// One matching row settles the question, hence the limit. The row must both be marked as paid from
// the balance and have taken more than zero.
QCoro::Task<bool> AutoDeductionService::_checkIfMemberHadBalance(QString memberId) {
    try {
        const auto rows = co_await m_client.from(QStringLiteral("payments"))
                              .select()
                              .eq(QStringLiteral("member_id"), memberId)
                              .eq(QStringLiteral("used_balance"), true)
                              .gt(QStringLiteral("balance_used"), 0)
                              .limit(1)
                              .rows();
        co_return !rows.isEmpty();
    } catch (...) {
        co_return false;
    }
}

// Both lambdas and this coroutine share the steps, because the new balance is still needed after
// the lambdas have been moved away. They also capture this, so the service must live until the
// task ends.
QCoro::Task<Money> AutoDeductionService::_makeAutoDeduction(Member member, int month, int year, Money fee) {
    auto steps = std::make_shared<DeductionSteps>();
    steps->member = std::move(member);
    steps->month = month;
    steps->year = year;
    steps->fee = fee;
    std::function<QCoro::Task<void>()> run = [this, steps] { return runDeductionSteps(steps); };
    std::function<QCoro::Task<void>()> undo = [this, steps] { return undoDeductionSteps(steps); };
    co_await m_client.atomically(std::move(run), std::move(undo));
    // Filled in by the run half; reached only when the whole unit went through, since a failure
    // leaves as an exception.
    co_return steps->newBalance;
}

QCoro::Task<void> AutoDeductionService::runDeductionSteps(std::shared_ptr<DeductionSteps> steps) {
    const Member& member = steps->member;
    steps->paymentId = co_await m_client.newRecordId(QStringLiteral("payments"));
    // The amount is 0 and the fee stands in balance_used, which is what _checkIfMemberHadBalance
    // looks for. A null user_id marks a row that no staff member entered.
    const QJsonObject payment{
        {QStringLiteral("id"), steps->paymentId},
        {QStringLiteral("member_id"), member.id},
        {QStringLiteral("member_name"), member.fullName},
        {QStringLiteral("amount"), Money().toJson()},
        {QStringLiteral("remaining_amount"), Money().toJson()},
        {QStringLiteral("year"), steps->year},
        {QStringLiteral("month"), steps->month},
        {QStringLiteral("payment_type"), QStringLiteral("full")},
        {QStringLiteral("used_balance"), true},
        {QStringLiteral("balance_used"), steps->fee.toJson()},
        {QStringLiteral("user_id"), QJsonValue()},
        {QStringLiteral("user_name"), systemUserName()},
        {QStringLiteral("created_at"), Format::nowLocalTimestamp()},
    };
    co_await m_client.from(QStringLiteral("payments")).insert(payment);
    steps->paymentWritten = true;

    // Another process (a second window, the command-line timer) may have recorded
    // this month meanwhile; then this deduction gives way.
    const auto sameMonth = co_await m_client.from(QStringLiteral("payments"))
                               .select(QStringLiteral("id"))
                               .eq(QStringLiteral("member_id"), member.id)
                               .eq(QStringLiteral("year"), steps->year)
                               .eq(QStringLiteral("month"), steps->month)
                               .rows();
    // The row just written is part of the answer, hence the comparison of ids. Inserting before
    // looking matters: if both looked first, two processes could each find nothing and each charge
    // the member.
    for (const QJsonObject& row : sameMonth)
        if (row.value(QStringLiteral("id")).toString() != steps->paymentId)
            throw BackendError(QStringLiteral("A payment for this month was recorded meanwhile"));

    // Lowered from the balance as stored now, so a top-up made since the list was
    // read is not lost; a balance that no longer covers the fee undoes the deduction.
    const std::optional<Member> before = co_await m_memberService->addToBalance(member.id, -steps->fee);
    if (!before)
        throw BackendError(QStringLiteral("Member not found"));
    // Set before the balance is judged, so that the refusal below also gives the fee back. If 30
    // was stored and the fee is 50, the check raises and the undo adds the 50 again.
    steps->balanceChanged = true;
    if (before->balance < steps->fee)
        throw BackendError(QStringLiteral("The balance no longer covers the fee"));
    steps->newBalance = before->balance - steps->fee;
    // Recorded as a negative amount, so that the sum of a member's movements keeps following the
    // balance. The payment id ties it to the row written above.
    BalanceMovement taken = BalanceMovementService::movement(member.id, -steps->fee, MovementKind::deduction,
                                                             std::nullopt, systemUserName());
    taken.paymentId = steps->paymentId;
    co_await BalanceMovementService::record(m_client, taken);

    // Part of the same unit: if this raises, the payment and the balance change are taken back
    // too.
    co_await m_activityService->logActivity(
        QStringLiteral("auto_deduction"),
        deductionDescription(member.fullName, steps->month, steps->year, steps->fee),
        QStringLiteral("النظام"), steps->fee, std::nullopt);
}

// Goes backwards through the run half, balance first and payment second, and skips whatever its
// flag says was not done.
QCoro::Task<void> AutoDeductionService::undoDeductionSteps(std::shared_ptr<DeductionSteps> steps) {
    // Compensation for a backend without transactions; the embedded one rolls back.
    if (steps->balanceChanged)
        co_await m_memberService->addToBalance(steps->member.id, steps->fee);
    if (steps->paymentWritten)
        co_await m_client.from(QStringLiteral("payments"))
            .eq(QStringLiteral("id"), steps->paymentId)
            .remove();
}
