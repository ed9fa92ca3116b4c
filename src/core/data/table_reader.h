#pragma once

#include <QList>
#include <QString>
#include <optional>

// One cell read from a file: its text, and its number when the file stored one
// (XLSX and ODS numeric cells, including dates kept as serial numbers).
struct ImportCell {
    QString text;
    std::optional<double> number;
    bool isDate = false; // an ODS date cell; `text` then holds 2024-03-05

    bool isBlank() const { return text.trimmed().isEmpty() && !number; }
};

// A row with its number in the file (1-based, as the spreadsheet program shows it).
struct ImportRow {
    int line = 0;
    QList<ImportCell> cells;
};

// The first sheet of a file that holds anything: its non-blank rows, the first
// of which is the header.
struct ImportTable {
    QList<ImportRow> rows;
    QString sheetName; // the workbook sheet read (empty for CSV)
};

// Reads CSV (UTF-8 with or without a byte-order mark, UTF-16 with one, or
// Windows-1256; comma, semicolon or tab separated), XLSX and ODS, chosen by the
// file's extension. Merged cells read as their top-left cell. Raises DataError
// (in Arabic, naming the line or cell) for what it cannot read faithfully: a
// formula saved without its value, a quote that swallows the lines after it, a
// page or binary file under a spreadsheet's name, more cells than a member list
// could hold.
namespace TableReader {
ImportTable readFile(const QString& path);
ImportTable readCsv(const QByteArray& bytes);
ImportTable readXlsx(const QString& path);
ImportTable readOds(const QString& path);
// The most cells (rows × columns, repeats counted) a file may make.
constexpr qint64 kMaxCells = 2'000'000;
} // namespace TableReader
