/*
 * Collects a request through chained calls and runs it on a backend as a coroutine. The chained
 * calls only change m_req; a finishing call such as rows() or insert() copies it, sets the kind
 * and passes the copy on, so the same Query can be finished more than once. Reads differ in the
 * shape of their result and in how many rows they accept. Writes are counted as pending until
 * their coroutine is done.
 */
#include "backend/query.h"

#include "backend/backend.h"
#include "backend/pending_writes.h"

Query::Query(Backend& backend, QString table) : m_backend(&backend) {
    m_req.table = std::move(table);
}

Query& Query::select(const QStringList& columns) {
    m_req.kind = QueryKind::Select;
    m_req.columns = columns;
    // A lone "*" is stored as an empty list, the same as naming no columns.
    if (m_req.columns.size() == 1 && m_req.columns.first() == QLatin1String("*"))
        m_req.columns.clear();
    return *this;
}

Query& Query::select(const QString& commaSeparatedColumns) {
    QStringList cols;
    // Split on commas outside parentheses so "*,members(full_name)" stays whole.
    QString current;
    int depth = 0;
    // In "*, members(full_name, role)" the second comma is met at depth 1 and kept, so the result
    // is "*" and "members(full_name, role)".
    for (QChar c : commaSeparatedColumns) {
        if (c == QLatin1Char('('))
            ++depth;
        if (c == QLatin1Char(')'))
            --depth;
        if (c == QLatin1Char(',') && depth == 0) {
            cols << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty())
        cols << current.trimmed();
    // Drops the empty parts left by doubled or leading commas: "a,,b" gives a and b.
    cols.removeAll(QString());
    if (cols.size() == 1 && cols.first() == QLatin1String("*"))
        cols.clear();
    return select(cols);
}

Query& Query::filter(const QString& column, FilterOp op, const QJsonValue& value) {
    // Filters add up, even on the same column: gte 5 followed by lt 10 describes a range.
    m_req.filters.append(Filter{column, op, value});
    return *this;
}

Query& Query::eq(const QString& c, const QJsonValue& v) {
    return filter(c, FilterOp::Eq, v);
}
Query& Query::neq(const QString& c, const QJsonValue& v) {
    return filter(c, FilterOp::Neq, v);
}
Query& Query::gt(const QString& c, const QJsonValue& v) {
    return filter(c, FilterOp::Gt, v);
}
Query& Query::gte(const QString& c, const QJsonValue& v) {
    return filter(c, FilterOp::Gte, v);
}
Query& Query::lt(const QString& c, const QJsonValue& v) {
    return filter(c, FilterOp::Lt, v);
}
Query& Query::lte(const QString& c, const QJsonValue& v) {
    return filter(c, FilterOp::Lte, v);
}
// Null tests have operators of their own because in SQL a comparison with NULL is never true.
Query& Query::isNull(const QString& c) {
    return filter(c, FilterOp::IsNull, QJsonValue());
}
Query& Query::notNull(const QString& c) {
    return filter(c, FilterOp::NotNull, QJsonValue());
}

Query& Query::orderDesc(const QString& column) {
    // There is one order column; a later call replaces the earlier one.
    m_req.orderColumn = column;
    return *this;
}

Query& Query::limit(int n) {
    m_req.limit = n;
    return *this;
}

namespace {

// These coroutines are free functions taking the request by value, so it lives in the coroutine
// frame and a temporary Query may be gone before the answer arrives. The backend is only pointed
// to and must outlive the call.
QCoro::Task<QList<QJsonObject>> runRows(Backend* backend, QueryRequest req) {
    co_return co_await backend->execute(std::move(req));
}

QCoro::Task<RowSet> runRowSet(Backend* backend, QueryRequest req) {
    co_return co_await backend->selectRows(std::move(req));
}

QCoro::Task<void> runEachRow(Backend* backend, QueryRequest req, RowVisitor visit) {
    co_await backend->visitRows(std::move(req), std::move(visit));
}

QCoro::Task<QJsonObject> runSingle(Backend* backend, QueryRequest req) {
    // The mode tells the backend what is expected; the count is still checked here on whatever it
    // returns.
    req.mode = ResultMode::Single;
    const auto rows = co_await backend->execute(std::move(req));
    if (rows.size() != 1)
        throw BackendError(QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                           QStringLiteral("PGRST116"), 406);
    co_return rows.first();
}

// No row is a normal answer here and gives nullopt, while two or more raise the same error as
// runSingle().
QCoro::Task<std::optional<QJsonObject>> runMaybeSingle(Backend* backend, QueryRequest req) {
    req.mode = ResultMode::MaybeSingle;
    const auto rows = co_await backend->execute(std::move(req));
    if (rows.size() > 1)
        throw BackendError(QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                           QStringLiteral("PGRST116"), 406);
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

QCoro::Task<void> runWrite(Backend* backend, QueryRequest req) {
    // Lives in the coroutine frame across the wait and is released on an exception too, so a
    // failed write does not stay counted.
    const PendingWrites::Scope pending;
    co_await backend->execute(std::move(req));
}

QCoro::Task<QJsonObject> runInsertReturning(Backend* backend, QueryRequest req) {
    const PendingWrites::Scope pending;
    const auto rows = co_await backend->execute(std::move(req));
    // The write has already been carried out by now, so this error does not mean that nothing was
    // stored.
    if (rows.size() != 1)
        throw BackendError(QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                           QStringLiteral("PGRST116"), 406);
    co_return rows.first();
}

} // namespace

QCoro::Task<QList<QJsonObject>> Query::rows() {
    auto req = m_req;
    // Set on the copy, so a read works whatever kind m_req holds.
    req.kind = QueryKind::Select;
    return runRows(m_backend, std::move(req));
}

QCoro::Task<RowSet> Query::rowSet() {
    auto req = m_req;
    req.kind = QueryKind::Select;
    return runRowSet(m_backend, std::move(req));
}

QCoro::Task<void> Query::eachRow(RowVisitor visit) {
    auto req = m_req;
    req.kind = QueryKind::Select;
    return runEachRow(m_backend, std::move(req), std::move(visit));
}

QCoro::Task<QJsonObject> Query::single() {
    auto req = m_req;
    req.kind = QueryKind::Select;
    return runSingle(m_backend, std::move(req));
}

QCoro::Task<std::optional<QJsonObject>> Query::maybeSingle() {
    auto req = m_req;
    req.kind = QueryKind::Select;
    return runMaybeSingle(m_backend, std::move(req));
}

QCoro::Task<void> Query::insert(const QJsonObject& row) {
    auto req = m_req;
    req.kind = QueryKind::Insert;
    req.values = row;
    req.returning = false;
    return runWrite(m_backend, std::move(req));
}

QCoro::Task<QJsonObject> Query::insertReturning(const QJsonObject& row) {
    auto req = m_req;
    req.kind = QueryKind::Insert;
    req.values = row;
    req.returning = true;
    // One row is asked for, and runInsertReturning() insists on exactly one.
    req.mode = ResultMode::Single;
    return runInsertReturning(m_backend, std::move(req));
}

// The filters collected so far choose the rows; with none, TableQueries refuses the update, and a
// remove() as well.
QCoro::Task<void> Query::update(const QJsonObject& values) {
    auto req = m_req;
    req.kind = QueryKind::Update;
    req.values = values;
    return runWrite(m_backend, std::move(req));
}

QCoro::Task<void> Query::upsert(const QJsonObject& row) {
    auto req = m_req;
    req.kind = QueryKind::Upsert;
    req.values = row;
    return runWrite(m_backend, std::move(req));
}

QCoro::Task<void> Query::remove() {
    auto req = m_req;
    req.kind = QueryKind::Delete;
    return runWrite(m_backend, std::move(req));
}
