/*
 * Reads members from a spreadsheet file, prints a verdict for each row and, unless it is a dry
 * run, writes the accepted ones. The column mapping is guessed from the headers, the service
 * judges the rows with that mapping, and the same verdicts are then handed to the import, so what
 * was printed is what is acted on. Bad arguments end with status 2; refused rows and data errors
 * end with 1.
 */
#include "app/cli/cli_command.h"
#include "data/data_error.h"
#include "data/member_import.h"
#include "services/supabase_service.h"

#include <QFileInfo>

namespace {

const QString kDryRun = QStringLiteral("--dry-run");

// The one argument that is not an option.
bool takeFile(CliContext& ctx, QString& file) {
    // Options may stand before or after the file name, since anything starting with "--" is
    // skipped. Only the first match is removed, so a second file name is left for
    // cliNoExtraArguments to refuse.
    for (qsizetype i = 0; i < ctx.args.size(); ++i) {
        if (!ctx.args[i].startsWith(QLatin1String("--"))) {
            file = ctx.args.takeAt(i);
            return true;
        }
    }
    ctx.err << "import members needs a file name\n";
    return false;
}

// Columns are numbered from 1 for the reader, so index 0 prints as "column 1". The mapping is
// indexed like the headers and must not be longer than them.
void printMapping(CliContext& ctx, const MemberImport& import, const QList<ImportField>& mapping) {
    for (qsizetype c = 0; c < mapping.size(); ++c)
        if (mapping[c] != ImportField::Ignore)
            ctx.out << "column " << (c + 1) << " (" << import.headers()[c]
                    << "): " << MemberImport::fieldTitle(mapping[c]) << "\n";
}

// Prints one line per data row: its line in the file, the verdict, the name and the reason.
int printVerdicts(CliContext& ctx, const QList<MemberImportRow>& verdicts) {
    // With five rows of which two are refused, the last line reads "accepted: 3, refused: 2" and 3
    // is returned for the caller to compare with the number written.
    int accepted = 0;
    for (const MemberImportRow& v : verdicts) {
        accepted += v.accepted ? 1 : 0;
        ctx.out << v.line << "\t" << (v.accepted ? "accepted" : "refused") << "\t" << v.fullName;
        if (!v.accepted)
            ctx.out << "\t" << v.reason;
        ctx.out << "\n";
    }
    ctx.out << "accepted: " << accepted << ", refused: " << (verdicts.size() - accepted) << "\n";
    return accepted;
}

QCoro::Task<int> importMembers(CliContext& ctx) {
    // The flag has to be taken out before the check for extra arguments, which would otherwise
    // refuse it.
    const bool dryRun = cliTakeFlag(ctx, kDryRun);
    QString file;
    if (!takeFile(ctx, file) || !cliNoExtraArguments(ctx))
        co_return 2;
    try {
        const MemberImport import = MemberImport::fromFile(file);
        const QList<ImportField> mapping = MemberImport::guessMapping(import.headers());
        // The name column is required; without it the command stops before the service is asked to
        // judge any row.
        if (!mapping.contains(ImportField::Name)) {
            ctx.err << "no column of the header row names the members (for example الاسم, nom or name)\n";
            co_return 1;
        }
        printMapping(ctx, import, mapping);
        MemberImportService service(SupabaseService::client());
        const QList<MemberImportRow> verdicts = co_await service.verdicts(import, mapping);
        if (verdicts.isEmpty()) {
            ctx.err << "لا يحوي الملف أي منخرط\nno member rows in " << file << "\n";
            co_return 1;
        }
        const int accepted = printVerdicts(ctx, verdicts);
        const bool allAccepted = accepted == verdicts.size();
        // Returns before importAccepted is reached. The status still tells whether a real run
        // would have refused rows.
        if (dryRun) {
            ctx.out << "dry run: nothing written\n";
            co_return allAccepted ? 0 : 1;
        }
        const int written =
            co_await service.importAccepted(verdicts, QFileInfo(file).fileName(), std::nullopt, std::nullopt);
        ctx.out << "imported: " << written << "\n";
        if (!allAccepted)
            ctx.err << "رُفض " << (verdicts.size() - accepted) << " سطر ولم يُستورد\n"
                    << (verdicts.size() - accepted) << " refused rows were not imported\n";
        // Success needs every row accepted and every accepted row written: five of five gives 0,
        // while four written out of five with one refused gives 1 although the four were added.
        co_return allAccepted&& written == accepted ? 0 : 1;
    } catch (const DataError& e) {
        ctx.err << e.userMessage() << "\n" << e.details() << "\n";
        co_return 1;
    }
}

const CliCommandRegistrar registrar(CliCommand{
    QStringLiteral("import members"),
    QStringLiteral("import members FILE [--dry-run]"),
    QStringLiteral(
        "add the members of a CSV, XLSX or ODS file (all accepted rows or none) and print each "
        "row's verdict; exits 1 when any row was refused (the accepted ones are still added, "
        "except with --dry-run), when the file holds no member row or when nothing could be written"),
    importMembers,
});

} // namespace
