/*
 * Checks that a report document painted to PDF gets its fonts, its page count and the right texts
 * on each page. listDocument builds a sample report with a header, a table of the given length and
 * a summary box; ReportPainter::paint turns it into bytes plus the texts drawn on each page. The
 * tests compare both results, and pdfPageCount reads the bytes back through QPdfDocument, so the
 * painter's own page count is confirmed by a second reader.
 */
#include "reports/report_frame.h"
#include "reports/report_model.h"
#include "reports/report_painter.h"
#include "support/test_registry.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QTest>

namespace {

ReportDocument listDocument(int rows) {
    ReportDocument doc;
    doc.multiPage = true;
    doc.name = QStringLiteral("تقرير_تجربة");
    doc.header.push_back(ReportFrame::_buildReportHeader(QImage(), QStringLiteral("تقرير الأرصدة"),
                                                         QStringLiteral("تاريخ: 2025/05/20")));
    doc.body.push_back(
        ReportBlock::textBlock(QStringLiteral("القائمة (%1)").arg(rows), true, 12, QColor("#7B1FA2")));
    doc.body.push_back(ReportBlock::space(6));
    // Cells are listed from left to right, so the row number, which is read first in Arabic,
    // stands last. Row 3 holds "30.00 درهم", "منخرط رقم 3" and "3".
    ReportTable table = ReportFrame::textTable(
        {QStringLiteral("الرصيد"), QStringLiteral("الاسم الكامل"), QStringLiteral("رقم")}, {2, 4, 1},
        QColor("#E1BEE7"));
    for (int i = 1; i <= rows; ++i)
        table.rows.push_back(
            ReportFrame::textRow({QStringLiteral("%1.00 درهم").arg(i * 10),
                                  QStringLiteral("منخرط رقم %1").arg(i), QString::number(i)}));
    doc.body.push_back(ReportBlock::tableBlock(table));
    doc.body.push_back(ReportBlock::space(15));
    doc.body.push_back(ReportFrame::_buildSummaryBoxCompact(
        QStringLiteral("مجموع الأرصدة"), QStringLiteral("100.00 درهم"), QColor("#9C27B0"), true));
    return doc;
}

int pdfPageCount(const QByteArray& bytes) {
    // The buffer is declared before the document so that it outlives it, as QPdfDocument reads
    // from the device. Bytes that do not load give -1, which no page count equals.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument pdf;
    pdf.load(&buffer);
    return pdf.status() == QPdfDocument::Status::Ready ? pdf.pageCount() : -1;
}

} // namespace

class ReportPainterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void embedsBothFonts() {
        const ReportPdf pdf = ReportPainter::paint(listDocument(3));
        QVERIFY(pdf.bytes.startsWith("%PDF"));
        QVERIFY(pdf.bytes.contains("/FontFile2"));
        QVERIFY(pdf.bytes.contains("IBMPlexSansArabic-Regular"));
        QVERIFY(pdf.bytes.contains("IBMPlexSansArabic-Bold"));
        QCOMPARE(pdf.pageCount(), 1);
        QCOMPARE(pdfPageCount(pdf.bytes), 1);
    }

    void longTableContinuesUnderRepeatedHeader() {
        const int rows = 120;
        const ReportPdf pdf = ReportPainter::paint(listDocument(rows));
        QVERIFY(pdf.pageCount() >= 3);
        QCOMPARE(pdfPageCount(pdf.bytes), pdf.pageCount());

        const QString association = ReportFrame::_fixArabicText(ReportFrame::associationLine());
        const QString title = ReportFrame::_fixArabicText(QStringLiteral("تقرير الأرصدة"));
        int seen = 0;
        for (int page = 0; page < pdf.pageCount(); ++page) {
            const QStringList& texts = pdf.pageTexts[size_t(page)];
            QCOMPARE(texts.value(0), association);
            QCOMPARE(texts.value(1), title);
            QCOMPARE(texts.value(2), QStringLiteral("تاريخ: 2025/05/20"));
            // After the first page the table's header row comes right under the page header.
            const int headerRow = texts.indexOf(QStringLiteral("رقم"));
            QVERIFY(headerRow > 0);
            // The three header texts take indexes 0 to 2, so the table header must start at 3 with
            // its rightmost cell. indexOf compares whole strings, so names that merely contain the
            // word do not match.
            if (page > 0)
                QCOMPARE(headerRow, 3);
            // Row numbers follow on without gaps or repeats.
            for (const QString& t : texts)
                if (t == QString::number(seen + 1))
                    ++seen;
        }
        // A missing number stops the count: without row 41, seen would stay at 40 through all
        // later pages.
        QCOMPARE(seen, rows);
        QCOMPARE(pdf.pageTexts.back().last(), QStringLiteral("100.00 درهم"));
    }

    void singlePageDocumentStaysOnOnePage() {
        ReportDocument doc = listDocument(200);
        // The 120 rows of the test above already need three pages or more, so 200 rows on one page
        // depend on this flag.
        doc.multiPage = false;
        doc.body.push_back(ReportBlock::flexSpace());
        doc.body.push_back(ReportFrame::_buildPageFooter());
        const ReportPdf pdf = ReportPainter::paint(doc);
        QCOMPARE(pdf.pageCount(), 1);
        QCOMPARE(pdfPageCount(pdf.bytes), 1);
    }
};

ORIBEL_TEST(ReportPainterTest)
#include "report_painter_test.moc"
