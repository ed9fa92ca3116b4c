#pragma once

#include <QByteArray>
#include <QString>

namespace localdb {

// What a look at a database file before it is opened found.
struct FileCheck {
    enum class State { Sound, Damaged, NotADatabase, Busy, Unreadable };
    State state = State::Sound;
    QString details;      // SQLite's words, for the console
    bool complete = true; // false when the time allowed ran out before the end of the file
};

// Runs PRAGMA quick_check on a read-only connection of its own, which neither
// writes nor checkpoints the file. The check stops after `budgetMs` (SQLite's
// progress handler interrupts it); the part read by then has been checked.
// A budget of 0 or less checks the whole file.
FileCheck checkDatabaseFile(const QString& file, int budgetMs);

// Whether the file's owner took away the right to write it: no write bit at
// all, or the system refuses this process the write. (Root may write any file,
// so the bits count as the owner's wish too.)
bool isReadOnlyFile(const QString& file);

// The name to give sqlite3_open_v2() for `file`. A read-only file without a
// pending write-ahead journal is named as an immutable URI (`uri` true: add
// SQLITE_OPEN_URI), so that reading it creates no -wal or -shm beside it: files
// its owner could neither write nor would expect there.
QByteArray sqliteOpenName(const QString& file, bool readOnly, bool& uri);

} // namespace localdb
