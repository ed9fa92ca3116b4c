#pragma once

#include "backend/row_cursor.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class RowSet;

enum class FilterOp { Eq, Neq, Gt, Gte, Lt, Lte, IsNull, NotNull };

struct Filter {
    QString column;
    FilterOp op = FilterOp::Eq;
    QJsonValue value; // unused for IsNull / NotNull
};

enum class QueryKind { Select, Insert, Update, Upsert, Delete };
enum class ResultMode { Rows, Single, MaybeSingle };

// A plain description of one table operation; backends execute it.
struct QueryRequest {
    QString table;
    QueryKind kind = QueryKind::Select;
    QStringList columns; // empty: all columns; may hold the embed "members(full_name)"
    QList<Filter> filters;
    QString orderColumn; // always descending, nulls last
    int limit = -1;      // -1: no limit
    ResultMode mode = ResultMode::Rows;
    QJsonObject values; // insert / update / upsert payload
    bool returning = false;
};

// Fluent builder over a backend, in the order the services read:
//   co_await backend.from("members").select().orderDesc("full_name").rows();
//   co_await backend.from("members").eq("id", id).update({{"balance", 50.0}});
// Terminal calls copy the description, so the builder may be a temporary.
class Query {
public:
    Query(Backend& backend, QString table);

    Query& select(const QStringList& columns = {});
    Query& select(const QString& commaSeparatedColumns);
    Query& eq(const QString& column, const QJsonValue& value);
    Query& neq(const QString& column, const QJsonValue& value);
    Query& gt(const QString& column, const QJsonValue& value);
    Query& gte(const QString& column, const QJsonValue& value);
    Query& lt(const QString& column, const QJsonValue& value);
    Query& lte(const QString& column, const QJsonValue& value);
    Query& isNull(const QString& column);
    Query& notNull(const QString& column);
    Query& orderDesc(const QString& column);
    Query& limit(int n);

    const QueryRequest& req() const { return m_req; }

    // Select terminals.
    QCoro::Task<QList<QJsonObject>> rows();
    QCoro::Task<QJsonObject> single();                     // exactly one row, else BackendError
    QCoro::Task<std::optional<QJsonObject>> maybeSingle(); // none or one; two or more is an error
    // The rows in the compact form (Backend::selectRows), for reads of many rows.
    QCoro::Task<RowSet> rowSet();
    // The rows handed to `visit` one at a time (Backend::visitRows).
    QCoro::Task<void> eachRow(RowVisitor visit);

    // Write terminals; update and remove apply the filters given before.
    QCoro::Task<void> insert(const QJsonObject& row);
    QCoro::Task<QJsonObject> insertReturning(const QJsonObject& row);
    QCoro::Task<void> update(const QJsonObject& values);
    QCoro::Task<void> upsert(const QJsonObject& row);
    QCoro::Task<void> remove();

private:
    Query& filter(const QString& column, FilterOp op, const QJsonValue& value);

    Backend* m_backend;
    QueryRequest m_req;
};
