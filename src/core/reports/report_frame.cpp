/*
 * Supplies the pieces that the report builders put together: the checked font family, normalised
 * Arabic text, header, footer, table cells and rows, a coloured total box and the document name.
 * Nothing is kept between calls except constants built on first use. The header, cell, summary and
 * table header helpers normalise their text themselves, while textRow() keeps it as given, so its
 * callers normalise first where they want it. The font check throws, so builders run it before
 * they lay anything out.
 */
#include "reports/report_frame.h"

#include "models/settings.h"
#include "reports/report_types.h"
#include "utils/fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

const QStringList& ReportFrame::monthNames() {
    static const QStringList names{
        QStringLiteral("يناير"), QStringLiteral("فبراير"), QStringLiteral("مارس"),   QStringLiteral("ابريل"),
        QStringLiteral("ماي"),   QStringLiteral("يونيو"),  QStringLiteral("يوليوز"), QStringLiteral("غشت"),
        QStringLiteral("شتنبر"), QStringLiteral("اكتوبر"), QStringLiteral("نونبر"),  QStringLiteral("دجنبر"),
    };
    return names;
}

QString ReportFrame::monthName(int month) {
    // Months run from 1 to 12, so 5 reads entry 4, while 0 or 13 gives an empty string instead of
    // an index outside the list.
    return month >= 1 && month <= 12 ? monthNames().at(month - 1) : QString();
}

QString ReportFrame::associationLine() {
    return AppSettings::defaultReportHeader();
}

QString ReportFrame::_loadFonts() {
    static const char* const files[] = {":/assets/fonts/IBMPlexSansArabic-Regular.ttf",
                                        ":/assets/fonts/IBMPlexSansArabic-Bold.ttf"};
    // Registration comes first, because the family and style checks below look at what the font
    // database holds by then.
    oribel::Fonts::registerAppFonts();
    for (const char* file : files)
        if (!QFile::exists(QLatin1String(file)))
            throw std::runtime_error(std::string("Report font missing: ") + file);
    const QString family = oribel::Fonts::plexFamily();
    const QStringList styles = QFontDatabase::styles(family);
    // Qt substitutes another font for an unknown family without raising an error, so the family
    // and its bold style are checked here and a failure stops the report.
    if (!QFontDatabase::families().contains(family) || !styles.contains(QStringLiteral("Bold")))
        throw std::runtime_error("The report fonts could not be loaded");
    return family;
}

// Works through the text one UTF-16 unit at a time. The result holds none of the characters that
// are replaced, so normalising a text twice gives the same as doing it once.
QString ReportFrame::_fixArabicText(const QString& text) {
    static const QString lamAlef = QStringLiteral("لا");
    static const QString alef = QStringLiteral("ا");
    QString out;
    // A ligature is one character and becomes two, so the text can grow; the spare places cover
    // four of them without a new allocation.
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0xFEFB: // lam-alef ligatures
        case 0xFEF7:
        case 0xFEF9:
        case 0xFEF5:
            out += lamAlef;
            break;
        case 0x0622: // alef with madda, hamza above, hamza below
        case 0x0623:
        case 0x0625:
        case 0x0654: // combining hamza above and below
        case 0x0655:
            out += alef;
            break;
        case 0x0624: // waw with hamza
            out += QChar(0x0648);
            break;
        case 0x0626: // yeh with hamza
            out += QChar(0x064A);
            break;
        default:
            out += c;
        }
    }
    return out;
}

ReportBlock ReportFrame::_buildReportHeader(const QImage& logo, const QString& title, const QString& subtitle,
                                            const QString& line, bool asWritten) {
    const auto shown = [asWritten](const QString& text) { return asWritten ? text : _fixArabicText(text); };
    std::vector<ReportBlock> parts;
    // Without a logo both the image and the gap under it are left out, and the association line
    // comes first.
    if (!logo.isNull()) {
        parts.push_back(ReportBlock::imageBlock(logo, QSizeF(120, 120), ReportAlign::Center).withKey("logo"));
        parts.push_back(ReportBlock::space(6));
    }
    parts.push_back(
        ReportBlock::textBlock(shown(line), true, 16, Qt::black, ReportAlign::Center).withKey("association"));
    parts.push_back(ReportBlock::space(4));
    parts.push_back(
        ReportBlock::textBlock(shown(title), true, 14, Qt::black, ReportAlign::Center).withKey("title"));
    if (!subtitle.isEmpty()) {
        parts.push_back(ReportBlock::space(3));
        parts.push_back(ReportBlock::textBlock(shown(subtitle), false, 11, Qt::black, ReportAlign::Center)
                            .withKey("subtitle"));
    }
    parts.push_back(ReportBlock::space(10));
    return ReportBlock::column(std::move(parts)).withKey("header");
}

ReportBlock ReportFrame::_buildPageFooter() {
    return ReportBlock::space(20).withKey("footer");
}

// Leaves the cell's value unset, so an export takes the text unless the caller sets a value
// afterwards, as memberYearlyReport() does for dates and amounts.
ReportCell ReportFrame::_buildTableCell(const QString& text, bool bold, bool isHeader) {
    ReportCell c;
    c.text = _fixArabicText(text);
    c.bold = bold;
    c.size = isHeader ? 11 : 10;
    c.padding = QMarginsF(6, 6, 6, 6);
    return c;
}

ReportCell ReportFrame::_buildTableCellCompact(const QString& text, bool bold, bool isHeader) {
    ReportCell c;
    c.text = _fixArabicText(text);
    c.bold = bold;
    c.size = isHeader ? 10 : 9;
    c.padding = QMarginsF(6, 5, 6, 5);
    return c;
}

QColor ReportFrame::darken(const QColor& color) {
    const QColor hsl = color.toHsl();
    // A lightness of 0.5 becomes 0.4; hue, saturation and alpha are carried over.
    const double lightness = std::clamp(hsl.lightnessF() * 0.8, 0.0, 1.0);
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness, hsl.alphaF()).toRgb();
}

QColor ReportFrame::lighten(const QColor& color) {
    // A channel at 0.2 becomes 0.2 + 0.8 * 0.85 = 0.88, and one already at 1 stays there.
    auto towardsWhite = [](float c) { return c + (1.0f - c) * 0.85f; };
    return QColor::fromRgbF(towardsWhite(color.redF()), towardsWhite(color.greenF()),
                            towardsWhite(color.blueF()), color.alphaF());
}

// One colour gives all three tones: the value is printed in it, the fill is its light tint and the
// border its darker shade.
ReportBlock ReportFrame::_buildSummaryBoxCompact(const QString& label, const QString& value,
                                                 const QColor& color, bool bold) {
    std::vector<ReportBlock> line;
    line.push_back(ReportBlock::textBlock(_fixArabicText(label), bold, 11).withKey("summaryLabel"));
    line.push_back(ReportBlock::space(10));
    line.push_back(ReportBlock::textBlock(_fixArabicText(value), bold, 13, color).withKey("summaryValue"));
    return ReportBlock::box(ReportBlock::row(std::move(line), ReportRowMode::Center, ReportAlign::Center),
                            lighten(color), darken(color), 1, 6, QMarginsF(20, 10, 20, 10),
                            ReportAlign::Center)
        .withKey("summary");
}

QString ReportFrame::_getReportName(const ReportSelection& s) {
    const ReportTypeInfo* info = reportTypeInfo(s.type);
    if (!info)
        return QStringLiteral("تقرير");
    // One pass, so that a member's name is never read as a pattern.
    static const QRegularExpression token(QStringLiteral("\\{(member|month|year)\\}"));
    QString name;
    // End of the last token handled. In "a-{month}-{year}" the first token spans 2 to 9, so the
    // second round copies just the dash at 9 before it adds the year. A name without tokens is
    // returned whole by the last line.
    qsizetype done = 0;
    for (auto it = token.globalMatch(info->fileName); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        name += info->fileName.mid(done, m.capturedStart() - done);
        // The pattern admits three keys, so what is neither member nor month is the year. A
        // selection without a member gets a general word in place of the name.
        const QString key = m.captured(1);
        if (key == QLatin1String("member"))
            name += s.hasMember() ? s.memberName : QStringLiteral("منخرط");
        else if (key == QLatin1String("month"))
            name += monthName(s.month);
        else
            name += QString::number(s.year);
        done = m.capturedEnd();
    }
    return name + info->fileName.mid(done);
}

// Weights pair with headers by position; their counts are not compared here, so the caller keeps
// them equal.
ReportTable ReportFrame::textTable(const QStringList& headers, const std::vector<double>& weights,
                                   const QColor& headerFill) {
    ReportTable t;
    t.columnWeights = weights;
    t.header.fill = headerFill;
    for (const QString& h : headers) {
        ReportCell c;
        c.text = _fixArabicText(h);
        c.bold = true;
        c.size = 10;
        c.align = ReportAlign::Center;
        t.header.cells.push_back(c);
    }
    return t;
}

ReportTableRow ReportFrame::textRow(const QStringList& cells) {
    ReportTableRow r;
    for (const QString& text : cells) {
        ReportCell c;
        c.text = text;
        c.size = 9;
        r.cells.push_back(c);
    }
    return r;
}

ReportTableRow ReportFrame::textRow(const QList<std::pair<QString, QVariant>>& cells) {
    QStringList texts;
    for (const auto& c : cells)
        texts.append(c.first);
    // The call makes one cell per text in the same order, so index i names the same cell in both
    // lists.
    ReportTableRow r = textRow(texts);
    for (qsizetype i = 0; i < cells.size(); ++i)
        r.cells[size_t(i)].value = cells[i].second;
    return r;
}
