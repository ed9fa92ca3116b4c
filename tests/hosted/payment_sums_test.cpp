#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "backend/local/local_backend.h"
#include "backend/supabase/supabase_backend.h"
#include "services/ledger_queries.h"

using testsupport::await;
using testsupport::GatewayFixture;

namespace {

struct Row {
    int year;
    int month;
    double amount;
    double balanceUsed;
};

// Tenths that binary floating point cannot add exactly, balance parts, another year.
const QList<Row> kRows{{2025, 1, 0.1, 0.2}, {2025, 1, 0.1, 0},    {2025, 1, 0.1, 0},  {2025, 3, 99.99, 0.01},
                       {2025, 3, 0, 150},   {2025, 12, 12.34, 0}, {2024, 1, 500, 500}};

QJsonObject paymentRow(int i, const Row& r) {
    return {{"id", QStringLiteral("p%1").arg(i)},
            {"member_id", "m1"},
            {"member_name", "Ali"},
            {"amount", r.amount},
            {"remaining_amount", 0.0},
            {"year", r.year},
            {"month", r.month},
            {"payment_type", "full"},
            {"used_balance", r.balanceUsed > 0},
            {"balance_used", r.balanceUsed},
            {"created_at", "2025-06-01T10:00:00.000"}};
}

void checkSums(const LedgerQueries::PaymentSums& sums) {
    QCOMPARE(sums.monthly.size(), 12);
    QCOMPARE(sums.monthly.value(1), 0.5_dh);
    QCOMPARE(sums.monthly.value(2), 0_dh);
    QCOMPARE(sums.monthly.value(3), 250_dh);
    QCOMPARE(sums.monthly.value(12), 12.34_dh);
    QCOMPARE(sums.total, 262.84_dh);
}

} // namespace

// A year's money by month, summed by the database: the project's function
// payment_month_sums under row security, the embedded database's own, and the
// year's amounts read and summed in the program on a project that lacks the function.
class PaymentSumsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hostedProjectSumsTheYear() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "Ali"}, {"join_date", "2024-01-01"}});
        for (int i = 0; i < kRows.size(); ++i)
            f.insertRow("payments", paymentRow(i, kRows[i]));
        auto viewer = f.signedIn("viewer");
        checkSums(await(LedgerQueries::paymentSumsOfYear(*viewer, 2025)));
        QCOMPARE(await(LedgerQueries::paymentsTotal(*viewer, 2024)), 1000_dh);

        // An anonymous caller may not run it.
        auto stranger = f.client(QStringLiteral("stranger"));
        QVERIFY(testsupport::awaitError(stranger->rpc("payment_month_sums", QJsonObject{{"p_year", 2025}})));

        // A project set up before the function existed: the same figures, read and summed here.
        QVERIFY(f.gateway.sql("drop function public.payment_month_sums(integer)").ok);
        checkSums(await(LedgerQueries::paymentSumsOfYear(*viewer, 2025)));
    }

    void embeddedDatabaseSumsTheYear() {
        testsupport::LocalFixture f(testsupport::Faults::Armable);
        for (int i = 0; i < kRows.size(); ++i)
            f.insertRow("payments", paymentRow(i, kRows[i]));
        checkSums(await(LedgerQueries::paymentSumsOfYear(f.client(), 2025)));
        QCOMPARE(await(LedgerQueries::paymentsTotal(f.client(), 2023)), 0_dh);
        f.failNext("payments", QueryKind::Select);
        QVERIFY(testsupport::awaitError(LedgerQueries::paymentSumsOfYear(f.client(), 2025)));
    }
};

ORIBEL_TEST(PaymentSumsTest)
#include "payment_sums_test.moc"
