/*
 * Writes one table to an XLSX or CSV file. The table name is taken off the front of the arguments
 * first, then the options, and whatever remains is an error, so usage mistakes end with status 2
 * before the backend is touched. A DataError from the export ends with status 1.
 */
#include "app/cli/cli_command.h"
#include "data/data_error.h"
#include "data/table_export.h"
#include "services/supabase_service.h"
#include "utils/clock.h"

namespace {

const QString kYearOption = QStringLiteral("--year");
const QString kXlsxOption = QStringLiteral("--xlsx");
const QString kCsvOption = QStringLiteral("--csv");

// Expects the table before the options and removes it from ctx.args, which the later check for
// extra arguments relies on. On nullopt the message has already been written.
std::optional<ExportTable> takeTable(CliContext& ctx) {
    if (ctx.args.isEmpty() || ctx.args.first().startsWith(QLatin1String("--"))) {
        ctx.err << "export needs a table: members, payments, donations, supports, expenses or balances\n";
        return std::nullopt;
    }
    const QString name = ctx.args.takeFirst();
    const auto table = exportTableFromName(name);
    if (!table)
        ctx.err << "unknown table: " << name
                << " (members, payments, donations, supports, expenses or balances)\n";
    return table;
}

QCoro::Task<int> exportTable(CliContext& ctx) {
    const auto table = takeTable(ctx);
    if (!table)
        co_return 2;
    int year = 0;
    QString xlsx, csv;
    if (!cliTakeIntOption(ctx, kYearOption, year, false, 1000, 9999) ||
        !cliTakeOption(ctx, kXlsxOption, xlsx) || !cliTakeOption(ctx, kCsvOption, csv) ||
        !cliNoExtraArguments(ctx))
        co_return 2;
    // The two are equal when both file names are missing or both are given, so this one test
    // refuses both cases.
    if (xlsx.isEmpty() == csv.isEmpty()) {
        ctx.err << "give one of --xlsx FILE or --csv FILE\n";
        co_return 2;
    }
    // The year stays 0 only when --year was not given, as the option accepts nothing below 1000.
    if (year == 0)
        year = Clock::today().year();
    try {
        TableExporter exporter(SupabaseService::client());
        const bool asXlsx = !xlsx.isEmpty();
        const int rows = co_await exporter.exportTo(*table, year, asXlsx ? xlsx : csv, asXlsx);
        ctx.out << "exported " << rows << " rows to " << (asXlsx ? xlsx : csv) << "\n";
        co_return 0;
    } catch (const DataError& e) {
        ctx.err << e.userMessage() << "\n" << e.details() << "\n";
        co_return 1;
    }
}

const CliCommandRegistrar registrar(CliCommand{
    QStringLiteral("export"),
    QStringLiteral("export TABLE [--year Y] (--xlsx FILE|--csv FILE)"),
    QStringLiteral(
        "write members, a year's payments, donations, supports or expenses (this year unless --year), "
        "or the yearly balances to a spreadsheet"),
    exportTable,
});

} // namespace
