/*
 * Lays a report document out in points and paints it onto a PDF writer, recording for each page
 * the texts drawn on it. Measuring and painting are separate passes that must agree: naturalWidth,
 * widthIn and heightFor give a block its size, and the paint methods then fill a rectangle of that
 * size, laying the text out again at the same width. The engine either fills one page, sharing
 * spare height among flex spaces, or flows the body over several, with m_y carrying the position
 * from block to block. The public entry points shrink large images first, run the engine into a
 * memory buffer and finish the bytes once the writer is gone, on the calling thread or on a
 * worker.
 */
#include "reports/report_painter.h"

#include "reports/pdf_text_layer.h"
#include "reports/report_frame.h"
#include "reports/report_model.h"

#include <QBuffer>
#include <QGlyphRun>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <functional>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {

constexpr int kResolution = 1200;      // device units per inch
constexpr double kLogoMaxPixels = 500; // enough for 120 points at 300 dpi
// layText tests for a negative width, so widths computed elsewhere must not drop below zero by
// accident.
constexpr double kNoWrap = -1;

struct LaidText {
    // Shared because a QTextLayout cannot be copied while LaidText values are. A default LaidText
    // has a null layout and must not be drawn.
    std::shared_ptr<QTextLayout> layout;
    double width = 0;  // widest line, points
    double height = 0; // points
};

class Engine {
public:
    // Keeps references to the writer and the document, so both must outlive the engine. m_k turns
    // points into device units: 1200 / 72 = 16.67, so 12 points become 200 units.
    Engine(QPdfWriter& writer, const ReportDocument& doc, QString family)
        : m_writer(writer), m_doc(doc), m_family(std::move(family)), m_k(kResolution / 72.0) {}

    ReportPdf run() {
        if (!m_painter.begin(&m_writer))
            throw std::runtime_error("Could not start the PDF document");
        // The first page is open as soon as painting begins, so its text list is added here;
        // startPage adds the lists of later pages.
        m_pages.emplace_back();
        m_contentWidth = m_doc.pageSize.width() - m_doc.margins.left() - m_doc.margins.right();
        m_bottom = m_doc.pageSize.height() - m_doc.margins.bottom();
        if (m_doc.multiPage)
            paintMultiPage();
        else
            paintSinglePage();
        // Ending the painter completes the PDF output, so it comes before anyone reads the bytes.
        m_painter.end();
        ReportPdf out;
        out.pageTexts = std::move(m_pages);
        return out;
    }

private:
    // ---- fonts and text ------------------------------------------------------------

    QFont font(bool bold, double size) const {
        QFont f(m_family);
        f.setPointSizeF(size);
        f.setWeight(bold ? QFont::Bold : QFont::Normal);
        f.setHintingPreference(QFont::PreferNoHinting);
        // The font's kerning opens gaps inside Arabic words that text readers take
        // for spaces ("تقر ير"), so a search for the word would miss it.
        f.setKerning(false);
        return f;
    }

    // In right-to-left text Qt swaps left and right alignment unless AlignAbsolute is set. Stretch
    // falls into the default and sets text to the right.
    static Qt::Alignment textAlignment(ReportAlign a) {
        switch (a) {
        case ReportAlign::Center:
            return Qt::AlignHCenter;
        case ReportAlign::Left:
            return Qt::AlignLeft | Qt::AlignAbsolute;
        default:
            return Qt::AlignRight | Qt::AlignAbsolute;
        }
    }

    // Lays the text out right to left; width in points, kNoWrap for one line.
    LaidText layText(const QString& text, bool bold, double size, double width, ReportAlign align) const {
        // Passing the writer makes the layout use its resolution, so line heights and widths below
        // are in device units and not in screen pixels.
        auto layout = std::make_shared<QTextLayout>(text, font(bold, size), &m_writer);
        QTextOption option(width < 0 ? Qt::AlignRight | Qt::AlignAbsolute : textAlignment(align));
        option.setTextDirection(Qt::RightToLeft);
        option.setWrapMode(width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(option);
        layout->beginLayout();
        double y = 0, widest = 0;
        // Without wrapping the line is made far wider than any text. The right-aligned glyphs then
        // sit at its far end, so such a layout serves for measuring and not for drawing.
        const double lineWidth = width < 0 ? 1e7 : width * m_k;
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            // Setting the width is what breaks the line, so its height and natural width can be
            // read only after this.
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, y));
            y += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout->endLayout();
        // The layout itself stays in device units; only the reported size goes back to points.
        return {layout, widest / m_k, y / m_k};
    }

    // Takes the position in points. The text passed must be the one that was laid out, as it is
    // recorded for the page that is open now; empty texts are left out of the record.
    void drawText(const LaidText& t, QPointF topLeft, const QString& text, const QColor& color) {
        m_painter.setPen(color);
        drawLayout(*t.layout, QPointF(topLeft.x() * m_k, topLeft.y() * m_k));
        if (!text.isEmpty())
            m_pages.back().append(text);
    }

    // Digits shaped inside an Arabic run come out as glyphs the PDF cannot map
    // back to text, so every number is drawn as its own run where the layout
    // placed it; the rest of the text is drawn glyph run by glyph run.
    void drawLayout(const QTextLayout& layout, QPointF origin) {
        const auto numbers = numberSpans(layout.text());
        if (numbers.empty()) {
            layout.draw(&m_painter, origin);
            return;
        }
        int from = 0;
        // Alternates plain text and numbers. For "ab 12 cd" the one span is (3, 2): glyphs 0 to 2
        // are drawn, then the number at 3, then from = 5 and the remaining 3 characters follow.
        for (const auto& [start, length] : numbers) {
            drawGlyphs(layout, origin, from, start - from);
            drawNumber(layout, origin, start, length);
            from = start + length;
        }
        drawGlyphs(layout, origin, from, int(layout.text().size()) - from);
    }

    // The length is zero when the text starts or ends with a number, and there is nothing to draw
    // then.
    void drawGlyphs(const QTextLayout& layout, QPointF origin, int from, int length) {
        if (length <= 0)
            return;
        for (const QGlyphRun& run : layout.glyphRuns(from, length))
            m_painter.drawGlyphRun(origin + layout.position(), run);
    }

    void drawNumber(const QTextLayout& layout, QPointF origin, int start, int length) {
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            // Wrapping may break inside a long number, so each line draws only its own share. A
            // number at 10 to 20 over lines starting at 8 and 14 is drawn as 10 to 14 and 14 to
            // 20.
            const int from = std::max(start, line.textStart());
            const int to = std::min(start + length, line.textStart() + line.textLength());
            if (from >= to)
                continue;
            // Where the layout put the number's glyphs: their span and baseline.
            double left = 1e12, right = -1e12, baseline = 0;
            for (const QGlyphRun& run : layout.glyphRuns(from, to - from)) {
                const auto positions = run.positions();
                const auto advances = run.rawFont().advancesForGlyphIndexes(run.glyphIndexes());
                // Stops at the shorter list, so a glyph without a known advance is not counted.
                for (qsizetype g = 0; g < positions.size() && g < advances.size(); ++g) {
                    left = std::min(left, positions[g].x());
                    right = std::max(right, positions[g].x() + advances[g].x());
                    baseline = positions[g].y();
                }
            }
            // No glyph was found for this part: left and right still hold their starting extremes,
            // and there is no place to draw at.
            if (left > right)
                continue;
            // A layout of its own, left to right, keeps digits and separators in their written
            // order. It uses the same font, so the number closely fills the span it replaces.
            QTextLayout number(layout.text().mid(from, to - from), layout.font(), &m_writer);
            QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
            option.setTextDirection(Qt::LeftToRight);
            option.setWrapMode(QTextOption::NoWrap);
            number.setTextOption(option);
            number.beginLayout();
            QTextLine only = number.createLine();
            // Left alignment puts the number at x = 0 of this very wide line, so the offset
            // computed below is its real position.
            only.setLineWidth(1e7);
            number.endLayout();
            // Centres the new run on the old span: with left 100, right 180 and a new width of 76,
            // x is 140 - 38 = 102. Drawing starts at the top of the line, so the ascent is taken
            // off to land on the old baseline.
            const QPointF at((left + right) / 2 - only.naturalTextWidth() / 2, baseline - only.ascent());
            number.draw(&m_painter, origin + layout.position() + at);
        }
    }

    // Maximal runs of digits with the separators between them ("2025/05/20", "1,250.75").
    static std::vector<std::pair<int, int>> numberSpans(const QString& text) {
        // Spans are (start, length) pairs in text order and do not overlap, which drawLayout
        // relies on to walk the text once.
        std::vector<std::pair<int, int>> spans;
        const int n = int(text.size());
        for (int i = 0; i < n;) {
            if (!isAsciiDigit(text[i])) {
                ++i;
                continue;
            }
            int end = i + 1;
            for (;;) {
                while (end < n && isAsciiDigit(text[end]))
                    ++end;
                // A separator joins only when a digit follows it. "1,250.75" grows from 1 to 5 to
                // 8 characters and gives (0, 8), while "12." gives (0, 2) and the full stop stays
                // with the text. A leading minus is not part of the span either.
                if (end + 1 < n && isNumberSeparator(text[end]) && isAsciiDigit(text[end + 1]))
                    end += 2;
                else
                    break;
            }
            spans.emplace_back(i, end - i);
            i = end;
        }
        return spans;
    }
    // Narrower than QChar::isDigit, which also accepts Arabic-Indic digits; those stay with the
    // surrounding text.
    static bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
    static bool isNumberSeparator(QChar c) {
        return c == QLatin1Char('.') || c == QLatin1Char(',') || c == QLatin1Char('/') ||
               c == QLatin1Char(':') || c == QLatin1Char('-');
    }

    // Rectangles are handed around in points and converted here just before they reach the
    // painter.
    QRectF dev(const QRectF& r) const {
        return {r.x() * m_k, r.y() * m_k, r.width() * m_k, r.height() * m_k};
    }

    // ---- measuring ---------------------------------------------------------------

    static QSizeF imageSize(const ReportBlock& b) {
        if (b.image.isNull())
            return {0, 0};
        QSizeF s = b.image.size();
        // Fits the image into maxSize, enlarging small ones too: 500 x 250 in 120 x 120 becomes
        // 120 x 60.
        s.scale(b.maxSize, Qt::KeepAspectRatio);
        return s;
    }

    // Total of both sides. The border counts only when its colour is valid, the same test paintBox
    // uses: padding 4 + 4 with a border of 1 gives 10.
    double boxInset(const ReportBlock& b, bool horizontal) const {
        const double border = b.border.isValid() ? b.borderWidth : 0;
        return horizontal ? b.padding.left() + b.padding.right() + 2 * border
                          : b.padding.top() + b.padding.bottom() + 2 * border;
    }

    // Width the block wants on one line (rows add their children, columns take the widest).
    double naturalWidth(const ReportBlock& b, bool inRow) const {
        switch (b.kind) {
        case ReportBlock::Kind::Text:
            // The half point is slack: text laid out again at exactly its measured width could
            // wrap its last word through rounding.
            return layText(b.text, b.bold, b.size, kNoWrap, b.align).width + 0.5;
        case ReportBlock::Kind::Space:
            // A space extends along its parent: sideways in a row, downwards in a column, where
            // heightFor counts it instead.
            return inRow ? b.extent : 0;
        case ReportBlock::Kind::FlexSpace:
        case ReportBlock::Kind::Table:
            // These have no width of their own and take what the column offers, so inside a row
            // they get none.
            return 0;
        case ReportBlock::Kind::Image:
            return imageSize(b).width();
        case ReportBlock::Kind::Box:
            return boxInset(b, true) + (b.children.empty() ? 0 : naturalWidth(b.children.front(), false));
        case ReportBlock::Kind::Row: {
            double sum = 0;
            for (const auto& c : b.children)
                sum += naturalWidth(c, true);
            return sum;
        }
        case ReportBlock::Kind::Column: {
            double widest = 0;
            for (const auto& c : b.children)
                widest = std::max(widest, naturalWidth(c, false));
            return widest;
        }
        }
        return 0;
    }

    // Width the block takes in a column of the given width.
    double widthIn(const ReportBlock& b, double available) const {
        switch (b.kind) {
        case ReportBlock::Kind::Text:
        case ReportBlock::Kind::Space:
        case ReportBlock::Kind::FlexSpace:
        case ReportBlock::Kind::Table:
            // Full width even for short text, since the text is aligned inside its own layout.
            return available;
        case ReportBlock::Kind::Image:
            return std::min(available, imageSize(b).width());
        default:
            // Boxes, rows and columns shrink to their content unless stretched, and are cut to the
            // space there is.
            return b.align == ReportAlign::Stretch ? available : std::min(available, naturalWidth(b, false));
        }
    }

    // Stretch and right both use the default. When width equals available, every branch gives the
    // left edge.
    double xIn(const ReportBlock& b, double left, double available, double width) const {
        switch (b.align) {
        case ReportAlign::Center:
            return left + (available - width) / 2;
        case ReportAlign::Left:
            return left;
        default:
            return left + available - width;
        }
    }

    std::vector<double> rowWidths(const ReportBlock& b, double width) const {
        std::vector<double> widths;
        double sum = 0;
        for (const auto& c : b.children) {
            widths.push_back(naturalWidth(c, true));
            sum += widths.back();
        }
        // Children that do not fit shrink in proportion, spaces included: 200 and 100 in a width
        // of 150 become 100 and 50. Rows with room to spare are not widened; paintRow places the
        // remainder.
        if (sum > width && sum > 0)
            for (double& w : widths)
                w *= width / sum;
        return widths;
    }

    // The width must be the one the block is painted with, because wrapping decides the height.
    // inRow must also match the parent, as a space in a row has no height.
    double heightFor(const ReportBlock& b, double width, bool inRow = false) const {
        switch (b.kind) {
        case ReportBlock::Kind::Text:
            return layText(b.text, b.bold, b.size, width, b.align).height;
        case ReportBlock::Kind::Space:
            return inRow ? 0 : b.extent;
        case ReportBlock::Kind::FlexSpace:
            return 0;
        case ReportBlock::Kind::Image:
            // An image narrowed by its column keeps its proportions: 120 x 60 at width 80 gives 60
            // * 80 / 120 = 40. The lower limit avoids dividing by zero for a null image, whose
            // height stays 0.
            return imageSize(b).height() * (width / std::max(1e-6, imageSize(b).width()));
        case ReportBlock::Kind::Box: {
            if (b.children.empty())
                return boxInset(b, false);
            const double inner = std::max(0.0, width - boxInset(b, true));
            const ReportBlock& c = b.children.front();
            // Repeats the inner width and child width of paintBox; a change in one needs the same
            // change in the other.
            return boxInset(b, false) + heightFor(c, widthIn(c, inner));
        }
        case ReportBlock::Kind::Row: {
            const auto widths = rowWidths(b, width);
            double tallest = 0;
            for (size_t i = 0; i < b.children.size(); ++i)
                tallest = std::max(tallest, heightFor(b.children[i], widths[i], true));
            return tallest;
        }
        case ReportBlock::Kind::Column: {
            double sum = 0;
            for (const auto& c : b.children)
                sum += heightFor(c, widthIn(c, width));
            return sum;
        }
        case ReportBlock::Kind::Table: {
            double sum = rowHeight(b.table, b.table.header, width);
            for (const auto& r : b.table.rows)
                sum += rowHeight(b.table, r, width);
            return sum;
        }
        }
        return 0;
    }

    // ---- painting ------------------------------------------------------------------

    void paintBlock(const ReportBlock& b, const QRectF& r, double flexHeight = 0) {
        switch (b.kind) {
        case ReportBlock::Kind::Text:
            // Laid out again at the width heightFor was given, so the lines break in the same
            // places.
            drawText(layText(b.text, b.bold, b.size, r.width(), b.align), r.topLeft(), b.text, b.color);
            break;
        case ReportBlock::Kind::Space:
        case ReportBlock::Kind::FlexSpace:
            break;
        case ReportBlock::Kind::Image:
            m_painter.drawImage(dev(r), b.image);
            break;
        case ReportBlock::Kind::Box:
            paintBox(b, r);
            break;
        case ReportBlock::Kind::Row:
            paintRow(b, r);
            break;
        case ReportBlock::Kind::Column:
            // Callers in this class leave flexHeight at 0, so flex spaces in nested columns take
            // no height, just as heightFor counted them.
            paintColumn(b.children, r.left(), r.top(), r.width(), flexHeight);
            break;
        case ReportBlock::Kind::Table: {
            // paintTableRow takes y by reference and moves it down by each row's height.
            double y = r.top();
            paintTableRow(b.table, b.table.header, r.left(), y, r.width());
            for (const auto& row : b.table.rows)
                paintTableRow(b.table, row, r.left(), y, r.width());
            break;
        }
        }
    }

    void paintBox(const ReportBlock& b, const QRectF& r) {
        const double border = b.border.isValid() ? b.borderWidth : 0;
        // A pen is centred on its outline. Moving the frame in by half the border keeps the stroke
        // within r: a border of 2 drawn at 1 covers 0 to 2.
        const QRectF frame = r.adjusted(border / 2, border / 2, -border / 2, -border / 2);
        m_painter.save();
        m_painter.setPen(border > 0 ? QPen(b.border, border * m_k) : QPen(Qt::NoPen));
        m_painter.setBrush(b.fill.isValid() ? QBrush(b.fill) : QBrush(Qt::NoBrush));
        m_painter.drawRoundedRect(dev(frame), b.radius * m_k, b.radius * m_k);
        m_painter.restore();
        if (b.children.empty())
            return;
        const QRectF inner = r.adjusted(b.padding.left() + border, b.padding.top() + border,
                                        -b.padding.right() - border, -b.padding.bottom() - border);
        // Only the first child is measured and painted, so several blocks in a box have to be
        // wrapped in a column.
        const ReportBlock& c = b.children.front();
        const double w = widthIn(c, inner.width());
        paintBlock(c, QRectF(xIn(c, inner.left(), inner.width(), w), inner.top(), w, heightFor(c, w)));
    }

    // Places children from right to left, the first one at the right edge, so x is the left edge
    // of the child last painted.
    void paintRow(const ReportBlock& b, const QRectF& r) {
        const auto widths = rowWidths(b, r.width());
        double total = 0;
        for (double w : widths)
            total += w;
        const size_t n = widths.size();
        // With a width of 300 and children totalling 200, Center starts 50 in from the right.
        // SpaceEvenly with three children makes four gaps of 100 / 4 = 25, the last one left over
        // at the left edge.
        double gap = 0, x = r.right();
        if (b.rowMode == ReportRowMode::Center)
            x -= (r.width() - total) / 2;
        else if (b.rowMode == ReportRowMode::SpaceEvenly)
            gap = std::max(0.0, (r.width() - total) / double(n + 1));
        for (size_t i = 0; i < n; ++i) {
            const ReportBlock& c = b.children[i];
            x -= gap + widths[i];
            const double h = heightFor(c, widths[i], true);
            // Lower children are centred on the row's height, which the tallest child sets.
            paintBlock(c, QRectF(x, r.top() + (r.height() - h) / 2, widths[i], h));
        }
    }

    // Paints children top to bottom; flex spaces share flexHeight. Returns the bottom.
    double paintColumn(const std::vector<ReportBlock>& children, double left, double top, double width,
                       double flexHeight) {
        // Counted first because the share of each flex space depends on how many there are: 90
        // points over two give 45 each.
        int flexCount = 0;
        for (const auto& c : children)
            flexCount += c.kind == ReportBlock::Kind::FlexSpace;
        double y = top;
        for (const auto& c : children) {
            if (c.kind == ReportBlock::Kind::FlexSpace) {
                y += flexCount ? flexHeight / flexCount : 0;
                continue;
            }
            const double w = widthIn(c, width);
            const double h = heightFor(c, w);
            paintBlock(c, QRectF(xIn(c, left, width, w), y, w, h));
            y += h;
        }
        return y;
    }

    // ---- tables ----------------------------------------------------------------------

    std::vector<double> columnWidths(const ReportTable& t, double width) const {
        // The weights alone decide how many columns there are, whatever number of cells a row has.
        // Weights 1, 2, 1 over 400 points give 100, 200 and 100; if they add up to 0 every column
        // is 0 wide.
        double sum = 0;
        for (double w : t.columnWeights)
            sum += w;
        std::vector<double> out;
        for (double w : t.columnWeights)
            out.push_back(sum > 0 ? width * w / sum : 0);
        return out;
    }

    struct LaidRow {
        // One entry per column, in column order, so an index is valid for both the widths and the
        // cells.
        std::vector<LaidText> cells;
        double height = 0;
    };

    LaidRow layRow(const ReportTable& t, const ReportTableRow& row, double width) const {
        const auto widths = columnWidths(t, width);
        LaidRow out;
        for (size_t i = 0; i < widths.size(); ++i) {
            if (i >= row.cells.size()) {
                // A row with too few cells gets an empty entry here to keep the indexes aligned;
                // paintLaidRow skips it. Cells beyond the last column are ignored.
                out.cells.push_back({});
                continue;
            }
            const ReportCell& c = row.cells[i];
            // Padding wider than the column would make this negative, and layText would take that
            // as a request not to wrap.
            const double inner = std::max(1.0, widths[i] - c.padding.left() - c.padding.right());
            out.cells.push_back(layText(c.text, c.bold, c.size, inner, c.align));
            out.height = std::max(out.height, out.cells.back().height + c.padding.top() + c.padding.bottom());
        }
        return out;
    }

    double rowHeight(const ReportTable& t, const ReportTableRow& row, double width) const {
        return layRow(t, row, width).height;
    }

    // laid must come from layRow with the same table, row and width. y is moved to the bottom of
    // the row, which is how the callers advance.
    void paintLaidRow(const ReportTable& t, const ReportTableRow& row, const LaidRow& laid, double left,
                      double& y, double width) {
        const auto widths = columnWidths(t, width);
        const QRectF rowRect(left, y, width, laid.height);
        if (row.fill.isValid())
            m_painter.fillRect(dev(rowRect), row.fill);
        // Cells from the right, so the page's texts follow the reading order.
        double x = left + width;
        // Testing before the decrement lets the unsigned index run from the last column down to 0
        // inside the body.
        for (size_t i = widths.size(); i-- > 0;) {
            x -= widths[i];
            if (i >= row.cells.size())
                continue;
            const ReportCell& c = row.cells[i];
            const LaidText& text = laid.cells[i];
            // Centres the text between the paddings: a row of 30 with padding 4 + 4 leaves 22, so
            // text 12 high starts 4 + 5 = 9 below the top.
            const double inner = laid.height - c.padding.top() - c.padding.bottom();
            drawText(text, QPointF(x + c.padding.left(), y + c.padding.top() + (inner - text.height) / 2),
                     c.text, c.color);
        }
        m_painter.save();
        m_painter.setPen(QPen(t.borderColor, t.borderWidth * m_k));
        m_painter.setBrush(Qt::NoBrush);
        x = left;
        // Goes over columns and not cells, so a missing cell still gets its border. Drawn last,
        // the borders lie over the row's fill.
        for (double w : widths) {
            m_painter.drawRect(dev(QRectF(x, y, w, laid.height)));
            x += w;
        }
        m_painter.restore();
        y += laid.height;
    }

    void paintTableRow(const ReportTable& t, const ReportTableRow& row, double left, double& y,
                       double width) {
        paintLaidRow(t, row, layRow(t, row, width), left, y, width);
    }

    // ---- pages -----------------------------------------------------------------------

    void paintSinglePage() {
        // Header and body become one column here, so flex spaces in either share the spare height.
        std::vector<ReportBlock> all = m_doc.header;
        all.insert(all.end(), m_doc.body.begin(), m_doc.body.end());
        // Flex spaces measure 0, so this is the height of everything else. With 700 points
        // available and 580 fixed, 120 are left to share; when the content is too tall the share
        // is 0.
        double fixed = 0;
        for (const auto& c : all)
            fixed += heightFor(c, widthIn(c, m_contentWidth));
        const double available = m_bottom - m_doc.margins.top();
        // Content that runs past the page edge is clipped, since this mode adds no pages.
        m_painter.setClipRect(dev(QRectF(QPointF(0, 0), m_doc.pageSize)));
        paintColumn(all, m_doc.margins.left(), m_doc.margins.top(), m_contentWidth,
                    std::max(0.0, available - fixed));
    }

    void startPage() {
        // The first call uses the page that run opened; later calls add one.
        if (m_pageStarted) {
            if (!m_writer.newPage())
                throw std::runtime_error("Could not add a page to the PDF document");
            // The new list has to exist before the header is painted, or the header's texts would
            // be recorded on the previous page.
            m_pages.emplace_back();
        }
        m_pageStarted = true;
        m_y = paintColumn(m_doc.header, m_doc.margins.left(), m_doc.margins.top(), m_contentWidth, 0);
        // Remembered so that fits can tell a page holding nothing but its header.
        m_bodyTop = m_y;
    }

    // The 0.01 absorbs rounding when a block ends exactly at the bottom. At the top of the body
    // anything is accepted, because a new page would offer no more room.
    bool fits(double h) const { return m_y + h <= m_bottom + 0.01 || m_y <= m_bodyTop; }

    void paintMultiPage() {
        startPage();
        const double left = m_doc.margins.left();
        for (const auto& b : m_doc.body) {
            if (b.kind == ReportBlock::Kind::Table) {
                // Tables are the only blocks that may continue on another page; the others move
                // there whole.
                paintFlowingTable(b.table, left);
                continue;
            }
            // A flowing page has no fixed height to fill, so flex spaces have no share to take.
            if (b.kind == ReportBlock::Kind::FlexSpace)
                continue;
            const double w = widthIn(b, m_contentWidth);
            const double h = heightFor(b, w);
            if (!fits(h)) {
                startPage();
                if (b.kind == ReportBlock::Kind::Space)
                    continue; // no gap at the top of a fresh page
            }
            paintBlock(b, QRectF(xIn(b, left, m_contentWidth, w), m_y, w, h));
            m_y += h;
        }
    }

    void paintFlowingTable(const ReportTable& t, double left) {
        // Laid out once and painted on each page the table reaches, as the width is the same on
        // all of them.
        const LaidRow header = layRow(t, t.header, m_contentWidth);
        size_t next = 0;
        auto firstRowHeight = [&] {
            return next < t.rows.size() ? rowHeight(t, t.rows[next], m_contentWidth) : 0.0;
        };
        // Asks for room for the header and the first row together, so a header is not left alone
        // at the foot of a page. A table without rows adds 0 and prints only its header.
        if (!fits(header.height + firstRowHeight()))
            startPage();
        paintLaidRow(t, t.header, header, left, m_y, m_contentWidth);
        for (; next < t.rows.size(); ++next) {
            const LaidRow laid = layRow(t, t.rows[next], m_contentWidth);
            // Rows are not split. The row already laid out is painted after the break, under the
            // repeated header.
            if (m_y + laid.height > m_bottom + 0.01) {
                startPage();
                paintLaidRow(t, t.header, header, left, m_y, m_contentWidth);
            }
            paintLaidRow(t, t.rows[next], laid, left, m_y, m_contentWidth);
        }
    }

    QPdfWriter& m_writer;
    const ReportDocument& m_doc;
    QString m_family;
    double m_k;
    QPainter m_painter;
    // One list per page; the last one belongs to the page being painted.
    std::vector<QStringList> m_pages;
    double m_contentWidth = 0;
    double m_bottom = 0;
    // Top of the next body block, in points; used only when the body flows over pages.
    double m_y = 0;
    double m_bodyTop = 0;
    bool m_pageStarted = false;
};

// Large logos are scaled down before they go into the file.
ReportDocument withSmallImages(const ReportDocument& doc) {
    ReportDocument copy = doc;
    // A std::function because the lambda calls itself to reach images nested in boxes, rows and
    // columns.
    std::function<void(ReportBlock&)> shrink = [&](ReportBlock& b) {
        // A 2000 x 1000 logo becomes 500 x 250. The proportions are kept, so imageSize still gives
        // the same size on the page, apart from rounding.
        if (b.kind == ReportBlock::Kind::Image && !b.image.isNull() &&
            (b.image.width() > kLogoMaxPixels || b.image.height() > kLogoMaxPixels))
            b.image = b.image.scaled(int(kLogoMaxPixels), int(kLogoMaxPixels), Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
        for (auto& c : b.children)
            shrink(c);
    };
    for (auto& b : copy.header)
        shrink(b);
    for (auto& b : copy.body)
        shrink(b);
    return copy;
}

} // namespace

ReportPdf ReportPainter::paint(const ReportDocument& document) {
    const QString family = ReportFrame::_loadFonts();
    // Declared outside the block below because the engine keeps a reference to it.
    const ReportDocument doc = withSmallImages(document);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ReportPdf out;
    {
        // The inner scope destroys the engine and then the writer before the buffer is closed and
        // its bytes are read. The engine is declared second so that its painter goes first, also
        // when run throws.
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        writer.setTitle(doc.name);
        writer.setCreator(QStringLiteral("Oribel"));
        // The page gets no margins of its own, since the engine applies those of the document;
        // setting them here too would count them twice.
        writer.setPageLayout(QPageLayout(QPageSize(doc.pageSize, QPageSize::Point), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0)));
        Engine engine(writer, doc, family);
        out = engine.run();
    }
    buffer.close();
    if (bytes.isEmpty())
        throw std::runtime_error("The PDF writer produced no output");
    out.bytes = PdfTextLayer::finish(bytes, doc.author);
    return out;
}

namespace {

struct PaintOutcome {
    ReportPdf pdf;
    // Null when painting succeeded; paintInBackground decides by this.
    QString error;
};

// Outside the coroutine: GCC 12 mishandles temporaries inside a co_await expression.
QFuture<PaintOutcome> startPainting(ReportDocument document) {
    // The task owns its document, so it does not depend on the caller's copy while the worker
    // runs.
    return QtConcurrent::run([document = std::move(document)] {
        PaintOutcome out;
        try {
            out.pdf = ReportPainter::paint(document);
        } catch (const std::exception& e) {
            // Exceptions do not cross QFuture unless they are QExceptions: carried as text.
            out.error = QString::fromUtf8(e.what());
        }
        return out;
    });
}

} // namespace

// Takes the document by value, since a coroutine may outlive a reference passed to it.
QCoro::Task<ReportPdf> ReportPainter::paintInBackground(ReportDocument document) {
    ReportFrame::_loadFonts(); // registers the fonts on this thread, once
    QFuture<PaintOutcome> painting = startPainting(std::move(document));
    // Suspends here and leaves the calling thread free until the worker is done.
    const PaintOutcome outcome = co_await painting;
    // Turns the carried text back into an exception for whoever awaits the task.
    if (!outcome.error.isNull())
        throw std::runtime_error(outcome.error.toStdString());
    co_return outcome.pdf;
}
