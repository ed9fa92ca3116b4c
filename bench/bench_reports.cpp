// Timings of the reports on the embedded database with a large association's data
// (the ledger data set: 5,000 members, ten years of payments): the monthly report
// and the balances report, from the first read to the PDF file on disk, and the
// time until the reports screen shows the first page (reads, painting, loading
// the bytes into Qt PDF and rendering page 1).
//
//   bench_reports [--database FILE] [--regenerate] [--runs N] [--keep DIR]
//
// Each figure is the median over the runs of the wall time and of the CPU time of
// this process; on a busy machine the CPU time is the steadier of the two.

#include "bench_figures.h"
#include "ledger_dataset.h"

#include "backend/backend_error.h"
#include "backend/local/local_backend.h"
#include "reports/report_generator.h"
#include "reports/report_painter.h"
#include "services/supabase_service.h"
#include "utils/clock.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPdfDocument>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <ctime>

namespace {

QTextStream& out = bench::out();

const QDateTime kNow(QDate(2025, 12, 20), QTime(10, 0)); // the data set runs to 2025
const int kYear = 2025;
const int kMonth = 5;
const double kLimitMs = 2000;
const double kFirstPageMs = 1000;

void reportLine(const QString& what, const bench::Figures& f, const QString& note = {}) {
    bench::report(what, f, note, 44);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("could not write " + path.toStdString());
}

// What the preview does with the bytes: Qt PDF reads them and draws page 1 at
// the width of a wide window.
void renderFirstPage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() == 0)
        throw std::runtime_error("Qt PDF could not read the report");
    const QSizeF points = document.pagePointSize(0);
    const QImage page = document.render(0, QSize(800, int(800 * points.height() / points.width())));
    if (page.isNull())
        throw std::runtime_error("Qt PDF could not render page 1");
}

// One report: the whole path (reads, layout, PDF, file) and its parts.
QCoro::Task<bool> benchReport(const QString& title, ReportSelection selection, const QString& logoUrl,
                              const QString& folder, int runs) {
    out << "\n" << title.leftJustified(46) << "     wall        CPU\n";
    bench::Figures whole, build, paint, write, firstPage, show;
    ReportPdf pdf;
    QString path;
    for (int i = 0; i < runs; ++i) {
        ReportGenerator generator(SupabaseService::client());
        generator.setLogoUrl(logoUrl);
        whole.start();
        build.start();
        firstPage.start();
        const auto document = co_await generator.build(selection);
        build.stop();
        paint.start();
        pdf = ReportPainter::paint(*document);
        paint.stop();
        show.start();
        renderFirstPage(pdf.bytes);
        show.stop();
        firstPage.stop();
        path = QDir(folder).filePath(document->name + QStringLiteral(".pdf"));
        write.start();
        writeFile(path, pdf.bytes);
        write.stop();
        whole.stop();
    }
    reportLine(QStringLiteral("data to PDF file on disk"), whole,
               QStringLiteral("%1 pages, %2 KB").arg(pdf.pageCount()).arg(pdf.bytes.size() / 1024));
    reportLine(QStringLiteral("  reads and layout model"), build);
    reportLine(QStringLiteral("  painting the PDF"), paint);
    reportLine(QStringLiteral("  writing the file"), write, QFileInfo(path).fileName());
    reportLine(QStringLiteral("first page on screen"), firstPage);
    reportLine(QStringLiteral("  loading and rendering page 1"), show);
    out << "  first page under 1 s: " << (firstPage.wall() < kFirstPageMs ? "yes" : "no") << " (wall), "
        << (firstPage.cpu() < kFirstPageMs ? "yes" : "no") << " (CPU)\n";
    const bool fast = whole.wall() < kLimitMs;
    out << "  under 2 s: " << (fast ? "yes" : "no") << " (wall), " << (whole.cpu() < kLimitMs ? "yes" : "no")
        << " (CPU)\n";
    co_return fast;
}

QCoro::Task<int> runBenchmarks(QString file, int runs, QString keep) {
    Clock::setFixed(kNow);
    SupabaseService::setClient(std::make_shared<LocalBackend>(file));

    QTemporaryDir temp;
    const QString folder = keep.isEmpty() ? temp.path() : keep;
    QDir().mkpath(folder);
    // The header's logo as the settings would give it: a file of the embedded backend.
    const QString logo = QDir(folder).filePath(QStringLiteral("logo.png"));
    QFile::remove(logo);
    QFile::copy(QStringLiteral(":/assets/images/logo.png"), logo);
    const QString logoUrl = QUrl::fromLocalFile(logo).toString();

    out << "Data: " << file << "\nClock fixed at " << kNow.toString(Qt::ISODate) << "; medians of " << runs
        << " runs; PDFs written to " << folder << "\n";
    bool ok = co_await benchReport(QStringLiteral("Monthly report, %1/%2:").arg(kMonth).arg(kYear),
                                   ReportSelection{1, kYear, kMonth, {}, {}}, logoUrl, folder, runs);
    ok = co_await benchReport(QStringLiteral("Balances report:"), ReportSelection{6, kYear, 1, {}, {}},
                              logoUrl, folder, runs) &&
         ok;
    SupabaseService::setClient(nullptr);
    co_return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Clock::readLocalTimeZoneOnce(); // as the program does
    // Shaping Arabic text needs the GUI font machinery; nothing is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/ledger_bench.sqlite");
    QString keep;
    bool regenerate = false;
    int runs = 5;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--database") && hasValue)
            file = args.at(++i);
        else if (a == QLatin1String("--regenerate"))
            regenerate = true;
        else if (a == QLatin1String("--runs") && hasValue)
            runs = std::max(1, args.at(++i).toInt());
        else if (a == QLatin1String("--keep") && hasValue)
            keep = args.at(++i);
        else {
            QTextStream(stderr)
                << "usage: bench_reports [--database FILE] [--regenerate] [--runs N] [--keep DIR]\n";
            return 2;
        }
    }

    if (regenerate || !QFileInfo::exists(file)) {
        out << "Generating the data set into " << file << " ...\n";
        out.flush();
        try {
            const auto s = generateLedgerDataset(file);
            out << "  " << s.members << " members, " << s.payments << " payments\n";
        } catch (const std::exception& e) {
            QTextStream(stderr) << "error: " << e.what() << "\n";
            return 1;
        }
    }

    int exitCode = 0;
    QTimer::singleShot(0, [&] {
        [](QString file, int runs, QString keep, int* code) -> QCoro::Task<void> {
            try {
                *code = co_await runBenchmarks(file, runs, keep);
            } catch (const std::exception& e) {
                QTextStream(stderr) << "error: " << errorText(e) << "\n";
                *code = 1;
            }
            QCoreApplication::exit(*code);
        }(file, runs, keep, &exitCode);
    });
    app.exec();
    return exitCode;
}
