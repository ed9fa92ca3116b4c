#pragma once

#include "backend/local/sqlite_connection.h"

#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace localdb {

// A second, read-only connection to the database file, used on a thread of its
// own: a read of many rows runs there while the window's thread goes on, and the
// rows come back as plain values. Reads run one at a time, in the order asked.
class ReadWorker {
public:
    // `fileReadOnly`: the file itself may not be written (its owner made it so).
    explicit ReadWorker(QString file, bool fileReadOnly = false);
    // Waits for the read in flight, then closes the connection on its thread.
    ~ReadWorker();
    ReadWorker(const ReadWorker&) = delete;
    ReadWorker& operator=(const ReadWorker&) = delete;

    // Runs `read` with the worker's connection and completes with its value on the
    // caller's thread; a SqliteError it raises is raised to the caller.
    template <class T> QCoro::Task<T> run(std::function<T(SqliteConnection&)> read) {
        auto value = std::make_shared<std::optional<T>>();
        auto failure = std::make_shared<std::optional<SqliteError>>();
        // Built before the co_await: GCC 12 mishandles a lambda made inside one.
        std::function<void(SqliteConnection&)> work = [read = std::move(read), value,
                                                       failure](SqliteConnection& db) {
            try {
                value->emplace(read(db));
            } catch (const SqliteError& e) {
                *failure = e;
            }
        };
        co_await runOnThread(std::move(work));
        if (*failure)
            throw **failure;
        co_return std::move(**value);
    }

private:
    QCoro::Task<void> runOnThread(std::function<void(SqliteConnection&)> work);
    SqliteConnection& connection(); // opened on first use, on the worker's thread

    QString m_file;
    bool m_fileReadOnly = false;
    QThreadPool m_pool;
    std::unique_ptr<SqliteConnection> m_db;
    std::optional<SqliteError> m_openError;
};

} // namespace localdb
