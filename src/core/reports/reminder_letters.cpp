/*
 * Builds one document holding a reminder letter for each member in arrears. The header is set once
 * for the document, and the body joins the members' letters with a page break between them. Each
 * letter runs from date and addressee through the filled-in template to a table of what is owed
 * and a signature line. The letterhead supplies what the letters share: template, names, day and
 * calendar adjustment.
 */
#include "reports/reminder_letters.h"

#include "reports/report_frame.h"
#include "services/arrears_service.h"
#include "services/reminders.h"
#include "utils/hijri_date.h"

namespace ReminderLetters {

namespace {

const QColor kText(0x21, 0x21, 0x21);
const QColor kMuted(0x61, 0x61, 0x61);
const QColor kOwedFill(0xFF, 0xF3, 0xE0);

// Taller than any page: the painter moves it to a fresh page and drops it
// there, so the next letter starts at the top of its own page.
ReportBlock pageBreak(const ReportDocument& doc) {
    return ReportBlock::space(doc.pageSize.height());
}

// The Gregorian date comes first, then the Hijri one; the adjustment affects only the second.
QString bothCalendars(const QDate& day, int adjustment) {
    return day.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" - ") +
           HijriDate::fromGregorian(day, adjustment).text();
}

ReportBlock figures(const MemberArrears& member) {
    ReportTable table = ReportFrame::textTable({QStringLiteral("القيمة"), QStringLiteral("البيان")}, {3, 2},
                                               QColor(0xE3, 0xF2, 0xFD));
    // The value goes before the label to match the header's order. The table is captured by
    // reference and moved out only after the last line.
    const auto line = [&table](const QString& label, const QString& value, const QColor& fill = {}) {
        ReportTableRow row = ReportFrame::textRow(QStringList{value, label});
        row.fill = fill;
        table.rows.push_back(row);
    };
    line(QStringLiteral("الأشهر المستحقة"), Arrears::monthsText(member));
    line(QStringLiteral("عدد الأشهر"), QString::number(member.monthsOwed()));
    line(QStringLiteral("المبلغ المستحق"), member.owed.fixed2() + QStringLiteral(" درهم"), kOwedFill);
    return ReportBlock::tableBlock(std::move(table));
}

// Names and the association's own wording print as written: this is a letter,
// not one of the normalised list reports.
std::vector<ReportBlock> letter(const MemberArrears& member, const Letterhead& head) {
    std::vector<ReportBlock> blocks;
    blocks.push_back(
        ReportBlock::textBlock(QStringLiteral("التاريخ: ") + bothCalendars(head.today, head.hijriAdjustment),
                               false, 10, kMuted, ReportAlign::Left)
            .withKey(QStringLiteral("date")));
    blocks.push_back(ReportBlock::space(12));
    blocks.push_back(ReportBlock::textBlock(QStringLiteral("إلى السيد(ة): ") + member.memberName.trimmed(),
                                            true, 13, kText, ReportAlign::Right)
                         .withKey(QStringLiteral("to")));
    blocks.push_back(ReportBlock::space(14));
    // The template is filled before it is split, so a line break that comes in with a filled value
    // starts a new paragraph too.
    const QString text = Reminders::fill(head.templateText, member, head.associationName);
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        // A blank line becomes a gap instead of an empty text block. "A", a blank line and "B"
        // give A, a space of 4, a space of 8, B and a space of 4.
        if (paragraph.trimmed().isEmpty()) {
            blocks.push_back(ReportBlock::space(8));
            continue;
        }
        blocks.push_back(ReportBlock::textBlock(paragraph.trimmed(), false, 12, kText, ReportAlign::Right));
        blocks.push_back(ReportBlock::space(4));
    }
    blocks.push_back(ReportBlock::space(16));
    blocks.push_back(figures(member));
    blocks.push_back(ReportBlock::space(28));
    blocks.push_back(ReportBlock::textBlock(QStringLiteral("أمين المال: ...................."), false, 10,
                                            kMuted, ReportAlign::Left));
    return blocks;
}

} // namespace

ReportDocument build(const ArrearsList& arrears, const Letterhead& head) {
    ReportDocument doc;
    // Year, month, day order makes the files sort by date. Two runs for the same day get the same
    // name.
    doc.name = QStringLiteral("رسائل_التذكير_") + head.today.toString(QStringLiteral("yyyy-MM-dd"));
    doc.author = head.associationName;
    doc.multiPage = true;
    // The third argument, where a receipt passes its number, stays empty: the header is shared by
    // all the letters.
    doc.header.push_back(ReportFrame::_buildReportHeader(head.logo, QStringLiteral("تذكير بواجب الانخراط"),
                                                         {}, head.headerLine));
    doc.header.push_back(ReportBlock::space(10));
    bool first = true;
    for (const MemberArrears& member : arrears.members) {
        // The break goes before every letter but the first, so three members give two breaks and
        // no blank page follows the last letter.
        if (!first)
            doc.body.push_back(pageBreak(doc));
        first = false;
        // The list returned by letter lives until the loop ends and is used nowhere else, so its
        // blocks can be moved out.
        for (auto& block : letter(member, head))
            doc.body.push_back(std::move(block));
    }
    // With nobody in arrears the document says so, instead of being a header over an empty body.
    if (arrears.members.isEmpty())
        doc.body.push_back(ReportBlock::textBlock(QStringLiteral("لا يوجد منخرطون متأخرون عن الأداء"), false,
                                                  12, kMuted, ReportAlign::Center));
    return doc;
}

} // namespace ReminderLetters
