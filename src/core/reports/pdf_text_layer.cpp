/*
 * Edits a finished PDF in memory so that its text can be searched and its author is named. The
 * cross-reference table is read first, then replacements for the ToUnicode objects and the
 * information dictionary are collected, and last the file is copied with them spliced in. New
 * objects differ in length from the old, so the table's offsets and the startxref number are
 * recomputed. Until that copy, positions refer to the input. A layout the checks don't recognise
 * gives back the input bytes, never a half-edited file.
 */
#include "reports/pdf_text_layer.h"

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace {

// Positions are byte offsets into the input file. An object's number is its index in offsets,
// which is why free entries keep a place there.
struct XrefTable {
    qsizetype tableStart = 0; // offset of the first entry
    int count = 0;
    QList<qsizetype> offsets; // per object number; -1 for a free entry
    qsizetype startxrefValue = 0;
    qsizetype startxrefNumber = 0; // where the number after "startxref" begins
};

// Ten digits of offset, five of generation, the type letter at index 17 and two closing bytes at
// 18 and 19. The fixed width lets entry i be found by multiplication.
constexpr qsizetype kEntrySize = 20; // "0000000688 00000 n \n"

// Works backwards from the end of the file: the last startxref gives the table's offset, the
// table's first line gives the entry count, and the entries follow at once.
std::optional<XrefTable> readXref(const QByteArray& pdf) {
    XrefTable x;
    // The last occurrence counts, because the same word may turn up earlier inside stream data.
    const qsizetype keyword = pdf.lastIndexOf("startxref");
    if (keyword < 0)
        return std::nullopt;
    x.startxrefNumber = keyword + 9;
    while (x.startxrefNumber < pdf.size() && QChar(pdf[x.startxrefNumber]).isSpace())
        ++x.startxrefNumber;
    qsizetype end = x.startxrefNumber;
    while (end < pdf.size() && QChar(pdf[end]).isDigit())
        ++end;
    bool ok = false;
    x.startxrefValue = pdf.mid(x.startxrefNumber, end - x.startxrefNumber).toLongLong(&ok);
    // The bound is tested before slicing, which needs a position inside the array. Only a classic
    // table that begins at object 0 passes; a cross-reference stream does not.
    if (!ok || x.startxrefValue >= pdf.size() ||
        !QByteArrayView(pdf).sliced(x.startxrefValue).startsWith("xref\n0 "))
        return std::nullopt;
    // 7 is the length of "xref\n0 ", so this is where the entry count begins.
    const qsizetype countStart = x.startxrefValue + 7;
    const qsizetype lineEnd = pdf.indexOf('\n', countStart);
    x.count = pdf.mid(countStart, lineEnd - countStart).trimmed().toInt(&ok);
    if (!ok || x.count <= 0)
        return std::nullopt;
    x.tableStart = lineEnd + 1;
    if (x.tableStart + x.count * kEntrySize > pdf.size())
        return std::nullopt;
    for (int i = 0; i < x.count; ++i) {
        const QByteArray entry = pdf.mid(x.tableStart + i * kEntrySize, kEntrySize);
        // If the entries were of another width, these two bytes would not line up and every later
        // offset would be misread.
        if (entry.size() != kEntrySize || entry[18] != ' ' || entry[19] != '\n')
            return std::nullopt;
        x.offsets.append(entry[17] == 'n' ? entry.left(10).toLongLong() : -1);
    }
    return x;
}

// Byte range of object `number` ("N 0 obj" up to and including "endobj\n").
std::optional<std::pair<qsizetype, qsizetype>> objectRange(const QByteArray& pdf, const XrefTable& x,
                                                           int number) {
    // Object 0 heads the free list and is never a real object. Refusing it also catches a
    // reference whose number failed to parse, since toInt then gives 0.
    if (number <= 0 || number >= x.count || x.offsets[number] < 0)
        return std::nullopt;
    const qsizetype start = x.offsets[number];
    if (!QByteArrayView(pdf).sliced(start).startsWith(QByteArray::number(number) + " 0 obj"))
        return std::nullopt;
    qsizetype from = start;
    const qsizetype stream = pdf.indexOf("stream\n", start);
    // A stream keyword after the first endobj belongs to a later object and must not stretch this
    // one.
    const qsizetype firstEnd = pdf.indexOf("endobj", start);
    if (stream >= 0 && stream < firstEnd)
        from = pdf.indexOf("endstream", stream); // binary data may hold anything
    const qsizetype end = pdf.indexOf("endobj", from);
    if (from < 0 || end < 0)
        return std::nullopt;
    // The newline after endobj belongs to the range, because a rebuilt object brings its own.
    qsizetype stop = end + 6;
    if (stop < pdf.size() && pdf[stop] == '\n')
        ++stop;
    return std::make_pair(start, stop);
}

// Reads big-endian UTF-16: "0633" becomes the one character U+0633, and "06440627" becomes two. A
// last byte without a partner is dropped.
QString fromHex(const QByteArray& hex) {
    const QByteArray bytes = QByteArray::fromHex(hex);
    QString out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out.append(QChar(char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]))));
    return out;
}

// The reverse of fromHex. Each UTF-16 unit needs its full four digits, so a space (0x20) is
// written "0020"; unpadded, the units would run together.
QByteArray toHex(const QString& text) {
    QByteArray out;
    for (QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out;
}

// Glyph to text from the bfrange and bfchar sections of a ToUnicode CMap.
std::optional<QMap<uint, QString>> readCMap(const QByteArray& cmap) {
    QMap<uint, QString> map;
    static const QRegularExpression token(
        QStringLiteral("<([0-9A-Fa-f]*)>|\\[|\\]|(begin|end)(bfrange|bfchar)"));
    enum { None, Range, Char } section = None;
    QList<QString> pending; // tokens of the current entry
    bool inArray = false;
    QList<QString> array;
    auto it = token.globalMatch(QString::fromLatin1(cmap));
    while (it.hasNext()) {
        const auto m = it.next();
        // Only the begin and end words fill capture 2. Hex tokens outside the two section kinds,
        // such as the codespace range, are skipped while section is None.
        if (!m.captured(2).isEmpty()) {
            section = m.captured(2) == QLatin1String("end")       ? None
                      : m.captured(3) == QLatin1String("bfrange") ? Range
                                                                  : Char;
            pending.clear();
            continue;
        }
        if (section == None)
            continue;
        if (m.captured(0) == QLatin1String("[")) {
            inArray = true;
            array.clear();
            continue;
        }
        if (m.captured(0) == QLatin1String("]")) {
            if (section != Range || pending.size() != 2)
                return std::nullopt;
            const uint first = pending[0].toUInt(nullptr, 16), last = pending[1].toUInt(nullptr, 16);
            // The array form gives each glyph its own text: <0003> <0005> [<0041> <0042> <0043>]
            // maps 3, 4 and 5 to A, B and C. A short array leaves the remaining glyphs unmapped.
            for (uint g = first; g <= last && qsizetype(g - first) < array.size(); ++g)
                map.insert(g, fromHex(array[g - first].toLatin1()));
            inArray = false;
            pending.clear();
            continue;
        }
        if (inArray) {
            array.append(m.captured(1));
            continue;
        }
        pending.append(m.captured(1));
        if (section == Char && pending.size() == 2) {
            map.insert(pending[0].toUInt(nullptr, 16), fromHex(pending[1].toLatin1()));
            pending.clear();
        } else if (section == Range && pending.size() == 3) {
            const uint first = pending[0].toUInt(nullptr, 16), last = pending[1].toUInt(nullptr, 16);
            QString text = fromHex(pending[2].toLatin1());
            // The text must not be empty because its last unit is incremented below. The order is
            // tested before the subtraction, which is unsigned and would wrap, and the span limit
            // bounds the loop.
            if (text.isEmpty() || last < first || last - first > 0xFFFF)
                return std::nullopt;
            // <0010> <0012> <0627> maps glyph 0x10 to U+0627, 0x11 to U+0628 and 0x12 to U+0629;
            // only the last unit of a longer text counts up.
            for (uint g = first; g <= last; ++g) {
                map.insert(g, text);
                text.back() = QChar(char16_t(text.back().unicode() + 1));
            }
            pending.clear();
        }
    }
    return map;
}

// Writes one bfchar line per glyph and no ranges: once the texts are plain letters, neighbouring
// glyphs need not have neighbouring texts.
QByteArray writeCMap(const QMap<uint, QString>& map) {
    QByteArray out = "/CIDInit /ProcSet findresource begin\n"
                     "12 dict begin\n"
                     "begincmap\n"
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                     "/CMapName /Adobe-Identity-UCS def\n"
                     "/CMapType 2 def\n"
                     "1 begincodespacerange\n"
                     "<0000> <FFFF>\n"
                     "endcodespacerange\n";
    QList<std::pair<uint, QString>> entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (!it.value().isEmpty())
            entries.append({it.key(), it.value()});
    // A CMap section may hold at most 100 entries, so 250 glyphs become sections of 100, 100 and
    // 50.
    for (qsizetype i = 0; i < entries.size(); i += 100) {
        const qsizetype n = std::min<qsizetype>(100, entries.size() - i);
        out += QByteArray::number(n) + " beginbfchar\n";
        for (qsizetype j = i; j < i + n; ++j)
            out += '<' + QByteArray::number(entries[j].first, 16).rightJustified(4, '0').toUpper() + "> <" +
                   toHex(entries[j].second) + ">\n";
        out += "endbfchar\n";
    }
    out += "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
    return out;
}

// Rebuilds the whole object under its old number, so references to it stay valid. A stream with a
// /Filter is refused, as its encoded bytes can't be read as CMap tokens.
std::optional<QByteArray> plainCMapObject(const QByteArray& object, int number) {
    const qsizetype start = object.indexOf("stream\n");
    const qsizetype end = object.lastIndexOf("endstream");
    if (start < 0 || end < start || object.left(start).contains("/Filter"))
        return std::nullopt;
    const auto map = readCMap(object.mid(start + 7, end - start - 7));
    if (!map)
        return std::nullopt;
    QMap<uint, QString> plain;
    for (auto it = map->cbegin(); it != map->cend(); ++it)
        if (it.key() != 0) // the missing glyph stands for nothing
            plain.insert(it.key(), PdfTextLayer::plainText(it.value()));
    // Length has to match the stream exactly. The map ends in its own newline, so endstream can
    // follow directly and the count is simply its size.
    const QByteArray cmap = writeCMap(plain);
    return QByteArray::number(number) + " 0 obj\n<< /Length " + QByteArray::number(cmap.size()) +
           " >>\nstream\n" + cmap + "endstream\nendobj\n";
}

// A PDF text string in hex form; the leading FEFF marks it as big-endian UTF-16, without which
// Arabic would be read as single bytes.
QByteArray hexText(const QString& text) {
    return "<FEFF" + toHex(text) + '>';
}

// Text readers turn an Arabic word's glyphs, drawn right to left, into logical
// order by reversing them, and with them the letters of one ligature glyph; the
// letters of a ligature are therefore mapped in drawing order.
QString visualOrder(const QString& letters) {
    // The lam-alef ligature U+FEFB decomposes to U+0644 U+0627 and leaves here as U+0627 U+0644. A
    // single letter, or text that does not begin with an Arabic letter, stays as it is.
    if (letters.size() < 2 || letters.front().direction() != QChar::DirAL)
        return letters;
    QString reversed;
    for (qsizetype i = letters.size(); i-- > 0;)
        reversed += letters[i];
    return reversed;
}

// The bytes that take the place of the input's range from start up to, but not including, end.
struct Replacement {
    qsizetype start = 0;
    qsizetype end = 0;
    QByteArray bytes;
};

} // namespace

// Control characters, the tab among them, become spaces. The two Arabic presentation blocks go
// through compatibility normalisation one character at a time, so U+FEB3, an initial seen, becomes
// the ordinary U+0633; everything else passes unchanged.
QString PdfTextLayer::plainText(const QString& mapped) {
    QString out;
    for (QChar c : mapped) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            out += QLatin1Char(' ');
        else if ((u >= 0xFB50 && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF))
            out += visualOrder(QString(c).normalized(QString::NormalizationForm_KC));
        else
            out += c;
    }
    return out;
}

QByteArray PdfTextLayer::finish(const QByteArray& pdf, const QString& author) {
    const auto xref = readXref(pdf);
    if (!xref)
        return pdf;
    QList<Replacement> replacements;

    // Several fonts may name the same map. Replacing it twice would give two overlapping ranges,
    // so each object number is handled once.
    QList<int> seen;
    const QByteArray key = "/ToUnicode ";
    for (qsizetype at = pdf.indexOf(key); at >= 0 && at < xref->startxrefValue;
         at = pdf.indexOf(key, at + 1)) {
        const qsizetype digits = at + key.size();
        const int number = pdf.mid(digits, pdf.indexOf(' ', digits) - digits).toInt();
        if (seen.contains(number))
            continue;
        seen.append(number);
        const auto range = objectRange(pdf, *xref, number);
        if (!range)
            return pdf;
        const auto object = plainCMapObject(pdf.mid(range->first, range->second - range->first), number);
        if (!object)
            return pdf;
        replacements.append({range->first, range->second, *object});
    }

    if (!author.isEmpty()) {
        static const QRegularExpression info(QStringLiteral("/Info (\\d+) 0 R"));
        // The trailer with the /Info reference comes after the table, so the search starts there
        // and page data can't match by chance.
        const auto m = info.match(QString::fromLatin1(pdf.mid(xref->startxrefValue)));
        const auto range = m.hasMatch() ? objectRange(pdf, *xref, m.captured(1).toInt()) : std::nullopt;
        if (!range)
            return pdf;
        QByteArray object = pdf.mid(range->first, range->second - range->first);
        const qsizetype open = object.indexOf("<<");
        if (open < 0)
            return pdf;
        object.insert(open + 2, "\n/Author " + hexText(author));
        replacements.append({range->first, range->second, object});
    }

    // The maps were found in the order they are referenced, not the order they are stored, while
    // the copy below runs from front to back.
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
    // Only replacements that end at or before an offset move it. If bytes 100 to 300 are replaced
    // by 250 bytes, offset 300 becomes 350, while 100, the replaced object's own start, stays.
    auto moved = [&](qsizetype offset) {
        qsizetype shift = 0;
        for (const Replacement& r : replacements)
            if (r.end <= offset)
                shift += r.bytes.size() - (r.end - r.start);
        return offset + shift;
    };

    // Everything up to the cross-reference table, with the objects replaced.
    QByteArray out;
    out.reserve(pdf.size() + 4096);
    qsizetype at = 0;
    for (const Replacement& r : replacements) {
        // Overlapping ranges can't be spliced, so the input goes back whole.
        if (r.start < at)
            return pdf;
        out += pdf.mid(at, r.start - at);
        out += r.bytes;
        at = r.end;
    }
    out += pdf.mid(at, xref->tableStart - at);
    // Padding the new offset to ten digits keeps each entry at its 20 bytes. Free entries are
    // copied unchanged, as their digits are no position in the file.
    for (int i = 0; i < xref->count; ++i) {
        QByteArray entry = pdf.mid(xref->tableStart + i * kEntrySize, kEntrySize);
        if (xref->offsets[i] >= 0)
            entry.replace(0, 10, QByteArray::number(moved(xref->offsets[i])).rightJustified(10, '0'));
        out += entry;
    }
    // No object is added or removed, so the trailer with its object count is copied as it stands.
    const qsizetype tableEnd = xref->tableStart + xref->count * kEntrySize;
    out += pdf.mid(tableEnd, xref->startxrefNumber - tableEnd);
    // The table itself has moved by the growth of the objects before it, so the number pointing to
    // it goes through the same sum.
    out += QByteArray::number(moved(xref->startxrefValue));
    qsizetype tail = xref->startxrefNumber;
    while (tail < pdf.size() && QChar(pdf[tail]).isDigit())
        ++tail;
    out += pdf.mid(tail);
    return out;
}
