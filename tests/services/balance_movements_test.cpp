/*
 * Runs money operations against a local backend and compares three things afterwards: the balance
 * stored on the member row, the movements kept for that member, and what the balance check
 * reports. A test builds its own fixture, puts members in by direct row inserts, signs in where a
 * role matters, then goes through the services or the members provider. Tests that need a file to
 * outlive a fixture close the fixture first, change the file over a separate SQLite connection,
 * and then reopen it or hand it to the command line program. Row order matters: movement lists are
 * expected newest first, so the latest change is read with first().
 */
#include "backend/local/local_backend.h"
#include "backend/local/sqlite_connection.h"
#include "providers/members_provider.h"
#include "services/auto_deduction_service.h"
#include "services/balance_movement_service.h"
#include "services/member_service.h"
#include "services/payment_service.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using testsupport::await;
using testsupport::awaitError;
using testsupport::LocalFixture;

namespace {

// Inserts the row directly, so a non-zero balance arrives without any movement. A test that goes
// on to expect a clean check must start at zero or record an opening movement itself.
void addMember(LocalFixture& f, const QString& id, const QString& name, Money balance) {
    f.insertRow("members", {{"id", id},
                            {"full_name", name},
                            {"balance", balance.toJson()},
                            {"created_at", "2025-01-01T08:00:00.000"}});
}

// Reads the stored column, not a sum of movements, so it can disagree with them. The member must
// exist, because first() needs a non-empty result.
Money balanceOf(LocalFixture& f, const QString& id) {
    return Money::fromJson(f.rows("members", "id", id).first().value("balance")).value();
}

QList<BalanceMovement> movementsOf(LocalFixture& f, const QString& memberId) {
    return await(BalanceMovementService(f.backend()).fetchMovementsOf(memberId));
}

// Statements run on the file behind the program's back.
void sqlOn(const QString& file, const QStringList& statements) {
    // Works on the file itself without a fixture or service, so no movement is written for what
    // the statements change. Callers let their fixture go out of scope before coming here.
    localdb::SqliteConnection db;
    db.open(file);
    for (const QString& sql : statements)
        db.exec(sql);
}

} // namespace

// Every change of a balance leaves a movement written with it; the check compares
// balances with their movements; administrators correct balances with a reason.
class BalanceMovementsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the fixtures created later all work with this count.
    void initTestCase() { LocalBackend::setPasswordHashIterations(1000); }

    void everyChangeOfABalanceIsAMovement() {
        // One way of changing a balance, with the movement it must leave. The amount is signed:
        // money leaving the balance is negative. It also serves as the expected difference from
        // the starting 100.
        struct Case {
            const char* what;
            std::function<void(LocalFixture&)> change;
            QString kind;
            Money amount;
            bool withPayment;
            QString userName;
        };
        // Member m1 starts with 100 (an opening movement), the fee is 60.
        const QList<Case> cases{
            {"top-up",
             [](LocalFixture& f) {
                 MembersProvider store(f.backend());
                 await(store.loadMembers());
                 // QVERIFY inside a lambda returns from the lambda only. After a failure here the
                 // loop body still goes on to its own checks.
                 QVERIFY(await(store.addBalance("m1", 50.5_dh, QString("u1"), QString("Admin User"))).ok);
             },
             "top_up", 50.5_dh, false, "Admin User"},
            {"payment from the balance",
             [](LocalFixture& f) {
                 // The whole fee of 60 is drawn from the balance, so 100 becomes 40 and the
                 // movement is -60.
                 await(PaymentService(f.backend())
                           .makePayment("m1", "علي", 2025, 6, 60_dh, 60_dh, true, "u1", "Admin User"));
             },
             "payment", -60_dh, true, "Admin User"},
            {"deduction",
             [](LocalFixture& f) {
                 // The movement must carry the system's user name even though an administrator is
                 // signed in.
                 QVERIFY(await(AutoDeductionService(f.backend())
                                   .processAutoDeductionForMember("m1", "علي", 6, 2025))
                             ->success);
             },
             "deduction", -60_dh, true, AutoDeductionService::systemUserName()},
            {"refund",
             [](LocalFixture& f) {
                 // The paid amount (10) and the part taken from the balance (45.25) differ on
                 // purpose: only the second may come back, giving 145.25. If the refund used the
                 // amount, the result would be 110.
                 f.insertRow("payments", {{"id", "p9"},
                                          {"member_id", "m1"},
                                          {"amount", 10.0},
                                          {"year", 2025},
                                          {"month", 5},
                                          {"payment_type", "full"},
                                          {"used_balance", true},
                                          {"balance_used", 45.25},
                                          {"created_at", "2025-05-01T08:00:00.000"}});
                 // No user is passed, yet the movement must name the signed-in one. It must also
                 // still hold a payment id after the payment has been deleted.
                 await(PaymentService(f.backend()).deletePayment("p9", 2025));
             },
             "refund", 45.25_dh, true, "Admin User"},
            {"correction",
             [](LocalFixture& f) {
                 await(BalanceMovementService(f.backend()).correctBalance("m1", -0.75_dh, "خطأ في الإدخال"));
             },
             "correction", -0.75_dh, false, "Admin User"},
        };
        // A new fixture for each case keeps the starting balance at 100 and the movement count
        // predictable.
        for (const Case& c : cases) {
            LocalFixture f;
            f.signInAs("admin");
            f.insertRow("settings", {{"id", "main"}, {"annual_fee", 60.0}});
            addMember(f, "m1", "علي", 100_dh);
            // The member was kept before movements were written: its opening one.
            await(BalanceMovementService::record(
                f.backend(), BalanceMovementService::movement("m1", 100_dh, MovementKind::opening, {}, {})));
            // From here there must be two movements, the opening one and the change. For the
            // correction they add up to 100 - 0.75 = 99.25, which is also the stored balance, so
            // the check finds nothing.
            c.change(f);
            const auto movements = movementsOf(f, "m1");
            QVERIFY2(movements.size() == 2, c.what);
            const BalanceMovement& m = movements.first();
            QVERIFY2(m.kind == c.kind, c.what);
            QVERIFY2(m.amount == c.amount, qPrintable(QString(c.what) + " " + m.amount.fixed2()));
            QVERIFY2(m.paymentId.has_value() == c.withPayment, c.what);
            QVERIFY2(m.userName.value_or(QString()) == c.userName, c.what);
            QVERIFY2(balanceOf(f, "m1") == 100_dh + c.amount, c.what);
            QVERIFY2(await(BalanceMovementService(f.backend()).checkBalances()).isEmpty(), c.what);
            // A reason is compared for the correction alone, the one case that passes one in.
            if (c.kind == QLatin1String("correction"))
                QCOMPARE(m.reason, std::optional<QString>("خطأ في الإدخال"));
        }
    }

    void aFailedPaymentWritesNoMovement() {
        LocalFixture f(testsupport::Faults::Armable);
        addMember(f, "m1", "علي", 100_dh);
        // Armed after the member is inserted and before the payment is made, so the failure hits
        // the insert of the payment row.
        f.failNext("payments", QueryKind::Insert);
        QVERIFY(awaitError(PaymentService(f.client())
                               .makePayment("m1", "علي", 2025, 6, 60_dh, 60_dh, true, "u1", "Admin User"))
                    .has_value());
        // Both sides must be untouched: a movement without the payment, or a reduced balance
        // without a movement, would break the match between them.
        QVERIFY(f.rows("balance_movements").isEmpty());
        QCOMPARE(balanceOf(f, "m1"), 100_dh);
    }

    void runningBalanceNewestFirst() {
        LocalFixture f;
        f.signInAs("admin");
        addMember(f, "m1", "علي", 0_dh);
        MembersProvider store(f.backend());
        await(store.loadMembers());
        QVERIFY(await(store.addBalance("m1", 125.75_dh, QString("u1"), QString("Admin User"))).ok);
        // Moving the clock a day before the payment, and again before the deletion, gives these
        // steps distinct times, so newest first has one clear meaning.
        f.setNow(QDateTime(QDate(2025, 6, 16), QTime(9, 0)));
        // The payment is 200 but the balance holds 125.75, so only that much can be drawn and the
        // balance stops at 0.
        const Payment p =
            await(PaymentService(f.backend())
                      .makePayment("m1", "علي", 2025, 6, 200_dh, 200_dh, true, "u1", "Admin User"));
        f.setNow(QDateTime(QDate(2025, 6, 17), QTime(9, 0)));
        await(PaymentService(f.backend()).deletePayment(p.id, 2025));

        // Only the movements are handed over, not the stored balance. Read from the oldest line
        // up: 0 + 125.75 = 125.75, then - 125.75 = 0, then + 125.75 = 125.75.
        const auto lines = BalanceMovementService::withRunningBalance(movementsOf(f, "m1"));
        // The size is settled first because the loop uses the same index into the three expected
        // pairs.
        QCOMPARE(lines.size(), 3);
        const QList<std::pair<QString, Money>> expected{
            {"refund", 125.75_dh}, {"payment", 0_dh}, {"top_up", 125.75_dh}};
        for (int i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines[i].movement.kind, expected[i].first);
            QCOMPARE(lines[i].balanceAfter, expected[i].second);
        }
        QCOMPARE(balanceOf(f, "m1"), 125.75_dh);
    }

    void theCheckFindsABalanceEditedBehindTheProgramsBack() {
        LocalFixture f;
        f.signInAs("admin");
        addMember(f, "m1", "علي", 0_dh);
        addMember(f, "m2", "سعيد", 0_dh);
        MembersProvider store(f.backend());
        await(store.loadMembers());
        QVERIFY(await(store.addBalance("m1", 80_dh, QString("u1"), QString("Admin User"))).ok);
        QVERIFY(await(store.addBalance("m2", 20_dh, QString("u1"), QString("Admin User"))).ok);
        BalanceMovementService service(f.backend());
        // The clean result before the edit shows that the difference found later comes from the
        // edit alone.
        QVERIFY(await(service.checkBalances()).isEmpty());

        // A plain table update changes the balance and writes no movement. Member m2 now holds
        // 250.5 against movements of 20, while m1 still matches at 80 and must not be listed.
        await(f.backend().from("members").eq("id", "m2").update({{"balance", 250.5}}));
        const auto differences = await(service.checkBalances());
        QCOMPARE(differences.size(), 1);
        QCOMPARE(differences.first().memberId, QStringLiteral("m2"));
        QCOMPARE(differences.first().memberName, QStringLiteral("سعيد"));
        QCOMPARE(differences.first().balance, 250.5_dh);
        QCOMPARE(differences.first().movementsTotal, 20_dh);
    }

    void correctionsByRole() {
        struct Case {
            QString role;
            bool allowed;
        };
        for (const Case& c : {Case{"admin", true}, Case{"editor", false}, Case{"viewer", false}}) {
            LocalFixture f;
            f.signInAs(c.role);
            addMember(f, "m1", "علي", 0_dh);
            BalanceMovementService service(f.backend());
            // The spaces around the reason are deliberate: the stored reason and the activity text
            // further down must both appear without them.
            const auto error = awaitError(service.correctBalance("m1", 30.5_dh, "  رصيد منسي  "));
            // Passes when an error is present exactly for the roles that are not allowed. It also
            // makes reading *error below valid, since a refused role without an error stops here.
            QVERIFY2(error.has_value() != c.allowed, qPrintable(c.role));
            if (!c.allowed) {
                QVERIFY2(error->contains("permission denied"), qPrintable(*error));
                // A refusal must leave no trace in movements, activity or balance.
                QVERIFY(f.rows("balance_movements").isEmpty());
                QVERIFY(f.rows("activity_logs").isEmpty());
                QCOMPARE(balanceOf(f, "m1"), 0_dh);
                continue;
            }
            QCOMPARE(balanceOf(f, "m1"), 30.5_dh);
            const auto movements = movementsOf(f, "m1");
            QCOMPARE(movements.size(), 1);
            QCOMPARE(movements.first().reason, std::optional<QString>("رصيد منسي"));
            QCOMPARE(movements.first().userName, std::optional<QString>("Admin User"));
            // The log entry repeats the correction in words, with the member's name, a sign and
            // two decimals: 30.5 becomes +30.50.
            const auto activity = f.rows("activity_logs", "action_type", "balance_correction");
            QCOMPARE(activity.size(), 1);
            QCOMPARE(activity.first().value("description").toString(),
                     QStringLiteral("تصحيح رصيد علي: +30.50 د.م (رصيد منسي)"));
        }
    }

    // Qt Test calls this first and then runs the test of the same name once per row. The rows each
    // break a single rule, so the expected message cannot come from another check.
    void correctionsRefusedWithTheirReason_data() {
        QTest::addColumn<QString>("memberId");
        QTest::addColumn<Money>("amount");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        // Three spaces count as an empty reason.
        QTest::newRow("empty reason")
            << "m1" << 10_dh << "   " << BalanceMovementService::emptyReasonMessage();
        QTest::newRow("zero amount") << "m1" << 0_dh << "سبب" << BalanceMovementService::zeroAmountMessage();
        // The member starts at 40, so this would end at -0.01, just under the limit.
        QTest::newRow("below zero") << "m1" << -40.01_dh << "سبب"
                                    << BalanceMovementService::belowZeroMessage();
        QTest::newRow("unknown member")
            << "nobody" << 10_dh << "سبب" << BalanceMovementService::unknownMemberMessage();
    }

    void correctionsRefusedWithTheirReason() {
        QFETCH(QString, memberId);
        QFETCH(Money, amount);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        LocalFixture f;
        f.signInAs("admin");
        addMember(f, "m1", "علي", 40_dh);
        const auto error =
            awaitError(BalanceMovementService(f.backend()).correctBalance(memberId, amount, reason));
        // The text must match exactly, and the checks after it confirm that a refused correction
        // wrote nothing.
        QCOMPARE(error, std::optional<QString>(message));
        QCOMPARE(balanceOf(f, "m1"), 40_dh);
        QVERIFY(f.rows("balance_movements").isEmpty());
        QVERIFY(f.rows("activity_logs").isEmpty());
    }

    // A file kept before movements existed starts with one opening movement per
    // member with a balance, once.
    void olderFilesStartWithOpeningMovements() {
        QTemporaryDir dir;
        const QString file = dir.filePath("oribel.sqlite");
        {
            // The inner block ends this fixture before the file is altered from outside.
            LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), file);
            addMember(f, "m1", "علي", 125.75_dh);
            addMember(f, "m2", "سعيد", 0_dh);
            // A negative balance also gets an opening movement, whereas the zero balance of m2
            // gets none. That is why three members give two rows.
            addMember(f, "m3", "ليلى", -5_dh);
        }
        // Dropping the table and removing the record of the opening step makes the file look like
        // one that never had movements.
        sqlOn(file, {"DROP TABLE balance_movements",
                     "DELETE FROM schema_upgrades WHERE name = 'balance_movements_opening'"});
        // The second pass reopens the file the first one has already upgraded. Still two rows, not
        // four, shows that the opening step is not repeated.
        for (int opening = 0; opening < 2; ++opening) {
            LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), file);
            const auto rows = f.rows("balance_movements");
            QCOMPARE(rows.size(), 2);
            QCOMPARE(movementsOf(f, "m1").first().amount, 125.75_dh);
            QCOMPARE(movementsOf(f, "m1").first().kind, QStringLiteral("opening"));
            QCOMPARE(movementsOf(f, "m3").first().amount, -5_dh);
            QVERIFY(await(BalanceMovementService(f.backend()).checkBalances()).isEmpty());
        }
    }

    void theCommandLineCheck() {
        QTemporaryDir dir;
        const QString file = dir.filePath("oribel.sqlite");
        {
            LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), file);
            f.signInAs("admin");
            addMember(f, "m1", "علي", 0_dh);
            addMember(f, "m2", "سعيد", 0_dh);
            MembersProvider store(f.backend());
            await(store.loadMembers());
            QVERIFY(await(store.addBalance("m1", 80_dh, QString("u1"), QString("Admin User"))).ok);
        }
        // Runs the real program on the file and returns its exit code, standard output and
        // standard error, in that order.
        auto check = [&]() {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Settings from the surrounding environment must not reach the program, so matching
            // variables are removed and the home and data folders point into the temporary one.
            // keys() returns a separate list, so removing entries during the loop is fine.
            for (const QString& key : env.keys())
                if (key.startsWith(QLatin1String("ORIBEL_")))
                    env.remove(key);
            env.insert("HOME", dir.path());
            env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
            env.insert("XDG_DATA_HOME", dir.filePath("data"));
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(ORIBEL_CLI_PATH),
                    {"--config", "/dev/null", "--database", file, "balances", "check"});
            p.waitForFinished(60000);
            return std::make_tuple(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                                   QString::fromUtf8(p.readAllStandardError()));
        };
        // With 80 stored and 80 in movements the exit code is 0. Both outputs are joined to
        // explain a failure.
        const auto [matching, matchingOut, matchingErr] = check();
        QVERIFY2(matching == 0, qPrintable(matchingOut + matchingErr));

        // Leaves the movements at 80.00, so the difference is 99.99 - 80.00 = 19.99, the balance
        // minus the movements.
        sqlOn(file, {"UPDATE members SET balance = 99.99 WHERE id = 'm1'"});
        const auto [differing, out, err] = check();
        QCOMPARE(differing, 1);
        // Standard output holds just the one differing member as JSON, with amounts as two-decimal
        // strings; m2 is absent. The summary count goes to standard error, which keeps the output
        // usable as data.
        QCOMPARE(out.trimmed(), QStringLiteral(R"({"balance":"99.99","difference":"19.99","full_name":"علي",)"
                                               R"("member_id":"m1","movements":"80.00"})"));
        QVERIFY2(err.contains("1 balance(s) differ"), qPrintable(err));
    }
};

ORIBEL_TEST(BalanceMovementsTest)
#include "balance_movements_test.moc"
