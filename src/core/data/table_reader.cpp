#include "data/table_reader.h"

#include "data/data_error.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <memory>
#include <zip.h>

namespace {

const QString kUnreadable = QStringLiteral("تعذر قراءة الملف");
const QString kUnknownKind = QStringLiteral("نوع الملف غير مدعوم (CSV أو XLSX أو ODS)");
// Far above any member list; stops a crafted archive from filling memory.
constexpr qint64 kMaxEntryBytes = 200 * 1024 * 1024;

void addRow(ImportTable& table, int line, QList<ImportCell> cells) {
    while (!cells.isEmpty() && cells.last().isBlank())
        cells.removeLast();
    if (!cells.isEmpty())
        table.rows.append({line, std::move(cells)});
}

// --- CSV -------------------------------------------------------------------------------

QString decodeCsv(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // Older spreadsheet programs save Arabic in Windows-1256.
    QStringDecoder arabic("windows-1256");
    if (!arabic.isValid())
        throw DataError(kUnreadable, QStringLiteral("No Windows-1256 decoder available"));
    return arabic(bytes);
}

// The separator is the one of comma and semicolon that the first record uses more.
QChar guessSeparator(const QString& text) {
    int commas = 0, semicolons = 0;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            break;
        else if (!quoted && c == QLatin1Char(','))
            ++commas;
        else if (!quoted && c == QLatin1Char(';'))
            ++semicolons;
    }
    return semicolons > commas ? QLatin1Char(';') : QLatin1Char(',');
}

} // namespace

ImportTable TableReader::readCsv(const QByteArray& bytes) {
    const QString text = decodeCsv(bytes);
    const QChar separator = guessSeparator(text);
    ImportTable table;
    QList<ImportCell> cells;
    QString field;
    bool quoted = false;
    int line = 1;
    int recordLine = 1;
    auto endField = [&] {
        cells.append({field, std::nullopt, false});
        field.clear();
    };
    auto endRecord = [&] {
        endField();
        addRow(table, recordLine, std::move(cells));
        cells.clear();
        recordLine = line;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
        } else if (c == separator) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++line;
            endRecord();
        } else {
            field += c;
        }
    }
    if (quoted)
        throw DataError(kUnreadable, QStringLiteral("CSV ends inside a quoted field"));
    if (!field.isEmpty() || !cells.isEmpty())
        endRecord();
    return table;
}

// --- ZIP (XLSX, ODS) --------------------------------------------------------------------

namespace {

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

class ZipArchive {
public:
    explicit ZipArchive(const QString& path) {
        int error = 0;
        m_zip.reset(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error));
        if (!m_zip) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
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
        if (zip_stat(m_zip.get(), entry.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            throw DataError(kUnreadable, QStringLiteral("The archive has no %1").arg(name));
        if (st.size > quint64(kMaxEntryBytes))
            throw DataError(kUnreadable, QStringLiteral("%1 is too large (%2 bytes)").arg(name).arg(st.size));
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(m_zip.get(), entry.constData(), 0));
        if (!file)
            throw DataError(kUnreadable, QStringLiteral("Cannot open %1 in the archive").arg(name));
        QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const zip_int64_t n =
                zip_fread(file.get(), bytes.data() + done, zip_uint64_t(bytes.size() - done));
            if (n <= 0)
                throw DataError(kUnreadable, QStringLiteral("Cannot read %1 in the archive").arg(name));
            done += qsizetype(n);
        }
        return bytes;
    }

private:
    std::unique_ptr<zip_t, ZipCloser> m_zip;
};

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
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (xml.name() == textElement) {
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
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

QString firstSheetPart(const ZipArchive& zip) {
    QString relId;
    QXmlStreamReader workbook(zip.read(QStringLiteral("xl/workbook.xml")));
    while (!workbook.atEnd() && relId.isEmpty()) {
        workbook.readNext();
        if (workbook.isStartElement() && workbook.name() == u"sheet")
            relId = workbook.attributes().value(kRelNs, QStringLiteral("id")).toString();
    }
    checkXml(workbook, QStringLiteral("workbook"));
    QXmlStreamReader rels(zip.read(QStringLiteral("xl/_rels/workbook.xml.rels")));
    while (!rels.atEnd()) {
        rels.readNext();
        if (rels.isStartElement() && rels.name() == u"Relationship" &&
            rels.attributes().value(QLatin1String("Id")) == relId) {
            const QString target = rels.attributes().value(QLatin1String("Target")).toString();
            return target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
        }
    }
    checkXml(rels, QStringLiteral("workbook relations"));
    if (zip.contains(QStringLiteral("xl/worksheets/sheet1.xml")))
        return QStringLiteral("xl/worksheets/sheet1.xml");
    throw DataError(kUnreadable, QStringLiteral("The workbook names no sheet"));
}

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
        column = column * 26 + (c.unicode() - 'A' + 1);
        any = true;
    }
    return any ? column - 1 : -1;
}

ImportCell xlsxCell(QXmlStreamReader& xml, const QStringList& strings) {
    const QString type = xml.attributes().value(QLatin1String("t")).toString();
    QString value;
    QString inlineText;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"v") {
                value = xml.readElementText();
            } else if (xml.name() == u"is") {
                inlineText = collectText(xml, u"t");
            } else {
                ++depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    ImportCell cell;
    if (type == u"s") {
        bool ok = false;
        const int index = value.toInt(&ok);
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

} // namespace

ImportTable TableReader::readXlsx(const QString& path) {
    const ZipArchive zip(path);
    const QStringList strings = sharedStrings(zip);
    QXmlStreamReader xml(zip.read(firstSheetPart(zip)));
    ImportTable table;
    int line = 0;
    QList<ImportCell> cells;
    bool inRow = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"row") {
            const int numbered = xml.attributes().value(QLatin1String("r")).toInt();
            line = numbered > 0 ? numbered : line + 1;
            cells.clear();
            inRow = true;
        } else if (inRow && xml.isStartElement() && xml.name() == u"c") {
            int column = columnOf(xml.attributes().value(QLatin1String("r")));
            if (column < 0)
                column = int(cells.size());
            ImportCell cell = xlsxCell(xml, strings);
            if (column >= 16384)
                continue;
            while (cells.size() < column)
                cells.append(ImportCell{});
            if (column < cells.size())
                cells[column] = cell;
            else
                cells.append(cell);
        } else if (inRow && xml.isEndElement() && xml.name() == u"row") {
            addRow(table, line, cells);
            inRow = false;
        }
    }
    checkXml(xml, QStringLiteral("sheet"));
    return table;
}

// --- ODS -------------------------------------------------------------------------------

namespace {

const QString kTableNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString kOfficeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");

int repeatOf(const QXmlStreamReader& xml, const QString& attribute) {
    const int n = xml.attributes().value(kTableNs, attribute).toInt();
    return n > 0 ? n : 1;
}

ImportCell odsCell(QXmlStreamReader& xml) {
    const auto attrs = xml.attributes();
    const QString type = attrs.value(kOfficeNs, QStringLiteral("value-type")).toString();
    ImportCell cell;
    if (type == u"date") {
        cell.isDate = true;
        cell.text = attrs.value(kOfficeNs, QStringLiteral("date-value")).toString().left(10);
        xml.skipCurrentElement();
        return cell;
    }
    QStringList paragraphs;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"p")
            paragraphs << xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else
            xml.skipCurrentElement();
    }
    cell.text = paragraphs.join(QLatin1Char('\n'));
    if (type == u"float" || type == u"currency" || type == u"percentage") {
        bool ok = false;
        const double number = attrs.value(kOfficeNs, QStringLiteral("value")).toDouble(&ok);
        if (ok)
            cell.number = number;
    }
    return cell;
}

} // namespace

ImportTable TableReader::readOds(const QString& path) {
    const ZipArchive zip(path);
    QXmlStreamReader xml(zip.read(QStringLiteral("content.xml")));
    ImportTable table;
    int line = 0;
    bool inTable = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"table" && xml.namespaceUri() == kTableNs) {
            inTable = true;
        } else if (inTable && xml.isEndElement() && xml.name() == u"table" &&
                   xml.namespaceUri() == kTableNs) {
            break; // the first sheet only
        } else if (inTable && xml.isStartElement() && xml.name() == u"table-row") {
            const int rowRepeat = repeatOf(xml, QStringLiteral("number-rows-repeated"));
            QList<ImportCell> cells;
            int pendingBlanks = 0; // repeated empty cells count only when a filled one follows
            while (xml.readNextStartElement()) {
                if (xml.name() != u"table-cell" && xml.name() != u"covered-table-cell") {
                    xml.skipCurrentElement();
                    continue;
                }
                const int repeat = repeatOf(xml, QStringLiteral("number-columns-repeated"));
                const ImportCell cell = odsCell(xml);
                if (cell.isBlank()) {
                    pendingBlanks += repeat;
                    continue;
                }
                if (cells.size() + pendingBlanks + repeat > 16384)
                    continue;
                for (; pendingBlanks > 0; --pendingBlanks)
                    cells.append(ImportCell{});
                for (int i = 0; i < repeat; ++i)
                    cells.append(cell);
            }
            ++line;
            if (!cells.isEmpty()) {
                // A filled row repeated many times is kept a bounded number of times.
                for (int i = 0; i < std::min(rowRepeat, 100000); ++i)
                    addRow(table, line + i, cells);
            }
            line += rowRepeat - 1;
        }
    }
    checkXml(xml, QStringLiteral("content"));
    return table;
}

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
