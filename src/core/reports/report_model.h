#pragma once

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QMarginsF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

// A report as plain data: blocks of text, boxes, rows, columns and tables laid out
// right to left. ReportPainter turns any document into a PDF; tests and the
// command line read the blocks directly. Lengths are in points.

// Where a block sits in the column that holds it. For text it is also the
// alignment of the text; Stretch gives right-aligned text over the full width.
enum class ReportAlign { Stretch, Right, Center, Left };

// How a row spreads its children over its width. Children run right to left:
// the first one sits at the right.
enum class ReportRowMode { Start, Center, SpaceEvenly };

struct ReportCell {
    QString text;
    bool bold = false;
    double size = 9;
    QColor color = Qt::black;
    QMarginsF padding{6, 5, 6, 5}; // left, top, right, bottom
    ReportAlign align = ReportAlign::Right;
    // What the text stands for, for spreadsheets: a Money for an amount, an int
    // for a count, a QDate for a date, a QString for a name as stored (the printed
    // one is normalised). Invalid: the printed text.
    QVariant value;
};

struct ReportTableRow {
    std::vector<ReportCell> cells; // left to right, as printed
    QColor fill;                   // invalid: no fill
};

// Thin borders around every cell. The header row is printed again at the top
// of every page the table continues on.
struct ReportTable {
    QString title;                     // the list it prints; empty: the document's
    std::vector<double> columnWeights; // relative widths, left to right
    ReportTableRow header;
    std::vector<ReportTableRow> rows;
    QColor borderColor = Qt::black;
    double borderWidth = 0.5;
};

struct ReportBlock {
    enum class Kind { Text, Space, FlexSpace, Image, Box, Row, Column, Table };

    Kind kind = Kind::Text;
    QString key; // optional name of a block of interest ("incomeBox", "footer", ...)
    ReportAlign align = ReportAlign::Stretch;

    // Text
    QString text;
    bool bold = false;
    double size = 10;
    QColor color = Qt::black;

    // Space: height in a column, width in a row.
    double extent = 0;

    // Image, scaled to fit maxSize keeping its proportions.
    QImage image;
    QSizeF maxSize;

    // Box: one child (children[0]) inside padding, border and fill.
    QColor fill;   // invalid: no fill
    QColor border; // invalid: no border
    double borderWidth = 0;
    double radius = 0;
    QMarginsF padding;

    // Row and Column children; a Box holds its content here too.
    ReportRowMode rowMode = ReportRowMode::Start;
    std::vector<ReportBlock> children;

    ReportTable table;

    // Builders.
    static ReportBlock textBlock(const QString& text, bool bold, double size, const QColor& color = Qt::black,
                                 ReportAlign align = ReportAlign::Stretch);
    static ReportBlock space(double extent);
    static ReportBlock flexSpace();
    static ReportBlock imageBlock(const QImage& image, const QSizeF& maxSize, ReportAlign align);
    static ReportBlock box(ReportBlock content, const QColor& fill, const QColor& border, double borderWidth,
                           double radius, const QMarginsF& padding, ReportAlign align = ReportAlign::Stretch);
    static ReportBlock row(std::vector<ReportBlock> children, ReportRowMode mode,
                           ReportAlign align = ReportAlign::Stretch);
    static ReportBlock column(std::vector<ReportBlock> children, ReportAlign align = ReportAlign::Stretch);
    static ReportBlock tableBlock(ReportTable table);

    ReportBlock& withKey(const QString& k) {
        key = k;
        return *this;
    }

    // The first block of this subtree (itself included) with the key, or null.
    const ReportBlock* find(const QString& k) const;
    // Every text of this subtree in reading order (cells of a table row right to left).
    void collectTexts(QStringList& out) const;
    QJsonObject toJson() const;
};

struct ReportDocument {
    QString name;                    // file name without ".pdf"; the PDF's title
    QString author;                  // the association's name, for the PDF's information
    bool multiPage = false;          // multi-page: header repeated, body flows on
    QSizeF pageSize{595.28, 841.89}; // A4 portrait
    QMarginsF margins{56.69, 56.69, 56.69, 56.69};
    std::vector<ReportBlock> header; // top of the (every) page
    std::vector<ReportBlock> body;

    const ReportBlock* find(const QString& key) const;
    QStringList texts() const;
    QJsonObject toJson() const;
};

// "#RRGGBB" of a colour, for the JSON form and messages.
QString reportColorName(const QColor& color);
