#pragma once

#include "data/spreadsheet_writer.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct ReportDocument;

// A report's tables as spreadsheet sheets, taken from the document the PDF is
// painted from: one sheet per table, columns in reading order (the row number
// first, as in a right-to-left sheet), amounts as numbers, dates as dates and
// names as stored.
class ReportExport {
public:
    static QList<SpreadsheetSheet> sheets(const ReportDocument& document);

    // Raise DataError when the report has no table or the file cannot be written.
    static void writeXlsx(const QString& path, const ReportDocument& document);
    static void writeCsv(const QString& path, const ReportDocument& document);
    // One table as it is; several one under another, each under its title and
    // apart by an empty line, since a CSV file holds one sheet.
    static QByteArray csv(const ReportDocument& document);
};
