/*
 * Checks the yearly financial report: income, contributions, expenses, net, the balance carried
 * from the year before and the twelve-row month table. Income is the year's payments plus the
 * members' positive balances, while the month table and the carried balance leave those balances
 * out. Each test seeds a few rows, builds the report for one year and compares printed texts and
 * colours. Tests on 2026 also move the fixture's clock into that year.
 */
#include "report_test_data.h"
#include "services/supabase_service.h"
#include "support/test_registry.h"

#include <QTest>

using testsupport::await;

namespace {

// Balances 300 and -50; 2025: payments 1200 (one partly from the balance),
// donations 500, supports 250, expenses 400; 2024 rows that must not count.
void seedExample(ReportTestData& data) {
    // Only the positive balance reaches the income box: 1200 + 300 = 1500, where counting the -50
    // as well would give 1450.
    const QString a = data.member(QStringLiteral("أحمد"), 300);
    const QString b = data.member(QStringLiteral("بدر"), -50);
    data.payment(a, 2025, 1, 400);
    // 300 in cash and 100 from the balance make 400 for February, so the year's payments are 400 +
    // 400 + 400 = 1200.
    data.payment(b, 2025, 2, 300, 100);
    data.payment(a, 2025, 3, 400);
    data.payment(a, 2024, 12, 700);
    data.entry(QStringLiteral("donations"), QStringLiteral("أسماء"), 500, QStringLiteral("2025-01-15"));
    // Dated on the last day of 2024, right at the edge: the year's donations must stay at 500.
    data.entry(QStringLiteral("donations"), QStringLiteral("قديم"), 999, QStringLiteral("2024-12-31"));
    data.entry(QStringLiteral("supports"), QStringLiteral("الجماعة"), 250, QStringLiteral("2025-02-10"));
    data.entry(QStringLiteral("expenses"), QStringLiteral("كهرباء"), 400, QStringLiteral("2025-03-05"));
}

} // namespace

// Expected amounts are strings, so these tests fix the two decimals and the currency suffix along
// with the sums.
class FinancialReportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exampleYear() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        seedExample(data);
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.financialReport(2025));

        QCOMPARE(doc.name, QStringLiteral("التقرير_المالي_2025"));
        QVERIFY(!doc.multiPage);
        QCOMPARE(doc.margins, QMarginsF(20, 20, 20, 20));
        QCOMPARE(textOf(doc, "title"), QStringLiteral("التقرير المالي لسنة 2025"));

        // The box holds its label and its value as separate texts; collectTexts appends both to
        // the list, so their order is checked too.
        const QStringList previous = [&] {
            QStringList t;
            doc.find("previousBox")->collectTexts(t);
            return t;
        }();
        // 2024 has a payment of 700 and a donation of 999, yet its closing balance is 0.00: they
        // do not reach this report as a carried amount either.
        QCOMPARE(previous,
                 QStringList({QStringLiteral("الرصيد النهائي لسنة 2024: "), QStringLiteral("0.00 د.م")}));
        QCOMPARE(colorOf(doc, "previousClosing"), QStringLiteral("#1976D2"));

        // The boxes build on each other: 500 + 250 = 750, 1500 + 750 = 2250, 2250 - 400 = 1850,
        // and 0 carried over + 1850 = 1850.
        const struct {
            const char* key;
            QString text;
            QString color;
        } expected[] = {
            {"income", QStringLiteral("1500.00 د.م"), QStringLiteral("#388E3C")},
            {"donations", QStringLiteral("500.00 د.م"), QStringLiteral("#F57C00")},
            {"supports", QStringLiteral("250.00 د.م"), QStringLiteral("#00796B")},
            {"contributions", QStringLiteral("750.00 د.م"), QStringLiteral("#E65100")},
            {"totalIncome", QStringLiteral("2250.00 د.م"), QStringLiteral("#388E3C")},
            {"expenses", QStringLiteral("400.00 د.م"), QStringLiteral("#D32F2F")},
            {"net", QStringLiteral("1850.00 د.م"), QStringLiteral("#2E7D32")},
            {"finalBalance", QStringLiteral("1850.00 د.م"), QStringLiteral("#7B1FA2")},
        };
        // Amount and colour are looked up under the same key, so a box with the right sum in the
        // wrong colour fails too.
        for (const auto& e : expected) {
            QCOMPARE(textOf(doc, e.key), e.text);
            QCOMPARE(colorOf(doc, e.key), e.color);
        }
        QCOMPARE(textOf(doc, "finalNote"), QStringLiteral("(رصيد نهاية 2024 + صافي 2025)"));
        // Each box says what it adds up.
        QCOMPARE(textOf(doc, "incomeBasis"), QStringLiteral("(مدفوعات + أرصدة المنخرطين)"));
        QCOMPARE(textOf(doc, "totalIncomeBasis"),
                 QStringLiteral("(مدفوعات + أرصدة المنخرطين + مساهمات + دعم)"));
        QCOMPARE(textOf(doc, "date"), QStringLiteral("تاريخ التقرير: 2025/06/15 - 12:00"));

        // The table to the cent; the members' balances appear in no month.
        const auto rows = tableRows(doc, "months");
        QCOMPARE(rows.size(), 12);
        // The cells are month, payments, contributions, expenses and net: 400 + 500 - 0 = 900. The
        // nets of the three active months, 900 + 650 + 0, give 1550, which is the net box's 1850
        // less the 300 of balances.
        QCOMPARE(rows[0], QStringList({QStringLiteral("يناير"), QStringLiteral("400.00 د.م"),
                                       QStringLiteral("500.00 د.م"), QStringLiteral("0.00 د.م"),
                                       QStringLiteral("900.00 د.م")}));
        QCOMPARE(rows[1], QStringList({QStringLiteral("فبراير"), QStringLiteral("400.00 د.م"),
                                       QStringLiteral("250.00 د.م"), QStringLiteral("0.00 د.م"),
                                       QStringLiteral("650.00 د.م")}));
        // Payments equal to expenses: 400 - 400 prints as 0.00, not as a blank or a dash.
        QCOMPARE(rows[2], QStringList({QStringLiteral("مارس"), QStringLiteral("400.00 د.م"),
                                       QStringLiteral("0.00 د.م"), QStringLiteral("400.00 د.م"),
                                       QStringLiteral("0.00 د.م")}));
        QCOMPARE(rows[4].first(), QStringLiteral("ماي"));
    }

    // Seen from 2026, the year before closes at its ledger net, and the new year's own net is
    // added to that.
    void nextYearCarriesTheLedgerNet() {
        testsupport::LocalFixture fixture(QDateTime(QDate(2026, 3, 1), QTime(9, 30)));
        ReportTestData data(fixture);
        seedExample(data);
        const QString c = data.member(QStringLiteral("خالد"));
        data.payment(c, 2026, 1, 100);
        data.entry(QStringLiteral("expenses"), QStringLiteral("ماء"), 30, QStringLiteral("2026-01-20"));
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.financialReport(2026));

        // 2025's net from the ledger (1200 + 750 - 400), without the members' balances.
        QCOMPARE(textOf(doc, "previousClosing"), QStringLiteral("1550.00 د.م"));
        QCOMPARE(colorOf(doc, "previousClosing"), QStringLiteral("#1976D2"));
        // 100 paid in January plus the 300 balance still standing. Carrying 1850 over instead of
        // 1550 would count that 300 twice.
        QCOMPARE(textOf(doc, "income"), QStringLiteral("400.00 د.م"));
        QCOMPARE(textOf(doc, "net"), QStringLiteral("370.00 د.م"));
        // 1550 carried over + 370 net (400 - 30) = 1920.
        QCOMPARE(textOf(doc, "finalBalance"), QStringLiteral("1920.00 د.م"));
        QCOMPARE(textOf(doc, "finalNote"), QStringLiteral("(رصيد نهاية 2025 + صافي 2026)"));
    }

    // 180.50 is not printed as 181: the month cells add up to the boxes.
    void monthCellsToTheCent() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        const QString a = data.member(QStringLiteral("سمير"));
        // 120.5 + 60 = 180.50, and less the 0.25 of expenses 180.25. Halves and quarters are exact
        // in a double, so the expected texts hide no rounding error.
        data.payment(a, 2025, 2, 120.5);
        data.payment(a, 2025, 2, 60);
        data.entry(QStringLiteral("expenses"), QStringLiteral("ماء"), 0.25, QStringLiteral("2025-02-11"));
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.financialReport(2025));
        QCOMPARE(
            tableRows(doc, "months")[1],
            QStringList({QStringLiteral("فبراير"), QStringLiteral("180.50 د.م"), QStringLiteral("0.00 د.م"),
                         QStringLiteral("0.25 د.م"), QStringLiteral("180.25 د.م")}));
        // The member is given no balance, so the income box has to equal the February cell.
        QCOMPARE(textOf(doc, "income"), QStringLiteral("180.50 د.م"));
    }

    void monthWithOnlyExpensesIsRed() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        data.entry(QStringLiteral("expenses"), QStringLiteral("إصلاح"), 900, QStringLiteral("2025-04-10"));
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.financialReport(2025));

        // Index 3 is April. Stored cells run opposite to tableRows: cells[0] is the net and
        // cells[1] the expenses.
        const ReportTableRow& april = doc.find("months")->table.rows.at(3);
        QCOMPARE(april.cells[0].text, QStringLiteral("-900.00 د.م"));
        QCOMPARE(reportColorName(april.cells[0].color), QStringLiteral("#D32F2F"));
        QVERIFY(april.cells[0].bold);
        QCOMPARE(april.cells[1].text, QStringLiteral("900.00 د.م"));
        QCOMPARE(reportColorName(april.cells[1].color), QStringLiteral("#E53935"));
        QCOMPARE(reportColorName(april.fill), QStringLiteral("#F5F5F5"));
        // May has no entries, so its net is zero, and zero is printed in blue: red is kept for
        // amounts below it.
        const ReportTableRow& may = doc.find("months")->table.rows.at(4);
        QCOMPARE(may.cells[0].text, QStringLiteral("0.00 د.م"));
        QCOMPARE(reportColorName(may.cells[0].color), QStringLiteral("#1976D2"));

        // Net and final balance are both -900 because nothing is carried over, but each box has
        // its own shade of red.
        QCOMPARE(textOf(doc, "net"), QStringLiteral("-900.00 د.م"));
        QCOMPARE(colorOf(doc, "net"), QStringLiteral("#C62828"));
        QCOMPARE(textOf(doc, "finalBalance"), QStringLiteral("-900.00 د.م"));
        QCOMPARE(colorOf(doc, "finalBalance"), QStringLiteral("#D32F2F"));
    }

    void negativePreviousClosingIsRed() {
        testsupport::LocalFixture fixture(QDateTime(QDate(2026, 1, 10), QTime(8, 0)));
        ReportTestData data(fixture);
        // The only entry lies in 2025, so the report for 2026 carries over 0 - 120 = -120, and the
        // value turns from blue to red.
        data.entry(QStringLiteral("expenses"), QStringLiteral("كراء"), 120, QStringLiteral("2025-11-01"));
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.financialReport(2026));
        QCOMPARE(textOf(doc, "previousClosing"), QStringLiteral("-120.00 د.م"));
        QCOMPARE(colorOf(doc, "previousClosing"), QStringLiteral("#D32F2F"));
    }
};

ORIBEL_TEST(FinancialReportTest)
#include "financial_report_test.moc"
