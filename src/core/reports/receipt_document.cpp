/*
 * Turns one receipt into a ReportDocument, a description of the page that is not drawn here. The
 * header takes the logo, title and number; the body is a two-column table followed by the
 * signature line, the thanks and the footer. Labels and layout are fixed here, while the values
 * come from the receipt and the Hijri adjustment from the caller.
 */
#include "reports/receipt_document.h"

#include "reports/report_frame.h"
#include "services/receipt_service.h"
#include "utils/amount_words.h"
#include "utils/formatting.h"
#include "utils/hijri_date.h"

namespace ReceiptDocument {

namespace {

const QColor kHeaderFill(0xE3, 0xF2, 0xFD);
const QColor kTotalFill(0xE8, 0xF5, 0xE9);

QString dirham(Money amount) {
    return amount.fixed2() + QStringLiteral(" درهم");
}

// A month outside 1 to 12 has no name and prints as its number, so month 13 of 2025 reads "13
// 2025".
QString period(const Receipt& r) {
    const QString month =
        r.month >= 1 && r.month <= 12 ? ReportFrame::monthName(r.month) : QString::number(r.month);
    return month + QLatin1Char(' ') + QString::number(r.year);
}

} // namespace

// The slash in the receipt number would act as a folder separator in a file name, so it becomes an
// underscore.
QString name(const Receipt& receipt) {
    QString number = receipt.numberText();
    return QStringLiteral("وصل_") + number.replace(QLatin1Char('/'), QLatin1Char('_'));
}

ReportDocument build(const Receipt& r, const QImage& logo, const QString& associationName,
                     int hijriAdjustment) {
    ReportDocument doc;
    doc.name = name(r);
    doc.author = associationName;
    // In points, 148 by 210 mm. The side margins of 34 leave 351.53 for the content.
    doc.pageSize = QSizeF(419.53, 595.28); // A5 portrait
    doc.margins = QMarginsF(34, 30, 34, 30);
    // The member takes this page home: names and texts print as written, hamza and
    // all (the reports' normalisation is not for it).
    doc.header.push_back(ReportFrame::_buildReportHeader(logo, QStringLiteral("وصل أداء الواجب الشهري"),
                                                         QStringLiteral("رقم الوصل: ") + r.numberText(),
                                                         associationName, true));

    const QStringList headers{QStringLiteral("القيمة"), QStringLiteral("البيان")};
    ReportTable table = ReportFrame::textTable(headers, {3, 2}, kHeaderFill);
    // Sets the header texts again from the literals, so they print as written whatever textTable
    // made of them.
    for (size_t i = 0; i < table.header.cells.size(); ++i)
        table.header.cells[i].text = headers[qsizetype(i)];
    // Puts the value before the label, in the order of the headers. It holds the table by
    // reference, so every call has to come before the table is moved into the body.
    const auto line = [&table](const QString& label, const QString& value, const QColor& fill = {}) {
        ReportTableRow row = ReportFrame::textRow(QStringList{value, label});
        row.fill = fill;
        table.rows.push_back(row);
    };
    line(QStringLiteral("المنخرط"), r.memberName);
    line(QStringLiteral("الشهر"), period(r));
    line(QStringLiteral("المبلغ المؤدى"), dirham(r.total()), kTotalFill);
    line(QStringLiteral("المبلغ بالحروف"), amountInArabicWords(r.total()));
    line(QStringLiteral("نقداً"), dirham(r.cash));
    line(QStringLiteral("من الرصيد"), dirham(r.fromBalance));
    // A balance that is not known prints as a dash, which keeps it apart from a real balance of
    // zero.
    line(QStringLiteral("الرصيد المتبقي"), r.balanceLeft ? dirham(*r.balanceLeft) : QStringLiteral("—"));
    line(QStringLiteral("تاريخ الأداء"), Format::slashDateDashTime(r.recordedAt));
    // The Hijri day is taken from local time: a payment at 23:30 UTC belongs to the next day where
    // clocks are an hour ahead.
    line(QStringLiteral("التاريخ الهجري"),
         HijriDate::fromGregorian(r.recordedAt.toLocalTime().date(), hijriAdjustment).text());
    line(QStringLiteral("سجله"), r.recordedBy.isEmpty() ? QStringLiteral("—") : r.recordedBy);
    // Runs after the last line is added, so that every row gets the same size.
    for (auto& row : table.rows)
        for (auto& cell : row.cells)
            cell.size = 11;
    doc.body.push_back(ReportBlock::tableBlock(std::move(table)).withKey("table"));
    doc.body.push_back(ReportBlock::space(28));
    doc.body.push_back(ReportBlock::textBlock(QStringLiteral("توقيع المستلم: ...................."), false,
                                              10, QColor(0x61, 0x61, 0x61), ReportAlign::Left)
                           .withKey("signature"));
    doc.body.push_back(ReportBlock::space(14));
    doc.body.push_back(ReportBlock::textBlock(QStringLiteral("شكراً على أدائكم، ونسأل الله أن يتقبل منكم"),
                                              false, 9, QColor(0x75, 0x75, 0x75), ReportAlign::Center)
                           .withKey("thanks"));
    doc.body.push_back(ReportFrame::_buildPageFooter());
    return doc;
}

} // namespace ReceiptDocument
