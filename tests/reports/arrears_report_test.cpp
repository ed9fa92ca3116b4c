/*
 * Builds the arrears report on a local fixture whose clock stands at 2025-06-15 and compares its
 * texts, rows and totals with figures worked out by hand. The tests first seed settings, members
 * and payments, then build the report and read its blocks back by key. One case has two members in
 * debt, the other has none.
 */
#include "report_test_data.h"
#include "reports/report_painter.h"
#include "services/supabase_service.h"
#include "support/test_registry.h"

#include <QTest>

using testsupport::await;

// The eighth report: the arrears rule's members, months and totals on paper.
class ArrearsReportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsAndTotals() {
        testsupport::LocalFixture fixture; // 2025-06-15
        ReportTestData data(fixture);
        // annual_fee acts as the due for one month: with a start of 2025-03 and today in June,
        // four months are due, 400 per member.
        fixture.insertRow(QStringLiteral("settings"),
                          {{"id", "main"}, {"annual_fee", 100}, {"arrears_start", "2025-03"}});
        const QString ali = data.member(QStringLiteral("علي"));
        const QString said = data.member(QStringLiteral("سعيد"));
        data.member(QStringLiteral("بشير"));
        for (int month = 3; month <= 6; ++month)
            data.payment(ali, 2025, month, 100);
        // 70 + 30 settles March; April's 40 leaves 60, so this member owes 60 + 100 + 100 = 260
        // over three months.
        data.payment(said, 2025, 3, 70, 30);
        data.payment(said, 2025, 4, 40);

        ReportGenerator generator(SupabaseService::client());
        const auto doc = await(generator.build(ReportSelection{int(ReportType::Arrears), 2025, 1, {}, {}}));
        QVERIFY(doc);
        QCOMPARE(doc->name, QStringLiteral("تقرير_المتأخرات"));
        QCOMPARE(textOf(*doc, "title"), QStringLiteral("تقرير المتاخرات"));
        QCOMPARE(textOf(*doc, "subtitle"), QStringLiteral("تاريخ: 2025/06/15"));
        QCOMPARE(textOf(*doc, "basis"),
                 QStringLiteral("الواجب الشهري: 100.00 درهم - تحتسب المتاخرات ابتداء من 03/2025"));
        QCOMPARE(textOf(*doc, "listTitle"), QStringLiteral("المنخرطون المتاخرون (2)"));
        QCOMPARE(
            tableRows(*doc, "table"),
            QList<QStringList>({{"1", QStringLiteral("بشير"), "4", QStringLiteral("من 03/2025 إلى 06/2025"),
                                 QStringLiteral("400.00 درهم")},
                                {"2", QStringLiteral("سعيد"), "3",
                                 QStringLiteral("04/2025 (باقي 60.00)، من 05/2025 إلى 06/2025"),
                                 QStringLiteral("260.00 درهم")}}));
        QCOMPARE(textOf(*doc, "summaryValue"), QStringLiteral("660.00 درهم"));
        const ReportBlock* months = doc->find("monthsBox");
        QVERIFY(months);
        QVERIFY(months->find("summaryValue"));
        // 4 months for the member without payments plus 3 for the other; a month paid in part
        // counts as one.
        QCOMPARE(months->find("summaryValue")->text, QStringLiteral("7"));
        QVERIFY(ReportPainter::toPdf(*doc).startsWith("%PDF"));
    }

    void nobodyOwes() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        fixture.insertRow(QStringLiteral("settings"), {{"id", "main"}, {"arrears_start", "2025-06"}});
        const QString ali = data.member(QStringLiteral("علي"));
        // The start month and the current month are both June, so this one payment clears the
        // whole debt.
        data.payment(ali, 2025, 6, 100);
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.arrearsReport());
        QCOMPARE(textOf(doc, "empty"), QStringLiteral("لا يوجد منخرطون متاخرون"));
        QVERIFY(!doc.find("table"));
        QVERIFY(!doc.find("summary"));
    }
};

// The Q_OBJECT class lives in a .cpp file, so its moc output has to be included below; without it
// the meta-object would be undefined at link time.
ORIBEL_TEST(ArrearsReportTest)
#include "arrears_report_test.moc"
