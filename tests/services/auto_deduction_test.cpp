/*
 * Checks the monthly deduction of the fee from members' balances, and the paid marks and low
 * balance alerts that go with it. A test fills a LocalFixture, runs AutoDeductionService and then
 * reads balances, payment rows and activity rows straight from the database. A charge must leave
 * all three in agreement, and a failed or skipped one must leave no trace. YieldingBackend stands
 * between service and fixture where a test needs the member-by-member path, a change made in the
 * middle of a run, or several runs at once. The service is also compared with itself, with and
 * without the one-read balance checks.
 */
#include "backend/backend.h"
#include "backend/local/local_backend.h"
#include "console_capture.h"
#include "models/member.h"
#include "services/auto_deduction_service.h"
#include "services/member_service.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"
#include "utils/clock.h"
#include "yielding_backend.h"

#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

namespace {

// The payments a member has before the run: none, 20 in cash for June 2025, or 100 from the
// balance for April 2025.
enum class History { none, paidThisMonth, paidFromBalanceBefore };

// The deduction day of June 2025, at noon.
const QDateTime kDeductionDay(QDate(2025, 6, 20), QTime(12, 0));

// The member is created first and the balance written in a second step, so the returned copy is
// corrected by hand to match the row.
Member addMember(testsupport::LocalFixture& fx, const QString& name, double balance) {
    MemberService members(fx.backend());
    Member m = await(members.addMember(name, std::nullopt, std::nullopt, QDate(2024, 1, 1)));
    await(members.updateBalance(m.id, dh(balance)));
    m.balance = dh(balance);
    return m;
}

// The type is worked out against a fee of 100: 20 in cash is "partial", while 0 in cash with 100
// from the balance is "full". A test with another fee needs to keep this in mind.
void addPayment(testsupport::LocalFixture& fx, const Member& m, int year, int month, double cash,
                double fromBalance) {
    static int next = 1;
    fx.insertRow("payments", {{"id", "p" + QString::number(next++)},
                              {"member_id", m.id},
                              {"member_name", m.fullName},
                              {"amount", cash},
                              {"remaining_amount", 0.0},
                              {"year", year},
                              {"month", month},
                              {"payment_type", cash + fromBalance >= 100 ? "full" : "partial"},
                              {"used_balance", fromBalance > 0},
                              {"balance_used", fromBalance},
                              {"user_name", "staff"},
                              {"created_at", "2025-01-01T10:00:00.000"}});
}

// An upsert, so it works whether or not the settings row exists already.
void setFee(testsupport::LocalFixture& fx, double fee) {
    await(fx.backend().from("settings").upsert({{"id", "main"}, {"annual_fee", fee}}));
}

// Reads the row itself and not a Member held by the test, which would still show the old balance.
// The member must exist, since first() needs a row.
double storedBalance(testsupport::LocalFixture& fx, const QString& memberId) {
    return fx.rows("members", "id", memberId).first().value("balance").toDouble();
}

// Returns all rows of the month and not just the first, so that a test can notice a second charge.
QList<QJsonObject> paymentsOf(testsupport::LocalFixture& fx, const QString& memberId, int year, int month) {
    QList<QJsonObject> out;
    for (const auto& row : fx.rows("payments", "member_id", memberId))
        if (row.value("year").toInt() == year && row.value("month").toInt() == month)
            out.append(row);
    return out;
}

// The log is the third place a charge leaves its mark, beside the payment row and the balance.
QList<QJsonObject> deductionActivities(testsupport::LocalFixture& fx) {
    return fx.rows("activity_logs", "action_type", "auto_deduction");
}

// A project without the one-read balance checks: the service asks member by member.
class WithoutBalanceChecks : public YieldingBackend {
public:
    using YieldingBackend::YieldingBackend;
    // Refuses the two checks by name and passes every other call on. The body is a coroutine, so
    // the exception reaches the service when it awaits the task, not at the call itself.
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args) override {
        if (name == "paid_members_with_balance" || name == "depleted_members")
            throw BackendError("Could not find the function public." + name, "PGRST202", 404);
        co_return co_await YieldingBackend::rpc(std::move(name), std::move(args));
    }
};

// Every case of the marks and alerts side by side; the fee is 100 and the month June 2025.
struct MixedCase {
    // markedPaid is true when the month is paid and the balance is above zero. The alert is "low"
    // for a balance above zero but under the fee, paid or not, and "depleted" for one at or below
    // zero whose owner has paid from a balance before.
    QString name;
    double balance;
    bool paidThisMonth;
    bool paidFromBalanceBefore;
    bool markedPaid;
    QString alert; // "none", "low", "depleted"
};

// The names stand in ascending order, and balanceChecksInOneRead() walks them backwards to get the
// order of the members list. A new case must be put in its place by name, and the counts of reads
// expected there adjusted.
const QList<MixedCase>& mixedCases() {
    static const QList<MixedCase> cases{
        {"أحمد", 150, true, false, true, "none"},   {"بشير", 150, false, false, false, "none"},
        {"جمال", 100, true, true, true, "none"},    {"حسن", 100, false, false, false, "none"},
        {"خالد", 99.99, false, true, false, "low"}, {"داود", 40, true, false, true, "low"},
        {"رشيد", 0.01, false, false, false, "low"}, {"زكرياء", 0, true, false, false, "none"},
        {"سعيد", 0, false, false, false, "none"},   {"شعيب", 0, false, true, false, "depleted"},
        {"صالح", 0, true, true, false, "depleted"}, {"طارق", -20, false, true, false, "depleted"},
    };
    return cases;
}

// The members of mixedCases(), with their payments; the ids by name.
QMap<QString, QString> addMixedCases(testsupport::LocalFixture& fx) {
    setFee(fx, 100);
    QMap<QString, QString> ids;
    for (const MixedCase& c : mixedCases()) {
        const Member m = addMember(fx, c.name, c.balance);
        ids.insert(c.name, m.id);
        // Paid in cash, so it makes the month paid without being a sign that the member ever used
        // a balance.
        if (c.paidThisMonth)
            addPayment(fx, m, 2025, 6, 100, 0);
        // March lies before the month under test, so this row affects the "depleted" alert but not
        // the paid mark.
        if (c.paidFromBalanceBefore)
            addPayment(fx, m, 2025, 3, 0, 100);
        // A row marked as paid from a balance that took nothing is no sign of a balance.
        if (!c.paidFromBalanceBefore && c.balance <= 0)
            fx.insertRow("payments", {{"id", "cash-" + m.id},
                                      {"member_id", m.id},
                                      {"member_name", m.fullName},
                                      {"amount", 100.0},
                                      {"year", 2024},
                                      {"month", 12},
                                      {"payment_type", "full"},
                                      {"used_balance", true},
                                      {"balance_used", 0.0},
                                      {"created_at", "2024-12-01T10:00:00.000"}});
    }
    return ids;
}

// Keeps the order of the alerts, so that comparing the texts checks the order as well as the
// members and kinds.
QStringList alertTexts(const QList<LowBalanceAlert>& alerts) {
    QStringList texts;
    for (const LowBalanceAlert& a : alerts)
        texts << a.member.fullName + (a.type == LowBalanceAlertType::low ? ":low" : ":depleted");
    return texts;
}

} // namespace

// QTest keeps the values of a data table as variants, so History must be known to the meta-type
// system before addColumn and QFETCH use it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(History)

class AutoDeductionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deductionDayIsThe20th_data() {
        QTest::addColumn<int>("day");
        QTest::addColumn<bool>("expected");
        QTest::newRow("19 March") << 19 << false;
        QTest::newRow("20 March") << 20 << true;
        QTest::newRow("21 March") << 21 << false;
    }
    void deductionDayIsThe20th() {
        QFETCH(int, day);
        QFETCH(bool, expected);
        // One minute before midnight, so that the whole day counts and not only its beginning.
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 3, day), QTime(23, 59)));
        QCOMPARE(AutoDeductionService().isDeductionDay(), expected);
    }

    void batchRunAndAlerts_data() {
        QTest::addColumn<double>("balance");
        QTest::addColumn<History>("history");
        QTest::addColumn<bool>("charged");
        QTest::addColumn<QString>("alert");
        // The limit is included: a balance of exactly 100 pays the fee and ends at zero.
        QTest::newRow("balance equal to the fee") << 100.0 << History::none << true << "none";
        QTest::newRow("just below the fee") << 99.99 << History::none << false << "low";
        QTest::newRow("already paid this month") << 150.0 << History::paidThisMonth << false << "none";
        // This row and the next differ only in their history. A zero balance is worth an alert
        // only for someone who has paid from a balance.
        QTest::newRow("zero, never paid from a balance") << 0.0 << History::none << false << "none";
        QTest::newRow("zero, paid from a balance before")
            << 0.0 << History::paidFromBalanceBefore << false << "depleted";
    }
    void batchRunAndAlerts() {
        QFETCH(double, balance);
        QFETCH(History, history);
        QFETCH(bool, charged);
        QFETCH(QString, alert);
        testsupport::LocalFixture fx(kDeductionDay);
        setFee(fx, 100);
        const Member ahmed = addMember(fx, "أحمد", balance);
        if (history == History::paidThisMonth)
            addPayment(fx, ahmed, 2025, 6, 20, 0); // a partial cash payment is still a payment
        if (history == History::paidFromBalanceBefore)
            addPayment(fx, ahmed, 2025, 4, 0, 100);
        // Taken after the history rows are in, so that an uncharged run can be shown to have added
        // nothing.
        const int paymentsBefore = int(fx.rows("payments").size());

        AutoDeductionService service;
        // Must be read before the run. In the first case the run takes the balance from 100 to 0
        // and leaves a payment from the balance, after which the same member would count as
        // depleted.
        const auto alerts = await(service.getLowBalanceAlerts());
        if (alert == "none") {
            QVERIFY(alerts.isEmpty());
        } else {
            QCOMPARE(alerts.size(), 1);
            QCOMPARE(alerts.first().member.id, ahmed.id);
            QCOMPARE(alerts.first().type,
                     alert == "low" ? LowBalanceAlertType::low : LowBalanceAlertType::depleted);
        }

        const auto results = await(service.processAutoDeductions());
        // A member who is not due or cannot pay is passed over in silence: no result, no payment
        // row and no log entry, rather than a failed result.
        if (!charged) {
            QVERIFY(results.isEmpty());
            QCOMPARE(storedBalance(fx, ahmed.id), balance);
            QCOMPARE(int(fx.rows("payments").size()), paymentsBefore);
            QVERIFY(deductionActivities(fx).isEmpty());
            return;
        }
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().memberName, QStringLiteral("أحمد"));
        QCOMPARE(results.first().amount, 100_dh);
        QVERIFY(results.first().success);
        QCOMPARE(results.first().newBalance, std::optional<Money>(Money()));
        QCOMPARE(storedBalance(fx, ahmed.id), 0.0);

        const auto rows = paymentsOf(fx, ahmed.id, 2025, 6);
        QCOMPARE(rows.size(), 1);
        const QJsonObject p = rows.first();
        // The amount holds cash only, which is 0 here; the 100 stands in balance_used. The month
        // still counts as paid in full, with nothing remaining.
        QCOMPARE(p.value("amount").toDouble(), 0.0);
        QCOMPARE(p.value("remaining_amount").toDouble(), 0.0);
        QCOMPARE(p.value("balance_used").toDouble(), 100.0);
        QCOMPARE(p.value("payment_type").toString(), QStringLiteral("full"));
        // SQLite has no boolean type of its own, so the value may come back as true or as the
        // number 1.
        QVERIFY(p.value("used_balance").toBool() || p.value("used_balance").toInt() == 1);
        // No person made this payment: the user id is null and the name is that of the system.
        QVERIFY(p.value("user_id").isNull());
        QCOMPARE(p.value("user_name").toString(), QStringLiteral("النظام (اقتطاع تلقائي)"));
        QCOMPARE(p.value("member_name").toString(), QStringLiteral("أحمد"));
        QCOMPARE(p.value("created_at").toString(), QStringLiteral("2025-06-20T12:00:00.000"));

        const auto activities = deductionActivities(fx);
        QCOMPARE(activities.size(), 1);
        QCOMPARE(activities.first().value("description").toString(),
                 QStringLiteral("اقتطاع تلقائي لـ أحمد - شهر 6/2025 (100.00 د.م من الرصيد)"));
        QCOMPARE(activities.first().value("user_name").toString(), QStringLiteral("النظام"));
        QVERIFY(activities.first().value("user_id").isNull());
        QCOMPARE(activities.first().value("amount").toDouble(), 100.0);
    }

    // Money never moves on the default fee: an unreadable fee stops the run.
    void unreadableSettingsChargeNobody_data() {
        QTest::addColumn<bool>("settingsReadable");
        QTest::addColumn<double>("newBalance");
        // A fee of 50 takes 120 down to 70. The tests that set no fee are charged 100, which 120
        // would also cover, so a run falling back on that amount would show up as a balance of 20.
        QTest::newRow("stored fee 50") << true << 70.0;
        QTest::newRow("settings unreadable") << false << 120.0;
    }
    void unreadableSettingsChargeNobody() {
        QFETCH(bool, settingsReadable);
        QFETCH(double, newBalance);
        testsupport::LocalFixture fx(testsupport::Faults::Armable, kDeductionDay);
        setFee(fx, 50);
        const Member m = addMember(fx, "سعيد", 120);
        if (!settingsReadable)
            fx.failNext("settings", QueryKind::Select);
        // Member by member, as a backend without the one-call deduction runs it.
        YieldingBackend memberByMember(fx.client());
        // The helper keeps either the value or the error, so both rows of the table can be judged
        // by the same code; the value is read only when there was no error.
        const auto run = QCoro::waitFor(
            testsupport::capture(AutoDeductionService(memberByMember).processAutoDeductions()));
        QCOMPARE(run.error == nullptr, settingsReadable);
        if (settingsReadable) {
            QCOMPARE(run.value->size(), 1);
            QCOMPARE(run.value->first().amount, 50_dh);
        }
        // With the settings unreadable the run ends in an error, and balance, payments and log
        // stay as they were.
        QCOMPARE(storedBalance(fx, m.id), newBalance);
        QCOMPARE(paymentsOf(fx, m.id, 2025, 6).size(), settingsReadable ? 1 : 0);
        QCOMPARE(deductionActivities(fx).size(), settingsReadable ? 1 : 0);
    }

    void failedPaymentCheckSkipsTheMember() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable, kDeductionDay);
        // Name order is descending, so يوسف is checked first.
        const Member youssef = addMember(fx, "يوسف", 200);
        const Member ahmed = addMember(fx, "أحمد", 200);
        // Only the next read of the payments fails, which is the check for يوسف; the check for
        // أحمد then succeeds and the run goes on.
        fx.failNext("payments", QueryKind::Select);
        ConsoleCapture console;
        // Member by member, as a backend without the one-call deduction runs it.
        YieldingBackend memberByMember(fx.client());
        const auto results = await(AutoDeductionService(memberByMember).processAutoDeductions());
        // A member whose check failed gives no result, unlike one whose charge was tried and
        // failed. Charging him without knowing whether he had paid could take the fee twice, so
        // his 200 stay untouched.
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().memberName, QStringLiteral("أحمد"));
        QCOMPARE(storedBalance(fx, youssef.id), 200.0);
        QVERIFY(paymentsOf(fx, youssef.id, 2025, 6).isEmpty());
        QCOMPARE(storedBalance(fx, ahmed.id), 100.0);
        QCOMPARE(console.count("Auto deduction skipped for يوسف"), 1);
    }

    void failureAfterThePaymentRowLeavesNothing_data() {
        QTest::addColumn<bool>("compensate");
        // The same failure is run twice, as the writes may be undone in two ways: by rolling back
        // a transaction, or by further writes that take back the earlier ones.
        QTest::newRow("transaction") << false;
        QTest::newRow("compensating writes") << true;
    }
    void failureAfterThePaymentRowLeavesNothing() {
        QFETCH(bool, compensate);
        testsupport::LocalFixture fx(testsupport::Faults::Armable, kDeductionDay);
        const Member m = addMember(fx, "أحمد", 150);
        YieldingBackend backend(fx.client(), compensate);
        // The payment row is written, then the balance update fails.
        fx.failNext("members", QueryKind::Update);
        const auto results = await(AutoDeductionService(backend).processAutoDeductions());
        // A charge that was tried is reported even when it failed, with the 100 that was meant to
        // be taken and no new balance.
        QCOMPARE(results.size(), 1);
        QVERIFY(!results.first().success);
        QCOMPARE(results.first().amount, 100_dh);
        QCOMPARE(results.first().newBalance, std::nullopt);
        // A payment row left behind would be the worst outcome: the month would look paid, and
        // later runs would pass the member over although no money was taken.
        QVERIFY(paymentsOf(fx, m.id, 2025, 6).isEmpty());
        QCOMPARE(storedBalance(fx, m.id), 150.0);
        QVERIFY(deductionActivities(fx).isEmpty());

        // The next run charges the member normally.
        const auto again = await(AutoDeductionService(backend).processAutoDeductions());
        // The failure was armed for one update only. As nothing was left behind, the second run
        // finds the month unpaid and takes 150 down to 50.
        QCOMPARE(again.size(), 1);
        QVERIFY(again.first().success);
        QCOMPARE(storedBalance(fx, m.id), 50.0);
    }

    void paymentRecordedElsewhereMeanwhileWins() {
        testsupport::LocalFixture fx(kDeductionDay);
        const Member m = addMember(fx, "أحمد", 150);
        // Hosted-style backend: another process records the month's fee between
        // this run's check and its own payment row.
        YieldingBackend backend(fx.backend(), true);
        bool done = false;
        // The hook runs just before the service's own insert, when its check has already found the
        // month unpaid. The other payment is written through the fixture and not through this
        // backend, and done makes sure it is added once.
        backend.beforeExecute = [&](const QueryRequest& req) {
            if (!done && req.table == "payments" && req.kind == QueryKind::Insert) {
                done = true;
                addPayment(fx, m, 2025, 6, 100, 0);
            }
        };
        const auto results = await(AutoDeductionService(backend).processAutoDeductions());
        QCOMPARE(results.size(), 1);
        QVERIFY(!results.first().success);
        // One row with 100 in cash is the other process's payment; the deduction's own row would
        // have shown 0 in cash. The balance keeps its 150.
        const auto rows = paymentsOf(fx, m.id, 2025, 6);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value("amount").toDouble(), 100.0);
        QCOMPARE(storedBalance(fx, m.id), 150.0);
    }

    void balanceSpentMeanwhileIsNotCharged_data() {
        QTest::addColumn<bool>("compensate");
        QTest::newRow("transaction") << false;
        QTest::newRow("compensating writes") << true;
    }
    void balanceSpentMeanwhileIsNotCharged() {
        QFETCH(bool, compensate);
        testsupport::LocalFixture fx(kDeductionDay);
        const Member m = addMember(fx, "أحمد", 150);
        YieldingBackend backend(fx.backend(), compensate);
        // Once the payment row is in, the balance drops below the fee elsewhere.
        bool paymentWritten = false, spent = false;
        // Waits for two things in turn: the payment insert, then the first read of the members
        // after it. That read is where the service looks at the balance again, so the drop to 60
        // comes just in time to be seen.
        backend.beforeExecute = [&](const QueryRequest& req) {
            if (req.table == "payments" && req.kind == QueryKind::Insert)
                paymentWritten = true;
            if (paymentWritten && !spent && req.table == "members" && req.kind == QueryKind::Select) {
                // Set before the nested write, so that the change is made once. The write goes
                // through the fixture's backend and does not come back into this hook.
                spent = true;
                await(MemberService(fx.backend()).updateBalance(m.id, 60_dh));
            }
        };
        const auto results = await(AutoDeductionService(backend).processAutoDeductions());
        // Shows that the balance was read again after the insert. Without this, the test could
        // pass with the change never made.
        QVERIFY(spent);
        QCOMPARE(results.size(), 1);
        QVERIFY(!results.first().success);
        // 60 does not cover the fee of 100, so the payment row already written has to be taken
        // back.
        QVERIFY(paymentsOf(fx, m.id, 2025, 6).isEmpty());
        if (compensate) // the transaction would also roll back the write made "elsewhere"
            QCOMPARE(storedBalance(fx, m.id), 60.0);
        QVERIFY(deductionActivities(fx).isEmpty());
    }

    void overlappingRunsChargeOnce() {
        testsupport::LocalFixture fx(kDeductionDay);
        // 300 would cover three charges, so a member charged twice would end at 100 and be
        // noticed; a smaller balance could hide it by running out.
        const Member a = addMember(fx, "أحمد", 300);
        const Member b = addMember(fx, "بشير", 300);
        YieldingBackend backend(fx.backend());
        AutoDeductionService dashboard(backend);
        AutoDeductionService secondWindow(backend);
        AutoDeductionService balanceScreen(backend);
        // All three are started before any is awaited, which lets their steps interleave at the
        // points where the backend yields.
        auto first = dashboard.processAutoDeductions();
        auto second = secondWindow.processAutoDeductions();
        auto single = balanceScreen.processAutoDeductionForMember(a.id, a.fullName, 6, 2025);
        // A QCoro task can be moved but not copied, so each is handed over to await().
        const auto firstResults = await(std::move(first));
        const auto secondResults = await(std::move(second));
        const auto singleResult = await(std::move(single));

        // Each member is charged by one of the two full runs, no matter which, so only the sum of
        // the results is fixed.
        QCOMPARE(firstResults.size() + secondResults.size(), 2);
        // The single deduction for أحمد finds his month taken care of and reports nothing, rather
        // than a failure.
        QCOMPARE(singleResult, std::nullopt);
        for (const Member& m : {a, b}) {
            QCOMPARE(paymentsOf(fx, m.id, 2025, 6).size(), 1);
            QCOMPARE(storedBalance(fx, m.id), 200.0);
        }
        QCOMPARE(deductionActivities(fx).size(), 2);
    }

    void singleMemberDeduction_data() {
        QTest::addColumn<double>("balance");
        QTest::addColumn<bool>("paid");
        QTest::addColumn<bool>("failWrite");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<bool>("success");
        QTest::addColumn<double>("amount");
        QTest::newRow("charged") << 130.0 << false << false << true << true << 100.0;
        QTest::newRow("balance below the fee") << 50.0 << false << false << false << false << 0.0;
        QTest::newRow("already paid") << 130.0 << true << false << false << false << 0.0;
        // A failed single deduction reports an amount of 0, whereas the run over all members
        // reports the fee it tried to take.
        QTest::newRow("write fails") << 130.0 << false << true << true << false << 0.0;
    }
    void singleMemberDeduction() {
        QFETCH(double, balance);
        QFETCH(bool, paid);
        QFETCH(bool, failWrite);
        QFETCH(bool, hasResult);
        QFETCH(bool, success);
        QFETCH(double, amount);
        // The 25th is not the deduction day: a deduction asked for one member does not wait for
        // the 20th.
        testsupport::LocalFixture fx(testsupport::Faults::Armable,
                                     QDateTime(QDate(2025, 6, 25), QTime(9, 0)));
        const Member m = addMember(fx, "أحمد", balance);
        if (paid)
            addPayment(fx, m, 2025, 6, 100, 0);
        if (failWrite)
            fx.failNext("payments", QueryKind::Insert);
        // The name passed in differs from the stored one, to show that the result carries the name
        // given by the caller.
        const auto result =
            await(AutoDeductionService().processAutoDeductionForMember(m.id, "الاسم المعروض", 6, 2025));
        QCOMPARE(result.has_value(), hasResult);
        // No result means that nothing was tried, so there are no fields left to compare.
        if (!result)
            return;
        QCOMPARE(result->memberName, QStringLiteral("الاسم المعروض"));
        QCOMPARE(result->success, success);
        QCOMPARE(result->amount, dh(amount));
        QCOMPARE(result->newBalance, success ? std::optional<Money>(dh(balance - 100)) : std::nullopt);
        // 130 becomes 30 after a charge; after a failed write it must still be 130.
        QCOMPARE(storedBalance(fx, m.id), success ? balance - 100 : balance);
    }

    void paidMembersWithBalance() {
        testsupport::LocalFixture fx(kDeductionDay);
        const Member withBalance = addMember(fx, "أحمد", 40);
        const Member withoutBalance = addMember(fx, "بشير", 0);
        // Has a balance but no payment for June, so she must not be marked. Both conditions are
        // needed, and each of the other two members meets the payment one.
        const Member unpaid = addMember(fx, "جمال", 40);
        addPayment(fx, withBalance, 2025, 6, 100, 0);
        addPayment(fx, withoutBalance, 2025, 6, 100, 0);
        Q_UNUSED(unpaid);
        QCOMPARE(await(AutoDeductionService().getMemberIdsWithBalanceAndPaid(2025, 6)),
                 QStringList{withBalance.id});
    }
    // The marks and the alerts come from one read of the payments each, with the
    // same answers as the check member by member, on a file (worker) and in memory.
    void balanceChecksInOneRead_data() {
        QTest::addColumn<bool>("onFile");
        QTest::newRow("in memory") << false;
        QTest::newRow("database file") << true;
    }
    void balanceChecksInOneRead() {
        QFETCH(bool, onFile);
        // Declared before the fixture, so it is destroyed after it: the folder goes only once the
        // fixture is done with the database file.
        QTemporaryDir dir;
        testsupport::LocalFixture fx(kDeductionDay,
                                     onFile ? dir.filePath("oribel.sqlite") : QStringLiteral(":memory:"),
                                     testsupport::Faults::Armable);
        const QMap<QString, QString> ids = addMixedCases(fx);

        // Expected, in the members list's order (names descending).
        QStringList paid;
        QStringList alerts;
        // Backwards through the ascending names, which gives the descending order of the service's
        // answers.
        for (auto c = mixedCases().crbegin(); c != mixedCases().crend(); ++c) {
            if (c->markedPaid)
                paid << ids.value(c->name);
            if (c->alert != "none")
                alerts << c->name + ":" + c->alert;
        }

        int paymentReads = 0;
        // The hook is used only to count: each request on the payments table adds one, and any
        // other adds zero.
        fx.faults().setFailureHook([&](const QueryRequest& req) { paymentReads += req.table == "payments"; });
        AutoDeductionService service;
        QCOMPARE(await(service.getMemberIdsWithBalanceAndPaid(2025, 6)), paid);
        // One read for all twelve members; the alerts then add one more, whatever the number of
        // members.
        QCOMPARE(paymentReads, 1);
        QCOMPARE(alertTexts(await(service.getLowBalanceAlerts())), alerts);
        QCOMPARE(paymentReads, 2);

        // Member by member, as a project without the functions does: the same answers.
        WithoutBalanceChecks older(fx.client());
        AutoDeductionService memberByMember(older);
        // Starts the count again for the slower path, whose reads grow with the number of members.
        paymentReads = 0;
        QCOMPARE(await(memberByMember.getMemberIdsWithBalanceAndPaid(2025, 6)), paid);
        // A low balance is known from the member row alone, so of the alerts only those for the
        // five balances at or below zero need a look at the payments.
        QCOMPARE(alertTexts(await(memberByMember.getLowBalanceAlerts())), alerts);
        QCOMPARE(paymentReads, 7 + 5); // one per member with a balance, one per member without
        // The hook refers to a local counter, so it is removed before that counter goes out of
        // scope.
        fx.faults().setFailureHook({});
    }

    // A check that cannot be read marks nobody, as a failed check member by member did.
    void unreadableBalanceCheckMarksNobody() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable, kDeductionDay);
        addMixedCases(fx);
        // Only one read fails. If the service went on member by member after this error, the later
        // reads would succeed and some members would be marked, so the empty list also shows that
        // it stops here.
        fx.failNext("payments", QueryKind::Select);
        ConsoleCapture console;
        QCOMPARE(await(AutoDeductionService().getMemberIdsWithBalanceAndPaid(2025, 6)), QStringList());
        QCOMPARE(console.count("Error reading paid_members_with_balance"), 1);
        // The first failure has been used up, so it is armed again for the alerts.
        fx.failNext("payments", QueryKind::Select);
        // The low alerts survive, as they rest on the balances alone. The depleted ones depend on
        // the payments and are left out rather than guessed.
        QCOMPARE(alertTexts(await(AutoDeductionService().getLowBalanceAlerts())),
                 (QStringList{"رشيد:low", "داود:low", "خالد:low"}));
    }
};

ORIBEL_TEST(AutoDeductionTest)
#include "auto_deduction_test.moc"
