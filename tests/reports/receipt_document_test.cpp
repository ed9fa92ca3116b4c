/*
 * Stores one settings row, one member and one payment, has ReportGenerator build the receipt for
 * that payment, and compares the finished page with literal texts. The generator reads through the
 * shared client, so the rows have to be in the fixture before receiptReport is awaited. The checks
 * go from the document's name and sheet size over its texts and table to the bytes of the painted
 * PDF. A second case asks for an id that has no payment and expects a readable error instead of a
 * page.
 */
#include "report_test_data.h"
#include "reports/receipt_document.h"
#include "reports/report_painter.h"
#include "services/receipt_service.h"
#include "services/supabase_service.h"
#include "support/test_registry.h"

#include <QTest>

using testsupport::await;

// The receipt page: an A5 sheet in the report frame with what the member paid.
class ReceiptDocumentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pageOfAPayment() {
        testsupport::LocalFixture fixture; // 2025-06-15 12:00
        // The association's calendar runs a day ahead of the arithmetic one.
        fixture.insertRow("settings",
                          {{"id", "main"}, {"association_name", "جمعية الإحسان"}, {"hijri_adjustment", 1}});
        fixture.insertRow("members", {{"id", "m1"},
                                      {"full_name", "أحمد العلوي"},
                                      {"join_date", "2024-01-01"},
                                      {"balance", 25.5},
                                      {"created_at", "2024-01-01T10:00:00.000"}});
        // The sum is split over two columns: 70 in cash and 30 from the balance. The receipt adds
        // them to 100.00, and the amount in words must follow that total and not the cash part.
        fixture.insertRow("payments", {{"id", "p1"},
                                       {"member_id", "m1"},
                                       {"member_name", "أحمد العلوي"},
                                       {"amount", 70},
                                       {"balance_used", 30},
                                       {"year", 2025},
                                       {"month", 5},
                                       {"payment_type", "full"},
                                       {"user_name", "سعاد"},
                                       {"created_at", "2025-06-02T09:15:00.000"}});

        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.receiptReport("p1"));
        QCOMPARE(doc.name, QStringLiteral("وصل_2025_0001"));
        // A5 in points: 148 mm * 72 / 25.4 = 419.53 and 210 mm * 72 / 25.4 = 595.28.
        QCOMPARE(doc.pageSize, QSizeF(419.53, 595.28));
        QVERIFY(!doc.multiPage);
        QCOMPARE(textOf(doc, "association"), QStringLiteral("جمعية الإحسان"));
        // The member's page prints names and texts as written, hamza and all.
        QCOMPARE(textOf(doc, "title"), QStringLiteral("وصل أداء الواجب الشهري"));
        // The same number as in doc.name, where an underscore stands for the slash because a file
        // name cannot hold one.
        QCOMPARE(textOf(doc, "subtitle"), QStringLiteral("رقم الوصل: 2025/0001"));
        // The list is compared whole, so a missing, added or moved row fails too. The Hijri day
        // shows the adjustment at work: 2 June 2025 is the 5th by the arithmetic calendar, and
        // hijri_adjustment 1 makes it the 6th.
        QCOMPARE(tableRows(doc, "table"),
                 QList<QStringList>({{QStringLiteral("المنخرط"), QStringLiteral("أحمد العلوي")},
                                     {QStringLiteral("الشهر"), QStringLiteral("ماي 2025")},
                                     {QStringLiteral("المبلغ المؤدى"), QStringLiteral("100.00 درهم")},
                                     {QStringLiteral("المبلغ بالحروف"), QStringLiteral("مائة درهم")},
                                     {QStringLiteral("نقداً"), QStringLiteral("70.00 درهم")},
                                     {QStringLiteral("من الرصيد"), QStringLiteral("30.00 درهم")},
                                     {QStringLiteral("الرصيد المتبقي"), QStringLiteral("25.50 درهم")},
                                     {QStringLiteral("تاريخ الأداء"), QStringLiteral("2025/06/02 - 09:15")},
                                     {QStringLiteral("التاريخ الهجري"), QStringLiteral("6 ذو الحجة 1446 هـ")},
                                     {QStringLiteral("سجله"), QStringLiteral("سعاد")}}));
        QCOMPARE(textOf(doc, "thanks"), QStringLiteral("شكراً على أدائكم، ونسأل الله أن يتقبل منكم"));
        // Cells are stored from left to right as printed, so index 0 is the value column and the
        // labels stand to its right.
        QCOMPARE(doc.find("table")->table.header.cells[0].text, QStringLiteral("القيمة"));
        const QByteArray pdf = ReportPainter::toPdf(doc);
        QVERIFY(pdf.startsWith("%PDF"));
    }

    void missingPaymentFails() {
        testsupport::LocalFixture fixture;
        ReportGenerator generator(SupabaseService::client());
        const auto error = testsupport::awaitError(generator.receiptReport("nope"));
        QCOMPARE(error, std::optional<QString>(QStringLiteral("الدفعة غير موجودة")));
    }
};

ORIBEL_TEST(ReceiptDocumentTest)
#include "receipt_document_test.moc"
