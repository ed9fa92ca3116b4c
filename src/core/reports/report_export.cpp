/*
 * Turns the tables of a finished report document into spreadsheet sheets and hands them to
 * SpreadsheetWriter for XLSX or CSV. Tables are gathered depth first, header before body, and each
 * becomes one sheet whose cells carry a typed value where the report cell has one and the printed
 * text otherwise. The file writers and csv() share one check, so a document without tables raises
 * DataError before anything is written.
 */
#include "reports/report_export.h"

#include "data/data_error.h"
#include "data/private_file.h"
#include "models/money.h"
#include "reports/report_model.h"

#include <QDate>
#include <functional>

namespace {

const QString kNoTables = QStringLiteral("لا يحتوي هذا التقرير على جداول للتصدير");
const QByteArray kBom("\xEF\xBB\xBF");

SpreadsheetCell cellOf(const ReportCell& cell) {
    // The id of Money is registered by the program and is not a QMetaType constant, so it is
    // tested before the switch.
    if (cell.value.typeId() == qMetaTypeId<Money>())
        return SpreadsheetCell::cents(cell.value.value<Money>().cents());
    switch (cell.value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return SpreadsheetCell::number(cell.value.toDouble());
    case QMetaType::QDate:
        return SpreadsheetCell::date(cell.value.toDate());
    // A cell printed as a dash can carry an empty string as its value; it then exports as an empty
    // cell.
    case QMetaType::QString:
        return cell.value.toString().isEmpty() ? SpreadsheetCell()
                                               : SpreadsheetCell::text(cell.value.toString());
    default:
        return SpreadsheetCell::text(cell.text);
    }
}

// Printed left to right; a right-to-left sheet starts at the right edge.
SpreadsheetSheet sheetOf(const ReportTable& table, const QString& name) {
    SpreadsheetSheet sheet;
    sheet.name = name;
    for (auto it = table.header.cells.rbegin(); it != table.header.cells.rend(); ++it)
        sheet.headers.append(it->value.isValid() ? it->value.toString() : it->text);
    for (const ReportTableRow& row : table.rows) {
        SpreadsheetRow cells;
        for (auto it = row.cells.rbegin(); it != row.cells.rend(); ++it)
            cells.append(cellOf(*it));
        sheet.rows.append(cells);
    }
    return sheet;
}

// The pointers refer into the blocks, so the document must outlive the list and stay unchanged
// while it is in use.
void collectTables(const std::vector<ReportBlock>& blocks, std::vector<const ReportTable*>& out) {
    for (const ReportBlock& b : blocks) {
        if (b.kind == ReportBlock::Kind::Table)
            out.push_back(&b.table);
        collectTables(b.children, out);
    }
}

QList<SpreadsheetSheet> sheetsOrRaise(const ReportDocument& document) {
    QList<SpreadsheetSheet> sheets = ReportExport::sheets(document);
    if (sheets.isEmpty())
        throw DataError(kNoTables, QStringLiteral("The report %1 has no table").arg(document.name));
    return sheets;
}

} // namespace

QList<SpreadsheetSheet> ReportExport::sheets(const ReportDocument& document) {
    std::vector<const ReportTable*> tables;
    collectTables(document.header, tables);
    collectTables(document.body, tables);
    QList<SpreadsheetSheet> out;
    for (const ReportTable* t : tables)
        out.append(sheetOf(*t, t->title.isEmpty() ? document.name : t->title));
    return out;
}

void ReportExport::writeXlsx(const QString& path, const ReportDocument& document) {
    SpreadsheetWriter::writeXlsx(path, sheetsOrRaise(document));
}

QByteArray ReportExport::csv(const ReportDocument& document) {
    const QList<SpreadsheetSheet> sheets = sheetsOrRaise(document);
    if (sheets.size() == 1)
        return SpreadsheetWriter::csv(sheets.first());
    QByteArray out = kBom;
    for (const SpreadsheetSheet& sheet : sheets) {
        // Past the first sheet the output is longer than the mark, so the separator goes between
        // tables and not before the first.
        if (out.size() > kBom.size())
            out += "\r\n";
        SpreadsheetSheet title;
        title.headers = {sheet.name};
        // Each piece is cut after its first three bytes, the place of the byte order mark, so that
        // the mark stands once at the start.
        out += SpreadsheetWriter::csv(title).mid(kBom.size());
        out += SpreadsheetWriter::csv(sheet).mid(kBom.size());
    }
    return out;
}

void ReportExport::writeCsv(const QString& path, const ReportDocument& document) {
    PrivateFile::write(path, csv(document));
}
