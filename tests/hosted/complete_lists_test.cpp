#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "backend/local/local_backend.h"
#include "backend/supabase/supabase_backend.h"
#include "providers/payments_provider.h"
#include "reports/report_data.h"
#include "services/arrears_service.h"
#include "services/ledger_queries.h"

#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

namespace {

// More payments in one month, one year and for one member than the payments
// store keeps as its newest rows: every list and sum below must still count them all.
constexpr int kMonthPayers = PaymentsProvider::kNewestRows + 30; // paid June 2025
constexpr int kEarlierMonths = 113;                              // m000: 2016-01 to 2025-05

QString memberId(int i) {
    return QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'));
}

QString stamp(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QJsonObject payment(const QString& id, const QString& member, int year, int month, const QString& at) {
    return {{"id", id},
            {"member_id", member},
            {"member_name", member},
            {"amount", 100.0},
            {"remaining_amount", 0.0},
            {"year", year},
            {"month", month},
            {"payment_type", "full"},
            {"used_balance", false},
            {"balance_used", 0.0},
            {"created_at", at}};
}

// Every row of the large ledger, table by table, in the order they are written.
QList<QPair<QString, QJsonObject>> ledgerRows() {
    QList<QPair<QString, QJsonObject>> rows;
    rows.append({"settings", {{"id", "main"}, {"annual_fee", 100.0}}});
    for (int i = 0; i <= kMonthPayers; ++i) // the last one has not paid
        rows.append(
            {"members", {{"id", memberId(i)}, {"full_name", memberId(i)}, {"join_date", "2025-06-01"}}});
    const QDateTime june(QDate(2025, 6, 1), QTime(8, 0));
    for (int i = 0; i < kMonthPayers; ++i)
        rows.append({"payments", payment(QStringLiteral("june%1").arg(i), memberId(i), 2025, 6,
                                         stamp(june.addSecs(i * 60)))});
    for (int k = 0; k < kEarlierMonths; ++k) {
        const QDate month = QDate(2016, 1, 1).addMonths(k);
        rows.append({"payments", payment(QStringLiteral("old%1").arg(k), memberId(0), month.year(),
                                         month.month(), stamp(QDateTime(month, QTime(9, 0))))});
    }
    return rows;
}

// The lists and sums the screens show, read through `client` (also SupabaseService's).
void checkEverythingCounted(Backend& client) {
    PaymentsProvider store;
    // The payment screen's month list and a member's payments.
    QCOMPARE(await(store.getPaymentsByYearAndMonth(2025, 6)).size(), kMonthPayers);
    QCOMPARE(await(store.getPaymentsByMember(memberId(0))).size(), kEarlierMonths + 1);

    // The dashboard's figures.
    await(store.loadPaymentsForYear(2025));
    QCOMPARE(store.totalPayments(), Money::fromCents(qint64(kMonthPayers + 5) * 10000));
    QCOMPARE(store.monthlyPayments().value(6), Money::fromCents(qint64(kMonthPayers) * 10000));
    QCOMPARE(store.monthlyPayments().value(1), 100_dh);

    // Reports.
    ReportData data(client);
    QCOMPARE(await(data.paymentsByYearAndMonth(2025, 6)).size(), kMonthPayers);
    QCOMPARE(await(data.paymentsByMember(memberId(0))).size(), kEarlierMonths + 1);
    QCOMPARE(await(data.paymentTotals(2025)).total, store.totalPayments());

    // Yearly balances.
    QCOMPARE(await(LedgerQueries::yearIncome(client, 2025)), store.totalPayments());
    QCOMPARE(await(LedgerQueries::yearIncome(client, 2016)), 1200_dh);

    // Arrears: only the member who has not paid June owes it.
    const ArrearsList arrears = await(ArrearsService(client).getArrears());
    QCOMPARE(arrears.memberIds(), QStringList{memberId(kMonthPayers)});
}

} // namespace

// A ledger longer than the payments store's window: what lists a month's, a
// year's or a member's payments, the dashboard's sums, reports, yearly balances
// and arrears count every row, on an embedded database file (whose reads run on
// the worker's connection) and on a hosted project whose answers are capped well
// below the list's length.
class CompleteListsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void embeddedDatabaseFile() {
        QTemporaryDir dir;
        testsupport::LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), dir.filePath("oribel.db"));
        for (const auto& [table, row] : ledgerRows())
            f.insertRow(table, row);
        f.signInAs("viewer");
        checkEverythingCounted(f.backend());
    }

    void hostedProject() {
        testsupport::GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        for (const auto& [table, row] : ledgerRows())
            f.insertRow(table, row);
        f.gateway.maxRows = 40;
        auto viewer = f.signedIn("viewer");
        checkEverythingCounted(*viewer);
    }
};

ORIBEL_TEST(CompleteListsTest)
#include "complete_lists_test.moc"
