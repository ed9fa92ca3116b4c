/*
 * Builds the reminder letters, paints them as a PDF in memory and writes the bytes to the file
 * named by --pdf. A wrong command line ends with status 2, a missing session or a failed step with
 * 1.
 */
#include "app/cli/cli_command.h"
#include "backend/backend_error.h"
#include "data/data_error.h"
#include "data/private_file.h"
#include "reports/report_generator.h"
#include "reports/report_painter.h"
#include "services/supabase_service.h"

namespace {

QCoro::Task<int> letters(CliContext& ctx) {
    QString pdfFile;
    if (!cliTakeOption(ctx, QStringLiteral("--pdf"), pdfFile, true) || !cliNoExtraArguments(ctx))
        co_return 2;
    if (!cliRequireSession(ctx))
        co_return 1;
    ReportGenerator generator(SupabaseService::client());
    ReportDocument document;
    ReportPdf pdf;
    // Both building and painting finish before the file is written, so an error in either leaves
    // the target path untouched.
    try {
        document = co_await generator.reminderLetters();
        pdf = ReportPainter::paint(document);
    } catch (const std::exception& e) {
        ctx.err << QStringLiteral("خطأ في إنشاء التقرير: ") << errorText(e) << "\n";
        co_return 1;
    }
    try {
        PrivateFile::write(pdfFile, pdf.bytes);
    } catch (const DataError& e) {
        ctx.err << e.userMessage() << ": " << e.details() << "\n";
        co_return 1;
    }
    // The page count comes from the painted PDF: one page prints "(1 page)", three print "(3
    // pages)".
    ctx.out << "wrote " << pdfFile << " (" << pdf.pageCount() << " page" << (pdf.pageCount() == 1 ? "" : "s")
            << ")\n";
    co_return 0;
}

const CliCommandRegistrar lettersCommand(CliCommand{
    QStringLiteral("reminders letters"),
    QStringLiteral("reminders letters --pdf FILE"),
    QStringLiteral("a printed reminder for every member in arrears, one per page, as PDF"),
    letters,
});

} // namespace
