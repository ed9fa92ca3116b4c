/*
 * Checks the two reports built from fee payments: one month across the members, and one member
 * across a year. Rows are seeded through ReportTestData, the generator turns them into a
 * ReportDocument, and the checks read its blocks by key. Both reports add up repeated payments for
 * the same month, cash and balance parts together, and weigh the sum against the monthly fee.
 * Printed texts are expected in normalised spelling.
 */
#include "report_test_data.h"
#include "reports/report_frame.h"
#include "services/supabase_service.h"
#include "support/test_registry.h"

#include <QTest>

using testsupport::await;

// The month's report splits the members into payers and non-payers; these tests fix who lands in
// which table, in what order and with what amount.
class MonthlyReportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void payersAndNonPayers() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        const QString omar = data.member(QStringLiteral("عمر"));
        // The standing balance of 20 must not show in the row, which holds payments alone: 50 + 50
        // + 100 = 200.
        const QString badr = data.member(QStringLiteral("بدر"), 20);
        const QString ahmed = data.member(QStringLiteral("أحمد"));
        // Badr paid May twice: the month's sum (50, then 50 cash + 100 from the balance) is shown.
        data.payment(badr, 2025, 5, 50, 0, QStringLiteral("2025-05-01T10:00:00.000"));
        data.payment(badr, 2025, 5, 50, 100, QStringLiteral("2025-05-10T10:00:00.000"));
        data.payment(ahmed, 2025, 5, 100, 0, QStringLiteral("2025-05-03T10:00:00.000"));
        // Neither of Omar's payments matches both the month and the year, so he has to end up
        // among the non-payers.
        data.payment(omar, 2025, 4, 100);                            // another month
        data.payment(omar, 2024, 5, 100);                            // another year
        // No member row carries this id, so the payment must not add a payer: the title still
        // counts 2.
        data.payment(QStringLiteral("1600000000000"), 2025, 5, 100); // member since deleted

        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.monthlyReport(2025, 5));

        QCOMPARE(doc.name, QStringLiteral("تقرير_ماي_2025"));
        QVERIFY(doc.multiPage);
        QCOMPARE(textOf(doc, "title"), QStringLiteral("تقرير شهر ماي - 2025"));
        QVERIFY(!doc.find("subtitle"));
        QCOMPARE(textOf(doc, "payersTitle"), QStringLiteral("الدافعون (2)"));
        QCOMPARE(colorOf(doc, "payersTitle"), QStringLiteral("#388E3C"));
        QCOMPARE(textOf(doc, "nonPayersTitle"), QStringLiteral("غير الدافعين (1)"));
        QCOMPARE(colorOf(doc, "nonPayersTitle"), QStringLiteral("#D32F2F"));
        // Members in the register's order (names descending), names normalised.
        QCOMPARE(tableRows(doc, "payers"),
                 QList<QStringList>({{"1", QStringLiteral("بدر"), QStringLiteral("200.00 درهم")},
                                     {"2", QStringLiteral("احمد"), QStringLiteral("100.00 درهم")}}));
        QCOMPARE(tableRows(doc, "nonPayers"), QList<QStringList>({{"1", QStringLiteral("عمر")}}));

        const ReportTable& payers = doc.find("payers")->table;
        // Weights follow the stored cell order, amount, name, row number, which is the reverse of
        // what tableRows lists. The name thus gets 4 of 7 parts.
        QCOMPARE(payers.columnWeights, std::vector<double>({2, 4, 1}));
        QCOMPARE(reportColorName(payers.header.fill), QStringLiteral("#C8E6C9"));
        QCOMPARE(doc.find("nonPayers")->table.columnWeights, std::vector<double>({5, 1}));
        QCOMPARE(reportColorName(doc.find("nonPayers")->table.header.fill), QStringLiteral("#FFCDD2"));
    }

    // A month paid in part: among the payers, with what was paid and what is left
    // (normalised as every report text: "جزئي" prints "جزيي").
    void partPaidMonth() {
        testsupport::LocalFixture fixture;
        // With a monthly fee of 120.5, a sum of 60 leaves 60.50 to pay, which the row prints after
        // the amount.
        fixture.insertRow("settings", {{"id", "main"}, {"annual_fee", 120.5}});
        ReportTestData data(fixture);
        const QString part = data.member(QStringLiteral("يوسف"));
        const QString done = data.member(QStringLiteral("هشام"));
        data.payment(part, 2025, 12, 60);
        data.payment(done, 2025, 12, 60);
        // No cash at all here: 60 + 60.5 from the balance reaches 120.5 exactly, so the month is
        // complete and no rest is printed.
        data.payment(done, 2025, 12, 0, 60.5);
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.monthlyReport(2025, 12));
        QCOMPARE(tableRows(doc, "payers"),
                 QList<QStringList>(
                     {{"1", QStringLiteral("يوسف"), QStringLiteral("60.00 درهم - جزيي، باقي 60.50 درهم")},
                      {"2", QStringLiteral("هشام"), QStringLiteral("120.50 درهم")}}));
    }

    // With no members and no payments both tables must still exist, empty, under titles that count
    // 0.
    void emptyGroups() {
        testsupport::LocalFixture fixture;
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.monthlyReport(2025, 1));
        QCOMPARE(textOf(doc, "payersTitle"), QStringLiteral("الدافعون (0)"));
        QCOMPARE(textOf(doc, "nonPayersTitle"), QStringLiteral("غير الدافعين (0)"));
        QVERIFY(doc.find("payers")->table.rows.empty());
        QVERIFY(doc.find("nonPayers")->table.rows.empty());
        // The header keeps its three columns even when there are no rows to put under it.
        QCOMPARE(doc.find("payers")->table.header.cells.size(), size_t(3));
    }
};

// One member's year: twelve month rows, a total, and a balance box that depends on the member's
// credit.
class MemberReportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void monthsAndTotal() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        const QString id = data.member(QStringLiteral("إبراهيم"));
        data.payment(id, 2025, 1, 100, 0, QStringLiteral("2025-01-05T10:00:00.000"));
        data.payment(id, 2025, 3, 100, 0, QStringLiteral("2025-03-02T10:00:00.000"));
        data.payment(id, 2025, 3, 30, 50, QStringLiteral("2025-03-20T10:00:00.000"));
        // The same month a year earlier has to stay out of March's 180 and out of the year's 280.
        data.payment(id, 2024, 3, 100, 0, QStringLiteral("2024-03-02T10:00:00.000"));

        ReportGenerator generator(SupabaseService::client());
        // Month 1 in the selection does not narrow this report: the rows below still run through
        // all twelve months.
        ReportSelection selection{int(ReportType::MemberYearly), 2025, 1, id, QStringLiteral("إبراهيم")};
        const auto doc = await(generator.build(selection));
        // build() can return no document, so this check comes before the first *doc; QVERIFY
        // leaves the test when it fails.
        QVERIFY(doc);

        // The document name keeps the hamza of the member's name, while the printed title drops
        // it.
        QCOMPARE(doc->name, QStringLiteral("تقرير_إبراهيم_2025"));
        QVERIFY(!doc->multiPage);
        QCOMPARE(textOf(*doc, "title"), QStringLiteral("تقرير السيد: ابراهيم"));
        QCOMPARE(textOf(*doc, "subtitle"), QStringLiteral("سنة 2025"));

        const auto rows = tableRows(*doc, "months");
        QCOMPARE(rows.size(), 12);
        QCOMPARE(rows[0], QStringList({QStringLiteral("يناير"), QStringLiteral("100.00 درهم"),
                                       QStringLiteral("تم الدفع"), QStringLiteral("2025/01/05")}));
        QCOMPARE(rows[1], QStringList({QStringLiteral("فبراير"), "-", QStringLiteral("لم يدفع"), "-"}));
        // March paid twice: both in the month's sum, dated by the newer; both in the total.
        QCOMPARE(rows[2], QStringList({QStringLiteral("مارس"), QStringLiteral("180.00 درهم"),
                                       QStringLiteral("تم الدفع"), QStringLiteral("2025/03/20")}));
        // 100 + 100 + 30 + 50 = 280. Both totalBox and balanceBox hold a block with the key
        // "value", so the lookup goes through the box first.
        QCOMPARE(doc->find("totalBox")->find("value")->text, QStringLiteral("280.00 درهم"));

        const ReportTable& table = doc->find("months")->table;
        // Row 0 is white and row 1 grey, which fixes where the striping starts.
        QCOMPARE(reportColorName(table.rows[0].fill), QStringLiteral("#FFFFFF"));
        QCOMPARE(reportColorName(table.rows[1].fill), QStringLiteral("#F5F5F5"));
        QCOMPARE(table.header.cells[0].size, 11.0);
        QCOMPARE(table.rows[0].cells[0].size, 10.0);
    }

    // "جزئي" with the rest for a month paid in part, "تم الدفع" once completed.
    void partPaidMonths() {
        testsupport::LocalFixture fixture;
        fixture.insertRow("settings", {{"id", "main"}, {"annual_fee", 120.5}});
        ReportTestData data(fixture);
        const QString id = data.member(QStringLiteral("يوسف"));
        data.payment(id, 2025, 11, 60, 0, QStringLiteral("2025-11-02T10:00:00.000"));
        // 60 + 60.5 meets the fee of 120.5, so November is complete and takes the date of this
        // later payment.
        data.payment(id, 2025, 11, 60.5, 0, QStringLiteral("2025-11-20T10:00:00.000"));
        data.payment(id, 2025, 12, 60, 0, QStringLiteral("2025-12-02T10:00:00.000"));
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.memberYearlyReport(id, QStringLiteral("يوسف"), 2025));
        const auto rows = tableRows(doc, "months");
        QCOMPARE(rows[10], QStringList({QStringLiteral("نونبر"), QStringLiteral("120.50 درهم"),
                                        QStringLiteral("تم الدفع"), QStringLiteral("2025/11/20")}));
        // December has 60 of 120.5: the status names the missing 60.50, and the date is that of
        // the payment already made.
        QCOMPARE(rows[11],
                 QStringList({QStringLiteral("دجنبر"), QStringLiteral("60.00 درهم"),
                              QStringLiteral("جزيي، باقي 60.50 درهم"), QStringLiteral("2025/12/02")}));
        // Incomplete months count towards the total as well: 120.50 + 60 = 180.50.
        QCOMPARE(doc.find("totalBox")->find("value")->text, QStringLiteral("180.50 درهم"));
    }

    // Qt runs this before balanceBoxOnlyAboveZero and calls that test once per row. An empty
    // "shown" stands for no box; zero is the boundary and belongs on that side.
    void balanceBoxOnlyAboveZero_data() {
        QTest::addColumn<double>("balance");
        QTest::addColumn<QString>("shown");
        QTest::newRow("positive") << 35.5 << QStringLiteral("35.50 درهم");
        QTest::newRow("zero") << 0.0 << QString();
        QTest::newRow("negative") << -20.0 << QString();
    }

    void balanceBoxOnlyAboveZero() {
        QFETCH(double, balance);
        QFETCH(QString, shown);
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        const QString id = data.member(QStringLiteral("سعيد"), balance);
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.memberYearlyReport(id, QStringLiteral("سعيد"), 2025));

        const ReportBlock* box = doc.find("balanceBox");
        // A missing box is read as an empty string, so one comparison serves the three rows and no
        // null pointer is followed.
        QCOMPARE(box ? box->find("value")->text : QString(), shown);
        // The balance does not enter the total: with no payments it stays at 0.00, even for the
        // member with 35.5 in credit.
        QCOMPARE(doc.find("totalBox")->find("value")->text, QStringLiteral("0.00 درهم"));
    }

    // A member report needs an id; with an empty one build() gives back nothing instead of a
    // report full of unpaid months.
    void noMemberGivesNoDocument() {
        testsupport::LocalFixture fixture;
        ReportGenerator generator(SupabaseService::client());
        QVERIFY(!await(generator.build(ReportSelection{int(ReportType::MemberYearly), 2025, 1, {}, {}})));
    }
};

// Each class needs its own registration, while the single .moc below covers both, because moc
// works per source file.
ORIBEL_TEST(MonthlyReportTest)
ORIBEL_TEST(MemberReportTest)
#include "fee_reports_test.moc"
