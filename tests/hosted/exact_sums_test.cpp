/*
 * Plays money sequences through signed-in clients and then compares the stored amounts, read as
 * text straight from the gateway's database. Each fixture starts with its own data and the same
 * fixed moment, so a balance never carries over from one sequence to the next. The checks look at
 * exact text such as 0.00 or 100.10, so a single cent of drift fails them.
 */
#include "support/gateway_fixture.h"
#include "support/money_sequences.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "services/donation_service.h"

using testsupport::await;
using testsupport::awaitError;
using testsupport::GatewayFixture;

namespace {

// The payments, the donation and the report below use this same year, 2025.
const QDateTime kDeductionDay(QDate(2025, 6, 20), QTime(12, 0));

// The balance is a double on purpose: the JSON number then carries the floating-point noise to the
// server.
QJsonObject memberRow(const QString& id, const QString& name, double balance) {
    return {{"id", id}, {"full_name", name}, {"balance", balance}, {"join_date", "2024-01-01"}};
}

} // namespace

// The same sequences on a hosted project, through the gateway's PostgreSQL under
// each caller's role: numeric(14,2) there, cents in the program.
class HostedExactSumsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void topUpsAgainstTheFeeByTheAdministrator() {
        for (const auto& sequence : moneysequences::topUpSequences()) {
            GatewayFixture f(kDeductionDay);
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            f.insertRow("members", memberRow("m1", "Ali", 0));
            auto admin = f.signedIn("admin");
            moneysequences::runTopUps(*admin, sequence, "m1");
            // A failed check inside runTopUps returns only from that helper, so the failure is
            // looked up here, and the sequence's name is added to it.
            if (QTest::currentTestFailed())
                QFAIL(sequence.name);
            // A charged sequence leaves the balance less the fee: 130 with a fee of 100 would
            // leave 30.00. Both sides have two decimals.
            QCOMPARE(f.gateway.value("select balance::text from public.members where id = 'm1'"),
                     (sequence.charged ? sequence.balance - sequence.fee : sequence.balance).fixed2());
        }
    }

    // 99.99999999999999 sent as a number is stored as 100.00; the administrator's
    // deduction takes it, and an editor's payment of the shown balance is full.
    void balanceOfTheFeeByAdministratorAndEditor() {
        GatewayFixture f(kDeductionDay);
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", memberRow("m1", "Ali", 99.99999999999999));
        // Added as doubles these three make 99.99999999999999, not 100.
        f.insertRow("members", memberRow("m2", "Omar", 0.1 + 64.1 + 35.8));
        auto admin = f.signedIn("admin");
        auto editor = f.signedIn("editor");
        moneysequences::runBalanceOfTheFee(*admin, *editor, "m1", "m2", f.staff("editor"));
        // Nothing was paid in cash, the whole 100.00 came from the balance, and the payment still
        // counts as full.
        QCOMPARE(f.gateway.value("select amount::text || '|' || balance_used::text || '|' || payment_type "
                                 "from public.payments where member_id = 'm2'"),
                 QStringLiteral("0.00|100.00|full"));
    }

    // A viewer may not add a donation: refused by the rules, nothing counted.
    void aViewersDonationIsRefused() {
        GatewayFixture f(kDeductionDay);
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto viewer = f.signedIn("viewer");
        const auto error = awaitError(
            DonationService(*viewer).addDonation(QDate(2025, 6, 1), QStringLiteral("Omar"), std::nullopt,
                                                 f.staff("viewer"), "Viewer User", 0.1_dh));
        QVERIFY(error.has_value());
        // Counted in the database itself, so the result does not depend on what a viewer may read.
        QCOMPARE(f.gateway.value("select count(*) from public.donations"), QStringLiteral("0"));
        auto admin = f.signedIn("admin");
        QCOMPARE(await(ReportGenerator(*admin).financialReport(2025)).find("donations")->text,
                 QStringLiteral("0.00 د.م"));
    }

    void aThousandPaymentsOfATenth() {
        GatewayFixture f(kDeductionDay);
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", memberRow("m1", "Ali", 0));
        // One statement writes all the rows. The month 1 + n % 12 stays within 1 to 12: n = 11
        // gives 12 and n = 12 gives 1. The cast to float8 hands the column an inexact tenth each
        // time.
        QVERIFY(
            f.gateway
                .sql(
                    "insert into public.payments (id, member_id, member_name, amount, remaining_amount, "
                    "year, month, payment_type, used_balance, balance_used, created_at) "
                    "select 'p' || n, 'm1', 'Ali', 0.1::float8, 99.9, 2025, 1 + n % 12, 'partial', false, 0, "
                    "'2025-06-01T10:00:00' from generate_series(1, 1000) as n")
                .ok);
        auto admin = f.signedIn("admin");
        // Must run while there are exactly a thousand rows, before the payment below adds another.
        moneysequences::checkThousandTenths(*admin);
        // An administrator's payment of one more tenth keeps the year's row exact.
        await(PaymentService(*admin).makePayment("m1", "Ali", 2025, 6, 0.1_dh, 100_dh, false,
                                                 f.staff("admin"), "Admin User"));
        // 1000 times 0.10 is 100.00, and the payment brings it to 100.10. A running sum of doubles
        // would have drifted below 100 by then.
        QCOMPARE(f.gateway.value("select total_income::text from public.yearly_balances where year = 2025"),
                 QStringLiteral("100.10"));
    }
};

ORIBEL_TEST(HostedExactSumsTest)
#include "exact_sums_test.moc"
