#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// One cell of an exported sheet: numbers stay numbers and dates stay dates, so
// the spreadsheet program can sum and sort them.
class SpreadsheetCell {
public:
    enum class Kind { Empty, Text, Number, Date };

    SpreadsheetCell() = default;
    static SpreadsheetCell text(const QString& value);
    // `decimals` < 0 writes the number as it is; otherwise with that many decimals.
    static SpreadsheetCell number(double value, int decimals = -1);
    // An amount held in whole cents: exact in CSV, two decimals in XLSX.
    static SpreadsheetCell cents(qint64 value);
    // An invalid date gives an empty cell.
    static SpreadsheetCell date(const QDate& value);

    Kind kind() const { return m_kind; }
    const QString& textValue() const { return m_text; }
    double numberValue() const { return m_number; }
    int decimals() const { return m_decimals; }
    const QDate& dateValue() const { return m_date; }

    // The text CSV holds for this cell (dates as 2024-03-05, numbers with a point).
    QString plainText() const;

private:
    Kind m_kind = Kind::Empty;
    QString m_text;
    double m_number = 0;
    int m_decimals = -1;
    QDate m_date;
};

using SpreadsheetRow = QList<SpreadsheetCell>;

struct SpreadsheetSheet {
    QString name;
    QStringList headers;
    QList<SpreadsheetRow> rows;
    bool rightToLeft = true;
};

// Writes sheets to XLSX (libxlsxwriter) or CSV (UTF-8 with a byte-order mark so
// that spreadsheet programs read Arabic correctly). Writes go to a temporary file
// first, so a failed export never leaves a half-written file in place of an older one.
// Failures raise DataError.
class SpreadsheetWriter {
public:
    static void writeXlsx(const QString& path, const QList<SpreadsheetSheet>& sheets);
    static void writeCsv(const QString& path, const SpreadsheetSheet& sheet);
    static QByteArray csv(const SpreadsheetSheet& sheet);

    // A name spreadsheet programs accept for a sheet (at most 31 characters, none of []:*?/\).
    static QString sheetName(const QString& wanted, int index);
};
