/*
 * Nests transactions on one connection by depth: the outermost is a real one, and inner ones are
 * savepoints that can be undone alone. Changed tables and handed-out ids gather until the depth
 * returns to 0, when finish() clears them and one of the callbacks hears the tables.
 */
#include "backend/local/local_transactions.h"

#include "backend/local/record_ids.h"
#include "backend/local/sqlite_errors.h"

#include <algorithm>

namespace localdb {

Transactions::Transactions(SqliteConnection& db, QString databaseFile, TablesCallback committed,
                           TablesCallback rolledBack)
    : m_db(db), m_databaseFile(std::move(databaseFile)), m_committed(std::move(committed)),
      m_rolledBack(std::move(rolledBack)) {}

Transactions::~Transactions() {
    if (m_depth == 0)
        return;
    try {
        m_db.exec(QStringLiteral("ROLLBACK"));
    } catch (...) {
    }
}

void Transactions::begin() {
    try {
        if (m_depth == 0)
            m_db.exec(QStringLiteral("BEGIN IMMEDIATE"));
        else
            m_db.exec(QStringLiteral("SAVEPOINT sp%1").arg(m_depth));
    } catch (const SqliteError& e) {
        raiseSqliteError(e, {}, m_databaseFile);
    }
    // Raised after the statement succeeded, so a failed begin leaves no level to undo.
    ++m_depth;
}

void Transactions::commit() {
    const int depth = m_depth - 1;
    try {
        if (depth == 0)
            m_db.exec(QStringLiteral("COMMIT"));
        else
            m_db.exec(QStringLiteral("RELEASE sp%1").arg(depth));
    } catch (const SqliteError& e) {
        // Comes before m_depth is lowered, because rollback() works out its own level from it.
        rollback();
        raiseSqliteError(e, {}, m_databaseFile);
    }
    m_depth = depth;
    if (m_depth == 0)
        m_committed(finish());
}

void Transactions::rollback() {
    const int depth = m_depth - 1;
    try {
        if (depth == 0)
            m_db.exec(QStringLiteral("ROLLBACK"));
        else {
            // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE must follow.
            m_db.exec(QStringLiteral("ROLLBACK TO sp%1").arg(depth));
            m_db.exec(QStringLiteral("RELEASE sp%1").arg(depth));
        }
    } catch (...) {
    }
    m_depth = depth;
    if (m_depth == 0)
        m_rolledBack(finish());
}

QSet<QString> Transactions::finish() {
    m_takenIds.clear();
    return std::exchange(m_changed, {});
}

QString Transactions::takeRecordId(const QString& table) {
    qint64& last = m_takenIds[table];
    // If the table still suggests 500 after 500 was handed out, last + 1 gives 501.
    last = std::max(nextRecordId(m_db, table), last + 1);
    return QString::number(last);
}

} // namespace localdb
