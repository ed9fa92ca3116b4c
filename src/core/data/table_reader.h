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

// The first sheet of a file: its non-blank rows, the first of which is the header.
struct ImportTable {
    QList<ImportRow> rows;
};

// Reads CSV (UTF-8 with or without a byte-order mark, or Windows-1256; comma or
// semicolon separated), XLSX and ODS, chosen by the file's extension. Raises DataError.
namespace TableReader {
ImportTable readFile(const QString& path);
ImportTable readCsv(const QByteArray& bytes);
ImportTable readXlsx(const QString& path);
ImportTable readOds(const QString& path);
} // namespace TableReader
