/*
 * Builds the document of each report type: the coroutines read the data, check the fonts, load the
 * logo and then lay out blocks and tables from plain values. build() looks up the type, runs its
 * builder and adds the author, and generateBytes() paints the result as PDF. loadLogo() also fills
 * the association name, header line and Hijri adjustment kept in the generator, so these are read
 * only after it has finished. The monthly, balances, arrears and letter layouts run on a worker
 * and get copies of all they need, while the others are laid out in the coroutine itself.
 */
#include "reports/report_generator.h"

#include "backend/backend.h"
#include "reports/receipt_document.h"
#include "reports/reminder_letters.h"
#include "reports/report_frame.h"
#include "reports/report_logo.h"
#include "reports/report_painter.h"
#include "services/arrears_service.h"
#include "services/ledger_queries.h"
#include "services/receipt_service.h"
#include "services/reminders.h"
#include "services/settings_service.h"
#include "utils/aside.h"
#include "utils/clock.h"
#include "utils/formatting.h"

#include <QHash>
#include <cmath>
#include <stdexcept>

namespace {

// The annual financial report prints the short unit through dh() and kDh; the other reports in
// this generator use the full word through dirham().
const QString kDirham = QStringLiteral(" درهم");
const QString kDh = QStringLiteral(" د.م");

QString fix(const QString& text) {
    return ReportFrame::_fixArabicText(text);
}
QString dirham(Money amount) {
    return amount.fixed2() + kDirham;
}
QString dh(Money amount) {
    return amount.fixed2() + kDh;
}

// A month's payments against the fee: paid, or paid in part with what is left.
QString monthStatus(Money paid, Money fee) {
    // With a fee of 100 and 60 paid, the text says that 40 is left. A sum equal to the fee or
    // above it counts as paid, so the difference printed is always positive.
    if (paid < fee)
        return QStringLiteral("جزئي، باقي ") + dirham(fee - paid);
    return QStringLiteral("تم الدفع");
}

// Builds a selection just to fill the name template of the type. The month and member defaults
// serve the types whose callers have none to give; monthlyReport() passes its month and
// memberYearlyReport() its member.
QString nameOf(ReportType type, int year, int month = 1, const QString& memberId = {},
               const QString& memberName = {}) {
    ReportSelection s;
    s.type = int(type);
    s.year = year;
    s.month = month;
    s.memberId = memberId;
    s.memberName = memberName;
    return ReportFrame::_getReportName(s);
}

ReportDocument multiPageDocument(const QString& name, const QImage& logo, const QString& line,
                                 const QString& title, const QString& subtitle = {}) {
    ReportDocument doc;
    doc.name = name;
    doc.multiPage = true;
    doc.header.push_back(ReportFrame::_buildReportHeader(logo, title, subtitle, line));
    return doc;
}

// One list with a title, a table and a total, as the expenses, supports, donations
// and balances reports print it.
struct ListLayout {
    QString listTitle;
    QColor titleColor;
    // Holds one entry more than the rows given to addList(), which adds the number cell itself.
    // The weights follow the same order and must count the number column too.
    QStringList headers; // left to right, "رقم" last
    std::vector<double> weights;
    QColor headerFill;
    QString summaryLabel;
    QColor summaryColor;
};

// Printed text and meaning of each cell of a row, left to right.
using Row = QList<std::pair<QString, QVariant>>;

// Appends the title with its row count, the table and the total box to the body. The total comes
// from the caller and is not summed here, so it must cover the same entries as the rows. An empty
// list still gives a table with its header row and a count of 0; balancesDocument() and
// arrearsDocument() return earlier to avoid that.
void addList(ReportDocument& doc, const ListLayout& layout, const QList<Row>& rows, Money total) {
    doc.body.push_back(
        ReportBlock::textBlock(fix(layout.listTitle + QStringLiteral(" (%1)").arg(rows.size())), true, 12,
                               layout.titleColor, ReportAlign::Right)
            .withKey("listTitle"));
    doc.body.push_back(ReportBlock::space(6));
    ReportTable table = ReportFrame::textTable(layout.headers, layout.weights, layout.headerFill);
    // ReportExport names the sheet after this title, so it is stored without the row count that
    // the printed heading carries.
    table.title = layout.listTitle;
    int number = 0;
    // Each row is copied because the number cell is added to it. Numbers start at 1 and go last,
    // at the right edge, where a right-to-left reader begins; the export reverses the cells and so
    // puts them first. The integer next to the text makes the exported cell a number.
    for (Row cells : rows) {
        ++number;
        cells.append({QString::number(number), number});
        table.rows.push_back(ReportFrame::textRow(cells));
    }
    doc.body.push_back(ReportBlock::tableBlock(std::move(table)).withKey("table"));
    doc.body.push_back(ReportBlock::space(15));
    doc.body.push_back(
        ReportFrame::_buildSummaryBoxCompact(layout.summaryLabel, dirham(total), layout.summaryColor, true));
}

// The expenses, supports and donations reports: one list of the year's entries.
struct EntryList {
    ReportType type;
    QString reportTitle; // followed by the year
    ListLayout layout;
};

// Amount, date, the entry's name column and the row number, in the colours of its kind.
EntryList entryList(ReportType type, const QString& kind, const QString& nameHeader, QColor titleColor,
                    QColor headerFill, QColor summaryColor) {
    return {type,
            QStringLiteral("تقرير ") + kind + QStringLiteral(" - "),
            {kind,
             titleColor,
             {QStringLiteral("المبلغ"), QStringLiteral("التاريخ"), nameHeader, QStringLiteral("رقم")},
             {2, 2, 3, 1},
             headerFill,
             QStringLiteral("مجموع ") + kind,
             summaryColor}};
}

// The heading red is the one financialReport() uses for expenses, and the supports and donations
// lists below likewise share their heading colours with its contributions box. A change here
// should be made there as well, or the same kind of entry shows in two colours.
EntryList expensesList() {
    return entryList(ReportType::Expenses, QStringLiteral("المصاريف"), QStringLiteral("البيان"),
                     QColor(0xD3, 0x2F, 0x2F), QColor(0xFF, 0xCD, 0xD2), QColor(0xF4, 0x43, 0x36));
}

EntryList supportsList() {
    return entryList(ReportType::Supports, QStringLiteral("الدعم"), QStringLiteral("المصدر"),
                     QColor(0x00, 0x79, 0x6B), QColor(0xB2, 0xDF, 0xDB), QColor(0x00, 0x96, 0x88));
}

EntryList donationsList() {
    return entryList(ReportType::Donations, QStringLiteral("المساهمات"), QStringLiteral("المساهم"),
                     QColor(0xF5, 0x7C, 0x00), QColor(0xFF, 0xE0, 0xB2), QColor(0xFF, 0x98, 0x00));
}

// Amount, date and name of each entry, in the list's order.
template <class Entry, class Name> QList<Row> entryRows(const QList<Entry>& entries, Name name) {
    // Each pair holds the normalised text for print and the untouched value for export, so a name
    // with a hamza prints without it but is exported as stored. name() is called twice for an
    // entry and must give the same answer both times. The three cells match the first three
    // headers of entryList().
    QList<Row> rows;
    for (const Entry& e : entries)
        rows.append({{fix(dirham(e.amount)), QVariant::fromValue(e.amount)},
                     {Format::slashDate(e.date), e.date},
                     {fix(name(e)), name(e)}});
    return rows;
}

// The year goes into both the document name and the printed title, so the two agree. The rows and
// the total are expected to come from the same list of entries.
ReportDocument entryListDocument(const EntryList& list, int year, const QImage& logo, const QString& line,
                                 const QList<Row>& rows, Money total) {
    ReportDocument doc =
        multiPageDocument(nameOf(list.type, year), logo, line, list.reportTitle + QString::number(year));
    addList(doc, list.layout, rows, total);
    return doc;
}

ReportBlock textLine(std::vector<ReportBlock> parts) {
    return ReportBlock::row(std::move(parts), ReportRowMode::Center);
}

// Takes the parts by value because it sets the alignment on each of them; centring the column
// alone would leave the parts with the alignment they were made with.
ReportBlock smallColumn(std::vector<ReportBlock> parts) {
    for (auto& p : parts)
        p.align = ReportAlign::Center;
    return ReportBlock::column(std::move(parts), ReportAlign::Center);
}

// Prints the text as given. A caller that wants bare letters runs fix() on it first, as the amount
// boxes of the member report do.
ReportBlock text(const QString& t, bool bold, double size, const QColor& color = Qt::black) {
    return ReportBlock::textBlock(t, bold, size, color);
}

} // namespace

ReportGenerator::ReportGenerator(Backend& client) : m_client(client), m_data(client) {}

// Loads the logo and, as a second result, fills the settings the generator still lacks. Values
// that are already set win over the stored ones. With all four present the settings are not read
// at all; one missing value is enough to cause the read.
QCoro::Task<QImage> ReportGenerator::loadLogo() {
    QString address;
    if (m_logoUrl && m_associationName && m_headerLine && m_hijriAdjustment) {
        address = *m_logoUrl;
    } else {
        // The settings read falls back to the defaults, which have no logo.
        SettingsService service(m_client);
        const AppSettings settings = co_await service.getSettings();
        // The stored address is used for this call but not kept in m_logoUrl, so without a preset
        // address the next report reads the settings again. The name, header line and adjustment
        // are kept after the first read.
        address = m_logoUrl.value_or(settings.logoUrl.value_or(QString()));
        if (!m_associationName)
            m_associationName = settings.associationName;
        if (!m_headerLine)
            m_headerLine = settings.reportHeader;
        if (!m_hijriAdjustment)
            m_hijriAdjustment = settings.hijriAdjustment;
    }
    co_return co_await ReportLogo::_loadLogo(address);
}

// The default line stands in only while no value is set; an empty line that was set is returned as
// it is. Callers wait for loadLogo() first, since before that the stored line may not have
// arrived.
QString ReportGenerator::headerLine() const {
    return m_headerLine.value_or(ReportFrame::associationLine());
}

// The selection is taken by value, as are the strings of the other coroutines, because a reference
// could outlive its object while the coroutine is suspended.
QCoro::Task<std::optional<ReportDocument>> ReportGenerator::build(ReportSelection s) {
    auto document = co_await buildContent(s);
    // The author is set after the content is built, because the association name may only be known
    // once the builder has run loadLogo(). An unset name leaves the author empty.
    if (document)
        document->author = m_associationName.value_or(QString());
    co_return document;
}

// Gives no document for an unknown type, or when the type needs a member and none is chosen; both
// are answers and not errors. Failures inside a builder still arrive as exceptions.
QCoro::Task<std::optional<ReportDocument>> ReportGenerator::buildContent(ReportSelection s) {
    const ReportTypeInfo* info = reportTypeInfo(s.type);
    if (!info || (info->needs(ReportInput::Member) && !s.hasMember()))
        co_return std::nullopt;
    co_return co_await info->build(*this, s);
}

// Passes on the missing document of build() as a missing result, so a caller can tell nothing to
// print from a failed read, which throws.
QCoro::Task<std::optional<QByteArray>> ReportGenerator::generateBytes(ReportSelection s) {
    const auto document = co_await build(s);
    if (!document)
        co_return std::nullopt;
    co_return ReportPainter::toPdf(*document);
}

// ---- member yearly report ------------------------------------------------------------

QCoro::Task<ReportDocument> ReportGenerator::memberYearlyReport(QString memberId, QString memberName,
                                                                int year) {
    // Filters the member's payments down to the year, keeping their order, which the month loop
    // below relies on.
    QList<Payment> payments;
    for (const Payment& p : co_await m_data.paymentsByMember(memberId))
        if (p.year == year)
            payments.append(p);
    // The balance as stored now; a member no longer registered has none.
    const auto member = co_await m_data.memberById(memberId);
    const Money remaining = member ? member->balance : Money();
    // A name passed in is enough to report on someone no longer registered. Only when it is empty
    // must the member exist to supply one, and a missing member then ends the report with an
    // exception.
    if (memberName.isEmpty()) {
        if (!member)
            throw std::runtime_error(QStringLiteral("لا يوجد منخرط بالمعرف %1").arg(memberId).toStdString());
        memberName = member->fullName;
    }
    // Sums the whole year's payments on their own, for the total box; the month rows below make
    // their sums separately from the same list.
    Money totalPaid;
    for (const Payment& p : payments)
        totalPaid += p.totalReceived();
    const Money fee = co_await m_data.monthlyFee();

    ReportFrame::_loadFonts();
    // Must stay ahead of the header block, whose line comes from headerLine() and is filled by
    // this call.
    const QImage logo = co_await loadLogo();

    ReportDocument doc;
    doc.name = nameOf(ReportType::MemberYearly, year, 1, memberId, memberName);
    doc.header.push_back(ReportFrame::_buildReportHeader(logo, QStringLiteral("تقرير السيد: ") + memberName,
                                                         QStringLiteral("سنة ") + QString::number(year),
                                                         headerLine()));

    ReportTable table;
    // Columns run from left to right as date, state, amount and month, so the month stands at the
    // right edge where reading begins. The cells of each row below are added in the same order.
    table.columnWeights = {2, 2, 2, 2};
    table.header.fill = QColor(0xE0, 0xE0, 0xE0);
    for (const char* h : {"التاريخ", "الحالة", "المبلغ", "الشهر"})
        table.header.cells.push_back(ReportFrame::_buildTableCell(QString::fromUtf8(h), true, true));
    // Prints twelve rows whatever was paid, so a month without payments shows as unpaid instead of
    // being left out.
    for (int m = 1; m <= 12; ++m) {
        // The newest payment dates the month; all of the month's payments make its sum.
        const Payment* newest = nullptr;
        Money paid;
        for (const Payment& p : payments)
            if (p.month == m) {
                // The first match is kept, so the list has to arrive with the newest payment
                // first. Two payments of 30 and 20 in one month give a single row with 50 and the
                // date of the first one in the list.
                if (!newest)
                    newest = &p;
                paid += p.totalReceived();
            }
        ReportTableRow row;
        // Shades every second row: January is white, February grey, and so on down to December in
        // grey.
        row.fill = (m - 1) % 2 == 1 ? QColor(0xF5, 0xF5, 0xF5) : QColor(Qt::white);
        row.cells.push_back(
            ReportFrame::_buildTableCell(newest ? Format::slashDate(newest->createdAt.date()) : "-", false));
        row.cells.push_back(
            ReportFrame::_buildTableCell(newest ? monthStatus(paid, fee) : QStringLiteral("لم يدفع"), false));
        row.cells.push_back(ReportFrame::_buildTableCell(newest ? dirham(paid) : "-", false));
        row.cells.push_back(ReportFrame::_buildTableCell(ReportFrame::monthName(m), false));
        // The cell helper stores only text, so the date and amount are added here for the export.
        // Index 0 is the date and 2 the amount, in the order pushed above; a new column before
        // them would shift both. For an unpaid month the empty string keeps the printed dash out
        // of the sheet.
        if (newest) {
            row.cells[0].value = newest->createdAt.date();
            row.cells[2].value = QVariant::fromValue(paid);
        } else {
            row.cells[0].value = row.cells[2].value = QString();
        }
        table.rows.push_back(std::move(row));
    }
    doc.body.push_back(ReportBlock::tableBlock(std::move(table)).withKey("months"));
    doc.body.push_back(ReportBlock::space(15));

    auto amountBox = [](const QString& label, Money amount, const QColor& valueColor, const QColor& fill,
                        const QColor& border) {
        return ReportBlock::box(textLine({text(fix(label), true, 12), ReportBlock::space(8),
                                          text(fix(dirham(amount)), true, 14, valueColor).withKey("value")}),
                                fill, border, 1, 8, QMarginsF(20, 8, 20, 8), ReportAlign::Center);
    };
    std::vector<ReportBlock> boxes;
    // The balance box and the gap after it appear only for a balance above zero; otherwise the
    // total box stands alone in the centred row.
    if (remaining.isPositive()) {
        boxes.push_back(amountBox(QStringLiteral("الرصيد المتبقي:"), remaining, QColor(0x19, 0x76, 0xD2),
                                  QColor(0xE3, 0xF2, 0xFD), QColor(0x21, 0x96, 0xF3))
                            .withKey("balanceBox"));
        boxes.push_back(ReportBlock::space(10));
    }
    boxes.push_back(amountBox(QStringLiteral("المجموع:"), totalPaid, QColor(0x38, 0x8E, 0x3C),
                              QColor(0xE8, 0xF5, 0xE9), QColor(0x4C, 0xAF, 0x50))
                        .withKey("totalBox"));
    doc.body.push_back(ReportBlock::row(std::move(boxes), ReportRowMode::Center));
    doc.body.push_back(ReportBlock::flexSpace());
    doc.body.push_back(ReportFrame::_buildPageFooter());
    co_return doc;
}

// ---- monthly report ------------------------------------------------------------------

namespace {

// Payers with what they paid for the month (all its payments), then the others,
// from values alone. A month paid in part says so, with what is left.
ReportDocument monthlyDocument(const QList<Member>& members, const QList<Payment>& payments, Money fee,
                               const QImage& logo, const QString& line, int year, int month) {
    // Adds up all payments of a member, so a fee paid in two parts counts once with its full sum.
    // A member absent from the hash made no payment for the month.
    QHash<QString, Money> paid;
    for (const Payment& p : payments)
        paid[p.memberId] += p.totalReceived();
    QList<Row> payerRows, nonPayerRows;
    // Rows follow the order of the member list within each group, and each member lands in exactly
    // one of them. Having a payment decides the group, not its amount, so someone who paid in part
    // is listed with the payers.
    for (const Member& m : members) {
        if (const auto it = paid.constFind(m.id); it != paid.constEnd()) {
            // With a fee of 50 and 30 paid, the cell prints 30 followed by the note that 20 is
            // left. The exported value is the bare sum of 30, so the column can still be added up.
            QString shown = dirham(*it);
            if (*it < fee)
                shown += QStringLiteral(" - ") + monthStatus(*it, fee);
            payerRows.append({{fix(shown), QVariant::fromValue(*it)}, {fix(m.fullName), m.fullName}});
        } else {
            nonPayerRows.append({{fix(m.fullName), m.fullName}});
        }
    }

    ReportDocument doc = multiPageDocument(nameOf(ReportType::Monthly, year, month), logo, line,
                                           QStringLiteral("تقرير شهر ") + ReportFrame::monthName(month) +
                                               QStringLiteral(" - ") + QString::number(year));
    // Much like addList(), but with a larger heading, no total box and its own keys for each
    // group. It holds doc by reference and is used only within this function.
    auto group = [&doc](const QString& title, const QColor& color, const QStringList& headers,
                        const std::vector<double>& weights, const QColor& fill, const QList<Row>& rows,
                        const QString& key) {
        doc.body.push_back(ReportBlock::textBlock(fix(title + QStringLiteral(" (%1)").arg(rows.size())), true,
                                                  14, color, ReportAlign::Right)
                               .withKey(key + "Title"));
        doc.body.push_back(ReportBlock::space(8));
        ReportTable table = ReportFrame::textTable(headers, weights, fill);
        table.title = title;
        int number = 0;
        for (Row cells : rows) {
            ++number;
            cells.append({QString::number(number), number});
            table.rows.push_back(ReportFrame::textRow(cells));
        }
        doc.body.push_back(ReportBlock::tableBlock(std::move(table)).withKey(key));
    };
    group(QStringLiteral("الدافعون"), QColor(0x38, 0x8E, 0x3C),
          {QStringLiteral("المبلغ"), QStringLiteral("الاسم"), QStringLiteral("رقم")}, {2, 4, 1},
          QColor(0xC8, 0xE6, 0xC9), payerRows, QStringLiteral("payers"));
    doc.body.push_back(ReportBlock::space(20));
    // Non-payers have no amount column, so both headers and weights have two entries, matching the
    // one name cell plus the number added in the group.
    group(QStringLiteral("غير الدافعين"), QColor(0xD3, 0x2F, 0x2F),
          {QStringLiteral("الاسم"), QStringLiteral("رقم")}, {5, 1}, QColor(0xFF, 0xCD, 0xD2), nonPayerRows,
          QStringLiteral("nonPayers"));
    return doc;
}

} // namespace

// All waiting is done before the layout starts: members, payments, fee and logo come first, and
// the header line is taken once the logo call has filled it. The layout then works without the
// generator or the backend.
QCoro::Task<ReportDocument> ReportGenerator::monthlyReport(int year, int month) {
    const QList<Member> members = co_await m_data.allMembers();
    const QList<Payment> payments = co_await m_data.paymentsByYearAndMonth(year, month);
    const Money fee = co_await m_data.monthlyFee();
    ReportFrame::_loadFonts();
    const QImage logo = co_await loadLogo();
    const QString line = headerLine();
    // Thousands of rows: laid out on a worker.
    auto layout = [=] { return monthlyDocument(members, payments, fee, logo, line, year, month); };
    co_return co_await Aside::run(std::move(layout));
}

// ---- annual financial report ---------------------------------------------------------

QCoro::Task<ReportDocument> ReportGenerator::financialReport(int year) {
    // Each result holds the year's total and its amounts by month. Payments arrive already
    // totalled, while the three other kinds are read as entries and summed by totalsOf().
    const ReportData::YearTotals payments = co_await m_data.paymentTotals(year);
    const ReportData::YearTotals expenses = ReportData::totalsOf(co_await m_data.expensesByYear(year));
    const ReportData::YearTotals donations = ReportData::totalsOf(co_await m_data.donationsByYear(year));
    const ReportData::YearTotals supports = ReportData::totalsOf(co_await m_data.supportsByYear(year));
    // Counts only balances above zero, as they are stored when the report is made; a report for an
    // earlier year therefore uses today's balances as well.
    Money membersBalances;
    for (const Member& m : co_await m_data.allMembers())
        if (m.balance.isPositive())
            membersBalances += m.balance;
    // Closing balances begin with a fixed first year. When the year before the report lies earlier
    // than that, the opening amount is the default Money and no query is made.
    const Money previousClosing = year - 1 < LedgerQueries::kClosingBalanceFirstYear
                                      ? Money()
                                      : co_await m_data.actualClosingBalance(year - 1);

    // With payments of 1000, member balances of 200, donations of 300, supports of 100 and
    // expenses of 500, contributions are 400, income from members 1200, total income 1600 and the
    // net 1100. A previous closing balance of 50 then gives a final balance of 1150.
    const Money contributions = donations.total + supports.total;
    const Money incomeFromMembers = payments.total + membersBalances;
    const Money totalIncome = incomeFromMembers + contributions;
    const Money net = totalIncome - expenses.total;
    const Money finalBalance = previousClosing + net;

    ReportFrame::_loadFonts();
    const QImage logo = co_await loadLogo();

    ReportDocument doc;
    doc.name = nameOf(ReportType::Financial, year);
    // Sets its own margins, unlike the other reports built here, which keep the document's
    // default.
    doc.margins = QMarginsF(20, 20, 20, 20);
    doc.header.push_back(ReportFrame::_buildReportHeader(
        logo, QStringLiteral("التقرير المالي لسنة ") + QString::number(year), {}, headerLine()));

    const QString previousYear = QString::number(year - 1);
    const QColor blue(0x19, 0x76, 0xD2), red(0xD3, 0x2F, 0x2F), green(0x38, 0x8E, 0x3C),
        grey(0x75, 0x75, 0x75);
    auto& body = doc.body;

    // The colour follows the sign: a balance of zero or more is blue and a negative one red. The
    // net and final boxes further down make the same split, with zero on the positive side.
    body.push_back(
        ReportBlock::box(
            textLine(
                {text(QStringLiteral("الرصيد النهائي لسنة ") + previousYear + QStringLiteral(": "), true, 11),
                 text(dh(previousClosing), true, 12, !previousClosing.isNegative() ? blue : red)
                     .withKey("previousClosing")}),
            QColor(0xE3, 0xF2, 0xFD), QColor(0x42, 0xA5, 0xF5), 1, 5, QMarginsF(8, 8, 8, 8))
            .withKey("previousBox"));
    body.push_back(ReportBlock::space(2));
    // The printed note says that the opening balance leaves out the balances carried by members;
    // the income box below it adds those balances as a part of its own sum.
    body.push_back(ReportBlock::textBlock(QStringLiteral("* هذا الرصيد لا يشمل أرصدة المنخرطين المرحّلة"),
                                          false, 7, QColor(0xEF, 0x6C, 0x00), ReportAlign::Center)
                       .withKey("previousNote"));
    body.push_back(ReportBlock::space(4));
    // Shows income from members only, payments plus balances, as the small text beside it says.
    // Donations and supports join it later, in the total income of the net box.
    body.push_back(
        ReportBlock::box(
            textLine(
                {text(QStringLiteral("إجمالي المداخيل: "), true, 12),
                 text(dh(incomeFromMembers), true, 12, green).withKey("income"), ReportBlock::space(6),
                 text(QStringLiteral("(مدفوعات + أرصدة المنخرطين)"), false, 8, grey).withKey("incomeBasis")}),
            QColor(0xE8, 0xF5, 0xE9), QColor(0x4C, 0xAF, 0x50), 1, 5, QMarginsF(8, 8, 8, 8))
            .withKey("incomeBox"));
    body.push_back(ReportBlock::space(4));
    // Reads as an equation, donations + supports = contributions, and the last figure is the same
    // sum that goes into total income.
    body.push_back(
        ReportBlock::box(
            ReportBlock::row(
                {smallColumn(
                     {text(QStringLiteral("المساهمات"), false, 8),
                      text(dh(donations.total), true, 9, QColor(0xF5, 0x7C, 0x00)).withKey("donations")}),
                 text(QStringLiteral("+"), true, 12),
                 smallColumn(
                     {text(QStringLiteral("الدعم"), false, 8),
                      text(dh(supports.total), true, 9, QColor(0x00, 0x79, 0x6B)).withKey("supports")}),
                 text(QStringLiteral("="), true, 12),
                 smallColumn(
                     {text(QStringLiteral("المجموع"), false, 8),
                      text(dh(contributions), true, 9, QColor(0xE6, 0x51, 0x00)).withKey("contributions")})},
                ReportRowMode::SpaceEvenly),
            QColor(0xFF, 0xF3, 0xE0), QColor(0xFF, 0x98, 0x00), 1, 5, QMarginsF(5, 5, 5, 5))
            .withKey("contributionsBox"));
    body.push_back(ReportBlock::space(6));

    ReportTable table;
    table.columnWeights = {2, 2, 2, 2, 1.5};
    table.header.fill = QColor(0xE0, 0xE0, 0xE0);
    for (const char* h : {"الصافي", "المصاريف", "مساهمات/دعم", "المداخيل", "الشهر"})
        table.header.cells.push_back(ReportFrame::_buildTableCellCompact(QString::fromUtf8(h), true, true));
    // Uses the size and padding of the compact body cell, so amounts line up with the month names
    // beside them, and adds the colour and the Money value that the helper does not set. Numbers
    // thus reach the export as amounts and not as text with a unit.
    auto amountCell = [](Money amount, bool bold, const QColor& color) {
        ReportCell c;
        // To the cent, so the table can be checked against the boxes.
        c.text = amount.fixed2() + kDh;
        c.bold = bold;
        c.size = 9;
        c.color = color;
        c.padding = QMarginsF(6, 5, 6, 5);
        c.value = QVariant::fromValue(amount);
        return c;
    };
    for (int m = 1; m <= 12; ++m) {
        // Amounts are looked up by month number from 1 to 12. A month without entries yields a
        // default value, so its row is still printed.
        const Money paid = payments.monthly.value(m);
        const Money given = donations.monthly.value(m) + supports.monthly.value(m);
        const Money spent = expenses.monthly.value(m);
        // Member balances belong to no month and are left out here. In the example above the rows
        // would add up to 1000 + 400 - 500 = 900, which is 200 below the yearly net of 1100,
        // exactly the balances.
        const Money monthNet = paid + given - spent;
        ReportTableRow row;
        row.fill = (m - 1) % 2 == 1 ? QColor(0xF5, 0xF5, 0xF5) : QColor(Qt::white);
        row.cells.push_back(amountCell(monthNet, true, monthNet.isNegative() ? red : blue));
        row.cells.push_back(amountCell(spent, false, QColor(0xE5, 0x39, 0x35)));
        row.cells.push_back(amountCell(given, false, QColor(0xF5, 0x7C, 0x00)));
        row.cells.push_back(amountCell(paid, false, green));
        row.cells.push_back(ReportFrame::_buildTableCellCompact(ReportFrame::monthName(m), false));
        table.rows.push_back(std::move(row));
    }
    body.push_back(ReportBlock::tableBlock(std::move(table)).withKey("months"));
    body.push_back(ReportBlock::space(8));

    // Lays out the yearly result as total income - expenses = net, with the same figures as
    // computed at the top. The small text names all four parts of the income, since this figure is
    // larger than the one in the income box.
    body.push_back(
        ReportBlock::box(
            ReportBlock::row(
                {smallColumn(
                     {text(QStringLiteral("المداخيل"), true, 10),
                      text(dh(totalIncome), true, 11, green).withKey("totalIncome"), ReportBlock::space(2),
                      text(QStringLiteral("(مدفوعات + أرصدة المنخرطين + مساهمات + دعم)"), false, 7, grey)
                          .withKey("totalIncomeBasis")}),
                 text(QStringLiteral("-"), true, 16, red),
                 smallColumn({text(QStringLiteral("المصاريف"), true, 10),
                              text(dh(expenses.total), true, 11, red).withKey("expenses")}),
                 text(QStringLiteral("="), true, 16),
                 smallColumn({text(QStringLiteral("صافي ") + QString::number(year), true, 10),
                              text(dh(net), true, 12,
                                   !net.isNegative() ? QColor(0x2E, 0x7D, 0x32) : QColor(0xC6, 0x28, 0x28))
                                  .withKey("net")})},
                ReportRowMode::SpaceEvenly),
            QColor(), grey, 1, 6, QMarginsF(8, 8, 8, 8))
            .withKey("netBox"));
    body.push_back(ReportBlock::space(8));
    // Adds the year's net to the opening balance printed in the first box. The note below states
    // that sum in words, so a change to the formula needs a change to the note.
    body.push_back(
        ReportBlock::box(textLine({text(QStringLiteral("الرصيد النهائي للجمعية: "), true, 12),
                                   text(dh(finalBalance), true, 14,
                                        !finalBalance.isNegative() ? QColor(0x7B, 0x1F, 0xA2) : red)
                                       .withKey("finalBalance")}),
                         QColor(0xF3, 0xE5, 0xF5), QColor(0x9C, 0x27, 0xB0), 2, 8, QMarginsF(10, 10, 10, 10))
            .withKey("finalBox"));
    body.push_back(ReportBlock::space(4));
    body.push_back(ReportBlock::textBlock(QStringLiteral("(رصيد نهاية ") + previousYear +
                                              QStringLiteral(" + صافي ") + QString::number(year) +
                                              QStringLiteral(")"),
                                          false, 8, grey, ReportAlign::Center)
                       .withKey("finalNote"));
    body.push_back(ReportBlock::space(8));
    // The time is taken while the document is built, so it tells when the figures were gathered
    // and not when the file is opened or printed.
    body.push_back(
        ReportBlock::textBlock(QStringLiteral("تاريخ التقرير: ") + Format::slashDateDashTime(Clock::now()),
                               false, 8, QColor(0x9E, 0x9E, 0x9E), ReportAlign::Right)
            .withKey("date"));
    body.push_back(ReportFrame::_buildPageFooter());
    co_return doc;
}

// ---- list reports --------------------------------------------------------------------

QCoro::Task<ReportDocument> ReportGenerator::expensesReport(int year) {
    // The three list reports take the same steps and differ in the entries, the layout and the
    // field used as name. The total is made from the same list as the rows, so table and sum
    // agree. The header line is read in the last statement, after the logo call.
    const QList<Expense> expenses = co_await m_data.expensesByYear(year);
    ReportFrame::_loadFonts();
    const QImage logo = co_await loadLogo();
    co_return entryListDocument(expensesList(), year, logo, headerLine(),
                                entryRows(expenses, [](const Expense& e) { return e.title; }),
                                ReportData::totalsOf(expenses).total);
}

QCoro::Task<ReportDocument> ReportGenerator::supportsReport(int year) {
    // The name column shows the source of the support; the rest follows expensesReport().
    const QList<Support> supports = co_await m_data.supportsByYear(year);
    ReportFrame::_loadFonts();
    const QImage logo = co_await loadLogo();
    co_return entryListDocument(supportsList(), year, logo, headerLine(),
                                entryRows(supports, [](const Support& s) { return s.source; }),
                                ReportData::totalsOf(supports).total);
}

QCoro::Task<ReportDocument> ReportGenerator::donationsReport(int year) {
    // The name column shows the donor; the rest follows expensesReport().
    const QList<Donation> donations = co_await m_data.donationsByYear(year);
    ReportFrame::_loadFonts();
    const QImage logo = co_await loadLogo();
    co_return entryListDocument(donationsList(), year, logo, headerLine(),
                                entryRows(donations, [](const Donation& d) { return d.donorName; }),
                                ReportData::totalsOf(donations).total);
}

namespace {

ReportDocument balancesDocument(const QList<Member>& members, const QImage& logo, const QString& line,
                                const QDate& today) {
    // Rows and total are built in one pass under one condition, so the sum covers just the members
    // listed. A balance of zero or below is left out of both.
    QList<Row> rows;
    Money total;
    for (const Member& m : members) {
        if (m.balance.isPositive()) {
            rows.append(
                {{fix(dirham(m.balance)), QVariant::fromValue(m.balance)}, {fix(m.fullName), m.fullName}});
            total += m.balance;
        }
    }
    // The date is handed in and not read here, so the year in the document name and the printed
    // date come from the same day even around midnight.
    ReportDocument doc = multiPageDocument(nameOf(ReportType::Balances, today.year()), logo, line,
                                           QStringLiteral("تقرير الأرصدة"),
                                           QStringLiteral("تاريخ: ") + Format::slashDate(today));
    // With no balances the report says so and ends without a table. ReportExport then finds
    // nothing to export for it and raises DataError.
    if (rows.isEmpty()) {
        doc.body.push_back(ReportBlock::space(10));
        doc.body.push_back(ReportBlock::textBlock(fix(QStringLiteral("لا يوجد منخرطون لديهم رصيد")), false,
                                                  10, QColor(0x75, 0x75, 0x75), ReportAlign::Center)
                               .withKey("empty"));
        doc.body.push_back(ReportBlock::space(10));
        return doc;
    }
    addList(doc,
            {QStringLiteral("المنخرطون الذين لديهم رصيد"),
             QColor(0x7B, 0x1F, 0xA2),
             {QStringLiteral("الرصيد"), QStringLiteral("الاسم الكامل"), QStringLiteral("رقم")},
             {2, 4, 1},
             QColor(0xE1, 0xBE, 0xE7),
             QStringLiteral("مجموع الأرصدة"),
             QColor(0x9C, 0x27, 0xB0)},
            rows, total);
    return doc;
}

} // namespace

// Reads everything first, then lays out on a worker from copies, in the same way as
// monthlyReport().
QCoro::Task<ReportDocument> ReportGenerator::balancesReport() {
    const QList<Member> members = co_await m_data.allMembers();
    ReportFrame::_loadFonts();
    const QImage logo = co_await loadLogo();
    const QString line = headerLine();
    const QDate today = Clock::today();
    auto layout = [=] { return balancesDocument(members, logo, line, today); };
    co_return co_await Aside::run(std::move(layout));
}

// ---- arrears report ------------------------------------------------------------------

namespace {

// Pads the month to two digits, so March 2024 reads 03/2024.
QString monthYear(int year, int month) {
    return QStringLiteral("%1/%2").arg(month, 2, 10, QLatin1Char('0')).arg(year);
}

} // namespace

namespace {

ReportDocument arrearsDocument(const ArrearsList& arrears, const QImage& logo, const QString& line,
                               const QDate& today) {
    // Four cells for each member, and addList() adds the number as the fifth to match the headers.
    // The month list has no value, so its printed text is exported, while the count of months goes
    // out as a number.
    QList<Row> rows;
    for (const MemberArrears& m : arrears.members)
        rows.append({{fix(dirham(m.owed)), QVariant::fromValue(m.owed)},
                     {Arrears::monthsText(m), QVariant()},
                     {QString::number(m.monthsOwed()), m.monthsOwed()},
                     {fix(m.memberName), m.memberName}});
    ReportDocument doc = multiPageDocument(nameOf(ReportType::Arrears, today.year()), logo, line,
                                           QStringLiteral("تقرير المتأخرات"),
                                           QStringLiteral("تاريخ: ") + Format::slashDate(today));
    // States what the amounts rest on: the monthly fee always, and the month from which arrears
    // count when one is known. The remark about the beginning of the books follows only if the
    // start month comes from there.
    QString basis = QStringLiteral("الواجب الشهري: ") + dirham(arrears.monthlyFee);
    if (arrears.startMonth)
        basis += QStringLiteral(" - تحتسب المتأخرات ابتداء من ") +
                 monthYear(arrears.startMonth->year(), arrears.startMonth->month()) +
                 (arrears.startIsBooksBeginning ? QStringLiteral("، بداية الدفاتر") : QString());
    doc.body.push_back(
        ReportBlock::textBlock(fix(basis), false, 9, QColor(0x61, 0x61, 0x61), ReportAlign::Right)
            .withKey("basis"));
    doc.body.push_back(ReportBlock::space(8));
    // The basis line is already in the body by now, so the fee and start month are printed even
    // when nobody is in arrears. As in the balances report, this branch leaves the document
    // without a table.
    if (rows.isEmpty()) {
        doc.body.push_back(ReportBlock::space(10));
        doc.body.push_back(ReportBlock::textBlock(fix(QStringLiteral("لا يوجد منخرطون متأخرون")), false, 10,
                                                  QColor(0x75, 0x75, 0x75), ReportAlign::Center)
                               .withKey("empty"));
        doc.body.push_back(ReportBlock::space(10));
        return doc;
    }
    addList(doc,
            {QStringLiteral("المنخرطون المتأخرون"),
             QColor(0xC0, 0x56, 0x21),
             {QStringLiteral("المبلغ المستحق"), QStringLiteral("الأشهر"), QStringLiteral("عدد الأشهر"),
              QStringLiteral("الاسم الكامل"), QStringLiteral("رقم")},
             {2, 4, 1.4, 3, 1},
             QColor(0xFE, 0xEB, 0xC8),
             QStringLiteral("مجموع المتأخرات"),
             QColor(0xDD, 0x6B, 0x20)},
            rows, arrears.totalOwed());
    // A second box under the total amount gives the number of months owed by all members together.
    // It is not bold, which sets it behind the sum of money.
    doc.body.push_back(ReportBlock::space(6));
    doc.body.push_back(ReportFrame::_buildSummaryBoxCompact(QStringLiteral("عدد الأشهر المتأخرة"),
                                                            QString::number(arrears.totalMonthsOwed()),
                                                            QColor(0xDD, 0x6B, 0x20), false)
                           .withKey("monthsBox"));
    return doc;
}

} // namespace

QCoro::Task<ReportDocument> ReportGenerator::arrearsReport() {
    // The arrears are computed once and the layout works on a copy, so rows, total and month count
    // describe the same moment.
    const ArrearsList arrears = co_await ArrearsService(m_client).getArrears();
    ReportFrame::_loadFonts();
    const QImage logo = co_await loadLogo();
    const QString line = headerLine();
    const QDate today = Clock::today();
    // A row for every member who owes: laid out on a worker.
    auto layout = [=] { return arrearsDocument(arrears, logo, line, today); };
    co_return co_await Aside::run(std::move(layout));
}

// Passing no list means a letter for every member in arrears. The member ids that come with the
// letters are dropped here, because a report builder returns only the document.
QCoro::Task<ReportDocument> ReportGenerator::reminderLetters() {
    Letters made = co_await letters(std::nullopt);
    co_return std::move(made.document);
}

// An empty list is not the same as none: it selects nobody, while a missing list in letters()
// selects everyone in arrears.
QCoro::Task<ReportGenerator::Letters> ReportGenerator::reminderLettersOf(QStringList memberIds) {
    co_return co_await letters(std::move(memberIds));
}

QCoro::Task<ReportGenerator::Letters> ReportGenerator::letters(std::optional<QStringList> memberIds) {
    ArrearsList arrears = co_await ArrearsService(m_client).getArrears();
    // Narrows the arrears to the chosen members and keeps their order from the arrears list, not
    // from the ids. Repeated ids count once, and an id without arrears has no effect, so fewer
    // letters than ids can result.
    if (memberIds) {
        const QSet<QString> wanted(memberIds->cbegin(), memberIds->cend());
        arrears.members.removeIf([&](const MemberArrears& m) { return !wanted.contains(m.memberId); });
    }
    // The wording as stored: a letter is never printed from a read that failed.
    const AppSettings settings = co_await SettingsService(m_client).fetchSettings();
    ReportFrame::_loadFonts();
    ReminderLetters::Letterhead head;
    // The logo is loaded before the rest of the letterhead is filled, because the header line,
    // association name and Hijri adjustment below are read from what this call stores.
    head.logo = co_await loadLogo();
    head.headerLine = headerLine();
    head.associationName = m_associationName.value_or(QString());
    head.templateText = Reminders::Wording::of(settings).templateText;
    head.today = Clock::today();
    head.hijriAdjustment = m_hijriAdjustment.value_or(0);
    // Copies the arrears, as the local list is still needed for the ids after the worker has
    // finished; moving it into the lambda would leave those ids empty.
    auto layout = [arrears, head] { return ReminderLetters::build(arrears, head); };
    Letters made;
    made.document = co_await Aside::run(std::move(layout));
    // Taken from the narrowed list, so the caller learns for whom letters were laid out and not
    // merely whom it asked for.
    made.memberIds = arrears.memberIds();
    co_return made;
}

// ---- receipt -------------------------------------------------------------------------

QCoro::Task<ReportDocument> ReportGenerator::receiptReport(QString paymentId) {
    // The receipt takes its wording from the Receipt alone and has no use for the header line. The
    // association name and Hijri adjustment are still read after the logo call, which fills them;
    // the fallbacks cover values that remain unset.
    const Receipt receipt = co_await ReceiptService(m_client).getReceipt(paymentId);
    ReportFrame::_loadFonts();
    const QImage logo = co_await loadLogo();
    co_return ReceiptDocument::build(receipt, logo,
                                     m_associationName.value_or(AppSettings::defaultAssociationName()),
                                     m_hijriAdjustment.value_or(0));
}
