#pragma once

#include "reports/report_model.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

struct ReportSelection;

// The document frame every report shares: fonts, text normalisation, header,
// footer, table cells, the summary box and the file names.
class ReportFrame {
public:
    // "يناير" ... "دجنبر"; month m is entry m - 1 (May is "ماي").
    static const QStringList& monthNames();
    static QString monthName(int month);

    // The line printed under the logo when the settings give none.
    static QString associationLine();

    // Makes sure both report fonts are available and returns their family.
    // Raises std::runtime_error when they cannot be loaded.
    static QString _loadFonts();

    // Lam-alef ligatures become lam + alef, hamza forms their bare letters.
    static QString _fixArabicText(const QString& text);

    // Logo (when given), association line, title and optional subtitle, centred;
    // normalised unless `asWritten` (the receipt prints its texts as written).
    static ReportBlock _buildReportHeader(const QImage& logo, const QString& title,
                                          const QString& subtitle = {},
                                          const QString& line = associationLine(), bool asWritten = false);
    // 20 points of empty space, last on single-page documents.
    static ReportBlock _buildPageFooter();
    // Table cells: 11/10 points with 6 points around, and the compact 10/9 with 6 and 5.
    static ReportCell _buildTableCell(const QString& text, bool bold, bool isHeader = false);
    static ReportCell _buildTableCellCompact(const QString& text, bool bold, bool isHeader = false);
    // A framed total: label and value side by side on the colour's light tint.
    static ReportBlock _buildSummaryBoxCompact(const QString& label, const QString& value,
                                               const QColor& color, bool bold);

    // HSL lightness times 0.8, and each channel moved 85 % of the way to white.
    static QColor darken(const QColor& color);
    static QColor lighten(const QColor& color);

    // The document's name for a selection, without ".pdf".
    static QString _getReportName(const ReportSelection& selection);

    // A table of text rows as the list reports print it: header labels normalised in
    // bold 10 on `headerFill`, body cells regular 9. Columns left to right.
    static ReportTable textTable(const QStringList& headers, const std::vector<double>& weights,
                                 const QColor& headerFill);
    static ReportTableRow textRow(const QStringList& cells);
    // Cells with what they stand for (see ReportCell::value).
    static ReportTableRow textRow(const QList<std::pair<QString, QVariant>>& cells);
};
