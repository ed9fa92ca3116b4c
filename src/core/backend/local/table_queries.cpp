/*
 * Runs a QueryRequest as SQL on the local database. run() finds the table, dispatches by kind and
 * translates a SqliteError from the steps below it; the two other read methods do the same for a
 * row set and for a visitor. Values travel as bound parameters, while table and column names are
 * quoted into the SQL text. After a write the table-changed callback is told the table's name, for
 * updates and deletes only if a row was reached.
 */
#include "backend/local/table_queries.h"

#include "backend/backend_error.h"
#include "backend/local/local_transactions.h"
#include "backend/local/record_ids.h"
#include "backend/local/select_plan.h"
#include "backend/local/sql_values.h"
#include "backend/local/sqlite_connection.h"
#include "backend/local/sqlite_errors.h"
#include "utils/formatting.h"

#include <algorithm>
#include <optional>

namespace localdb {

TableQueries::TableQueries(SqliteConnection& db, Transactions& tx,
                           std::function<void(const QString&)> tableChanged, QString databaseFile)
    : m_db(db), m_tx(tx), m_tableChanged(std::move(tableChanged)), m_databaseFile(std::move(databaseFile)) {}

void TableQueries::raise(const SqliteError& error, const QString& table) const {
    raiseSqliteError(error, table, m_databaseFile);
}

QList<QJsonObject> TableQueries::run(const QueryRequest& req) {
    const TableDef& table = requireTable(req.table);
    try {
        switch (req.kind) {
        case QueryKind::Select:
            return runSelect(table, req);
        case QueryKind::Insert:
            return runInsert(table, req, false);
        case QueryKind::Upsert:
            // The rows of an upsert are dropped here, even if the request has `returning` set.
            runInsert(table, req, true);
            return {};
        case QueryKind::Update:
            runUpdate(table, req);
            return {};
        case QueryKind::Delete:
            runDelete(table, req);
            return {};
        }
    } catch (const SqliteError& e) {
        // raise() never returns, so this handler needs no result of its own.
        raise(e, table.name);
    }
    return {};
}

QList<QJsonObject> TableQueries::runSelect(const TableDef& table, const QueryRequest& req) {
    const SelectPlan plan = planSelect(table, req, PlanRowid::None);
    auto stmt = m_db.prepare(plan.sql);
    bindAll(stmt, plan.params);
    const RowBuilder builder(plan);
    QList<QJsonObject> rows;
    // The whole result is held in memory; visitRows() is the way to take rows one at a time.
    while (stmt.step())
        rows << builder.row(stmt);
    return rows;
}

RowSet TableQueries::selectRows(const QueryRequest& req) {
    const TableDef& table = requireTable(req.table);
    try {
        return collectRows(m_db, planSelect(table, req, PlanRowid::None));
    } catch (const SqliteError& e) {
        raise(e, table.name);
    }
}

// Rows reach the visitor while the statement is being stepped, so an error part-way can follow
// rows it has already handled.
void TableQueries::visitRows(const QueryRequest& req, const RowVisitor& visit) {
    const TableDef& table = requireTable(req.table);
    try {
        stepSelect(
            m_db, planSelect(table, req, PlanRowid::None), [](const StatementCursor&) {},
            [&](const StatementCursor& row) { visit(row); });
    } catch (const SqliteError& e) {
        raise(e, table.name);
    }
}

QList<QJsonObject> TableQueries::runInsert(const TableDef& table, const QueryRequest& req, bool upsert) {
    QJsonObject values = req.values;
    // Unknown keys are refused before an id is taken or a default filled in, so a bad request
    // leaves nothing behind.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!table.hasColumn(it.key()))
            throw BackendError(QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                   .arg(it.key(), table.name),
                               QStringLiteral("PGRST204"), 400);
    // Remembers the caller's own keys before id and created_at are added. An upsert overwrites
    // only these, so an existing row keeps its created_at unless the caller passed one.
    const QStringList given = values.keys();
    if (table.generatedUuidId && isBlank(values.value(QStringLiteral("id"))))
        values.insert(QStringLiteral("id"), newUuid());
    // An id left to the database is taken under the same write lock as the row.
    std::optional<Savepoint> idTx;
    if (hasMillisecondIds(table.name) && isBlank(values.value(QStringLiteral("id")))) {
        // The savepoint must be open before takeRecordId() runs. An insert with an id supplied
        // needs no savepoint.
        idTx.emplace(m_tx);
        values.insert(QStringLiteral("id"), m_tx.takeRecordId(table.name));
    }
    if (table.hasColumn(QStringLiteral("created_at")) && isBlank(values.value(QStringLiteral("created_at"))))
        values.insert(QStringLiteral("created_at"), Format::nowLocalTimestamp());

    QStringList names, marks;
    QVariantList params;
    // Names, marks and parameters grow together, so the nth mark belongs to the nth column: {"id":
    // 7, "name": "A"} gives two names, "?, ?" and the parameters 7 and "A".
    for (auto it = values.begin(); it != values.end(); ++it) {
        const ColumnDef& c = requireColumn(table, it.key());
        names << quoted(c.name);
        marks << QStringLiteral("?");
        params << toSql(c, it.value());
    }
    // SQLite does not accept an empty column list, hence the separate form for a row without
    // values.
    QString sql = names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(table.name))
                                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                        .arg(quoted(table.name), names.join(QLatin1String(", ")),
                                             marks.join(QLatin1String(", ")));
    if (upsert && !names.isEmpty()) {
        QStringList keys, sets;
        for (const QString& k : table.primaryKey)
            keys << quoted(k);
        // `excluded` is the row that could not be inserted. With the key id and the given keys id,
        // name and role, the update sets name and role; with id alone there is nothing to set and
        // the conflict is ignored.
        for (const QString& name : given)
            if (!table.primaryKey.contains(name))
                sets << QStringLiteral("%1 = excluded.%1").arg(quoted(name));
        sql += QStringLiteral(" ON CONFLICT (%1) ").arg(keys.join(QLatin1String(", ")));
        sql += sets.isEmpty() ? QStringLiteral("DO NOTHING")
                              : QLatin1String("DO UPDATE SET ") + sets.join(QLatin1String(", "));
    }
    auto stmt = m_db.prepare(sql);
    bindAll(stmt, params);
    stmt.run();
    m_tableChanged(table.name);
    const qint64 rowid = m_db.lastInsertRowId();
    // Reached only if the insert did not throw, so the taken id and its row are committed
    // together.
    if (idTx)
        idTx->commit();
    if (!req.returning)
        return {};
    // Reads the row back so that the caller sees what was stored, including defaults set by the
    // database. The columns are selected in the order of table.columns, which lets one index serve
    // both the definition and the result below.
    QStringList all;
    for (const auto& c : table.columns)
        all << quoted(c.name);
    auto read = m_db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?")
                                 .arg(all.join(QLatin1String(", ")), quoted(table.name)));
    read.bindInt(1, rowid);
    QList<QJsonObject> rows;
    while (read.step()) {
        QJsonObject row;
        for (int i = 0; i < table.columns.size(); ++i)
            row.insert(table.columns[i].name, fromSql(table.columns[i], read, i));
        rows << row;
    }
    return rows;
}

void TableQueries::runUpdate(const TableDef& table, const QueryRequest& req) {
    // Without filters the statement would change every row of the table.
    if (req.filters.isEmpty())
        throw BackendError(QStringLiteral("UPDATE requires a WHERE clause"), QStringLiteral("21000"), 400);
    QStringList sets;
    QVariantList params;
    for (auto it = req.values.begin(); it != req.values.end(); ++it) {
        const ColumnDef* c = table.column(it.key());
        if (!c)
            throw BackendError(QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                   .arg(it.key(), table.name),
                               QStringLiteral("PGRST204"), 400);
        sets << quoted(c->name) + QLatin1String(" = ?");
        params << toSql(*c, it.value());
    }
    // The filter values are appended after the SET values, matching the order of the marks.
    // Setting name to "A" where id is 7 binds "A" first and 7 second; building the WHERE part
    // earlier would swap them.
    const QString where = whereSql(table, req.filters, {}, params);
    // An update with no values ends here without a write, a notification or the check for a
    // reached row.
    if (sets.isEmpty())
        return;
    auto stmt = m_db.prepare(
        QStringLiteral("UPDATE %1 SET %2").arg(quoted(table.name), sets.join(QLatin1String(", "))) + where);
    bindAll(stmt, params);
    stmt.run();
    requireRowWritten(table, req);
}

void TableQueries::runDelete(const TableDef& table, const QueryRequest& req) {
    if (req.filters.isEmpty())
        throw BackendError(QStringLiteral("DELETE requires a WHERE clause"), QStringLiteral("21000"), 400);
    QVariantList params;
    const QString where = whereSql(table, req.filters, {}, params);
    auto stmt = m_db.prepare(QStringLiteral("DELETE FROM %1").arg(quoted(table.name)) + where);
    bindAll(stmt, params);
    stmt.run();
    requireRowWritten(table, req);
}

void TableQueries::requireRowWritten(const TableDef& table, const QueryRequest& req) {
    // changes() reports the connection's latest insert, update or delete, so this has to follow
    // stmt.run() with no other write between. SQLite also counts a row that was updated to the
    // values it already had.
    if (m_db.changes() > 0) {
        m_tableChanged(table.name);
        return;
    }
    // As on a hosted project: a write aimed at one row by its key that reached
    // none did not happen, and the caller must hear it.
    const bool byKey = std::all_of(table.primaryKey.begin(), table.primaryKey.end(), [&](const QString& key) {
        // For a key of two columns both need an equality filter. A filter on just one of them aims
        // at a group of rows, and finding none is then no error.
        return std::any_of(req.filters.begin(), req.filters.end(),
                           [&](const Filter& f) { return f.op == FilterOp::Eq && f.column == key; });
    });
    // all_of is true for an empty list, so a table without a primary key has to be excluded
    // explicitly.
    if (byKey && !table.primaryKey.isEmpty())
        throw noRowWrittenError();
}

} // namespace localdb
