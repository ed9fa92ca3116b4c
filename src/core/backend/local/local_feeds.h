#pragma once

#include "backend/backend.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace localdb {

class ReadWorker;
class SqliteConnection;
class Transactions;
struct FeedRows;

// The realtime feeds of the embedded database: each re-reads its rows after a
// write (only the rows this connection wrote, or everything after a write by
// another process, seen by polling PRAGMA data_version) and hands them on when
// they changed. Never shows rows of a transaction that may still roll back.
class LocalFeeds : public QObject {
    Q_OBJECT
public:
    // `reader` is null for an in-memory database (no second connection, no polling).
    LocalFeeds(SqliteConnection& db, ReadWorker* reader, Transactions& tx, QString databaseFile,
               QObject* parent = nullptr);
    ~LocalFeeds() override;

    std::unique_ptr<Subscription> stream(StreamRequest req, RowsCallback onData, ErrorCallback onError);

    // This connection wrote `table` (inside a transaction: told when it ends).
    void tableChanged(const QString& table);
    // A transaction ended: its tables' feeds read again, or (rolled back) only
    // those deferred meanwhile.
    void committed(const QSet<QString>& tables);
    void rolledBack(const QSet<QString>& tables);
    // Another connection of this program wrote to `tables`: their feeds read everything again.
    void tablesWrittenElsewhere(const QStringList& tables);
    // Checks PRAGMA data_version now; a timer does it about once a second while feeds are open.
    void pollExternalChanges();

private:
    struct Entry;

    void rowWritten(const char* table, qint64 rowid);
    void schedule(quint64 id, bool force);
    void deliver(quint64 id);
    QCoro::Task<void> deliverAside(quint64 id);
    // The read that brings the feed's rows up to date (taking what it needs from `entry`).
    std::function<FeedRows(SqliteConnection&)> feedRead(Entry& entry);
    // Keeps the rows and hands them to the listener when they changed (or when forced).
    void handOn(Entry& entry, FeedRows next, bool force);
    void updatePollTimer();

    SqliteConnection& m_db;
    ReadWorker* m_reader;
    Transactions& m_tx;
    QString m_databaseFile;
    std::map<quint64, std::unique_ptr<Entry>> m_entries;
    quint64 m_nextId = 1;
    QTimer* m_pollTimer = nullptr;
    qint64 m_dataVersion = 0;
};

} // namespace localdb
