/*
 * Adds the backup and restore commands for the embedded database file. Both handlers follow the
 * same path: take the one file name, find the database file in use, then do the copying through
 * DatabaseBackup. A wrong command line gives status 2 before the database is looked at; an
 * unsuitable backend or a DataError gives status 1. Other exceptions pass on to the caller.
 */
#include "app/cli/cli_command.h"
#include "backend/local/local_backend.h"
#include "data/data_error.h"
#include "data/database_backup.h"
#include "services/supabase_service.h"

namespace {

// The embedded database's file, or an empty text (with the reason printed) when
// the program runs on a hosted project or an in-memory database.
QString embeddedFile(CliContext& ctx) {
    auto* local = dynamic_cast<LocalBackend*>(&SupabaseService::client());
    if (!local || local->isInMemory()) {
        ctx.err << "backup and restore work on the embedded database file only\n";
        return {};
    }
    return local->databaseFile();
}

bool takeFile(CliContext& ctx, const char* command, QString& file) {
    if (ctx.args.isEmpty() || ctx.args.first().startsWith(QLatin1String("--"))) {
        ctx.err << command << " needs a file name\n";
        return false;
    }
    // Taken out of the arguments, so "backup a b" is refused with "b" as the unexpected one.
    file = ctx.args.takeFirst();
    return cliNoExtraArguments(ctx);
}

QCoro::Task<int> backupDatabase(CliContext& ctx) {
    QString target;
    if (!takeFile(ctx, "backup", target))
        co_return 2;
    const QString database = embeddedFile(ctx);
    if (database.isEmpty())
        co_return 1;
    try {
        DatabaseBackup::backupNow(database, target);
        ctx.out << "backup written to " << target << "\n";
        co_return 0;
    } catch (const DataError& e) {
        ctx.err << e.userMessage() << "\n" << e.details() << "\n";
        co_return 1;
    }
}

QCoro::Task<int> restoreDatabase(CliContext& ctx) {
    QString source;
    if (!takeFile(ctx, "restore", source))
        co_return 2;
    const QString database = embeddedFile(ctx);
    if (database.isEmpty())
        co_return 1;
    try {
        // The folder for the saved data is derived from the database's path, not from the
        // source's. The name returned is printed so that the user can find the replaced data
        // again.
        const QString safety =
            DatabaseBackup::restoreNow(database, source, DatabaseBackup::backupFolder(database));
        ctx.out << "restored from " << source << "; the data replaced were saved to " << safety << "\n";
        co_return 0;
    } catch (const DataError& e) {
        ctx.err << e.userMessage() << "\n" << e.details() << "\n";
        co_return 1;
    }
}

// The first text is what the user types; the next two are the columns of the help.
const CliCommandRegistrar backupRegistrar(CliCommand{
    QStringLiteral("backup"),
    QStringLiteral("backup FILE"),
    QStringLiteral("write a consistent copy of the embedded database to FILE"),
    backupDatabase,
});

const CliCommandRegistrar restoreRegistrar(CliCommand{
    QStringLiteral("restore"),
    QStringLiteral("restore FILE"),
    QStringLiteral(
        "replace the embedded database's data with the backup FILE (the current data are saved first)"),
    restoreDatabase,
});

} // namespace
