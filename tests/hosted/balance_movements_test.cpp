/*
 * Drives the payment, deduction and correction services and the member and payment stores against
 * a PostgreSQL gateway, then reads the tables back with plain SQL to see what was really stored. A
 * test builds a fixture, inserts its rows, signs in under a role, and only then calls the program.
 * The rule behind the tests is that a member's stored balance equals the sum of that member's
 * movements, and that a refused change leaves balance, movements and activity log as they were.
 * The small helpers at the top return text, so expected values are written as strings.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "providers/members_provider.h"
#include "providers/payments_provider.h"
#include "services/auto_deduction_service.h"
#include "services/balance_movement_service.h"
#include "services/payment_service.h"

#include <QFile>
#include <functional>

#include <QTest>

using testsupport::await;
using testsupport::awaitError;
using testsupport::GatewayFixture;

namespace {

// The exact text a write refused for lack of rights must carry. The deletion and correction tests
// compare it whole, so a change of wording shows up here.
const QString kDenied = QStringLiteral("ليست لديك صلاحية للقيام بهذه العملية");

// Asks the gateway directly instead of going through a signed-in client, so what it reads does not
// depend on the role under test.
QString value(GatewayFixture& f, const QString& sql) {
    return f.gateway.value(sql);
}

// trim_scale drops trailing zeros, so a stored 50.50 reads "50.5" and 0.00 reads "0". Expected
// balances have to be written in that shape.
QString balanceOf(GatewayFixture& f, const QString& memberId) {
    return value(f, "select trim_scale(balance::numeric)::text from public.members where id = '" + memberId +
                        "'");
}

// The count comes back as text, to be compared with a QString. Without a condition the clause
// becomes "where true" and counts the whole table.
QString count(GatewayFixture& f, const QString& table, const QString& where = "true") {
    return value(f, "select count(*) from public." + table + " where " + where);
}

// The tests never write this row themselves; they read it to see that adding or deleting a payment
// has moved the year's total.
QString income(GatewayFixture& f, int year) {
    return value(f,
                 "select trim_scale(total_income::numeric)::text from public.yearly_balances where year = " +
                     QString::number(year));
}

// The newest movement of m1: kind|amount|has payment|user name.
QString newestMovement(GatewayFixture& f) {
    // Joining text with || gives null as soon as one part is null, so a movement without a user
    // needs the coalesce or the whole line would vanish. An opening of 100 reads
    // "opening|100|false|", with nothing after the last bar. The id settles the order of movements
    // created at the same moment.
    return value(f,
                 "select kind || '|' || trim_scale(amount)::text || '|' || (payment_id is not null)::text || "
                 "'|' || coalesce(user_name, '') from public.balance_movements where member_id = 'm1' "
                 "order by created_at desc, id desc limit 1");
}

} // namespace

// Money given back, moved and corrected on PostgreSQL under the project's rules,
// through the program's services.
class HostedBalanceMovementsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Pays 200, deletes that payment, and expects the balance the member began with. In the split
    // case 125.75 comes from the balance and the other 74.25 is cash: the balance goes to 0, and
    // the deletion returns 125.75, not 200. With the balance unused, nothing is returned and the
    // log text mentions no return.
    void deletingAPaymentGivesBackWhatItTookFromTheBalance() {
        struct Case {
            const char* what;
            int balance; // cents
            bool useBalance;
            QString balanceAfterPayment, activity;
        };
        // A fee of 200 paid in June 2025; an earlier cash payment of 33.33 stays.
        const QList<Case> cases{
            {"cash only", 12575, false, "125.75", "حذف دفعة علي لشهر 6/2025"},
            {"balance only", 25050, true, "50.5", "حذف دفعة علي لشهر 6/2025 وإرجاع 200.00 د.م إلى الرصيد"},
            {"split", 12575, true, "0", "حذف دفعة علي لشهر 6/2025 وإرجاع 125.75 د.م إلى الرصيد"},
        };
        // Each pair of role and case gets its own fixture, so the counts below can be absolute
        // numbers.
        for (const QString role : {"admin", "editor", "viewer"}) {
            for (const Case& c : cases) {
                const QString what = role + ": " + c.what;
                GatewayFixture f;
                QVERIFY2(f.ready(), f.whyNotReady().constData());
                const Money balance = Money::fromCents(c.balance);
                f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", balance.toJson()}});
                f.insertRow("payments", {{"id", "p0"},
                                         {"member_id", "m1"},
                                         {"amount", 33.33},
                                         {"year", 2025},
                                         {"month", 2},
                                         {"payment_type", "partial"}});
                // The payment is made by the administrator whatever role is under test, so that
                // the editor and the viewer also have a payment to try to delete.
                auto admin = f.signedIn("admin");
                const Payment p = await(PaymentService(*admin).makePayment(
                    "m1", "علي", 2025, 6, 200_dh, 200_dh, c.useBalance, f.staff("admin"), "Admin User"));
                QVERIFY2(balanceOf(f, "m1") == c.balanceAfterPayment, qPrintable(what));
                // The year counts the full 200 however it was paid, next to the earlier 33.33, so
                // this figure is the same for the three cases.
                QVERIFY2(income(f, 2025) == "233.33", qPrintable(what));

                // The store below is given no backend, so the role under test reaches it only
                // through this sign-in, which therefore has to come first.
                f.signedIn(role);
                PaymentsProvider store;
                const WriteResult result = await(store.deletePayment(p.id, 2025));
                // A refusal must be complete: both payments are still there, the balance keeps its
                // value from after the payment, and no deletion is logged.
                if (role != "admin") {
                    QVERIFY2(!result.ok, qPrintable(what));
                    QCOMPARE(result.error, kDenied);
                    QVERIFY2(balanceOf(f, "m1") == c.balanceAfterPayment, qPrintable(what));
                    QCOMPARE(count(f, "payments"), QString("2"));
                    QCOMPARE(count(f, "activity_logs", "action_type = 'payment_delete'"), QString("0"));
                    continue;
                }
                QVERIFY2(result.ok, qPrintable(what + " " + result.error));
                // The starting balance is compared in its edit form, which has to match the
                // trimmed database text, such as "250.5" for 25050 cents.
                QVERIFY2(balanceOf(f, "m1") == balance.editText(),
                         qPrintable(what + " " + balanceOf(f, "m1")));
                QCOMPARE(count(f, "payments"), QString("1"));
                // Only the deleted 200 leaves the year's total; the cash payment of February stays
                // counted.
                QCOMPARE(income(f, 2025), QString("33.33"));
                // The logged amount is the whole payment of 200, even where the description speaks
                // of a smaller sum returned to the balance.
                QCOMPARE(value(f, "select description || '|' || trim_scale(amount::numeric)::text || '|' || "
                                  "user_name || '|' || user_id from public.activity_logs "
                                  "where action_type = 'payment_delete'"),
                         c.activity + "|200|Admin User|" + f.staff("admin"));
            }
        }
    }

    // Runs one change per fixture and checks four things after it: the newest movement, the stored
    // balance, the number of movements, and that the program's own check finds no difference. A
    // new way of changing a balance belongs in this list.
    void everyChangeOfABalanceIsAMovement() {
        struct Case {
            const char* what;
            std::function<void(GatewayFixture&, Backend&)> change;
            QString movement, balanceAfter;
            // The opening movement plus the one the change adds. The refund case needs 3, since it
            // has to make a payment before deleting it.
            int movements = 2;
        };
        // Member m1 starts with 100 (its opening movement), the fee is 60.
        const QList<Case> cases{
            {"top-up",
             [](GatewayFixture& f, Backend& c) {
                 MembersProvider store(c);
                 await(store.loadMembers());
                 QVERIFY(await(store.addBalance("m1", 50.5_dh, f.staff("admin"), QString("Admin User"))).ok);
             },
             "top_up|50.5|false|Admin User", "150.5"},
            {"payment from the balance",
             [](GatewayFixture& f, Backend& c) {
                 await(PaymentService(c).makePayment("m1", "علي", 2025, 6, 60_dh, 60_dh, true,
                                                     f.staff("admin"), "Admin User"));
             },
             "payment|-60|true|Admin User", "40"},
            {"deduction",
             [](GatewayFixture&, Backend& c) {
                 // The month comes before the year here, the reverse of makePayment. No amount is
                 // passed: the 60 comes from the annual fee in the settings row, leaving 40.
                 QVERIFY(await(AutoDeductionService(c).processAutoDeductionForMember("m1", "علي", 6, 2025))
                             ->success);
             },
             "deduction|-60|true|النظام (اقتطاع تلقائي)", "40"},
            {"refund",
             [](GatewayFixture& f, Backend& c) {
                 // What the payment's movement took comes back, whatever its row says.
                 const Payment p = await(PaymentService(c).makePayment("m1", "علي", 2025, 5, 45.25_dh, 60_dh,
                                                                       true, f.staff("admin"), "Admin User"));
                 // Makes the payment row disagree with its movement. The payment left 54.75, so a
                 // refund based on the row would end at 153.75; the expected 100 is reached only
                 // by returning the 45.25 of the movement.
                 QVERIFY(
                     f.gateway.sql("update public.payments set balance_used = 99 where id = '" + p.id + "'")
                         .ok);
                 await(PaymentService(c).deletePayment(p.id, 2025));
             },
             "refund|45.25|true|Admin User", "100", 3},
            {"correction",
             [](GatewayFixture&, Backend& c) {
                 // No user is passed, yet the movement is expected to carry the administrator's
                 // name, so it has to come from the signed-in session.
                 await(BalanceMovementService(c).correctBalance("m1", -0.75_dh, "خطأ في الإدخال"));
             },
             "correction|-0.75|false|Admin User", "99.25"},
        };
        for (const Case& c : cases) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            f.insertRow("settings", {{"id", "main"}, {"annual_fee", 60}});
            f.insertRow("members", {{"id", "m1"},
                                    {"full_name", "علي"},
                                    {"balance", 100},
                                    {"created_at", "2025-01-01T08:00:00"}});
            // Nothing in the test writes this movement: inserting a member row with a balance is
            // enough to create it, and it names no user.
            QCOMPARE(newestMovement(f), QString("opening|100|false|"));
            auto admin = f.signedIn("admin");
            c.change(f, *admin);
            QVERIFY2(newestMovement(f) == c.movement, qPrintable(QString(c.what) + ": " + newestMovement(f)));
            QVERIFY2(balanceOf(f, "m1") == c.balanceAfter, c.what);
            QCOMPARE(count(f, "balance_movements"), QString::number(c.movements));
            // Compares the stored balance with the total of the movements, which would catch a
            // change that recorded the wrong amount even if the balance itself looked right.
            QVERIFY2(await(BalanceMovementService(*admin).checkBalances()).isEmpty(), c.what);
        }
    }

    // Reading is open to the three roles, while adding, changing and removing a movement directly
    // is refused even to the administrator. Movements come about only as a result of other
    // operations.
    void staffReadMovementsAndNeverWriteThem() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 100}});
        // The single member has a single movement at this point, so no condition is needed to find
        // its id.
        const QString opening = value(f, "select id from public.balance_movements");
        for (const QString role : {"admin", "editor", "viewer"}) {
            auto client = f.signedIn(role);
            QCOMPARE(await(BalanceMovementService(*client).fetchMovementsOf("m1")).size(), 1);
            const QJsonObject forged{{"id", "x-" + role},
                                     {"member_id", "m1"},
                                     {"amount", 500},
                                     {"kind", "top_up"},
                                     {"created_at", "2025-06-15T12:00:00"}};
            QVERIFY2(awaitError(client->from("balance_movements").insert(forged)).has_value(),
                     qPrintable(role));
            // An error is required, not just an unchanged row. A row policy that hides the row
            // would make PostgreSQL update nothing and report success, which would not pass here.
            QVERIFY2(awaitError(client->from("balance_movements").eq("id", opening).update({{"amount", 1}}))
                         .has_value(),
                     qPrintable(role));
            QVERIFY2(awaitError(client->from("balance_movements").eq("id", opening).remove()).has_value(),
                     qPrintable(role));
            // Count and sum together tell the failures apart: a forged row let through would read
            // "2|600", and a changed amount "1|1".
            QCOMPARE(
                value(
                    f,
                    "select count(*) || '|' || trim_scale(sum(amount))::text from public.balance_movements"),
                QString("1|100"));
        }
    }

    // Runs as a viewer, so the check has to work with reading rights alone. It starts with no
    // differences, which shows that a member with a zero balance and no movements counts as being
    // in order.
    void theCheckFindsABalanceEditedBehindTheProgramsBack() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 80}});
        f.insertRow("members", {{"id", "m2"}, {"full_name", "سعيد"}, {"balance", 0}});
        auto viewer = f.signedIn("viewer");
        BalanceMovementService service(*viewer);
        QVERIFY(await(service.checkBalances()).isEmpty());

        // Unlike inserting a member, updating the balance directly records no movement. The total
        // for m2 stays 0 while the balance says 250.5.
        QVERIFY(f.gateway.sql("update public.members set balance = 250.5 where id = 'm2'").ok);
        const auto differences = await(service.checkBalances());
        // The size is checked first because first() must not be called on an empty list.
        QCOMPARE(differences.size(), 1);
        QCOMPARE(differences.first().memberId, QStringLiteral("m2"));
        QCOMPARE(differences.first().balance, 250.5_dh);
        QCOMPARE(differences.first().movementsTotal, 0_dh);
    }

    // A project that kept balances before runs the file and gets one opening
    // movement per member with a balance; running it again adds none.
    void theMigrationOpensExistingBalancesOnce() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 125.75}});
        f.insertRow("members", {{"id", "m2"}, {"full_name", "سعيد"}, {"balance", 0}});
        // Takes the database back to a state without movements while the members keep their
        // balances. The cascade also removes whatever depends on the table.
        QVERIFY(
            f.gateway.sql("drop table public.balance_movements cascade; drop table private.schema_versions")
                .ok);
        // Reads the migration from the source tree itself, so the test follows any edit made to
        // that file.
        QFile file(QStringLiteral(ORIBEL_SOURCE_DIR "/supabase/migrations/0008_balance_movements.sql"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString migration = QString::fromUtf8(file.readAll());
        // Both runs must leave the same single entry. A second opening would show up in the joined
        // text as "m1:opening:125.75" twice, and m2 with a balance of 0 gets none.
        for (int run = 0; run < 2; ++run) {
            const auto applied = f.gateway.sql(migration);
            QVERIFY2(applied.ok, qPrintable(applied.error));
            QCOMPARE(
                value(f,
                      "select string_agg(member_id || ':' || kind || ':' || trim_scale(amount)::text, ',') "
                      "from public.balance_movements"),
                QString("m1:opening:125.75"));
        }
    }

    // Only the administrator may correct a balance. The member starts at 0 and so has no opening
    // movement, which is why a refused role must leave no movements at all.
    void correctionsByRole() {
        struct Case {
            QString role;
            bool allowed;
        };
        for (const Case& c : {Case{"admin", true}, Case{"editor", false}, Case{"viewer", false}}) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 0}});
            auto client = f.signedIn(c.role);
            MembersProvider store(*client);
            // The spaces around the reason are deliberate: the movement and the log must both hold
            // it trimmed.
            const WriteResult result = await(store.correctBalance("m1", 30.5_dh, "  رصيد منسي  "));
            QVERIFY2(result.ok == c.allowed, qPrintable(c.role + " " + result.error));
            if (!c.allowed) {
                QCOMPARE(result.error, kDenied);
                QCOMPARE(balanceOf(f, "m1"), QString("0"));
                QCOMPARE(count(f, "balance_movements"), QString("0"));
                QCOMPARE(count(f, "activity_logs"), QString("0"));
                continue;
            }
            QCOMPARE(balanceOf(f, "m1"), QString("30.5"));
            QCOMPARE(newestMovement(f), QString("correction|30.5|false|Admin User"));
            QCOMPARE(value(f, "select reason from public.balance_movements"), QString("رصيد منسي"));
            // The log text shows the amount with its sign and two decimals, "+30.50", while the
            // helpers above read the same amount as "30.5".
            QCOMPARE(value(f, "select description || '|' || user_id from public.activity_logs "
                              "where action_type = 'balance_correction'"),
                     "تصحيح رصيد علي: +30.50 د.م (رصيد منسي)|" + f.staff("admin"));
        }
    }

    // Each case breaks one rule and expects the message for that rule. The cases can share a
    // fixture because none of them may change anything.
    void correctionsRefusedWithTheirReason() {
        struct Case {
            const char* what;
            QString memberId;
            Money amount;
            QString reason, message;
        };
        // A reason made only of spaces counts as empty. Taking 40.01 from a balance of 40 misses
        // zero by one cent, the smallest step that must be refused.
        const QList<Case> cases{
            {"empty reason", "m1", 10_dh, "  ", BalanceMovementService::emptyReasonMessage()},
            {"zero amount", "m1", 0_dh, "سبب", BalanceMovementService::zeroAmountMessage()},
            {"below zero", "m1", -40.01_dh, "سبب", BalanceMovementService::belowZeroMessage()},
            {"unknown member", "nobody", 10_dh, "سبب", BalanceMovementService::unknownMemberMessage()},
        };
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 40}});
        auto admin = f.signedIn("admin");
        MembersProvider store(*admin);
        for (const Case& c : cases) {
            const WriteResult result = await(store.correctBalance(c.memberId, c.amount, c.reason));
            QVERIFY2(!result.ok, c.what);
            QVERIFY2(result.error == c.message, qPrintable(QString(c.what) + ": " + result.error));
        }
        // Checked once after the four attempts: the balance is intact, the only movement is the
        // opening one, and nothing was logged.
        QCOMPARE(balanceOf(f, "m1"), QString("40"));
        QCOMPARE(count(f, "balance_movements"), QString("1"));
        QCOMPARE(count(f, "activity_logs"), QString("0"));
    }
};

// The test class is declared in a .cpp file, so the code moc generates for it has to be included
// after the class.
ORIBEL_TEST(HostedBalanceMovementsTest)
#include "balance_movements_test.moc"
