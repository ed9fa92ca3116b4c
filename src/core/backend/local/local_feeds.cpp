#include "backend/local/local_feeds.h"

#include "backend/local/local_transactions.h"
#include "backend/local/read_worker.h"
#include "backend/local/select_plan.h"
#include "backend/local/sql_values.h"
#include "backend/local/sqlite_connection.h"
#include "backend/local/sqlite_errors.h"

#include <QPointer>
#include <QTimer>
#include <sqlite3.h>

namespace localdb {

struct LocalFeeds::Entry {
    StreamRequest req;
    RowsCallback onData;
    ErrorCallback onError;
    bool queued = false;
    bool force = false;
    bool delivered = false;
    // The rows last delivered with their rowids and a hash of their stored values,
    // so that a re-run rebuilds only the rows that changed and hands the very same
    // objects on for the others.
    QList<QJsonObject> rows;
    QList<qint64> rowids;
    QList<size_t> hashes;
    // Rows this connection wrote since the last delivery; a write by another
    // process is not known row by row and makes the next delivery read everything.
    QSet<qint64> written;
    bool readEverything = true;
    // A re-read on the worker is under way; `again` asks for one more after it.
    bool reading = false;
    bool again = false;
};

LocalFeeds::LocalFeeds(SqliteConnection& db, ReadWorker* reader, Transactions& tx, QString databaseFile,
                       QObject* parent)
    : QObject(parent), m_db(db), m_reader(reader), m_tx(tx), m_databaseFile(std::move(databaseFile)) {
    // Feeds learn which rows this connection writes (rolled-back ones included:
    // they are simply read again).
    sqlite3_update_hook(
        m_db.handle(),
        [](void* self, int, const char*, const char* table, sqlite3_int64 rowid) {
            static_cast<LocalFeeds*>(self)->rowWritten(table, rowid);
        },
        this);
    m_dataVersion = m_db.dataVersion();
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(1000);
    connect(m_pollTimer, &QTimer::timeout, this, &LocalFeeds::pollExternalChanges);
}

LocalFeeds::~LocalFeeds() {
    sqlite3_update_hook(m_db.handle(), nullptr, nullptr);
}

std::unique_ptr<Subscription> LocalFeeds::stream(StreamRequest req, RowsCallback onData,
                                                 ErrorCallback onError) {
    auto entry = std::make_unique<Entry>();
    entry->req = std::move(req);
    entry->onData = std::move(onData);
    entry->onError = std::move(onError);
    const quint64 id = m_nextId++;
    m_entries.emplace(id, std::move(entry));
    schedule(id, true);
    updatePollTimer();
    QPointer<LocalFeeds> self(this);
    return std::make_unique<Subscription>([self, id] {
        if (!self)
            return;
        self->m_entries.erase(id);
        self->updatePollTimer();
    });
}

void LocalFeeds::tableChanged(const QString& table) {
    if (m_tx.isOpen()) {
        m_tx.noteChanged(table);
        return;
    }
    for (const auto& [id, entry] : m_entries)
        if (entry->req.table == table)
            schedule(id, true);
}

void LocalFeeds::committed(const QSet<QString>& tables) {
    for (const QString& table : tables)
        tableChanged(table);
}

void LocalFeeds::rolledBack(const QSet<QString>& tables) {
    // Nothing changed after all, but a feed that was deferred meanwhile re-reads.
    for (auto& [id, entry] : m_entries)
        if (tables.contains(entry->req.table) && entry->queued)
            schedule(id, false);
}

void LocalFeeds::schedule(quint64 id, bool force) {
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    Entry& entry = *it->second;
    entry.force = entry.force || force;
    if (entry.queued)
        return;
    entry.queued = true;
    QPointer<LocalFeeds> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self)
            self->deliver(id);
    });
}

// A feed's rows with their rowids and hashes: the last delivered, and the next.
struct FeedRows {
    QList<QJsonObject> rows;
    QList<qint64> rowids;
    QList<size_t> hashes;
    bool changed = false;
};

namespace {

// Every row read again. A row is the same as before when its rowid and hash
// match the old row in step (or the one after it, when a row was removed), and
// then the very same object is handed on; a row that moved is simply built again.
FeedRows rerunFeed(SqliteConnection& db, const SelectPlan& plan, const FeedRows& last) {
    auto stmt = db.prepare(plan.sql);
    const int rowidColumn = stmt.columnCount() - 1;
    bindAll(stmt, plan.params);
    const RowBuilder builder(plan);
    FeedRows next;
    next.rows.reserve(last.rows.size());
    next.rowids.reserve(last.rows.size());
    next.hashes.reserve(last.rows.size());
    qsizetype old = 0;
    while (stmt.step()) {
        const qint64 rowid = stmt.integer(rowidColumn);
        const size_t hash = rowHash(plan.columns, stmt);
        if (old + 1 < last.rowids.size() && last.rowids.at(old) != rowid && last.rowids.at(old + 1) == rowid)
            ++old;
        if (old < last.rowids.size() && last.rowids.at(old) == rowid && last.hashes.at(old) == hash) {
            next.rows.append(last.rows.at(old++));
        } else {
            next.rows.append(builder.row(stmt));
            next.changed = true;
        }
        next.rowids.append(rowid);
        next.hashes.append(hash);
    }
    next.changed = next.changed || next.rowids.size() != last.rowids.size();
    return next;
}

// Only the rows in `written` read again. The order comes from SQLite itself (an
// index walk for a feed ordered by created_at); rows nobody wrote keep their order
// among themselves: they come back in the same sequence as in the last list.
FeedRows refreshFeed(SqliteConnection& db, const SelectPlan& order, const QString& table,
                     const FeedRows& last, const QSet<qint64>& written) {
    auto stmt = db.prepare(order.sql);
    bindAll(stmt, order.params);
    QStringList columns;
    for (const auto* c : order.columns)
        columns << QLatin1String("t.") + quoted(c->name);
    auto one = db.prepare(QStringLiteral("SELECT %1 FROM %2 AS t WHERE t.rowid = ?")
                              .arg(columns.join(QLatin1String(", ")), quoted(table)));
    const RowBuilder builder(order);
    FeedRows next;
    next.rows.reserve(last.rows.size() + written.size());
    next.rowids.reserve(last.rows.size() + written.size());
    next.hashes.reserve(last.rows.size() + written.size());
    qsizetype old = 0;
    while (stmt.step()) {
        const qint64 rowid = stmt.integer(0);
        while (old < last.rowids.size() && written.contains(last.rowids.at(old)))
            ++old;
        if (!written.contains(rowid) && old < last.rowids.size() && last.rowids.at(old) == rowid) {
            next.rows.append(last.rows.at(old));
            next.hashes.append(last.hashes.at(old));
            ++old;
        } else {
            one.reset();
            one.bindInt(1, rowid);
            if (!one.step())
                continue;
            next.rows.append(builder.row(one));
            next.hashes.append(rowHash(order.columns, one));
            next.changed = true;
        }
        next.rowids.append(rowid);
    }
    next.changed = next.changed || next.rowids.size() != last.rowids.size();
    return next;
}

QueryRequest streamQuery(const StreamRequest& req) {
    QueryRequest query;
    query.table = req.table;
    if (!req.eqColumn.isEmpty())
        query.filters.append(Filter{req.eqColumn, FilterOp::Eq, req.eqValue});
    query.orderColumn = req.orderColumn;
    query.limit = req.limit > 0 ? req.limit : -1;
    return query;
}

} // namespace

// How a feed reads its rows again: all of them after a write by another process
// (not known row by row), otherwise only those this connection wrote.
std::function<FeedRows(SqliteConnection&)> LocalFeeds::feedRead(Entry& entry) {
    const QueryRequest query = streamQuery(entry.req);
    const TableDef& table = requireTable(query.table);
    FeedRows last{entry.rows, entry.rowids, entry.hashes};
    if (std::exchange(entry.readEverything, false)) {
        entry.written.clear();
        const SelectPlan plan = planSelect(table, query, PlanRowid::Last);
        return [plan, last](SqliteConnection& db) { return rerunFeed(db, plan, last); };
    }
    const SelectPlan order = planSelect(table, query, PlanRowid::Only);
    const QSet<qint64> written = std::exchange(entry.written, {});
    const QString name = table.name;
    return [order, name, last, written](SqliteConnection& db) {
        return refreshFeed(db, order, name, last, written);
    };
}

void LocalFeeds::deliver(quint64 id) {
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    Entry& entry = *it->second;
    entry.queued = false;
    if (m_tx.isOpen()) {
        // Never show rows of a transaction that may still roll back.
        m_tx.noteChanged(entry.req.table);
        return;
    }
    if (m_reader) {
        deliverAside(id);
        return;
    }
    const bool force = std::exchange(entry.force, false);
    const QString table = entry.req.table;
    FeedRows next;
    try {
        try {
            next = feedRead(entry)(m_db);
        } catch (const SqliteError& e) {
            raiseSqliteError(e, table, m_databaseFile);
        }
    } catch (const std::exception& e) {
        entry.readEverything = true;
        if (auto onError = entry.onError)
            onError(errorText(e));
        return;
    }
    handOn(entry, std::move(next), force);
}

// On a database file the feed is read on the worker's connection, and the window
// goes on meanwhile; a delivery asked for during the read follows it.
QCoro::Task<void> LocalFeeds::deliverAside(quint64 id) {
    Entry& entry = *m_entries.at(id);
    if (entry.reading) {
        entry.again = true;
        co_return;
    }
    entry.reading = true;
    const bool force = std::exchange(entry.force, false);
    const QString table = entry.req.table;
    QPointer<LocalFeeds> self(this);
    std::optional<SqliteError> failed;
    std::optional<QString> error;
    FeedRows next;
    try {
        next = co_await m_reader->run<FeedRows>(feedRead(entry));
    } catch (const SqliteError& e) {
        failed = e;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self)
        co_return;
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        co_return; // cancelled meanwhile
    Entry& current = *it->second;
    current.reading = false;
    // Taken first: the listener may cancel the feed, and the entry with it.
    const bool again = std::exchange(current.again, false);
    if (failed)
        error = sqliteErrorText(*failed, table, m_databaseFile);
    if (error) {
        current.readEverything = true;
        if (auto onError = current.onError)
            onError(*error);
    } else {
        handOn(current, std::move(next), force);
    }
    if (again && self && m_entries.count(id))
        schedule(id, false);
}

void LocalFeeds::handOn(Entry& entry, FeedRows next, bool force) {
    entry.rows = std::move(next.rows);
    entry.rowids = std::move(next.rowids);
    entry.hashes = std::move(next.hashes);
    if (!force && entry.delivered && !next.changed)
        return;
    entry.delivered = true;
    auto onData = entry.onData; // the callback may cancel its own subscription
    if (onData)
        onData(entry.rows);
}

void LocalFeeds::rowWritten(const char* table, qint64 rowid) {
    for (auto& [id, entry] : m_entries)
        if (!entry->readEverything && entry->req.table == QLatin1String(table))
            entry->written.insert(rowid);
}

void LocalFeeds::tablesWrittenElsewhere(const QStringList& tables) {
    for (auto& [id, entry] : m_entries)
        if (tables.contains(entry->req.table)) {
            entry->readEverything = true;
            schedule(id, false);
        }
}

void LocalFeeds::updatePollTimer() {
    if (!m_pollTimer)
        return;
    const bool wanted = m_reader && !m_entries.empty();
    if (wanted && !m_pollTimer->isActive())
        m_pollTimer->start();
    else if (!wanted && m_pollTimer->isActive())
        m_pollTimer->stop();
}

void LocalFeeds::pollExternalChanges() {
    if (m_tx.isOpen())
        return;
    qint64 version = 0;
    try {
        version = m_db.dataVersion();
    } catch (const SqliteError&) {
        return;
    }
    if (version == m_dataVersion)
        return;
    m_dataVersion = version;
    for (const auto& [id, entry] : m_entries) {
        entry->readEverything = true;
        schedule(id, false);
    }
}

} // namespace localdb
