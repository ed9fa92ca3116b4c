#include "data/database_backup.h"

#include "backend/local/local_backend.h"
#include "backend/local/local_schema.h"
#include "data/data_error.h"
#include "utils/clock.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QTemporaryFile>
#include <QThreadPool>
#include <filesystem>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <sqlite3.h>

namespace {

const QString kBackupFailed = QStringLiteral("تعذر إنشاء النسخة الاحتياطية");
const QString kRestoreFailed =
    QStringLiteral("تعذرت استعادة النسخة الاحتياطية، وبقيت البيانات الحالية كما هي");
const QString kNotOurs = QStringLiteral("هذا الملف ليس نسخة احتياطية من قاعدة بيانات هذا البرنامج");
const QString kDamaged = QStringLiteral("النسخة الاحتياطية تالفة ولا يمكن استعادتها");
const QString kNewer =
    QStringLiteral("هذه النسخة الاحتياطية من إصدار أحدث من البرنامج، يرجى تحديث البرنامج قبل استعادتها");
constexpr int kPagesPerStep = 256;
constexpr int kBusyTimeoutMs = 10000;

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

QString sqliteText(sqlite3* db) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

Db openDb(const QString& file, int flags, const QString& userMessage) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(QFile::encodeName(file).constData(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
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
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    if (rc == SQLITE_DONE)
        return {};
    throw DataError(userMessage, QStringLiteral("%1: %2").arg(QLatin1String(sql), sqliteText(db)));
}

void exec(sqlite3* db, const char* sql, const QString& userMessage) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString details = QString::fromUtf8(error ? error : "unknown error");
        sqlite3_free(error);
        throw DataError(userMessage, QStringLiteral("%1: %2").arg(QLatin1String(sql), details));
    }
}

// Copies every page of `from` into `to` with SQLite's backup API. Each step reads
// inside one read transaction of `from`, so writes by other connections never
// mix into the copy; the destination changes in one write transaction.
void copyPages(sqlite3* from, sqlite3* to, const QString& userMessage,
               const DatabaseBackup::Progress& progress) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        throw DataError(userMessage, QStringLiteral("Cannot start the copy: %1").arg(sqliteText(to)));
    int rc = SQLITE_OK;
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
        if (progress && total > 0)
            progress(total - remaining, total);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(20);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw DataError(userMessage,
                        QStringLiteral("The copy stopped: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
}

// A free name beside `path` for a file being made.
QString partialPathFor(const QString& path, const QString& userMessage) {
    const QFileInfo info(path);
    QTemporaryFile probe(info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
    if (!probe.open())
        throw DataError(
            userMessage,
            QStringLiteral("Cannot write in %1: %2").arg(info.absolutePath(), probe.errorString()));
    return probe.fileName();
}

void replaceFile(const QString& from, const QString& to, const QString& userMessage) {
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(),
                            error);
    if (error)
        throw DataError(userMessage, QStringLiteral("Cannot move %1 to %2: %3")
                                         .arg(from, to, QString::fromStdString(error.message())));
}

// A copy in rollback-journal mode as one self-contained file.
void writeCopy(sqlite3* from, const QString& target, const QString& userMessage,
               const DatabaseBackup::Progress& progress) {
    const QString partial = partialPathFor(target, userMessage);
    try {
        {
            Db to = openDb(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, userMessage);
            copyPages(from, to.get(), userMessage, progress);
            exec(to.get(), "PRAGMA journal_mode=DELETE", userMessage);
        }
        QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        replaceFile(partial, target, userMessage);
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
}

QString timestampForFile() {
    return Clock::now().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

} // namespace

QString DatabaseBackup::backupFolder(const QString& databaseFile) {
    return QFileInfo(databaseFile).absoluteDir().filePath(QStringLiteral("backups"));
}

void DatabaseBackup::backupNow(const QString& databaseFile, const QString& target, const Progress& progress) {
    if (!QFileInfo(databaseFile).isFile())
        throw DataError(kBackupFailed, QStringLiteral("No database file %1").arg(databaseFile));
    Db from = openDb(databaseFile, SQLITE_OPEN_READONLY, kBackupFailed);
    writeCopy(from.get(), target, kBackupFailed, progress);
}

void DatabaseBackup::checkBackupFile(const QString& file) {
    if (!QFileInfo(file).isFile())
        throw DataError(QStringLiteral("الملف غير موجود"), QStringLiteral("No file %1").arg(file));
    Db db = openDb(file, SQLITE_OPEN_READONLY, kNotOurs);
    // A file that is not SQLite fails here with "file is not a database".
    const QString appId = scalar(db.get(), "PRAGMA application_id", kNotOurs);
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
    if ((!marked && appId.toLongLong() != 0) || tables.toInt() != 4)
        throw DataError(
            kNotOurs,
            QStringLiteral("%1: application_id %2, %3 of the program's tables").arg(file, appId, tables));
    if (version > localdb::kSchemaVersion)
        throw DataError(kNewer, QStringLiteral("%1: schema version %2, this program knows %3")
                                    .arg(file)
                                    .arg(version)
                                    .arg(localdb::kSchemaVersion));
}

QString DatabaseBackup::restoreNow(const QString& databaseFile, const QString& source,
                                   const QString& safetyFolder, const Progress& progress) {
    checkBackupFile(source);
    if (!QDir().mkpath(safetyFolder))
        throw DataError(kRestoreFailed, QStringLiteral("Cannot create %1").arg(safetyFolder));
    const QString safetyCopy =
        QDir(safetyFolder).filePath(QStringLiteral("before-restore-%1.sqlite").arg(timestampForFile()));
    backupNow(databaseFile, safetyCopy);

    // The copy is brought up to this version's tables on a private file first.
    const QString staged = partialPathFor(databaseFile, kRestoreFailed);
    auto removeStaged = [&] {
        for (const char* suffix : {"", "-wal", "-shm", ".session"})
            QFile::remove(staged + QLatin1String(suffix));
    };
    try {
        {
            Db from = openDb(source, SQLITE_OPEN_READONLY, kRestoreFailed);
            Db to = openDb(staged, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kRestoreFailed);
            exec(to.get(), "PRAGMA journal_mode=DELETE", kRestoreFailed);
            copyPages(from.get(), to.get(), kRestoreFailed, {});
        }
        try {
            LocalBackend upgrade(staged);
        } catch (const std::exception& e) {
            throw DataError(kRestoreFailed,
                            QStringLiteral("Cannot prepare the copy: %1").arg(QString::fromUtf8(e.what())));
        }
        Db from = openDb(staged, SQLITE_OPEN_READONLY, kRestoreFailed);
        Db to = openDb(databaseFile, SQLITE_OPEN_READWRITE, kRestoreFailed);
        copyPages(from.get(), to.get(), kRestoreFailed, progress);
    } catch (...) {
        removeStaged();
        throw;
    }
    removeStaged();
    return safetyCopy;
}

QString DatabaseBackup::dailyBackupNow(const QString& databaseFile, const QString& folder, int keep) {
    if (!QDir().mkpath(folder))
        throw DataError(kBackupFailed, QStringLiteral("Cannot create %1").arg(folder));
    QDir dir(folder);
    const QString name = QStringLiteral("oribel-%1.sqlite").arg(Clock::today().toString(Qt::ISODate));
    QString made;
    if (!dir.exists(name)) {
        backupNow(databaseFile, dir.filePath(name));
        made = dir.filePath(name);
    }
    // Names sort by date: the oldest come first.
    QStringList daily =
        dir.entryList({QStringLiteral("oribel-\?\?\?\?-\?\?-\?\?.sqlite")}, QDir::Files, QDir::Name);
    while (daily.size() > std::max(keep, 1))
        dir.remove(daily.takeFirst());
    return made;
}

// --- Off the window's thread -------------------------------------------------------------

namespace {

// The work's outcome stays beside the future: awaiting a future reads its result,
// which a failed run does not have.
struct OffThreadOutcome {
    QString value;
    std::exception_ptr error;
};

struct OffThreadRun {
    QFuture<void> future;
    std::shared_ptr<OffThreadOutcome> outcome;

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
    auto promise = std::make_shared<QPromise<void>>();
    OffThreadRun run{promise->future(), std::make_shared<OffThreadOutcome>()};
    auto* watcher = new QFutureWatcher<void>(service);
    QObject::connect(watcher, &QFutureWatcher<void>::progressValueChanged, service,
                     &DatabaseBackupService::progress);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(run.future);
    promise->setProgressRange(0, 100);
    promise->start();
    QThreadPool::globalInstance()->start([promise, outcome = run.outcome, work = std::move(work)] {
        try {
            outcome->value = work([&](int done, int total) {
                promise->setProgressValue(total > 0 ? int(qint64(done) * 100 / total) : 0);
            });
        } catch (...) {
            outcome->error = std::current_exception();
        }
        promise->finish();
    });
    return run;
}

OffThreadRun startBackup(DatabaseBackupService* service, const QString& target) {
    return startOffThread(service,
                          [database = service->databaseFile(), target](const DatabaseBackup::Progress& p) {
                              DatabaseBackup::backupNow(database, target, p);
                              return QString();
                          });
}

OffThreadRun startRestore(DatabaseBackupService* service, const QString& source) {
    return startOffThread(
        service, [database = service->databaseFile(), source](const DatabaseBackup::Progress& p) {
            return DatabaseBackup::restoreNow(database, source, DatabaseBackup::backupFolder(database), p);
        });
}

OffThreadRun startDailyBackup(DatabaseBackupService* service, int keep) {
    return startOffThread(
        service, [database = service->databaseFile(), keep](const DatabaseBackup::Progress&) {
            return DatabaseBackup::dailyBackupNow(database, DatabaseBackup::backupFolder(database), keep);
        });
}

} // namespace

DatabaseBackupService::DatabaseBackupService(QString databaseFile, QObject* parent)
    : QObject(parent), m_databaseFile(std::move(databaseFile)) {}

QCoro::Task<void> DatabaseBackupService::backup(QString target) {
    const OffThreadRun run = startBackup(this, target);
    co_await run.future;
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
