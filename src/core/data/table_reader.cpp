/*
 * Turns a CSV, XLSX or ODS file into an ImportTable whose rows keep the line numbers they have in
 * the file. readFile picks a reader by extension. The CSV reader walks decoded text character by
 * character, while the other two pull XML parts out of a ZipArchive and stop at the first sheet
 * that yields rows. Finished rows go through addRow, and cells are charged to a CellBudget that
 * starts afresh for each sheet or CSV text. What cannot be read is raised as DataError, with a
 * message for the user and English details.
 */
#include "data/table_reader.h"

#include "data/data_error.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <limits>
#include <map>
#include <memory>
#include <zip.h>

namespace {

const QString kUnreadable = QStringLiteral("تعذر قراءة الملف");
const QString kUnknownKind = QStringLiteral("نوع الملف غير مدعوم (CSV أو XLSX أو ODS)");
// %1 takes the phrase returned by notATable, so those phrases must read on from this sentence.
const QString kNotSpreadsheet =
    QStringLiteral("هذا الملف ليس جدول بيانات (CSV أو XLSX أو ODS)، بل %1. احفظ الجدول من برنامج الجداول");
const QString kTooManyCells = QStringLiteral("الملف يحتوي على خلايا أكثر مما يمكن قراءته (الحد %1 خلية)");
// Far above any member list; stops a crafted archive from filling memory.
constexpr qint64 kMaxEntryBytes = 200 * 1024 * 1024;

// Trailing blank cells are cut and a row left with nothing is dropped, so line numbers in the
// table may have gaps. Blanks before a filled cell stay, because a cell's position in the list is
// its column.
void addRow(ImportTable& table, int line, QList<ImportCell> cells) {
    while (!cells.isEmpty() && cells.last().isBlank())
        cells.removeLast();
    if (!cells.isEmpty())
        table.rows.append({line, std::move(cells)});
}

// Counts the cells a file makes, repeats and merges included, and refuses the
// file before it can make more than a member list ever needs.
class CellBudget {
public:
    // Call this before making the cells, so that a refused file has not yet taken the memory.
    void spend(qint64 cells) {
        // Comparing with what is left, rather than adding first, cannot overflow: m_used stays
        // between 0 and kMaxCells, so the difference is never negative.
        if (cells < 0 || cells > TableReader::kMaxCells - m_used)
            throw DataError(kTooManyCells.arg(TableReader::kMaxCells),
                            QStringLiteral("More than %1 cells").arg(TableReader::kMaxCells));
        m_used += cells;
    }

private:
    qint64 m_used = 0;
};

// "C2" for column 2 (0-based) of line 2.
QString cellName(int column, int line) {
    QString letters;
    // Letters count from 1 with no zero digit, hence the n - 1 at each step. Column 54 starts at n
    // = 55: 54 % 26 = 2 gives C, then n = 2 gives B, making "BC". columnOf does the reverse.
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters + QString::number(line);
}

// --- CSV -------------------------------------------------------------------------------

// What a file that is not a table of text looks like to a person, or an empty
// text when it may be one.
QString notATable(const QByteArray& bytes, const QString& text) {
    // The signatures are compared with the raw bytes, since decoding may change them. They catch a
    // workbook or PDF that was merely renamed to .csv.
    if (bytes.startsWith("PK\x03\x04"))
        return QStringLiteral("ملف مضغوط (ربما جدول XLSX أو ODS بامتداد خاطئ)");
    if (bytes.startsWith("%PDF"))
        return QStringLiteral("مستند PDF");
    // UTF-16 without its byte-order mark also ends up here: Latin letters and separators then
    // carry zero bytes, which are valid UTF-8 and decode to null characters.
    if (text.contains(QChar(0)))
        return QStringLiteral("ملف ثنائي");
    // Only the beginning is looked at, so markup inside a later cell does not turn a real table
    // away.
    const QString start = text.left(512).trimmed().toLower();
    for (const char* tag : {"<!doctype", "<html", "<?xml", "<head", "<body", "<table", "<meta", "<div"})
        if (start.startsWith(QLatin1String(tag)))
            return QStringLiteral("صفحة ويب أو ملف XML");
    return {};
}

// Tries the encodings from the surest sign to the weakest: a byte-order mark, then strict UTF-8,
// then Windows-1256. The last must stay last, because a single-byte encoding would also accept
// UTF-8 Arabic and turn it into wrong letters.
QString decodeCsv(const QByteArray& bytes) {
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // "Unicode text" of spreadsheet programs: UTF-16 with its byte-order mark.
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                             QStringDecoder::Flag::Stateless);
        // The decoder does its work when its result is converted to the QString, so hasError()
        // tells something only after this assignment.
        text = utf16(bytes.mid(2));
        if (utf16.hasError())
            throw DataError(kUnreadable, QStringLiteral("Invalid UTF-16 text"));
    } else {
        // Stateless makes a sequence cut off at the end of the data count as an error instead of
        // being held back for a next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8(bytes);
        if (utf8.hasError()) {
            // Older spreadsheet programs save Arabic in Windows-1256.
            QStringDecoder arabic("windows-1256");
            if (!arabic.isValid())
                throw DataError(kUnreadable, QStringLiteral("No Windows-1256 decoder available"));
            text = arabic(bytes);
        }
    }
    // Checked after decoding because the test for null characters and tags needs text. Binary data
    // that fell through to Windows-1256 is therefore tested too.
    const QString kind = notATable(bytes, text);
    if (!kind.isEmpty())
        throw DataError(kNotSpreadsheet.arg(kind), QStringLiteral("Not a table of text: %1").arg(kind));
    return text;
}

// The separator is the one of comma, semicolon and tab that the first record uses most.
QChar guessSeparator(const QString& text) {
    int commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (const QChar c : text) {
        // A doubled quote inside a quoted field flips the state twice and leaves it as it was, so
        // escaped quotes need no case of their own here.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            break;
        else if (!quoted && c == QLatin1Char(','))
            ++commas;
        else if (!quoted && c == QLatin1Char(';'))
            ++semicolons;
        else if (!quoted && c == QLatin1Char('\t'))
            ++tabs;
    }
    // Ties go to the comma, as does a record with no separator at all. "name;amount;note" counts 2
    // semicolons against 0 commas and gives a semicolon; "a,b;c" counts 1 each and gives a comma.
    if (tabs > commas && tabs > semicolons)
        return QLatin1Char('\t');
    return semicolons > commas ? QLatin1Char(';') : QLatin1Char(',');
}

// Marked noreturn because readCsv relies on it to leave the parse in the middle of a field.
[[noreturn]] void throwRunawayQuote(int line) {
    throw DataError(QStringLiteral("علامة التنصيص (\") المفتوحة في السطر %1 لا تُغلق في سطرها، فتبتلع "
                                   "الأسطر التي تليها. صحح السطر %1 ثم أعد المحاولة")
                        .arg(line),
                    QStringLiteral("The quote opened on line %1 runs across lines").arg(line));
}

} // namespace

// A single pass with two states, inside and outside quotes. endField closes a cell and endRecord a
// row; each row is reported under the line where its record began, even when a quoted cell holds
// line breaks.
ImportTable TableReader::readCsv(const QByteArray& bytes) {
    const QString text = decodeCsv(bytes);
    const QChar separator = guessSeparator(text);
    ImportTable table;
    CellBudget budget;
    QList<ImportCell> cells;
    QString field;
    bool quoted = false;
    int line = 1;
    int recordLine = 1;
    int quoteLine = 0; // where the open quote started
    bool quoteSpansLines = false;
    auto endField = [&] {
        // Blank fields are charged too, because they take up memory until addRow trims them.
        budget.spend(1);
        // CSV stores no types, so the number stays unset even when the text looks like one.
        cells.append({field, std::nullopt, false});
        field.clear();
    };
    auto endRecord = [&] {
        endField();
        addRow(table, recordLine, std::move(cells));
        // After the move the list's content is unspecified, so it is cleared before the next
        // record fills it.
        cells.clear();
        // The caller must have advanced `line` already, or the next record would be reported under
        // the number of the one just ended.
        recordLine = line;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes in a row inside a quoted field stand for one: "a""b" reads as a"b.
                // The second is skipped so that it does not close the field.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                // A line break inside a cell is kept; a separator on a later line
                // means the quote took in whole records: a stray quote.
                if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                    quoteSpansLines = true;
                else if (c == separator && quoteSpansLines)
                    throwRunawayQuote(quoteLine);
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
            quoteLine = line;
            quoteSpansLines = false;
        } else if (c == separator) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF is taken as one break; otherwise each Windows line would count as two and the
            // line numbers would double.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++line;
            endRecord();
        } else {
            field += c;
        }
    }
    if (quoted) {
        // Reaching the end with the quote open is an error either way; the message depends on
        // whether the quote had already run over a line break.
        if (quoteSpansLines)
            throwRunawayQuote(quoteLine);
        throw DataError(QStringLiteral("علامة التنصيص (\") المفتوحة في السطر %1 لا تُغلق").arg(quoteLine),
                        QStringLiteral("CSV ends inside the quoted field opened on line %1").arg(quoteLine));
    }
    // Closes a last record that has no line break after it. When the text does end with a break,
    // both are empty and no extra record is made.
    if (!field.isEmpty() || !cells.isEmpty())
        endRecord();
    return table;
}

// --- ZIP (XLSX, ODS) --------------------------------------------------------------------

namespace {

struct ZipCloser {
    // Discarding closes the archive without writing anything back, which suits one that is only
    // read.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Owns an open archive and hands out whole entries by name. Entries are returned as separate byte
// arrays, so an XML reader built on one does not depend on the archive staying open.
class ZipArchive {
public:
    explicit ZipArchive(const QString& path) {
        int error = 0;
        m_zip.reset(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error));
        if (!m_zip) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            // The message belongs to the error object, so it is copied into a QString before
            // zip_error_fini releases it.
            const QString details = QString::fromUtf8(zip_error_strerror(&ze));
            zip_error_fini(&ze);
            throw DataError(kUnreadable,
                            QStringLiteral("Cannot open %1 as an archive: %2").arg(path, details));
        }
    }

    bool contains(const QString& name) const {
        return zip_name_locate(m_zip.get(), name.toUtf8().constData(), 0) >= 0;
    }

    QByteArray read(const QString& name) const {
        const QByteArray entry = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        // libzip marks in `valid` which fields it filled in; without the size bit, st.size must
        // not be used for the checks and the allocation below.
        if (zip_stat(m_zip.get(), entry.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            throw DataError(kUnreadable, QStringLiteral("The archive has no %1").arg(name));
        // This has to come before the buffer is allocated, as the size is what the archive claims.
        if (st.size > quint64(kMaxEntryBytes))
            throw DataError(kUnreadable, QStringLiteral("%1 is too large (%2 bytes)").arg(name).arg(st.size));
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(m_zip.get(), entry.constData(), 0));
        if (!file)
            throw DataError(kUnreadable, QStringLiteral("Cannot open %1 in the archive").arg(name));
        // Left uninitialized because the loop below either fills every byte or raises.
        QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const zip_int64_t n =
                zip_fread(file.get(), bytes.data() + done, zip_uint64_t(bytes.size() - done));
            // A result of 0 before the buffer is full means the entry is shorter than its stated
            // size. Raising on it also keeps the loop from running forever.
            if (n <= 0)
                throw DataError(kUnreadable, QStringLiteral("Cannot read %1 in the archive").arg(name));
            done += qsizetype(n);
        }
        return bytes;
    }

private:
    std::unique_ptr<zip_t, ZipCloser> m_zip;
};

// Call this after a read loop: atEnd() is true after a parse error as well as at the real end, so
// without the check a damaged part would pass as a short one.
void checkXml(const QXmlStreamReader& xml, const QString& part) {
    if (xml.hasError())
        throw DataError(
            kUnreadable,
            QStringLiteral("%1: %2 at line %3").arg(part, xml.errorString()).arg(xml.lineNumber()));
}

// Text of the element the reader stands on, with the text of its runs joined
// (rich text in shared strings, spans in ODS paragraphs).
QString collectText(QXmlStreamReader& xml, QStringView textElement) {
    QString text;
    // Depth 1 is the element the reader already stands on; reaching 0 means its own end tag has
    // been consumed, and the caller goes on after it.
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (xml.name() == textElement) {
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
                // readElementText has already consumed this element's end tag, so the step down is
                // made here. For <si><r><t>Ab</t></r><r><t>c</t></r></si> the depth returns to 1
                // after each run and the text is "Abc".
                --depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    return text;
}

// --- XLSX ------------------------------------------------------------------------------

const QString kRelNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// A sheet's visible name and the path of its XML inside the archive.
struct SheetPart {
    QString name;
    QString part;
};

// The workbook's sheets in their order, each with the archive part that holds it.
QList<SheetPart> sheetParts(const ZipArchive& zip) {
    // Names and order come from the workbook part, paths from its relations part, and the
    // relationship id joins the two.
    QList<std::pair<QString, QString>> named; // name, relationship id
    QXmlStreamReader workbook(zip.read(QStringLiteral("xl/workbook.xml")));
    while (!workbook.atEnd()) {
        workbook.readNext();
        if (workbook.isStartElement() && workbook.name() == u"sheet")
            named.append({workbook.attributes().value(QLatin1String("name")).toString(),
                          workbook.attributes().value(kRelNs, QStringLiteral("id")).toString()});
    }
    checkXml(workbook, QStringLiteral("workbook"));
    QHash<QString, QString> targets;
    QXmlStreamReader rels(zip.read(QStringLiteral("xl/_rels/workbook.xml.rels")));
    while (!rels.atEnd()) {
        rels.readNext();
        if (rels.isStartElement() && rels.name() == u"Relationship") {
            // A target with a leading slash counts from the archive's root, others from xl/:
            // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
            const QString target = rels.attributes().value(QLatin1String("Target")).toString();
            targets.insert(rels.attributes().value(QLatin1String("Id")).toString(),
                           target.startsWith(QLatin1Char('/')) ? target.mid(1)
                                                               : QStringLiteral("xl/") + target);
        }
    }
    checkXml(rels, QStringLiteral("workbook relations"));
    QList<SheetPart> parts;
    // A sheet whose id has no relation is left out, since there is no path to read it from.
    for (const auto& [name, relId] : named)
        if (targets.contains(relId))
            parts.append({name, targets.value(relId)});
    // When nothing could be joined, the customary path of the first sheet is tried; its name is
    // unknown and stays empty.
    if (parts.isEmpty() && zip.contains(QStringLiteral("xl/worksheets/sheet1.xml")))
        parts.append({QString(), QStringLiteral("xl/worksheets/sheet1.xml")});
    if (parts.isEmpty())
        throw DataError(kUnreadable, QStringLiteral("The workbook names no sheet"));
    return parts;
}

// Cells refer to these strings by position, so every <si> must add one entry, even an empty one,
// or all later indexes would shift. A workbook without this part gives an empty list.
QStringList sharedStrings(const ZipArchive& zip) {
    QStringList strings;
    if (!zip.contains(QStringLiteral("xl/sharedStrings.xml")))
        return strings;
    QXmlStreamReader xml(zip.read(QStringLiteral("xl/sharedStrings.xml")));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"si")
            strings << collectText(xml, u"t");
    }
    checkXml(xml, QStringLiteral("shared strings"));
    return strings;
}

// "BC12" -> column index 54 (0-based); -1 when the reference holds no letters.
int columnOf(QStringView reference) {
    int column = 0;
    bool any = false;
    for (const QChar c : reference) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            break;
        // "BC" goes 0 * 26 + 2 = 2, then 2 * 26 + 3 = 55; taking off 1 at the end gives 54.
        column = column * 26 + (c.unicode() - 'A' + 1);
        any = true;
    }
    return any ? column - 1 : -1;
}

// Reads the cell the reader stands on. A formula saved without its result
// (a file written by a program that does not calculate) is refused by name:
// reading it as empty or 0 would import a wrong amount.
ImportCell xlsxCell(QXmlStreamReader& xml, const QStringList& strings, const QString& name) {
    const QString type = xml.attributes().value(QLatin1String("t")).toString();
    QString value;
    QString inlineText;
    bool hasValue = false;
    bool hasFormula = false;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"v") {
                value = xml.readElementText();
                // An empty <v/> counts as no value, so a formula that carries one is still caught
                // below.
                hasValue = !value.isEmpty();
            } else if (xml.name() == u"is") {
                inlineText = collectText(xml, u"t");
                hasValue = true;
            } else if (xml.name() == u"f") {
                hasFormula = true;
                // This, readElementText and collectText all consume the child's end tag, so
                // `depth` changes only for elements not handled here.
                xml.skipCurrentElement();
            } else {
                ++depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    // Type "str" is let through because a formula may properly result in an empty text.
    if (hasFormula && !hasValue && type != u"str")
        throw DataError(QStringLiteral("الخلية %1 تحتوي على صيغة بلا قيمة. افتح الملف في برنامج الجداول "
                                       "واحفظه من جديد لتُحفظ نتائج الصيغ")
                            .arg(name),
                        QStringLiteral("The cell %1 holds a formula without a value").arg(name));
    ImportCell cell;
    if (type == u"s") {
        bool ok = false;
        const int index = value.toInt(&ok);
        // An empty or unreadable index is refused as well as one out of range; a blank in its
        // place would lose data unnoticed.
        if (!ok || index < 0 || index >= strings.size())
            throw DataError(kUnreadable, QStringLiteral("Shared string %1 does not exist").arg(value));
        cell.text = strings[index];
    } else if (type == u"inlineStr") {
        cell.text = inlineText;
    } else if (type.isEmpty() || type == u"n") {
        cell.text = value;
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (ok)
            cell.number = number;
    } else {
        cell.text = value; // str (formula result), b, e, d
    }
    return cell;
}

// "A2:B3" as first and last columns (0-based) and lines; false when malformed.
bool parseRange(QStringView ref, int& column1, int& line1, int& column2, int& line2) {
    const auto corners = ref.split(QLatin1Char(':'));
    if (corners.size() != 2)
        return false;
    auto corner = [](QStringView text, int& column, int& line) {
        column = columnOf(text);
        qsizetype digits = 0;
        while (digits < text.size() && text[digits].isLetter())
            ++digits;
        bool ok = false;
        line = text.mid(digits).toInt(&ok);
        return column >= 0 && ok && line > 0;
    };
    return corner(corners[0], column1, line1) && corner(corners[1], column2, line2) && column1 <= column2 &&
           line1 <= line2;
}

// Rows by line while a sheet is read, so that merged cells can be filled in.
using SheetRows = std::map<int, QList<ImportCell>>;

// Writes a cell at a 0-based column, lengthening the row with blanks as needed. Only the growth is
// charged: column 3 in a row of 1 cell costs 3, and overwriting costs nothing.
void setCell(SheetRows& rows, int line, int column, const ImportCell& cell, CellBudget& budget) {
    QList<ImportCell>& cells = rows[line];
    if (column >= cells.size()) {
        budget.spend(column + 1 - cells.size());
        cells.resize(column + 1);
    }
    cells[column] = cell;
}

// A merged area reads as its top-left cell in every cell it covers.
void fillMerged(SheetRows& rows, const QList<QString>& merges, CellBudget& budget) {
    for (const QString& ref : merges) {
        int column1, line1, column2, line2;
        if (!parseRange(ref, column1, line1, column2, line2) || column2 >= 16384)
            continue;
        const auto top = rows.find(line1);
        if (top == rows.end() || column1 >= top->second.size() || top->second[column1].isBlank())
            continue;
        // A copy, not a reference: setCell may resize this very row, which would leave a reference
        // dangling.
        const ImportCell cell = top->second[column1];
        // The whole area is paid for before any of it is made, 6 cells for A1:C2. The cast makes
        // the product 64-bit, so a huge range cannot overflow.
        budget.spend(qint64(column2 - column1 + 1) * (line2 - line1 + 1));
        for (int line = line1; line <= line2; ++line)
            for (int column = column1; column <= column2; ++column)
                if (line != line1 || column != column1)
                    setCell(rows, line, column, cell, budget);
    }
}

// Gathers filled cells by line and column first, then the merges, and only then builds the table.
// The ordered map yields rows by ascending line even if the file lists them otherwise.
ImportTable readXlsxSheet(const ZipArchive& zip, const QString& part, const QStringList& strings) {
    QXmlStreamReader xml(zip.read(part));
    CellBudget budget;
    SheetRows rows;
    QList<QString> merges;
    int line = 0;
    int column = -1;
    bool inRow = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"row") {
            const int numbered = xml.attributes().value(QLatin1String("r")).toInt();
            // The row number is optional in the format; a row without one follows the row before
            // it.
            line = numbered > 0 ? numbered : line + 1;
            column = -1;
            inRow = true;
        } else if (inRow && xml.isStartElement() && xml.name() == u"c") {
            const int named = columnOf(xml.attributes().value(QLatin1String("r")));
            // A cell without a reference takes the next column. Starting each row at -1 makes the
            // first such cell column 0.
            column = named >= 0 ? named : column + 1;
            // Called even for a cell that is then left out, since it moves the reader past the
            // element and refuses formulas without a value.
            const ImportCell cell = xlsxCell(xml, strings, cellName(column, line));
            if (column < 16384 && !cell.isBlank())
                setCell(rows, line, column, cell, budget);
        } else if (inRow && xml.isEndElement() && xml.name() == u"row") {
            inRow = false;
        } else if (xml.isStartElement() && xml.name() == u"mergeCell") {
            merges.append(xml.attributes().value(QLatin1String("ref")).toString());
        }
    }
    checkXml(xml, QStringLiteral("sheet"));
    fillMerged(rows, merges, budget);
    ImportTable table;
    for (auto& [number, cells] : rows)
        addRow(table, number, std::move(cells));
    return table;
}

} // namespace

// The shared strings belong to the whole workbook, so they are read once for all sheets. Sheets
// are tried in order, and an error in one ends the import before later sheets are looked at. A
// workbook with only blank sheets gives an empty table, not an error.
ImportTable TableReader::readXlsx(const QString& path) {
    const ZipArchive zip(path);
    const QStringList strings = sharedStrings(zip);
    // The first sheet that holds anything: a workbook often starts with an empty or title sheet.
    for (const SheetPart& sheet : sheetParts(zip)) {
        ImportTable table = readXlsxSheet(zip, sheet.part, strings);
        if (!table.rows.isEmpty()) {
            table.sheetName = sheet.name;
            return table;
        }
    }
    return {};
}

// --- ODS -------------------------------------------------------------------------------

namespace {

const QString kTableNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString kOfficeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");

// An attribute that is absent, unreadable, zero or negative means once.
qint64 repeatOf(const QXmlStreamReader& xml, const QString& attribute) {
    const qint64 n = xml.attributes().value(kTableNs, attribute).toLongLong();
    return n > 0 ? n : 1;
}

ImportCell odsCell(QXmlStreamReader& xml) {
    // Taken before the children are read, because the reader's attributes are those of the element
    // it currently stands on.
    const auto attrs = xml.attributes();
    const QString type = attrs.value(kOfficeNs, QStringLiteral("value-type")).toString();
    ImportCell cell;
    if (type == u"date") {
        cell.isDate = true;
        // Keeps the day and drops a time: "2024-03-05T10:30:00" becomes "2024-03-05".
        cell.text = attrs.value(kOfficeNs, QStringLiteral("date-value")).toString().left(10);
        xml.skipCurrentElement();
        return cell;
    }
    QStringList paragraphs;
    // Only the cell's direct paragraphs make its text. Other children are skipped whole, which
    // keeps out the paragraphs of a note attached to the cell.
    while (xml.readNextStartElement()) {
        if (xml.name() == u"p")
            paragraphs << xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else
            xml.skipCurrentElement();
    }
    cell.text = paragraphs.join(QLatin1Char('\n'));
    if (type == u"float" || type == u"currency" || type == u"percentage") {
        bool ok = false;
        // The number comes from the stored attribute, not the shown text: a cell may read
        // "1,250.00" while its value is 1250.
        const double number = attrs.value(kOfficeNs, QStringLiteral("value")).toDouble(&ok);
        if (ok)
            cell.number = number;
    }
    return cell;
}

} // namespace

namespace {

// A cell spanning several columns or rows: the covered cells read as it.
struct Span {
    qint64 firstColumn, lastColumn, lastLine;
    ImportCell cell;
};

qint64 spanOf(const QXmlStreamReader& xml, const QString& attribute) {
    const qint64 n = xml.attributes().value(kTableNs, attribute).toLongLong();
    return n > 1 ? n : 1;
}

// One sheet's rows, from its start element to its end. Repeated rows and cells
// count in full against the budget before anything is made of them.
ImportTable readOdsTable(QXmlStreamReader& xml) {
    ImportTable table;
    CellBudget budget;
    QList<Span> spans;
    qint64 line = 0;
    while (!xml.atEnd()) {
        // odsCell consumes each cell entirely, so a table nested in a cell neither ends this loop
        // nor adds rows.
        xml.readNext();
        if (xml.isEndElement() && xml.name() == u"table" && xml.namespaceUri() == kTableNs)
            break;
        // Rows may sit in row groups and header rows: any row inside the sheet counts.
        if (!xml.isStartElement() || xml.name() != u"table-row")
            continue;
        const qint64 rowRepeat = repeatOf(xml, QStringLiteral("number-rows-repeated"));
        ++line;
        QList<ImportCell> cells;
        qint64 pendingBlanks = 0; // repeated empty cells count only when a filled one follows
        while (xml.readNextStartElement()) {
            const bool covered = xml.name() == u"covered-table-cell";
            if (xml.name() != u"table-cell" && !covered) {
                xml.skipCurrentElement();
                continue;
            }
            const qint64 repeat = repeatOf(xml, QStringLiteral("number-columns-repeated"));
            const qint64 columnsSpanned = spanOf(xml, QStringLiteral("number-columns-spanned"));
            const qint64 rowsSpanned = spanOf(xml, QStringLiteral("number-rows-spanned"));
            // The waiting blanks are not in `cells` yet but do take up columns, so they count
            // towards the position.
            const qint64 column = cells.size() + pendingBlanks;
            ImportCell cell = odsCell(xml);
            // Only a blank covered cell takes the span's content; one with content of its own
            // keeps it. When several spans match, the one recorded last wins.
            if (covered && cell.isBlank()) {
                for (const Span& span : spans)
                    if (column >= span.firstColumn && column <= span.lastColumn && line <= span.lastLine)
                        cell = span.cell;
            }
            if (!cell.isBlank() && (columnsSpanned > 1 || rowsSpanned > 1))
                spans.append({column, column + columnsSpanned - 1, line + rowsSpanned - 1, cell});
            // Blanks still waiting at the row's end are dropped, so a long empty run used to pad a
            // sheet costs nothing.
            if (cell.isBlank()) {
                pendingBlanks += repeat;
                continue;
            }
            if (column + repeat > 16384)
                continue;
            budget.spend(pendingBlanks + repeat);
            for (; pendingBlanks > 0; --pendingBlanks)
                cells.append(ImportCell{});
            for (qint64 i = 0; i < repeat; ++i)
                cells.append(cell);
        }
        // An empty row makes nothing however often it repeats, but its repeats still move the line
        // number on below.
        if (!cells.isEmpty()) {
            // A filled row repeated is made as often as it says, within the budget.
            budget.spend(qint64(cells.size()) * rowRepeat);
            for (qint64 i = 0; i < rowRepeat; ++i)
                addRow(table, int(line + i), cells);
        }
        line = std::min<qint64>(line + rowRepeat - 1, std::numeric_limits<int>::max() / 2);
    }
    return table;
}

} // namespace

ImportTable TableReader::readOds(const QString& path) {
    const ZipArchive zip(path);
    QXmlStreamReader xml(zip.read(QStringLiteral("content.xml")));
    // The first sheet that holds anything.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"table" && xml.namespaceUri() == kTableNs) {
            // Read before readOdsTable, which moves the reader on to the sheet's end.
            const QString name = xml.attributes().value(kTableNs, QStringLiteral("name")).toString();
            ImportTable table = readOdsTable(xml);
            // Checked before the rows are used, since readOdsTable also stops at a parse error and
            // would then hand back only part of the sheet.
            checkXml(xml, QStringLiteral("content"));
            if (!table.rows.isEmpty()) {
                table.sheetName = name;
                return table;
            }
        }
    }
    checkXml(xml, QStringLiteral("content"));
    return {};
}

// The extension alone picks the reader, in either letter case; CSV and TXT are read alike.
// Existence is checked first, so a missing file is reported as missing whatever its extension.
ImportTable TableReader::readFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (!QFileInfo(path).isFile())
        throw DataError(QStringLiteral("الملف غير موجود"), QStringLiteral("No file %1").arg(path));
    if (suffix == u"xlsx")
        return readXlsx(path);
    if (suffix == u"ods")
        return readOds(path);
    if (suffix == u"csv" || suffix == u"txt") {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw DataError(kUnreadable, QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
        return readCsv(file.readAll());
    }
    throw DataError(kUnknownKind, QStringLiteral("Unsupported file kind: %1").arg(path));
}
