#include "backend/local/read_worker.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorosignal.h>

namespace localdb {

ReadWorker::ReadWorker(QString file, bool fileReadOnly)
    : m_file(std::move(file)), m_fileReadOnly(fileReadOnly) {
    m_pool.setMaxThreadCount(1);
    // The connection lives as long as the worker: keep its one thread.
    m_pool.setExpiryTimeout(-1);
}

ReadWorker::~ReadWorker() {
    m_pool.waitForDone();
    if (m_db)
        QtConcurrent::run(&m_pool, [this] { m_db.reset(); }).waitForFinished();
}

SqliteConnection& ReadWorker::connection() {
    if (!m_db) {
        auto db = std::make_unique<SqliteConnection>();
        db->open(m_file, m_fileReadOnly);
        // Only ever reads; the window's connection does every write.
        db->exec(QStringLiteral("PRAGMA query_only=1"));
        db->exec(QStringLiteral("PRAGMA cache_size=-32768"));
        m_db = std::move(db);
    }
    return *m_db;
}

QCoro::Task<void> ReadWorker::runOnThread(std::function<void(SqliteConnection&)> work) {
    QFuture<void> done = QtConcurrent::run(&m_pool, [this, work = std::move(work)]() {
        SqliteConnection* db = nullptr;
        try {
            db = &connection();
        } catch (const SqliteError&) {
            // Reported through the work itself: it raises when handed no connection.
            SqliteConnection closed;
            work(closed);
            return;
        }
        work(*db);
    });
    // Resumes on a later turn of the caller's loop even when the read ended first,
    // so a caller never finds its read already done before it goes on.
    QFutureWatcher<void> watcher;
    watcher.setFuture(done);
    co_await qCoro(&watcher, &QFutureWatcher<void>::finished);
}

} // namespace localdb
