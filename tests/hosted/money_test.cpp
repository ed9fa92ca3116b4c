/*
 * Checks amounts, permissions and all-or-nothing behaviour of payments, top-ups and deductions on
 * the hosted database. Each case gets a fresh gateway, seeds what it needs, acts through a service
 * on a signed-in client, and then reads the tables by direct SQL. All three roles may record a
 * payment, but a viewer may neither top up nor deduct. Refusals take two forms: payments and whole
 * deduction runs end in an error that awaitError catches, while top-ups and single-member
 * deductions return a result marked as failed.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "providers/members_provider.h"
#include "services/auto_deduction_service.h"
#include "services/payment_service.h"

#include <QJsonArray>
#include <QTest>

using testsupport::await;
using testsupport::awaitError;
using testsupport::GatewayFixture;

namespace {

const QStringList kRoles{"admin", "editor", "viewer"};

// The column may be any SQL expression, such as a trim_scale call, and the value comes back as
// text.
QString memberRow(GatewayFixture& f, const QString& id, const QString& column) {
    return f.gateway.value("select " + column + " from public.members where id = '" + id + "'");
}

// The count is returned as text too, so callers compare it with strings. Without a condition,
// "true" keeps all rows.
QString count(GatewayFixture& f, const QString& table, const QString& where = "true") {
    return f.gateway.value("select count(*) from public." + table + " where " + where);
}

} // namespace

// Payments, deductions and top-ups through the program's services, by every
// role, on PostgreSQL under the project's rules: one server transaction each.
class HostedMoneyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyRoleRecordsPayments() {
        struct Case {
            const char* what;
            Money amount;
            bool useBalance;
            // The expected amounts are text in the form trim_scale gives, without trailing zeros,
            // so they can be compared directly with what the queries return.
            QString cash, fromBalance, type, remaining, balanceAfter;
        };
        // Balance 30, monthly fee 100.
        const QList<Case> cases{
            {"cash", Money::fromDirhams(100), false, "100", "0", "full", "0", "30"},
            {"balance first", Money::fromDirhams(100), true, "70", "30", "full", "0", "0"},
            {"partial from the balance", Money::fromDirhams(20), true, "0", "20", "partial", "80", "10"},
        };
        for (const QString& role : kRoles) {
            for (const auto& c : cases) {
                // Each payment changes the balance, so a fixture shared between cases would break
                // the starting value of 30 they are worked out from.
                GatewayFixture f;
                QVERIFY2(f.ready(), f.whyNotReady().constData());
                f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 30}});
                auto client = f.signedIn(role);
                PaymentService service(*client);
                const Payment p =
                    await(service.makePayment("m1", "علي", 2025, 6, c.amount, Money::fromDirhams(100),
                                              c.useBalance, client->currentUser()->id, role + " User"));
                const QString what = role + ": " + c.what;
                // The amount of a payment is its cash part only; what came from the balance is
                // kept apart in balance_used.
                QVERIFY2(p.amount.editText() == c.cash, qPrintable(what));
                // Joins the columns into one text so that a single comparison covers the split,
                // the type, the rest due and the user recorded.
                QCOMPARE(f.gateway.value("select trim_scale(amount::numeric)::text || '|' || "
                                         "trim_scale(balance_used::numeric)::text || '|' || "
                                         "payment_type || '|' || trim_scale(remaining_amount::numeric)::text "
                                         "|| '|' || user_id "
                                         "from public.payments"),
                         c.cash + "|" + c.fromBalance + "|" + c.type + "|" + c.remaining + "|" +
                             f.staff(role));
                QVERIFY2(memberRow(f, "m1", "trim_scale(balance::numeric)::text") == c.balanceAfter,
                         qPrintable(what));
                // The name is the profile's, whatever the program sent.
                QVERIFY2(count(f, "activity_logs",
                               "action_type = 'payment' and user_name = (select full_name from public.users "
                               "where id = '" +
                                   f.staff(role) + "')") == "1",
                         qPrintable(what));
            }
        }
    }

    void aFailedInsertLeavesEverythingAsItWas() {
        for (const QString& role : kRoles) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            // 250 would cover the fee of 100, so the payment would take money from the balance if
            // it went through.
            f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 250}});
            // The trigger makes every insert into payments fail inside the server's own
            // transaction, which is the only way this payment can go wrong here.
            QVERIFY(f.gateway
                        .sql("create function public.refuse() returns trigger language plpgsql as "
                             "$$ begin raise exception 'refused by a test'; end $$; "
                             "create trigger refuse before insert on public.payments "
                             "for each row execute function public.refuse();")
                        .ok);
            auto client = f.signedIn(role);
            PaymentService service(*client);
            const auto error =
                awaitError(service.makePayment("m1", "علي", 2025, 6, Money::fromDirhams(100),
                                               Money::fromDirhams(100), true, f.staff(role), "X"));
            QVERIFY2(error.has_value(), qPrintable(role));
            // The balance must still read 250, not 150: the failed insert has to undo the
            // deduction from the balance and the activity row along with it.
            QCOMPARE(memberRow(f, "m1", "trim_scale(balance::numeric)::text"), QString("250"));
            QCOMPARE(count(f, "payments"), QString("0"));
            QCOMPARE(count(f, "activity_logs"), QString("0"));
        }
    }

    void unknownMemberIsRefusedAndNothingWritten() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto client = f.signedIn("viewer");
        PaymentService service(*client);
        // No member is seeded at all, and the caller is a viewer, who may record payments, so the
        // refusal is about the member and not the role.
        const auto error = awaitError(service.makePayment("none", "X", 2025, 6, Money::fromDirhams(100),
                                                          Money::fromDirhams(100), true, "", "X"));
        QVERIFY(error.has_value());
        QVERIFY2(error->contains("Member not found"), qPrintable(*error));
        QCOMPARE(count(f, "payments"), QString("0"));
    }

    void topUpsByRole() {
        struct Case {
            QString role;
            bool allowed;
        };
        for (const auto& c : {Case{"admin", true}, Case{"editor", true}, Case{"viewer", false}}) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 30}});
            auto client = f.signedIn(c.role);
            MembersProvider store(*client);
            // Loads the copy with a balance of 30 that the next statement makes out of date.
            await(store.loadMembers());
            // The stored balance moves meanwhile: the top-up adds to it, not to the copy.
            QVERIFY(f.gateway.sql("update public.members set balance = 40").ok);
            const WriteResult result =
                await(store.addBalance("m1", Money::fromCents(5050), f.staff(c.role), c.role + " User"));
            // A refused top-up does not raise an error; it returns a result whose ok flag is
            // false.
            QVERIFY2(result.ok == c.allowed, qPrintable(c.role));
            // 40 + 50.50 = 90.5. Adding to the loaded copy instead would give 80.5 and lose the
            // change made in between.
            QCOMPARE(memberRow(f, "m1", "trim_scale(balance::numeric)::text"),
                     QString(c.allowed ? "90.5" : "40"));
            // The count also checks the wording: the description must name the member and give the
            // amount as 50.5, without a trailing zero.
            QCOMPARE(count(f, "activity_logs",
                           "action_type = 'balance_add' and description = 'إضافة رصيد لـ علي: 50.5 "
                           "درهم'"),
                     QString(c.allowed ? "1" : "0"));
            // The refusal must arrive as a message in the user's language that speaks of missing
            // permission.
            if (!c.allowed)
                QCOMPARE(result.error, QStringLiteral("ليست لديك صلاحية للقيام بهذه العملية"));
        }
    }

    void twoWorkstationsDeductingChargeEachMemberOnce() {
        // The clock is set to June 2025 so that the service picks the same month as the direct
        // call made by the second client.
        GatewayFixture f(QDateTime(QDate(2025, 6, 20), QTime(9, 0)));
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("settings", {{"id", "main"}, {"annual_fee", 100}});
        // Ten members, those whose number divides by 3, have 50 and cannot cover the fee. The
        // other twenty have 250, and one of them, m1, has already paid, which leaves 19 to charge.
        for (int i = 0; i < 30; ++i)
            f.insertRow("members", {{"id", QString("m%1").arg(i)},
                                    {"full_name", QString("منخرط %1").arg(i, 2, 10, QChar('0'))},
                                    {"balance", i % 3 == 0 ? 50 : 250}});
        // One member already paid this month.
        f.insertRow("payments", {{"id", "p0"},
                                 {"member_id", "m1"},
                                 {"amount", 100},
                                 {"year", 2025},
                                 {"month", 6},
                                 {"payment_type", "full"}});
        // Called for its effect and not its id: the second client signs in with this account
        // below.
        f.staff("editor");
        auto first = f.signedIn("admin");
        // A client of its own, with its own session, stands for the second workstation; the first
        // stays signed in as administrator.
        auto second = f.client("second");
        await(second->signInWithPassword("editor@oribel.test", "secret123"));

        // The program on one workstation, the same call from another at the same time.
        AutoDeductionService service(*first);
        // Both runs are started before either is awaited. Awaiting this one first would finish it
        // before the other began, and nothing would be tested about them overlapping.
        auto fromFirst = service.processAutoDeductions();
        auto fromSecond =
            second->rpc("deduct_monthly_fee", {{"p_year", 2025}, {"p_month", 6}, {"p_fee", 100}});
        const QList<AutoDeductionResult> results = await(std::move(fromFirst));
        const QJsonArray others = await(std::move(fromSecond)).toArray();

        // How the members are split between the two runs depends on timing, so only the sum of
        // both is checked.
        int charged = 0;
        for (const auto& r : results) {
            QVERIFY(r.success);
            QCOMPARE(r.amount, Money::fromDirhams(100));
            // value_or turns a missing balance into zero money, so it fails the comparison with
            // 250 - 100 = 150 in the ordinary way.
            QCOMPARE(r.newBalance.value_or(Money()), Money::fromDirhams(150));
            ++charged;
        }
        // The direct call returns plain JSON, so entries are counted only where success is true.
        for (const auto& v : others)
            charged += v.toObject().value("success").toBool() ? 1 : 0;
        QCOMPARE(charged, 19);
        QCOMPARE(count(f, "payments", "user_name = 'النظام (اقتطاع تلقائي)' and balance_used = 100"),
                 QString("19"));
        // Lists members with more than one payment for the month. It includes m1, whose earlier
        // payment must not be joined by a deduction.
        QCOMPARE(
            f.gateway.value("select count(*) from (select member_id from public.payments where year = 2025 "
                            "and month = 6 group by member_id having count(*) > 1) d"),
            QString("0"));
        // A member charged twice would be at 50 and drop out of this count.
        QCOMPARE(count(f, "members", "balance = 150"), QString("19"));
        // m1 had enough money, so its unchanged 250 shows that the existing payment was what kept
        // it out.
        QCOMPARE(memberRow(f, "m1", "trim_scale(balance::numeric)::text"), QString("250"));
        QCOMPARE(count(f, "activity_logs", "action_type = 'auto_deduction'"), QString("19"));

        // A later run finds nothing to do.
        QVERIFY(await(service.processAutoDeductions()).isEmpty());
    }

    void aViewerMayNotDeduct() {
        GatewayFixture f(QDateTime(QDate(2025, 6, 20), QTime(9, 0)));
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 250}});
        auto viewer = f.signedIn("viewer");
        AutoDeductionService service(*viewer);
        // The whole run is refused (the screen logs it, the command line says so).
        const auto error = awaitError(service.processAutoDeductions());
        QVERIFY(error.has_value());
        // One member after a top-up: no deduction, a failed result.
        const auto one = await(service.processAutoDeductionForMember("m1", "علي", 6, 2025));
        QVERIFY(one.has_value());
        QVERIFY(!one->success);
        // Checked once after both attempts: neither the refused run nor the failed single
        // deduction may have touched the balance, the payments or the log.
        QCOMPARE(memberRow(f, "m1", "trim_scale(balance::numeric)::text"), QString("250"));
        QCOMPARE(count(f, "payments"), QString("0"));
        QCOMPARE(count(f, "activity_logs"), QString("0"));
    }
};

ORIBEL_TEST(HostedMoneyTest)
#include "money_test.moc"
