/*
 * Checks the reports that print one list and one sum: a year's expenses, supports and donations,
 * and the members' balances as of today. The three yearly ones share a data-driven test in which
 * the table, wording and colours vary. A year without entries keeps its table and a zero sum,
 * while an empty balance list gives way to a message. The last test paints a long list to PDF and
 * reads the text of each page.
 */
#include "report_test_data.h"
#include "reports/report_frame.h"
#include "reports/report_painter.h"
#include "services/supabase_service.h"
#include "support/test_registry.h"

#include <QTest>

using testsupport::await;

class ListReportsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One row per report type; the values must follow the order of the columns, while the test
    // picks them up by column name.
    void entriesOfTheYear_data() {
        // A plain int matches the first field of ReportSelection and is a type QTest can store as
        // it is.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("listTitle");
        QTest::addColumn<QString>("titleColor");
        QTest::addColumn<QString>("thirdHeader");
        QTest::addColumn<QString>("headerFill");
        QTest::addColumn<QString>("summaryLabel");
        QTest::addColumn<QString>("summaryColor");
        // QTest turns a plain const char* in a row into a QString, so the short ASCII values fit
        // the QString columns.
        QTest::newRow("expenses") << int(ReportType::Expenses) << "expenses"
                                  << QStringLiteral("تقرير_المصاريف_2025")
                                  << QStringLiteral("تقرير المصاريف - 2025") << QStringLiteral("المصاريف")
                                  << "#D32F2F" << QStringLiteral("البيان") << "#FFCDD2"
                                  << QStringLiteral("مجموع المصاريف") << "#F44336";
        QTest::newRow("supports") << int(ReportType::Supports) << "supports"
                                  << QStringLiteral("تقرير_الدعم_2025")
                                  << QStringLiteral("تقرير الدعم - 2025") << QStringLiteral("الدعم")
                                  << "#00796B" << QStringLiteral("المصدر") << "#B2DFDB"
                                  << QStringLiteral("مجموع الدعم") << "#009688";
        QTest::newRow("donations") << int(ReportType::Donations) << "donations"
                                   << QStringLiteral("تقرير_المساهمات_2025")
                                   << QStringLiteral("تقرير المساهمات - 2025") << QStringLiteral("المساهمات")
                                   << "#F57C00" << QStringLiteral("المساهم") << "#FFE0B2"
                                   << QStringLiteral("مجموع المساهمات") << "#FF9800";
    }

    void entriesOfTheYear() {
        QFETCH(int, type);
        QFETCH(QString, table);
        QFETCH(QString, listTitle);
        QFETCH(QString, thirdHeader);
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        // Entered oldest first while the table is expected newest first, so the order has to come
        // from the dates.
        data.entry(table, QStringLiteral("أدوات"), 100.5, QStringLiteral("2025-03-01"));
        data.entry(table, QStringLiteral("كهرباء"), 200, QStringLiteral("2025-12-31"));
        // This entry and the next lie one day before and one day after the year: with them the
        // count would be 4 and the sum 420.50 instead of 300.50.
        data.entry(table, QStringLiteral("قديم"), 50, QStringLiteral("2024-12-31"));
        data.entry(table, QStringLiteral("لاحق"), 70, QStringLiteral("2026-01-01"));

        ReportGenerator generator(SupabaseService::client());
        // Month 6 has no entries and does not act as a filter: those of March and December both
        // appear.
        const auto doc = await(generator.build(ReportSelection{type, 2025, 6, {}, {}}));
        QVERIFY(doc);
        // QTEST compares with the named column of the current row, so these expected values need
        // no QFETCH.
        QTEST(doc->name, "name");
        QVERIFY(doc->multiPage);
        QTEST(textOf(*doc, "title"), "title");
        QVERIFY(!doc->find("subtitle"));
        QCOMPARE(textOf(*doc, "listTitle"), listTitle + QStringLiteral(" (2)"));
        QTEST(colorOf(*doc, "listTitle"), "titleColor");

        // Newest date first; amounts and names normalised, dates as they are.
        QCOMPARE(tableRows(*doc, "table"),
                 QList<QStringList>(
                     {{"1", QStringLiteral("كهرباء"), "2025/12/31", QStringLiteral("200.00 درهم")},
                      {"2", QStringLiteral("ادوات"), "2025/03/01", QStringLiteral("100.50 درهم")}}));
        const ReportTable& t = doc->find("table")->table;
        QCOMPARE(t.columnWeights, std::vector<double>({2, 2, 3, 1}));
        // Stored cells run amount, date, name, row number, so index 2 is the name column, whose
        // heading depends on the type.
        QCOMPARE(t.header.cells[2].text, thirdHeader);
        QTEST(reportColorName(t.header.fill), "headerFill");

        const ReportBlock* summary = doc->find("summary");
        QTEST(summary->find("summaryLabel")->text, "summaryLabel");
        QCOMPARE(summary->find("summaryValue")->text, QStringLiteral("300.50 درهم"));
        QTEST(reportColorName(summary->find("summaryValue")->color), "summaryColor");
    }

    // A year without entries still yields title, table and summary: the table is there with no
    // rows, not missing.
    void emptyYear() {
        testsupport::LocalFixture fixture;
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.expensesReport(2030));
        QCOMPARE(textOf(doc, "listTitle"), QStringLiteral("المصاريف (0)"));
        QVERIFY(doc.find("table")->table.rows.empty());
        QCOMPARE(doc.find("summaryValue")->text, QStringLiteral("0.00 درهم"));
    }

    void balancesLeaveOutZeroAndNegative() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        data.member(QStringLiteral("علي"), 50);
        // Zero is the boundary: a balance has to be above it to be listed. Counting the -20 of the
        // next member would lower the sum from 80.50 to 60.50.
        data.member(QStringLiteral("سعيد"), 0);
        data.member(QStringLiteral("رشيد"), -20);
        data.member(QStringLiteral("أمين"), 30.5);

        ReportGenerator generator(SupabaseService::client());
        // The year 2019 has no effect here: the subtitle carries the fixture's date, and the
        // balances are those the members have now.
        const auto doc = await(generator.build(ReportSelection{int(ReportType::Balances), 2019, 1, {}, {}}));
        QVERIFY(doc);
        QCOMPARE(doc->name, QStringLiteral("تقرير_الأرصدة"));
        QCOMPARE(textOf(*doc, "title"), QStringLiteral("تقرير الارصدة"));
        QCOMPARE(textOf(*doc, "subtitle"), QStringLiteral("تاريخ: 2025/06/15"));
        QCOMPARE(textOf(*doc, "listTitle"), QStringLiteral("المنخرطون الذين لديهم رصيد (2)"));
        QCOMPARE(colorOf(*doc, "listTitle"), QStringLiteral("#7B1FA2"));
        QCOMPARE(tableRows(*doc, "table"),
                 QList<QStringList>({{"1", QStringLiteral("علي"), QStringLiteral("50.00 درهم")},
                                     {"2", QStringLiteral("امين"), QStringLiteral("30.50 درهم")}}));
        QCOMPARE(doc->find("table")->table.columnWeights, std::vector<double>({2, 4, 1}));
        QCOMPARE(doc->find("summaryValue")->text, QStringLiteral("80.50 درهم"));
        QCOMPARE(reportColorName(doc->find("summaryValue")->color), QStringLiteral("#9C27B0"));
    }

    // When no balance is above zero, one grey message takes the place of list title, table and
    // summary; a single member at zero is enough to show it.
    void balancesWithNobodyInCredit() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        data.member(QStringLiteral("سعيد"), 0);
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.balancesReport());
        QCOMPARE(textOf(doc, "empty"), QStringLiteral("لا يوجد منخرطون لديهم رصيد"));
        QCOMPARE(colorOf(doc, "empty"), QStringLiteral("#757575"));
        QVERIFY(!doc.find("listTitle"));
        QVERIFY(!doc.find("table"));
        QVERIFY(!doc.find("summary"));
    }

    void longListRepeatsTheHeaderOnEveryPage() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        // Balances run from 10 to 99, so all 90 members are listed. The padding to three digits
        // keeps the names' text order equal to their number order.
        for (int i = 0; i < 90; ++i)
            data.member(QStringLiteral("منخرط %1").arg(i, 3, 10, QLatin1Char('0')), 10 + i);
        ReportGenerator generator(SupabaseService::client());
        const ReportPdf pdf = ReportPainter::paint(await(generator.balancesReport()));

        QVERIFY(pdf.pageCount() >= 2);
        // Page texts hold the normalised spelling, so the expected line goes through the same
        // function before it is compared.
        const QString association = ReportFrame::_fixArabicText(ReportFrame::associationLine());
        // Each page has to open with these three lines in this order and carry the name column's
        // heading; otherwise rows on a later page would stand without a header.
        for (const QStringList& page : pdf.pageTexts) {
            QCOMPARE(page.mid(0, 3), QStringList({association, QStringLiteral("تقرير الارصدة"),
                                                  QStringLiteral("تاريخ: 2025/06/15")}));
            QVERIFY(page.contains(QStringLiteral("الاسم الكامل")));
        }
        // The last row sits on a later page than the first.
        int lastRowPage = -1;
        // contains() looks for a whole text equal to "90", which fits the last row's number but
        // not an amount with its currency or a name with its prefix. The loop has no break, so the
        // last match counts.
        for (int p = 0; p < pdf.pageCount(); ++p)
            if (pdf.pageTexts[size_t(p)].contains(QStringLiteral("90")))
                lastRowPage = p;
        // -1 would mean the row was never painted and 0 that it sits on the first page; both fail
        // here.
        QVERIFY(lastRowPage >= 1);
        QVERIFY(pdf.pageTexts[0].contains(QStringLiteral("1")));
    }
};

ORIBEL_TEST(ListReportsTest)
#include "list_reports_test.moc"
