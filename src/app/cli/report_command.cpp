/*
 * Builds one report and delivers it in exactly one form: a PDF, a spreadsheet, a CSV file or JSON
 * on standard output. The handler takes the type first, then the options, and builds a selection
 * from them; the generator turns that selection into a document that all four outputs share. Usage
 * errors end with status 2, while a missing session, an empty result or a failed step ends with 1.
 */
#include "app/cli/cli_command.h"
#include "backend/backend_error.h"
#include "data/data_error.h"
#include "data/private_file.h"
#include "reports/report_export.h"
#include "reports/report_generator.h"
#include "reports/report_painter.h"
#include "services/supabase_service.h"
#include "utils/clock.h"

#include <QJsonDocument>

namespace {

// Also called while the registrar at the end is constructed, so reportCliNames() must work during
// static initialisation.
QString typeNames() {
    return reportCliNames().join(QStringLiteral(", "));
}

QCoro::Task<int> report(CliContext& ctx) {
    if (ctx.args.isEmpty() || ctx.args.first().startsWith(QLatin1String("--"))) {
        ctx.err << "report needs a TYPE: one of " << typeNames() << "\n";
        co_return 2;
    }
    // Taking the type out of the arguments leaves only options for the parsing below.
    const ReportTypeInfo* type = reportTypeByCliName(ctx.args.takeFirst());
    if (!type) {
        ctx.err << "unknown report type; use one of " << typeNames() << "\n";
        co_return 2;
    }
    ReportSelection selection;
    selection.type = int(type->type);
    // Today's year and month are defaults that the options overwrite. The year is mandatory for
    // types that need one, so there the default is never used silently; the month is optional for
    // every type.
    selection.year = Clock::today().year();
    selection.month = Clock::today().month();
    QString pdfFile, xlsxFile, csvFile;
    // A report as of today takes a --year and ignores it, as it always did.
    if (!cliTakeIntOption(ctx, QStringLiteral("--year"), selection.year, type->needs(ReportInput::Year), 1900,
                          9999) ||
        !cliTakeIntOption(ctx, QStringLiteral("--month"), selection.month, false, 1, 12) ||
        !cliTakeOption(ctx, QStringLiteral("--member"), selection.memberId) ||
        !cliTakeOption(ctx, QStringLiteral("--pdf"), pdfFile) ||
        !cliTakeOption(ctx, QStringLiteral("--xlsx"), xlsxFile) ||
        !cliTakeOption(ctx, QStringLiteral("--csv"), csvFile))
        co_return 2;
    const bool json = cliTakeFlag(ctx, QStringLiteral("--json"));
    if (!cliNoExtraArguments(ctx))
        co_return 2;
    if (!cliRequireSession(ctx))
        co_return 1;
    // Each chosen output counts as 1. No output gives 0, and --pdf together with --json gives 2;
    // only a sum of 1 passes, and the branches further down depend on that.
    if (int(json) + int(!pdfFile.isEmpty()) + int(!xlsxFile.isEmpty()) + int(!csvFile.isEmpty()) != 1) {
        ctx.err << "give exactly one of --pdf FILE, --xlsx FILE, --csv FILE and --json\n";
        co_return 2;
    }
    // Checked here so that a missing member is reported as a usage error, with the report's name,
    // before anything is built.
    if (type->needs(ReportInput::Member) && !selection.hasMember()) {
        ctx.err << "the " << type->cliName << " report needs --member ID\n";
        co_return 2;
    }

    ReportGenerator generator(SupabaseService::client());
    // Left empty when the selection yields no report, which gets its own message below, apart from
    // the one for an exception.
    std::optional<ReportDocument> document;
    ReportPdf pdf;
    try {
        document = co_await generator.build(selection);
        // Painting is done only for PDF output and inside the same try, so a painting error is
        // reported like a building error and no file is written.
        if (document && !pdfFile.isEmpty())
            pdf = ReportPainter::paint(*document);
    } catch (const std::exception& e) {
        ctx.err << QStringLiteral("خطأ في إنشاء التقرير: ") << errorText(e) << "\n";
        co_return 1;
    }
    if (!document) {
        ctx.err << "no report for this selection\n";
        co_return 1;
    }
    if (json) {
        ctx.out << QString::fromUtf8(QJsonDocument(document->toJson()).toJson(QJsonDocument::Indented));
        co_return 0;
    }
    if (!xlsxFile.isEmpty() || !csvFile.isEmpty()) {
        // Exactly one of the two names is filled at this point, so the emptiness of xlsxFile
        // selects both the path and the writer.
        const QString path = xlsxFile.isEmpty() ? csvFile : xlsxFile;
        try {
            if (xlsxFile.isEmpty())
                ReportExport::writeCsv(path, *document);
            else
                ReportExport::writeXlsx(path, *document);
        } catch (const DataError& e) {
            ctx.err << e.userMessage() << ": " << e.details() << "\n";
            co_return 1;
        }
        const qsizetype sheets = ReportExport::sheets(*document).size();
        ctx.out << "wrote " << path << " (" << sheets << " table" << (sheets == 1 ? "" : "s") << ")\n";
        co_return 0;
    }
    // Only --pdf reaches this point, because the JSON and spreadsheet branches have returned; pdf
    // was therefore painted above.
    try {
        PrivateFile::write(pdfFile, pdf.bytes);
    } catch (const DataError& e) {
        ctx.err << e.userMessage() << ": " << e.details() << "\n";
        co_return 1;
    }
    ctx.out << "wrote " << pdfFile << " (" << document->name << ".pdf, " << pdf.pageCount() << " page"
            << (pdf.pageCount() == 1 ? "" : "s") << ")\n";
    co_return 0;
}

// The usage texts are assembled from the report type list, so a type added there appears in the
// help without a change here.
const CliCommandRegistrar reportCommand(CliCommand{
    QStringLiteral("report"),
    QStringLiteral(
        "report TYPE [--year Y] [--month M] [--member ID] (--pdf FILE | --xlsx FILE | --csv FILE | --json)"),
    QStringLiteral("one of the reports as PDF, its tables as a spreadsheet, or its content as JSON; TYPE: ") +
        typeNames(),
    report,
    QStringLiteral("Report types (the options each one needs):\n") +
        reportTypesHelp().join(QLatin1Char('\n')),
});

} // namespace
