/*
 * Builds the block tree of a report and reads it back in three ways: lookup by key, a flat list of
 * texts, and JSON. The static builders fill only the fields their kind uses and leave the rest at
 * the defaults, so readers must look at the kind before trusting a field. Each document-level
 * method walks the header blocks first, then the body, and hands each block to the recursive
 * method of the same purpose. Nothing here measures or paints.
 */
#include "reports/report_model.h"

#include <QJsonArray>

namespace {

QString alignName(ReportAlign a) {
    switch (a) {
    case ReportAlign::Stretch:
        return QStringLiteral("stretch");
    case ReportAlign::Right:
        return QStringLiteral("right");
    case ReportAlign::Center:
        return QStringLiteral("center");
    case ReportAlign::Left:
        return QStringLiteral("left");
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks a name; a
    // value outside the enum gives an empty string.
    return {};
}

QString rowModeName(ReportRowMode m) {
    switch (m) {
    case ReportRowMode::Start:
        return QStringLiteral("start");
    case ReportRowMode::Center:
        return QStringLiteral("center");
    case ReportRowMode::SpaceEvenly:
        return QStringLiteral("spaceEvenly");
    }
    return {};
}

// The order is left, top, right, bottom, the same as the QMarginsF constructor, so the default
// cell padding becomes [6, 5, 6, 5].
QJsonArray marginsJson(const QMarginsF& m) {
    return {m.left(), m.top(), m.right(), m.bottom()};
}

// The typed value of the cell is not part of the JSON; only the printed text and its styling are.
QJsonObject cellJson(const ReportCell& c) {
    return QJsonObject{{QStringLiteral("text"), c.text},
                       {QStringLiteral("font"), c.bold ? QStringLiteral("bold") : QStringLiteral("regular")},
                       {QStringLiteral("size"), c.size},
                       {QStringLiteral("color"), reportColorName(c.color)},
                       {QStringLiteral("padding"), marginsJson(c.padding)},
                       {QStringLiteral("align"), alignName(c.align)}};
}

QJsonObject rowJson(const ReportTableRow& r) {
    QJsonArray cells;
    for (const auto& c : r.cells)
        cells.append(cellJson(c));
    QJsonObject o{{QStringLiteral("cells"), cells}};
    // An invalid colour means no fill, and the key is then absent rather than empty.
    if (r.fill.isValid())
        o.insert(QStringLiteral("fill"), reportColorName(r.fill));
    return o;
}

// Cells are stored left to right but read right to left, hence the reverse walk: cells A, B, C are
// appended as C, B, A.
void collectRowTexts(const ReportTableRow& r, QStringList& out) {
    for (auto it = r.cells.rbegin(); it != r.cells.rend(); ++it)
        out.append(it->text);
}

} // namespace

// HexRgb drops the alpha channel, so a half-transparent red still gives "#FF0000". An invalid
// colour gives an empty string.
QString reportColorName(const QColor& color) {
    return color.isValid() ? color.name(QColor::HexRgb).toUpper() : QString();
}

ReportBlock ReportBlock::textBlock(const QString& text, bool bold, double size, const QColor& color,
                                   ReportAlign align) {
    ReportBlock b;
    b.kind = Kind::Text;
    b.text = text;
    b.bold = bold;
    b.size = size;
    b.color = color;
    b.align = align;
    return b;
}

ReportBlock ReportBlock::space(double extent) {
    ReportBlock b;
    b.kind = Kind::Space;
    b.extent = extent;
    return b;
}

ReportBlock ReportBlock::flexSpace() {
    ReportBlock b;
    b.kind = Kind::FlexSpace;
    return b;
}

ReportBlock ReportBlock::imageBlock(const QImage& image, const QSizeF& maxSize, ReportAlign align) {
    ReportBlock b;
    b.kind = Kind::Image;
    b.image = image;
    b.maxSize = maxSize;
    b.align = align;
    return b;
}

// The content is taken by value and moved in as children[0], so a box shares the child walk of
// rows and columns in find, collectTexts and toJson.
ReportBlock ReportBlock::box(ReportBlock content, const QColor& fill, const QColor& border,
                             double borderWidth, double radius, const QMarginsF& padding, ReportAlign align) {
    ReportBlock b;
    b.kind = Kind::Box;
    b.fill = fill;
    b.border = border;
    b.borderWidth = borderWidth;
    b.radius = radius;
    b.padding = padding;
    b.align = align;
    b.children.push_back(std::move(content));
    return b;
}

ReportBlock ReportBlock::row(std::vector<ReportBlock> children, ReportRowMode mode, ReportAlign align) {
    ReportBlock b;
    b.kind = Kind::Row;
    b.rowMode = mode;
    b.align = align;
    b.children = std::move(children);
    return b;
}

ReportBlock ReportBlock::column(std::vector<ReportBlock> children, ReportAlign align) {
    ReportBlock b;
    b.kind = Kind::Column;
    b.align = align;
    b.children = std::move(children);
    return b;
}

ReportBlock ReportBlock::tableBlock(ReportTable table) {
    ReportBlock b;
    b.kind = Kind::Table;
    b.table = std::move(table);
    return b;
}

// Depth-first search, the block before its children, so an outer block wins over a nested one with
// the same key. An empty key matches the first block that has none. The pointer refers into this
// tree and dangles once the block is destroyed or moved by a change to its parent's vector.
const ReportBlock* ReportBlock::find(const QString& k) const {
    if (key == k)
        return this;
    for (const auto& c : children)
        if (const ReportBlock* found = c.find(k))
            return found;
    return nullptr;
}

void ReportBlock::collectTexts(QStringList& out) const {
    switch (kind) {
    case Kind::Text:
        out.append(text);
        break;
    case Kind::Table:
        collectRowTexts(table.header, out);
        for (const auto& r : table.rows)
            collectRowTexts(r, out);
        break;
    // Boxes, rows and columns only pass the call on. Row children are already stored right to
    // left, so they need no reversal, unlike table cells. Spaces and images built here have no
    // children and add nothing.
    default:
        for (const auto& c : children)
            c.collectTexts(out);
    }
}

QJsonObject ReportBlock::toJson() const {
    QJsonObject o;
    auto put = [&o](const char* name, const QJsonValue& v) { o.insert(QLatin1String(name), v); };
    // Indexed by the numeric value of Kind, so the order must match the enum: Kind::Image is 3 and
    // gives "image". A kind inserted in the enum needs its name at the same position here.
    static const char* const kinds[] = {"text", "space", "flexSpace", "image",
                                        "box",  "row",   "column",    "table"};
    put("kind", QLatin1String(kinds[int(kind)]));
    if (!key.isEmpty())
        put("key", key);
    // Spaces and tables are built without an alignment, so none is written for them.
    if (kind != Kind::Space && kind != Kind::FlexSpace && kind != Kind::Table)
        put("align", alignName(align));
    switch (kind) {
    case Kind::Text:
        put("text", text);
        put("font", bold ? QStringLiteral("bold") : QStringLiteral("regular"));
        put("size", size);
        put("color", reportColorName(color));
        break;
    case Kind::Space:
        put("extent", extent);
        break;
    case Kind::FlexSpace:
        break;
    case Kind::Image:
        // Only the pixel size of the source image is written, not its data; the maximum size is in
        // points. A null image gives 0 by 0.
        put("width", image.width());
        put("height", image.height());
        put("maxWidth", maxSize.width());
        put("maxHeight", maxSize.height());
        break;
    case Kind::Box:
        if (fill.isValid())
            put("fill", reportColorName(fill));
        // The width is written only along with a valid border colour, since without one no border
        // exists.
        if (border.isValid()) {
            put("border", reportColorName(border));
            put("borderWidth", borderWidth);
        }
        put("radius", radius);
        put("padding", marginsJson(padding));
        break;
    case Kind::Row:
        put("mode", rowModeName(rowMode));
        break;
    case Kind::Column:
        break;
    case Kind::Table: {
        QJsonArray weights;
        for (double w : table.columnWeights)
            weights.append(w);
        put("columnWeights", weights);
        put("header", rowJson(table.header));
        QJsonArray rows;
        for (const auto& r : table.rows)
            rows.append(rowJson(r));
        put("rows", rows);
        break;
    }
    }
    // Done once for all kinds after the switch, which is why the box, row and column cases do not
    // mention children. A leaf has no "children" key at all.
    if (!children.empty()) {
        QJsonArray arr;
        for (const auto& c : children)
            arr.append(c.toJson());
        put("children", arr);
    }
    return o;
}

const ReportBlock* ReportDocument::find(const QString& key) const {
    // The header is searched completely before the body, so a key used in both finds the header's
    // block.
    for (const auto* list : {&header, &body})
        for (const auto& b : *list)
            if (const ReportBlock* found = b.find(key))
                return found;
    return nullptr;
}

// Header texts appear once, even for a multi-page document whose header is repeated on every page.
QStringList ReportDocument::texts() const {
    QStringList out;
    for (const auto& b : header)
        b.collectTexts(out);
    for (const auto& b : body)
        b.collectTexts(out);
    return out;
}

QJsonObject ReportDocument::toJson() const {
    QJsonArray headerArr, bodyArr;
    for (const auto& b : header)
        headerArr.append(b.toJson());
    for (const auto& b : body)
        bodyArr.append(b.toJson());
    // The author is left out. The page size is [width, height] in points, [595.28, 841.89] by
    // default.
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("pages"), multiPage ? QStringLiteral("multi") : QStringLiteral("single")},
        {QStringLiteral("pageSize"), QJsonArray{pageSize.width(), pageSize.height()}},
        {QStringLiteral("margins"), marginsJson(margins)},
        {QStringLiteral("header"), headerArr},
        {QStringLiteral("body"), bodyArr}};
}
