#include "backend/local/local_opening.h"

#include "backend/backend_error.h"
#include "backend/local/database_file_check.h"
#include "backend/local/local_schema.h"
#include "backend/local/member_app_functions.h"
#include "backend/local/record_ids.h"
#include "backend/local/sqlite_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sqlite3.h>

namespace localdb {

namespace {

// Creates a new database file readable and writable by the owner only. An
// existing file keeps the permissions its owner gave it.
void createPrivateFile(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.close();
}

// How long the check on opening may read: a big file is checked as far as it
// gets in this time, so that the window and the command-line tool start promptly.
constexpr int kOpenCheckBudgetMs = 1000;

// Damage is found before anything is written to the file; a file another
// program holds locked is told apart from a damaged one.
void checkFileBeforeOpening(const QString& file) {
    const FileCheck check = checkDatabaseFile(file, kOpenCheckBudgetMs);
    switch (check.state) {
    case FileCheck::State::Damaged:
        throw BackendError(QStringLiteral("The database %1 is damaged: %2").arg(file, check.details),
                           QStringLiteral("database_damaged"), 500);
    case FileCheck::State::Busy:
        throw BackendError(
            QStringLiteral("The database %1 is locked by another program: %2").arg(file, check.details),
            QStringLiteral("55P03"), 503);
    case FileCheck::State::Sound:
    case FileCheck::State::NotADatabase: // refused with SQLite's own words below
    case FileCheck::State::Unreadable:
        break;
    }
}

// A read-only file is used as it is: it must already hold this version's tables.
void checkReadOnlySchema(SqliteConnection& db, const QString& file) {
    auto version = db.prepare(QStringLiteral("PRAGMA user_version"));
    const qint64 found = version.step() ? version.integer(0) : 0;
    if (found < kSchemaVersion)
        throw BackendError(
            QStringLiteral("The database %1 is read-only and was made by an older version (schema %2)")
                .arg(file)
                .arg(found),
            QStringLiteral("25006"), 405);
}

// A file made by an older version lacks the columns added since: they are added
// here (columns added later are nullable or have a default).
void addMissingColumns(SqliteConnection& db) {
    QList<TableDef> tables = publicTables();
    tables += internalTables();
    for (const auto& t : tables) {
        QSet<QString> present;
        auto info = db.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(t.name)));
        while (info.step())
            present.insert(info.text(1));
        for (const auto& c : t.columns) {
            if (present.contains(c.name))
                continue;
            db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quoted(t.name), t.columnSql(c)));
        }
    }
}

// Backups are recognised by these marks; a file of a newer version keeps its own.
void markSchema(SqliteConnection& db) {
    db.exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId));
    auto version = db.prepare(QStringLiteral("PRAGMA user_version"));
    if (version.step() && version.integer(0) < kSchemaVersion)
        db.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
}

} // namespace

bool openDatabase(SqliteConnection& db, const QString& file, bool inMemory) {
    bool readOnly = false;
    try {
        if (inMemory) {
            db.open(QStringLiteral(":memory:"));
            return false;
        }
        const QFileInfo info(file);
        if (!QDir().mkpath(info.absolutePath()))
            throw BackendError(QStringLiteral("Cannot create the folder %1").arg(info.absolutePath()));
        if (info.exists()) {
            readOnly = isReadOnlyFile(file);
            checkFileBeforeOpening(file);
        } else {
            createPrivateFile(file);
        }
        // SQLite gives the journal files the database file's own permissions.
        db.open(file, readOnly);
        if (!readOnly) {
            db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            // A payment the screen reports as recorded must survive a power cut: every
            // commit waits until the journal is on the disk (NORMAL could lose the last ones).
            db.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        }
        // A larger page cache for lists of a year (tens of thousands of rows); no
        // memory map: each connection's map of a large file would count in full in
        // the window's resident memory as the pages are read.
        db.exec(QStringLiteral("PRAGMA cache_size=-32768"));
        return readOnly;
    } catch (const SqliteError& e) {
        throw BackendError(QStringLiteral("Cannot open the database %1: %2").arg(file, e.message));
    }
}

void prepareSchema(SqliteConnection& db, const QString& file, bool readOnly) {
    if (readOnly) {
        try {
            checkReadOnlySchema(db, file);
        } catch (const SqliteError& e) {
            throw BackendError(QStringLiteral("Cannot read the database %1: %2").arg(file, e.message));
        }
        return;
    }
    try {
        db.exec(QStringLiteral("BEGIN IMMEDIATE"));
        for (const auto& t : publicTables())
            db.exec(t.createSql());
        for (const auto& t : internalTables())
            db.exec(t.createSql());
        addMissingColumns(db);
        markSchema(db);
        for (const QString& sql : MemberAppFunctions::schemaStatements())
            db.exec(sql);
        db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"payments_member_year_month\" ON \"payments\" "
                               "(\"member_id\", \"year\", \"month\")"));
        // Lists are newest first: a year's list and the whole table's feed walk an
        // index in that order instead of sorting every row. Sums of a year read
        // their columns from an index alone.
        db.exec(QStringLiteral("DROP INDEX IF EXISTS \"payments_year\""));
        db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"payments_year_created_at\" ON \"payments\" "
                               "(\"year\", \"created_at\")"));
        db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"payments_year_sums\" ON \"payments\" "
                               "(\"year\", \"month\", \"amount\", \"balance_used\")"));
        db.exec(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS \"payments_created_at\" ON \"payments\" (\"created_at\")"));
        db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"balance_movements_member\" ON "
                               "\"balance_movements\" (\"member_id\", \"created_at\")"));
        // Payment lists join the member's name: read from this index alone.
        db.exec(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS \"members_id_full_name\" ON \"members\" (\"id\", \"full_name\")"));
        for (const char* t : {"donations", "supports", "expenses"})
            db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_date\" ON \"%1\" (\"date\")")
                        .arg(QLatin1String(t)));
        applyUpgrades(db);
        for (const QString& sql : receiptNumberStatements())
            db.exec(sql);
        db.exec(QStringLiteral("COMMIT"));
    } catch (const SqliteError& e) {
        try {
            db.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        const bool busy = e.code == SQLITE_BUSY || e.code == SQLITE_LOCKED;
        throw BackendError(QStringLiteral("Cannot prepare the database %1: %2").arg(file, e.message),
                           busy ? QStringLiteral("55P03") : QString(), busy ? 503 : 0);
    }
}

} // namespace localdb
