#pragma once

#include "backend/local/local_schema.h"
#include "backend/query.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

namespace localdb {

class SqliteStatement;

// A JSON value as the column stores it (NULL as an invalid QVariant). A value
// the column cannot hold raises BackendError 22P02, as PostgreSQL does.
QVariant toSql(const ColumnDef& column, const QJsonValue& value);
// The stored value of result column `col` as the JSON the hosted project gives.
QJsonValue fromSql(const ColumnDef& column, const SqliteStatement& stmt, int col);

// The table or column by name, or BackendError as the hosted project words it.
const TableDef& requireTable(const QString& name);
const ColumnDef& requireColumn(const TableDef& table, const QString& name);

// "WHERE a = ? AND b IS NULL" with its parameters; `prefix` qualifies columns.
QString whereSql(const TableDef& table, const QList<Filter>& filters, const QString& prefix,
                 QVariantList& params);
void bindAll(SqliteStatement& stmt, const QVariantList& params);

// Null, missing or an empty text.
bool isBlank(const QJsonValue& value);

// A new random id for tables whose ids are UUIDs.
QString newUuid();

} // namespace localdb
