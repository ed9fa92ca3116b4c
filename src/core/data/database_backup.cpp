/*
 * Makes, checks, restores and thins out copies of one SQLite database, then offers the same work
 * as coroutines that run it on a thread pool. A backup is checked, counted and copied inside one
 * read transaction into a hidden partial file, which is read back and takes the target's name
 * last. A restore checks the chosen file, saves the current data, upgrades a private copy and
 * writes its pages into the live database in one transaction. The failures raised here are
 * DataError; OffThreadOutcome carries them from the pool to the awaiting coroutine.
 */
#include "data/database_backup.h"

#include "backend/local/database_file_check.h"
#include "backend/local/local_backend.h"
#include "backend/local/local_schema.h"
#include "data/data_error.h"
#include "utils/clock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMap>
#include <QPromise>
#include <QTemporaryFile>
#include <QThreadPool>
#include <filesystem>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <sqlite3.h>

namespace {

const QString kBackupFailed = QStringLiteral("تعذر إنشاء النسخة الاحتياطية");
// This text promises that the current data are unchanged, so it fits only failures that come
// before the live database is written or that roll that write back.
const QString kRestoreFailed =
    QStringLiteral("تعذرت استعادة النسخة الاحتياطية، وبقيت البيانات الحالية كما هي");
const QString kNotOurs = QStringLiteral("هذا الملف ليس نسخة احتياطية من قاعدة بيانات هذا البرنامج");
const QString kDamaged = QStringLiteral("النسخة الاحتياطية تالفة ولا يمكن استعادتها");
const QString kNewer =
    QStringLiteral("هذه النسخة الاحتياطية من إصدار أحدث من البرنامج، يرجى تحديث البرنامج قبل استعادتها");
const QString kSourceDamaged =
    QStringLiteral("قاعدة البيانات الحالية تالفة، فلم تُنشأ منها نسخة احتياطية حتى لا تحل محل النسخ السليمة");
const QString kCopyUnverified = QStringLiteral("تعذر التحقق من النسخة الاحتياطية بعد كتابتها، فحُذفت");
const QString kReadOnly =
    QStringLiteral("قاعدة البيانات للقراءة فقط (جعلها صاحبها غير قابلة للكتابة)، فلا يمكن الاستعادة فيها");
// A larger step holds the read lock longer, a smaller one reports progress more often. A database
// of 1000 pages takes four steps and reports 256, 512, 768 and 1000.
constexpr int kPagesPerStep = 256;
constexpr int kBusyTimeoutMs = 10000;

// sqlite3_close_v2 also accepts a connection that still has open statements: it is freed once the
// last of them is finalized.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// A null handle means SQLite could not allocate the connection. The text describes the latest call
// on `db`, so it must be read before another call replaces it.
QString sqliteText(sqlite3* db) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

Db openDb(const QString& file, int flags, const QString& userMessage) {
    sqlite3* raw = nullptr;
    // NOMUTEX leaves out the connection's own lock: a connection opened here must not be used by
    // two threads at once.
    const int rc =
        sqlite3_open_v2(QFile::encodeName(file).constData(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite hands back a handle even when opening fails, and it must still be closed. Db owns it
    // before the result is looked at, so the throw below does not leak it.
    Db db(raw);
    if (rc != SQLITE_OK)
        throw DataError(userMessage, QStringLiteral("Cannot open %1: %2").arg(file, sqliteText(raw)));
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    return db;
}

// The first column of the first row of `sql`, as text; raises with `userMessage`.
QString scalar(sqlite3* db, const char* sql, const QString& userMessage) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        throw DataError(userMessage, QStringLiteral("%1: %2").arg(QLatin1String(sql), sqliteText(db)));
    // The guard finalizes the statement on the returns and on the throw below. The column's text
    // belongs to the statement, and QString has copied it by then.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    // No row gives an empty text, which is neither "ok" to the callers that check a file nor
    // anything but 0 to those that read a number.
    if (rc == SQLITE_DONE)
        return {};
    throw DataError(userMessage, QStringLiteral("%1: %2").arg(QLatin1String(sql), sqliteText(db)));
}

void exec(sqlite3* db, const char* sql, const QString& userMessage) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString details = QString::fromUtf8(error ? error : "unknown error");
        // sqlite3_exec allocates this message and leaves it to the caller; it is copied into
        // `details` first, since the throw would otherwise lose the pointer.
        sqlite3_free(error);
        throw DataError(userMessage, QStringLiteral("%1: %2").arg(QLatin1String(sql), details));
    }
}

// The first row of a check pragma on `db`: "ok" for a sound file.
QString quickCheck(sqlite3* db, const QString& userMessage) {
    // quick_check leaves out the comparison of indexes with their tables that integrity_check
    // makes, which saves time on a large file. For a damaged file the first row describes the
    // first problem and ends up in the details.
    return scalar(db, "PRAGMA quick_check", userMessage);
}

// The number of rows of every table, by name.
QMap<QString, qint64> rowCounts(sqlite3* db, const QString& userMessage) {
    QStringList tables;
    {
        sqlite3_stmt* stmt = nullptr;
        // SQLite's own tables, such as sqlite_sequence, are left out of the comparison.
        if (sqlite3_prepare_v2(
                db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1,
                &stmt, nullptr) != SQLITE_OK)
            throw DataError(userMessage, QStringLiteral("Cannot list the tables: %1").arg(sqliteText(db)));
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        // Anything but DONE means the list was cut short. Accepting it would compare fewer tables
        // and let an incomplete copy pass.
        if (rc != SQLITE_DONE)
            throw DataError(userMessage, QStringLiteral("Cannot list the tables: %1").arg(sqliteText(db)));
    }
    QMap<QString, qint64> counts;
    for (const QString& table : tables) {
        QString quoted = table;
        // Inside a quoted SQL name a double quote is written twice: a table called a"b is counted
        // as "a""b".
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        const QByteArray sql = QStringLiteral("SELECT count(*) FROM \"%1\"").arg(quoted).toUtf8();
        counts.insert(table, scalar(db, sql.constData(), userMessage).toLongLong());
    }
    return counts;
}

// Gives a text such as "members=120 payments=340". QMap keeps its keys sorted, so two of these
// texts can be compared by eye.
QString describeCounts(const QMap<QString, qint64>& counts) {
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return parts.join(QLatin1Char(' '));
}

// Copies every page of `from` into `to` with SQLite's backup API. Each step reads
// inside one read transaction of `from`, so writes by other connections never
// mix into the copy; the destination changes in one write transaction.
void copyPages(sqlite3* from, sqlite3* to, const QString& userMessage,
               const DatabaseBackup::Progress& progress) {
    // When the copy cannot start, SQLite stores the error in the destination's connection, hence
    // the text is taken from `to`.
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        throw DataError(userMessage, QStringLiteral("Cannot start the copy: %1").arg(sqliteText(to)));
    int rc = SQLITE_OK;
    // A write by another connection between two steps sends the copy back to its first page, seen
    // as a rise in the pages remaining: 744, 488, then 744 again counts one restart. From the
    // fourth on, a step of -1 takes all that is left under one lock.
    int restarts = 0;
    int lastRemaining = -1;
    do {
        // Should other writers keep restarting a stepwise copy, the rest is taken in one step.
        rc = sqlite3_backup_step(backup, restarts > 3 ? -1 : kPagesPerStep);
        const int remaining = sqlite3_backup_remaining(backup);
        const int total = sqlite3_backup_pagecount(backup);
        if (lastRemaining >= 0 && remaining > lastRemaining)
            ++restarts;
        lastRemaining = remaining;
        // The page count is still 0 when the first step found the database busy, and there is
        // nothing to report then.
        if (progress && total > 0)
            progress(total - remaining, total);
        // Busy and locked are not failures: the same step is asked for again after 20 ms. The loop
        // ends on DONE or on any other error.
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(20);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    // Finishing an incomplete copy rolls the destination back. This is what leaves the live
    // database as it was when the last copy of restoreNow fails. The result of the last step, not
    // of this call, decides the outcome.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw DataError(userMessage,
                        QStringLiteral("The copy stopped: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
}

// A new empty file beside `path` for a file being made, readable by its owner only.
QString partialPathFor(const QString& path, const QString& userMessage) {
    // The file must lie in the target's own folder, because a rename replaces a file in one step
    // only within one file system. The name starts with a dot and ends in random letters, so the
    // "*.sqlite" searches below do not list a copy in progress.
    const QFileInfo info(path);
    QTemporaryFile probe(info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
    // The file outlives `probe`, which keeps its name reserved. The caller owns it from here on
    // and has to rename or remove it.
    probe.setAutoRemove(false);
    if (!probe.open())
        throw DataError(
            userMessage,
            QStringLiteral("Cannot write in %1: %2").arg(info.absolutePath(), probe.errorString()));
    return probe.fileName();
}

// std::filesystem::rename replaces an existing target, where QFile::rename would refuse it. The
// error_code overload keeps a failure from arriving as a filesystem exception, so callers see a
// DataError.
void replaceFile(const QString& from, const QString& to, const QString& userMessage) {
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(),
                            error);
    if (error)
        throw DataError(userMessage, QStringLiteral("Cannot move %1 to %2: %3")
                                         .arg(from, to, QString::fromStdString(error.message())));
}

// The copy, opened again from the disk, must be sound and hold as many rows in
// every table as the source did when it was copied.
void verifyCopy(const QString& copy, const QMap<QString, qint64>& expected) {
    Db db = openDb(copy, SQLITE_OPEN_READONLY, kCopyUnverified);
    const QString check = quickCheck(db.get(), kCopyUnverified);
    if (check != QLatin1String("ok"))
        throw DataError(kCopyUnverified, QStringLiteral("quick_check of the copy: %1").arg(check));
    // Comparing whole maps also catches a table that is missing from the copy or present only
    // there, not just a different number of rows.
    const QMap<QString, qint64> found = rowCounts(db.get(), kCopyUnverified);
    if (found != expected)
        throw DataError(kCopyUnverified, QStringLiteral("The copy holds %1 where the database held %2")
                                             .arg(describeCounts(found), describeCounts(expected)));
}

// A copy in rollback-journal mode as one self-contained file. The source is read
// in one read transaction: it is checked, counted and copied in the same state,
// and a damaged source is never copied.
void writeCopy(sqlite3* from, const QString& target, const QString& userMessage,
               const DatabaseBackup::Progress& progress) {
    // BEGIN alone reads nothing. The quick_check that follows is the first read and fixes the
    // state that the counts and the copy then share.
    exec(from, "BEGIN", userMessage);
    // Ends the read transaction on each way out, exceptions included. The connection belongs to
    // the caller and is not closed here.
    std::unique_ptr<sqlite3, void (*)(sqlite3*)> endRead(
        from, [](sqlite3* db) { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); });
    QString check;
    try {
        check = quickCheck(from, kSourceDamaged);
    } catch (const DataError& e) {
        throw DataError(kSourceDamaged, e.details());
    }
    if (check != QLatin1String("ok"))
        throw DataError(kSourceDamaged, QStringLiteral("quick_check of the database: %1").arg(check));
    const QMap<QString, qint64> counts = rowCounts(from, userMessage);
    // The partial file is made only after the source has passed its check, so a refused database
    // leaves nothing behind in the target's folder.
    const QString partial = partialPathFor(target, userMessage);
    try {
        {
            Db to = openDb(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, userMessage);
            copyPages(from, to.get(), userMessage, progress);
            // The copied header carries the source's journal mode. Without this change a copy of a
            // write-ahead database would ask for -wal and -shm files beside it when opened. The
            // block then closes the connection, so that verifyCopy reads a finished file.
            exec(to.get(), "PRAGMA journal_mode=DELETE", userMessage);
        }
        // The saved counts are all the verification needs, so the source is released before the
        // copy is read back, which can take long.
        endRead.reset();
        // The rename carries these permissions along: the target ends up readable by its owner
        // only, whatever an earlier file of that name allowed.
        QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        verifyCopy(partial, counts);
        // Last on purpose: up to this point an earlier copy under the target's name is still
        // whole.
        replaceFile(partial, target, userMessage);
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
}

// Names made from this sort by time and hold no colon, which some file systems refuse. Two calls
// within one second give the same text.
QString timestampForFile() {
    return Clock::now().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

// Turns the refusals of checkBackupFile into false, so a sound copy from a newer schema counts as
// unusable here too.
bool isVerifiedBackup(const QString& file) {
    try {
        DatabaseBackup::checkBackupFile(file);
        return true;
    } catch (const DataError&) {
        return false;
    }
}

// A damaged database cannot go through SQLite's copy: its bytes are kept as
// they are (with its write-ahead journal), under a name no rotation touches.
QString keepDamagedFile(const QString& databaseFile, const QString& folder) {
    const QString kept = QDir(folder).filePath(QStringLiteral("damaged-%1.sqlite").arg(timestampForFile()));
    for (const char* suffix : {"", "-wal"}) {
        const QString from = databaseFile + QLatin1String(suffix);
        // A missing journal is normal: a database closed cleanly, or one in rollback mode, has no
        // -wal file.
        if (!QFile::exists(from))
            continue;
        const QString to = kept + QLatin1String(suffix);
        // QFile::copy does not overwrite, so a file kept under the same second's name has to go
        // first.
        QFile::remove(to);
        if (!QFile::copy(from, to))
            throw DataError(kRestoreFailed, QStringLiteral("Cannot keep a copy of %1 in %2").arg(from, to));
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return kept;
}

// What is saved before a restore replaces the data.
QString safetyCopy(const QString& databaseFile, const QString& folder) {
    // A readable database goes through backupNow and gets a verified copy. An exception from
    // either way stops restoreNow before the live data are written.
    const localdb::FileCheck check = localdb::checkDatabaseFile(databaseFile, 0);
    if (check.state == localdb::FileCheck::State::Damaged)
        return keepDamagedFile(databaseFile, folder);
    const QString copy =
        QDir(folder).filePath(QStringLiteral("before-restore-%1.sqlite").arg(timestampForFile()));
    DatabaseBackup::backupNow(databaseFile, copy);
    return copy;
}

} // namespace

// Built from the absolute path, so /srv/a/club.sqlite gives /srv/a/backups whatever the working
// directory. The folder is not created here; restoreNow and dailyBackupNow do that for the folder
// they are given.
QString DatabaseBackup::backupFolder(const QString& databaseFile) {
    return QFileInfo(databaseFile).absoluteDir().filePath(QStringLiteral("backups"));
}

void DatabaseBackup::backupNow(const QString& databaseFile, const QString& target, const Progress& progress) {
    if (!QFileInfo(databaseFile).isFile())
        throw DataError(kBackupFailed, QStringLiteral("No database file %1").arg(databaseFile));
    bool uri = false;
    // The name to open may come back as a URI. SQLite reads it as one only with SQLITE_OPEN_URI,
    // so `uri` has to select both the name and the flag below.
    const QByteArray name = localdb::sqliteOpenName(databaseFile, localdb::isReadOnlyFile(databaseFile), uri);
    Db from = openDb(uri ? QString::fromUtf8(name) : databaseFile,
                     SQLITE_OPEN_READONLY | (uri ? SQLITE_OPEN_URI : 0), kBackupFailed);
    writeCopy(from.get(), target, kBackupFailed, progress);
}

void DatabaseBackup::checkBackupFile(const QString& file) {
    if (!QFileInfo(file).isFile())
        throw DataError(QStringLiteral("الملف غير موجود"), QStringLiteral("No file %1").arg(file));
    Db db = openDb(file, SQLITE_OPEN_READONLY, kNotOurs);
    // A file that is not SQLite fails here with "file is not a database".
    const QString appId = scalar(db.get(), "PRAGMA application_id", kNotOurs);
    // The soundness check comes before the version and the tables are read, so a broken file is
    // called damaged rather than foreign.
    const QString check = scalar(db.get(), "PRAGMA quick_check", kDamaged);
    if (check != QLatin1String("ok"))
        throw DataError(kDamaged, QStringLiteral("quick_check of %1: %2").arg(file, check));
    const int version = scalar(db.get(), "PRAGMA user_version", kNotOurs).toInt();
    const QString tables = scalar(db.get(),
                                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                  "name IN ('members', 'payments', 'settings', 'yearly_balances')",
                                  kNotOurs);
    // Files made before the program marked its databases are known by their tables.
    const bool marked = appId.toLongLong() == localdb::kApplicationId;
    // An id of 0 means unmarked and is accepted when all four tables are there. Another program's
    // id is refused even with those tables, and this program's id is refused with only three of
    // them.
    if ((!marked && appId.toLongLong() != 0) || tables.toInt() != 4)
        throw DataError(
            kNotOurs,
            QStringLiteral("%1: application_id %2, %3 of the program's tables").arg(file, appId, tables));
    // An older schema passes, since restoreNow upgrades it. A newer one could hold data this
    // program does not know.
    if (version > localdb::kSchemaVersion)
        throw DataError(kNewer, QStringLiteral("%1: schema version %2, this program knows %3")
                                    .arg(file)
                                    .arg(version)
                                    .arg(localdb::kSchemaVersion));
}

QString DatabaseBackup::restoreNow(const QString& databaseFile, const QString& source,
                                   const QString& safetyFolder, const Progress& progress) {
    // The checks that can refuse come first, so an unsuitable file or a read-only database stops
    // the restore before a safety copy is made.
    checkBackupFile(source);
    if (localdb::isReadOnlyFile(databaseFile))
        throw DataError(kReadOnly, QStringLiteral("%1 is read-only").arg(databaseFile));
    if (!QDir().mkpath(safetyFolder))
        throw DataError(kRestoreFailed, QStringLiteral("Cannot create %1").arg(safetyFolder));
    const QString saved = safetyCopy(databaseFile, safetyFolder);

    // The copy is brought up to this version's tables on a private file first.
    const QString staged = partialPathFor(databaseFile, kRestoreFailed);
    // Runs after the connections of the try block are closed, on success and on failure alike.
    // QFile::remove merely returns false for a name that does not exist.
    auto removeStaged = [&] {
        for (const char* suffix : {"", "-wal", "-shm", ".session"})
            QFile::remove(staged + QLatin1String(suffix));
    };
    try {
        {
            // The chosen file is opened for reading only. The upgrade changes `staged`, so the
            // user's backup keeps the schema it came with.
            Db from = openDb(source, SQLITE_OPEN_READONLY, kRestoreFailed);
            Db to = openDb(staged, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kRestoreFailed);
            exec(to.get(), "PRAGMA journal_mode=DELETE", kRestoreFailed);
            copyPages(from.get(), to.get(), kRestoreFailed, {});
        }
        try {
            // Constructing the backend is the whole step. The object is gone at the end of this
            // block, before the file is opened again below.
            LocalBackend upgrade(staged);
        } catch (const std::exception& e) {
            throw DataError(kRestoreFailed,
                            QStringLiteral("Cannot prepare the copy: %1").arg(QString::fromUtf8(e.what())));
        }
        Db from = openDb(staged, SQLITE_OPEN_READONLY, kRestoreFailed);
        // Without SQLITE_OPEN_CREATE a live database that has disappeared is an error instead of a
        // new empty file.
        Db to = openDb(databaseFile, SQLITE_OPEN_READWRITE, kRestoreFailed);
        // The pages are written into the existing file rather than a new file being moved over it:
        // other open connections keep the same file and see the restore as one commit. Progress is
        // reported for this copy alone, so the percentage does not run twice.
        copyPages(from.get(), to.get(), kRestoreFailed, progress);
    } catch (...) {
        removeStaged();
        throw;
    }
    removeStaged();
    return saved;
}

QString DatabaseBackup::dailyBackupNow(const QString& databaseFile, const QString& folder, int keep) {
    if (!QDir().mkpath(folder))
        throw DataError(kBackupFailed, QStringLiteral("Cannot create %1").arg(folder));
    QDir dir(folder);
    const QString name = QStringLiteral("oribel-%1.sqlite").arg(Clock::today().toString(Qt::ISODate));
    QString made;
    // Today's copy is looked for by name alone. writeCopy gives a file its final name only after
    // verifying it, so an interrupted attempt is made again on the next call.
    if (!dir.exists(name)) {
        backupNow(databaseFile, dir.filePath(name));
        made = dir.filePath(name);
    }
    // Names sort by date: the oldest come first.
    QStringList daily =
        dir.entryList({QStringLiteral("oribel-\?\?\?\?-\?\?-\?\?.sqlite")}, QDir::Files, QDir::Name);
    // A `keep` of 0 or less counts as 1. The escaped question marks above stop the compiler from
    // reading trigraphs, and the pattern leaves before-restore and damaged files out of the count.
    if (daily.size() <= std::max(keep, 1))
        return made;
    // Copies made by older versions were not verified: the newest sound one stays
    // whatever its age.
    QString newestSound = made.isEmpty() ? QString() : name;
    // Goes from the newest back and stops at the first copy that passes. A copy made just now was
    // verified by backupNow, so no file is read again.
    for (auto it = daily.crbegin(); newestSound.isEmpty() && it != daily.crend(); ++it)
        if (isVerifiedBackup(dir.filePath(*it)))
            newestSound = *it;
    daily.removeAll(newestSound);
    // The sound copy has left the list and takes one place. With `keep` 7 and ten files, nine are
    // listed and the three oldest go, leaving six and the sound one. When no copy is sound, seven
    // stay.
    while (daily.size() > std::max(keep, 1) - (newestSound.isEmpty() ? 0 : 1))
        dir.remove(daily.takeFirst());
    return made;
}

QString DatabaseBackup::newestVerifiedBackup(const QString& folder) {
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.sqlite")}, QDir::Files, QDir::Time);
    // The list is sorted by modification time, newest first. Checking reads a whole file, so the
    // search ends at the first that passes; before-restore copies are candidates as well.
    for (const QFileInfo& file : files) {
        if (file.fileName().startsWith(QLatin1String("damaged-")))
            continue;
        if (isVerifiedBackup(file.absoluteFilePath()))
            return file.absoluteFilePath();
    }
    return {};
}

// --- Off the window's thread -------------------------------------------------------------

namespace {

// The work's outcome stays beside the future: awaiting a future reads its result,
// which a failed run does not have.
struct OffThreadOutcome {
    // No lock guards these fields. The pool thread writes them before it finishes the promise, and
    // take() reads them after the future has been awaited.
    QString value;
    std::exception_ptr error;
};

struct OffThreadRun {
    QFuture<void> future;
    std::shared_ptr<OffThreadOutcome> outcome;

    // Call it only after awaiting `future`. The work's exception is raised again here, on the
    // awaiting side, with its original type.
    QString take() const {
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        return outcome->value;
    }
};

using OffThreadWork = std::function<QString(const DatabaseBackup::Progress&)>;

// Starts `work` on the thread pool; its progress (0-100) reaches `service` on its
// own thread. Built outside the coroutines: GCC 12 mishandles lambdas made inside
// a co_await expression.
OffThreadRun startOffThread(DatabaseBackupService* service, OffThreadWork work) {
    // QPromise can be moved but not copied; the shared pointer lets the lambda below be copied and
    // keeps the promise alive until the work ends.
    auto promise = std::make_shared<QPromise<void>>();
    OffThreadRun run{promise->future(), std::make_shared<OffThreadOutcome>()};
    auto* watcher = new QFutureWatcher<void>(service);
    // Connected before setFuture, so that no signal of a quick run is missed. The watcher lives on
    // the service's thread and deletes itself once the run has finished.
    QObject::connect(watcher, &QFutureWatcher<void>::progressValueChanged, service,
                     &DatabaseBackupService::progress);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(run.future);
    promise->setProgressRange(0, 100);
    promise->start();
    QThreadPool::globalInstance()->start([promise, outcome = run.outcome, work = std::move(work)] {
        try {
            outcome->value = work([&](int done, int total) {
                // Widened before multiplying: in plain int, done * 100 would overflow above
                // 21,474,836 pages. 300 of 1200 pages gives 25.
                promise->setProgressValue(total > 0 ? int(qint64(done) * 100 / total) : 0);
            });
        } catch (...) {
            // The exception must not leave the pool's thread. It is stored, and the promise is
            // finished all the same, so the awaiting coroutine wakes up after a failure too.
            outcome->error = std::current_exception();
        }
        promise->finish();
    });
    return run;
}

OffThreadRun startBackup(DatabaseBackupService* service, const QString& target) {
    // The path is copied here, on the caller's thread; the work itself does not touch the service.
    return startOffThread(service,
                          [database = service->databaseFile(), target](const DatabaseBackup::Progress& p) {
                              DatabaseBackup::backupNow(database, target, p);
                              return QString();
                          });
}

OffThreadRun startRestore(DatabaseBackupService* service, const QString& source) {
    return startOffThread(
        service, [database = service->databaseFile(), source](const DatabaseBackup::Progress& p) {
            // Safety copies share the folder of the daily ones. Their before-restore prefix keeps
            // them out of the daily clean-up.
            return DatabaseBackup::restoreNow(database, source, DatabaseBackup::backupFolder(database), p);
        });
}

OffThreadRun startDailyBackup(DatabaseBackupService* service, int keep) {
    return startOffThread(
        service, [database = service->databaseFile(), keep](const DatabaseBackup::Progress&) {
            return DatabaseBackup::dailyBackupNow(database, DatabaseBackup::backupFolder(database), keep);
        });
}

OffThreadRun startFindNewest(DatabaseBackupService* service) {
    return startOffThread(service, [database = service->databaseFile()](const DatabaseBackup::Progress&) {
        return DatabaseBackup::newestVerifiedBackup(DatabaseBackup::backupFolder(database));
    });
}

} // namespace

DatabaseBackupService::DatabaseBackupService(QString databaseFile, QObject* parent)
    : QObject(parent), m_databaseFile(std::move(databaseFile)) {}

// The target is taken by value: a reference could dangle once the coroutine has been suspended and
// its caller has moved on.
QCoro::Task<void> DatabaseBackupService::backup(QString target) {
    const OffThreadRun run = startBackup(this, target);
    co_await run.future;
    // A backup has no value to return; this call is what raises its failure.
    run.take();
}

QCoro::Task<QString> DatabaseBackupService::restore(QString source) {
    const OffThreadRun run = startRestore(this, source);
    co_await run.future;
    co_return run.take();
}

QCoro::Task<QString> DatabaseBackupService::dailyBackup(int keep) {
    const OffThreadRun run = startDailyBackup(this, keep);
    co_await run.future;
    co_return run.take();
}

// Off the window's thread because the search may read several large files from end to end.
QCoro::Task<QString> DatabaseBackupService::newestVerifiedBackup() {
    const OffThreadRun run = startFindNewest(this);
    co_await run.future;
    co_return run.take();
}
