#pragma once

#include "backend/local/local_schema.h"
#include "backend/query.h"
#include "backend/row_set.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>

namespace localdb {

class SqliteConnection;
class Transactions;

// Table queries on the window's connection, answered as the hosted project
// answers them: its error codes, ids and created_at filled in, and a write aimed
// at one row by its key that reaches none raised. Raises BackendError.
class TableQueries {
public:
    TableQueries(SqliteConnection& db, Transactions& tx, std::function<void(const QString&)> tableChanged,
                 QString databaseFile);

    // For Select the rows; for an insert with `returning` the stored row; else nothing.
    QList<QJsonObject> run(const QueryRequest& req);
    RowSet selectRows(const QueryRequest& req);
    void visitRows(const QueryRequest& req, const RowVisitor& visit);

private:
    QList<QJsonObject> runSelect(const TableDef& table, const QueryRequest& req);
    QList<QJsonObject> runInsert(const TableDef& table, const QueryRequest& req, bool upsert);
    void runUpdate(const TableDef& table, const QueryRequest& req);
    void runDelete(const TableDef& table, const QueryRequest& req);
    void requireRowWritten(const TableDef& table, const QueryRequest& req);
    [[noreturn]] void raise(const struct SqliteError& error, const QString& table) const;

    SqliteConnection& m_db;
    Transactions& m_tx;
    std::function<void(const QString&)> m_tableChanged;
    QString m_databaseFile;
};

} // namespace localdb
