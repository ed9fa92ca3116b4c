#pragma once

#include "backend/local/sqlite_connection.h"

#include <QString>

namespace localdb {

// A SQLite failure on `table` of `databaseFile` raised as the hosted project
// would word it (23505, 23502, 25006 read-only, 55P03 busy), else as SQLite's own.
[[noreturn]] void raiseSqliteError(const SqliteError& error, const QString& table,
                                   const QString& databaseFile);
// What raiseSqliteError() would report.
QString sqliteErrorText(const SqliteError& error, const QString& table, const QString& databaseFile);
// The file's owner made it read-only: no write is allowed.
[[noreturn]] void throwReadOnly(const QString& databaseFile);

} // namespace localdb
