#pragma once

#include <QByteArray>
#include <QStringList>
#include <qcoro/qcorotask.h>
#include <vector>

struct ReportDocument;

// What the painter produced: the PDF bytes and, per page, the texts drawn on it
// in reading order (headers first, table cells right to left).
struct ReportPdf {
    QByteArray bytes;
    std::vector<QStringList> pageTexts;
    int pageCount() const { return int(pageTexts.size()); }
};

// Turns any report document into an A4 PDF with the IBM Plex Sans Arabic fonts
// embedded. Multi-page documents repeat their header at the top of every page and
// continue tables on the next page under their header row; single-page documents
// stop at the bottom of the page.
class ReportPainter {
public:
    // Raises std::runtime_error when the report fonts are missing or the writer fails.
    static ReportPdf paint(const ReportDocument& document);
    static QByteArray toPdf(const ReportDocument& document) { return paint(document).bytes; }
    // paint() on a worker thread: a report of thousands of rows takes seconds to
    // paint and the window keeps answering meanwhile. Raises as paint() does.
    static QCoro::Task<ReportPdf> paintInBackground(ReportDocument document);
};
