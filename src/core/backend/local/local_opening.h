#pragma once

#include <QString>

namespace localdb {

class SqliteConnection;

// Opens `file` on `db` (a private in-memory database for `inMemory`) after
// checking it for damage and locks, with the connection's settings (WAL, commits
// that reach the disk, a larger cache). A new file is made readable by its owner
// only. Returns whether the file is read-only (its owner made it so). Raises
// BackendError.
bool openDatabase(SqliteConnection& db, const QString& file, bool inMemory);

// Creates the tables, indexes and functions this version needs, or adds what an
// older file lacks; a read-only file must already hold this version's schema.
// Raises BackendError.
void prepareSchema(SqliteConnection& db, const QString& file, bool readOnly);

} // namespace localdb
