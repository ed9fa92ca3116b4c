#pragma once

#include "backend/local/sqlite_connection.h"

#include <QSet>
#include <QString>
#include <functional>
#include <map>

namespace localdb {

// The transactions of the window's connection: BEGIN IMMEDIATE at depth 0,
// savepoints inside. Tables written inside one are told once it is over.
class Transactions {
public:
    using TablesCallback = std::function<void(const QSet<QString>&)>;
    // `committed` hears the tables written in a transaction that landed,
    // `rolledBack` those of one that did not.
    Transactions(SqliteConnection& db, QString databaseFile, TablesCallback committed,
                 TablesCallback rolledBack);
    // Rolls back a transaction still open.
    ~Transactions();
    Transactions(const Transactions&) = delete;
    Transactions& operator=(const Transactions&) = delete;

    // begin() and commit() raise BackendError; a failed commit rolls back first.
    void begin();
    void commit();
    void rollback();
    bool isOpen() const { return m_depth > 0; }

    // A table written inside the open transaction.
    void noteChanged(const QString& table) { m_changed.insert(table); }

    // Record ids: max(clock, largest in the table + 1, last handed out in this
    // transaction + 1), read under the write lock.
    QString takeRecordId(const QString& table);

private:
    // The transaction is over: the bookkeeping of its ids and tables goes.
    QSet<QString> finish();

    SqliteConnection& m_db;
    QString m_databaseFile;
    TablesCallback m_committed, m_rolledBack;
    int m_depth = 0;
    QSet<QString> m_changed;
    std::map<QString, qint64> m_takenIds; // ids handed out in the open transaction
};

// Groups the statements of one local write so that they land together: begun on
// construction, rolled back on destruction unless committed.
class Savepoint {
public:
    explicit Savepoint(Transactions& tx) : m_tx(tx) { m_tx.begin(); }
    ~Savepoint() {
        if (!m_done)
            m_tx.rollback();
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void commit() {
        m_done = true;
        m_tx.commit();
    }

private:
    Transactions& m_tx;
    bool m_done = false;
};

} // namespace localdb
