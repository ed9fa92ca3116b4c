/*
 * Checks a SQLite file through a short-lived read-only connection of its own and reports the
 * outcome as a FileCheck. checkDatabaseFile asks isReadOnlyFile and sqliteOpenName how to open the
 * file, then runs the check while SQLite's progress handler polls a Deadline. Errors from opening,
 * preparing and stepping go through failure(), so the caller gets a state rather than an
 * exception.
 */
#include "backend/local/database_file_check.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

namespace localdb {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// SQLite calls the handler every this many virtual machine steps.
constexpr int kProgressSteps = 10000;

struct Deadline {
    QElapsedTimer timer;
    qint64 budgetMs = 0;
    bool passed = false;
};

int stopWhenLate(void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    if (deadline->budgetMs > 0 && deadline->timer.elapsed() > deadline->budgetMs) {
        deadline->passed = true;
        return 1;
    }
    return 0;
}

FileCheck failure(int rc, sqlite3* db) {
    FileCheck check;
    check.details = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff gives 5, which is SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
        check.state = FileCheck::State::Damaged;
        break;
    case SQLITE_NOTADB:
        check.state = FileCheck::State::NotADatabase;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        check.state = FileCheck::State::Busy;
        break;
    default:
        check.state = FileCheck::State::Unreadable;
        break;
    }
    return check;
}

} // namespace

QByteArray sqliteOpenName(const QString& file, bool readOnly, bool& uri) {
    const QFileInfo journal(file + QLatin1String("-wal"));
    // A journal with content rules out the immutable form: SQLite would then ignore the -wal and
    // miss the commits still waiting in it.
    uri = readOnly && !(journal.exists() && journal.size() > 0);
    if (!uri)
        return QFile::encodeName(file);
    return QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toEncoded() + "?immutable=1";
}

FileCheck checkDatabaseFile(const QString& file, int budgetMs) {
    bool uri = false;
    const QByteArray name = sqliteOpenName(file, isReadOnlyFile(file), uri);
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(name.constData(), &raw,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI : 0), nullptr);
    // Takes ownership before rc is tested, because SQLite usually hands back a handle even when
    // opening fails, and that one must be closed too.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        return failure(rc, raw);
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);

    Deadline deadline;
    deadline.budgetMs = budgetMs;
    deadline.timer.start();
    sqlite3_progress_handler(raw, kProgressSteps, stopWhenLate, &deadline);

    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(raw, "PRAGMA quick_check", -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return failure(rc, raw);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
    rc = sqlite3_step(stmt);
    // A sound file gives the single row "ok"; otherwise each row names a problem, and the first is
    // enough for the details.
    if (rc == SQLITE_ROW) {
        const QString first = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        if (first == QLatin1String("ok"))
            return {};
        return {FileCheck::State::Damaged, first, true};
    }
    if ((rc & 0xff) == SQLITE_INTERRUPT && deadline.passed)
        return {FileCheck::State::Sound, QStringLiteral("checked for %1 ms").arg(budgetMs), false};
    return failure(rc, raw);
}

bool isReadOnlyFile(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists())
        return false;
    constexpr auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!(info.permissions() & anyWrite))
        return true;
    // Write bits may be set and the write still be refused, for example on a read-only mount.
    return ::access(QFile::encodeName(file).constData(), W_OK) != 0;
}

} // namespace localdb
