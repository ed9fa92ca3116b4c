#pragma once

#include <QString>

namespace localdb {

class SqliteConnection;

// The next id of a table whose ids are milliseconds since 1970 as 13 digits:
// the clock, or one past the largest such id in the table when that is ahead.
// Call it inside a write transaction (BEGIN IMMEDIATE) that then writes the
// row: no other process can take the same id before the commit. Several ids of
// one table in one statement follow on from it. Throws SqliteError.
qint64 nextRecordId(SqliteConnection& db, const QString& table);

// Whether `table` takes its ids that way.
bool hasMillisecondIds(const QString& table);

} // namespace localdb
