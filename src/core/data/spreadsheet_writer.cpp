/*
 * Turns sheets of typed cells into an XLSX workbook or CSV text and saves them through
 * PrivateFile. Each cell's text is fixed when the cell is made; CSV prints that text, while XLSX
 * writes numbers and dates from their typed values and uses the text of those cells only to size
 * columns. For a workbook the order is partial file, sheets, close, then replace, since
 * libxlsxwriter writes the file's contents on close. A failure on the way raises DataError and the
 * partial file is removed.
 */
#include "data/spreadsheet_writer.h"

#include "data/data_error.h"
#include "data/private_file.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <memory>
#include <xlsxwriter.h>

namespace {

const QString kWriteFailed = QStringLiteral("تعذر حفظ الملف");

// Works on whole cents, so no rounding creeps in: -5 gives "-0.05" and 123456 gives "1234.56". The
// sign is written apart because -5 / 100 is 0 and would lose it.
QString centsText(qint64 cents) {
    const bool negative = cents < 0;
    // Subtracting as unsigned gives the right magnitude even for the smallest qint64, whose
    // negation would overflow.
    const quint64 magnitude = negative ? quint64(0) - quint64(cents) : quint64(cents);
    return QStringLiteral("%1%2.%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString numberText(double value, int decimals) {
    if (decimals >= 0)
        return QString::number(value, 'f', decimals);
    // These checks keep infinity, NaN and huge values away from the integer conversion, which is
    // undefined out of range. Other values get 15 significant digits, which turns 0.1 + 0.2 into
    // "0.3".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

// Quotes only a field that holds a comma, a quote or a line break, and doubles inner quotes: a"b
// becomes "a""b".
QString csvField(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = false;
    for (const QChar c : text)
        quote = quote || special.contains(c);
    if (!quote)
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// A text a spreadsheet program would take for a formula (or that starts with a
// tab or carriage return) is written with a leading apostrophe, as those
// programs expect; a number, negative or not, is left as it is.
QString inertText(const QString& text) {
    static const QString starters = QStringLiteral("=+-@\t\r");
    // Tells signed numbers from formulas: "-12,50" and "+3e5" pass unchanged, while "-5+A1" and a
    // lone "-" get the apostrophe.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(\\d+([.,]\\d*)?|[.,]\\d+)([eE][+-]?\\d+)?$"));
    if (text.isEmpty() || !starters.contains(text.front()) || number.match(text).hasMatch())
        return text;
    return QLatin1Char('\'') + text;
}

void appendCsvLine(QByteArray& out, const QStringList& fields) {
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& field : fields)
        quoted << csvField(field);
    out += quoted.join(QLatin1Char(',')).toUtf8();
    out += "\r\n";
}

// Width in characters that shows the longest value of each column.
QList<double> columnWidths(const SpreadsheetSheet& sheet) {
    qsizetype columns = sheet.headers.size();
    for (const SpreadsheetRow& row : sheet.rows)
        columns = std::max(columns, row.size());
    QList<double> widths(columns, 10.0);
    // The lower bound is the column's present width, so a column only grows, from 10 up to 60: 3
    // characters ask for 7 and leave it at 10, 40 give 44, 80 stop at 60.
    auto widen = [&](qsizetype column, const QString& text) {
        widths[column] = std::clamp(double(text.size()) + 4.0, widths[column], 60.0);
    };
    for (qsizetype c = 0; c < sheet.headers.size(); ++c)
        widen(c, sheet.headers[c]);
    for (const SpreadsheetRow& row : sheet.rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widen(c, row[c].plainText());
    return widths;
}

// Runs when a book is dropped before close(), such as after a failed cell. workbook_close also
// frees the workbook; its result is ignored because another error is already on its way.
struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const {
        if (workbook)
            workbook_close(workbook);
    }
};

// Owns one open workbook. The formats and worksheets belong to it, so the raw pointers die with
// close() and no sheet can be added afterwards.
class XlsxBook {
public:
    explicit XlsxBook(const QByteArray& path) : m_book(workbook_new(path.constData())) {
        if (!m_book)
            throw DataError(kWriteFailed,
                            QStringLiteral("Cannot create workbook %1").arg(QString::fromLocal8Bit(path)));
        m_header = workbook_add_format(m_book.get());
        format_set_bold(m_header);
        m_date = workbook_add_format(m_book.get());
        format_set_num_format(m_date, "yyyy-mm-dd");
        m_twoDecimals = workbook_add_format(m_book.get());
        format_set_num_format(m_twoDecimals, "0.00");
    }

    void addSheet(const SpreadsheetSheet& sheet, int index) {
        const QByteArray name = SpreadsheetWriter::sheetName(sheet.name, index).toUtf8();
        lxw_worksheet* ws = workbook_add_worksheet(m_book.get(), name.constData());
        // The library returns null for a name it refuses, for instance one already used in this
        // workbook.
        if (!ws)
            throw DataError(kWriteFailed,
                            QStringLiteral("Cannot add worksheet %1").arg(QString::fromUtf8(name)));
        if (sheet.rightToLeft)
            worksheet_right_to_left(ws);
        const QList<double> widths = columnWidths(sheet);
        for (qsizetype c = 0; c < widths.size(); ++c)
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
        lxw_row_t row = 0;
        if (!sheet.headers.isEmpty()) {
            for (qsizetype c = 0; c < sheet.headers.size(); ++c)
                check(worksheet_write_string(ws, row, lxw_col_t(c), sheet.headers[c].toUtf8().constData(),
                                             m_header));
            worksheet_freeze_panes(ws, 1, 0);
            ++row;
        }
        for (const SpreadsheetRow& cells : sheet.rows) {
            for (qsizetype c = 0; c < cells.size(); ++c)
                writeCell(ws, row, lxw_col_t(c), cells[c]);
            ++row;
        }
    }

    void close() {
        // release() gives up ownership first, so the destructor does not close the workbook a
        // second time.
        const lxw_error error = workbook_close(m_book.release());
        if (error != LXW_NO_ERROR)
            throw DataError(
                kWriteFailed,
                QStringLiteral("Cannot write workbook: %1").arg(QString::fromUtf8(lxw_strerror(error))));
    }

private:
    static void check(lxw_error error) {
        if (error != LXW_NO_ERROR)
            throw DataError(
                kWriteFailed,
                QStringLiteral("Cannot write cell: %1").arg(QString::fromUtf8(lxw_strerror(error))));
    }

    // Empty cells and empty texts are not written at all. Text is stored as a string, not as a
    // formula, so it needs no apostrophe here. Only numbers with exactly two decimals get a number
    // format.
    void writeCell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const SpreadsheetCell& cell) {
        switch (cell.kind()) {
        case SpreadsheetCell::Kind::Empty:
            return;
        case SpreadsheetCell::Kind::Text:
            if (!cell.textValue().isEmpty())
                check(worksheet_write_string(ws, row, col, cell.textValue().toUtf8().constData(), nullptr));
            return;
        case SpreadsheetCell::Kind::Number:
            check(worksheet_write_number(ws, row, col, cell.numberValue(),
                                         cell.decimals() == 2 ? m_twoDecimals : nullptr));
            return;
        case SpreadsheetCell::Kind::Date: {
            lxw_datetime when{
                cell.dateValue().year(), cell.dateValue().month(), cell.dateValue().day(), 0, 0, 0};
            check(worksheet_write_datetime(ws, row, col, &when, m_date));
            return;
        }
        }
    }

    std::unique_ptr<lxw_workbook, WorkbookCloser> m_book;
    lxw_format* m_header = nullptr;
    lxw_format* m_date = nullptr;
    lxw_format* m_twoDecimals = nullptr;
};

} // namespace

SpreadsheetCell SpreadsheetCell::text(const QString& value) {
    SpreadsheetCell cell;
    cell.m_kind = Kind::Text;
    cell.m_text = value;
    return cell;
}

SpreadsheetCell SpreadsheetCell::number(double value, int decimals) {
    SpreadsheetCell cell;
    cell.m_kind = Kind::Number;
    cell.m_number = value;
    cell.m_decimals = decimals;
    cell.m_text = numberText(value, decimals);
    return cell;
}

// The double serves XLSX, while the text comes straight from the integer: 12345 gives 123.45 and
// "123.45".
SpreadsheetCell SpreadsheetCell::cents(qint64 value) {
    SpreadsheetCell cell;
    cell.m_kind = Kind::Number;
    cell.m_number = double(value) / 100.0;
    cell.m_decimals = 2;
    cell.m_text = centsText(value);
    return cell;
}

SpreadsheetCell SpreadsheetCell::date(const QDate& value) {
    SpreadsheetCell cell;
    if (!value.isValid())
        return cell;
    cell.m_kind = Kind::Date;
    cell.m_date = value;
    cell.m_text = value.toString(Qt::ISODate);
    return cell;
}

QString SpreadsheetCell::plainText() const {
    return m_text;
}

// Drops forbidden characters, trims, then cuts to 31: "2023/2024" becomes "20232024". A name left
// empty, or with an apostrophe at either end, gives way to "Sheet1" for index 0, "Sheet2" for
// index 1.
QString SpreadsheetWriter::sheetName(const QString& wanted, int index) {
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    QString name;
    for (const QChar c : wanted)
        if (!forbidden.contains(c))
            name += c;
    name = name.trimmed().left(31);
    if (name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\'')) || name.isEmpty())
        name = QStringLiteral("Sheet%1").arg(index + 1);
    return name;
}

void SpreadsheetWriter::writeXlsx(const QString& path, const QList<SpreadsheetSheet>& sheets) {
    const QString partial = PrivateFile::createPartial(path);
    try {
        XlsxBook book(QFile::encodeName(partial));
        if (sheets.isEmpty())
            book.addSheet(SpreadsheetSheet{}, 0);
        for (int i = 0; i < sheets.size(); ++i)
            book.addSheet(sheets[i], i);
        book.close();
        PrivateFile::replace(partial, path);
    } catch (...) {
        // The book is already destroyed here, and its closer may just have written the file, so
        // removal has to come last. If replace failed, it has removed the file itself and this
        // does nothing.
        QFile::remove(partial);
        throw;
    }
}

QByteArray SpreadsheetWriter::csv(const SpreadsheetSheet& sheet) {
    QByteArray out("\xEF\xBB\xBF");
    if (!sheet.headers.isEmpty()) {
        QStringList headers;
        for (const QString& header : sheet.headers)
            headers << inertText(header);
        appendCsvLine(out, headers);
    }
    for (const SpreadsheetRow& row : sheet.rows) {
        QStringList fields;
        fields.reserve(row.size());
        // Only text cells need the apostrophe check; numbers and dates were formatted by this
        // code, and "-5.00" must stay a number.
        for (const SpreadsheetCell& cell : row)
            fields << (cell.kind() == SpreadsheetCell::Kind::Text ? inertText(cell.plainText())
                                                                  : cell.plainText());
        appendCsvLine(out, fields);
    }
    return out;
}

void SpreadsheetWriter::writeCsv(const QString& path, const SpreadsheetSheet& sheet) {
    PrivateFile::write(path, csv(sheet));
}
