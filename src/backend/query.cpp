/*
 * Collects a request on one table and runs it through a Backend. The chained methods change m_spec
 * and return the same Query; the finishing methods copy m_spec, set the query kind and pass the
 * copy to a free coroutine. Those coroutines hold no reference to the Query, so a temporary one
 * may be destroyed while its task is still pending. The backend is held as a plain pointer and
 * must outlive the task.
 */
#include "backend/query.h"

#include "backend/backend.h"

Query::Query(Backend& backend, QString table) : m_backend(&backend) {
    m_spec.table = std::move(table);
}

// A lone "*" is stored as an empty list, so both spellings of "all columns" reach the backend in
// the same form.
Query& Query::select(const QStringList& columns) {
    m_spec.kind = QueryKind::Select;
    m_spec.columns = columns;
    if (m_spec.columns.size() == 1 && m_spec.columns.first() == QLatin1String("*"))
        m_spec.columns.clear();
    return *this;
}

// Parentheses are counted so that an embedded list stays in one piece: "id, members(full_name,
// phone)" gives "id" and "members(full_name, phone)", because the second comma is met at depth 1.
Query& Query::select(const QString& commaSeparatedColumns) {
    QStringList cols;
    // Split on commas outside parentheses so "*,members(full_name)" stays whole.
    QString current;
    int depth = 0;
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
    // The last column has no comma after it, so it is added here.
    if (!current.trimmed().isEmpty())
        cols << current.trimmed();
    // Doubled commas leave empty pieces: "id,,name" becomes "id" and "name".
    cols.removeAll(QString());
    if (cols.size() == 1 && cols.first() == QLatin1String("*"))
        cols.clear();
    return select(cols);
}

// Filters add up and never replace each other, so gte() and lt() on the same column together
// describe a range.
Query& Query::filter(const QString& column, FilterOp op, const QJsonValue& value) {
    m_spec.filters.append(Filter{column, op, value});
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
// The operator alone carries the test; the null value only fills the field.
Query& Query::isNull(const QString& c) {
    return filter(c, FilterOp::IsNull, QJsonValue());
}
Query& Query::notNull(const QString& c) {
    return filter(c, FilterOp::NotNull, QJsonValue());
}

// There is one order column, so a second call replaces the first.
Query& Query::orderDesc(const QString& column) {
    m_spec.orderColumn = column;
    return *this;
}

Query& Query::limit(int n) {
    m_spec.limit = n;
    return *this;
}

namespace {

// The spec is taken by value because a coroutine keeps its parameters in its own frame. A member
// coroutine would keep only `this`, which dangles once a temporary Query is gone.
QCoro::Task<QList<QJsonObject>> runRows(Backend* backend, QuerySpec spec) {
    co_return co_await backend->execute(std::move(spec));
}

QCoro::Task<RowSet> runRowSet(Backend* backend, QuerySpec spec) {
    co_return co_await backend->selectRows(std::move(spec));
}

QCoro::Task<void> runEachRow(Backend* backend, QuerySpec spec, RowVisitor visit) {
    co_await backend->visitRows(std::move(spec), std::move(visit));
}

QCoro::Task<QJsonObject> runSingle(Backend* backend, QuerySpec spec) {
    spec.mode = ResultMode::Single;
    const auto rows = co_await backend->execute(std::move(spec));
    // The count is checked here as well as being requested through the mode, so no row and two
    // rows both fail. The code PGRST116 has its own entry in the table of user messages.
    if (rows.size() != 1)
        throw BackendError(QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                           QStringLiteral("PGRST116"), 406);
    co_return rows.first();
}

QCoro::Task<std::optional<QJsonObject>> runMaybeSingle(Backend* backend, QuerySpec spec) {
    spec.mode = ResultMode::MaybeSingle;
    const auto rows = co_await backend->execute(std::move(spec));
    // No row is a valid answer here and gives nullopt; two or more are still an error.
    if (rows.size() > 1)
        throw BackendError(QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                           QStringLiteral("PGRST116"), 406);
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

QCoro::Task<void> runWrite(Backend* backend, QuerySpec spec) {
    // The returned list is dropped; a failure still reaches the caller as the exception raised by
    // execute().
    co_await backend->execute(std::move(spec));
}

// Unlike runSingle(), this does not set the mode itself; insertReturning() has done so.
QCoro::Task<QJsonObject> runInsertReturning(Backend* backend, QuerySpec spec) {
    const auto rows = co_await backend->execute(std::move(spec));
    if (rows.size() != 1)
        throw BackendError(QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                           QStringLiteral("PGRST116"), 406);
    co_return rows.first();
}

} // namespace

QCoro::Task<QList<QJsonObject>> Query::rows() {
    // Working on a copy leaves m_spec as it was, so the same Query can be finished more than once.
    auto spec = m_spec;
    spec.kind = QueryKind::Select;
    return runRows(m_backend, std::move(spec));
}

QCoro::Task<RowSet> Query::rowSet() {
    auto spec = m_spec;
    spec.kind = QueryKind::Select;
    return runRowSet(m_backend, std::move(spec));
}

QCoro::Task<void> Query::eachRow(RowVisitor visit) {
    auto spec = m_spec;
    spec.kind = QueryKind::Select;
    return runEachRow(m_backend, std::move(spec), std::move(visit));
}

QCoro::Task<QJsonObject> Query::single() {
    auto spec = m_spec;
    spec.kind = QueryKind::Select;
    return runSingle(m_backend, std::move(spec));
}

QCoro::Task<std::optional<QJsonObject>> Query::maybeSingle() {
    auto spec = m_spec;
    spec.kind = QueryKind::Select;
    return runMaybeSingle(m_backend, std::move(spec));
}

QCoro::Task<void> Query::insert(const QJsonObject& row) {
    auto spec = m_spec;
    spec.kind = QueryKind::Insert;
    spec.values = row;
    spec.returning = false;
    return runWrite(m_backend, std::move(spec));
}

QCoro::Task<QJsonObject> Query::insertReturning(const QJsonObject& row) {
    auto spec = m_spec;
    spec.kind = QueryKind::Insert;
    spec.values = row;
    spec.returning = true;
    spec.mode = ResultMode::Single;
    return runInsertReturning(m_backend, std::move(spec));
}

// The filters gathered so far travel in the copied spec and are what narrows the write. Without
// one, the request names no particular rows; the same holds for remove().
QCoro::Task<void> Query::update(const QJsonObject& values) {
    auto spec = m_spec;
    spec.kind = QueryKind::Update;
    spec.values = values;
    return runWrite(m_backend, std::move(spec));
}

QCoro::Task<void> Query::upsert(const QJsonObject& row) {
    auto spec = m_spec;
    spec.kind = QueryKind::Upsert;
    spec.values = row;
    return runWrite(m_backend, std::move(spec));
}

QCoro::Task<void> Query::remove() {
    auto spec = m_spec;
    spec.kind = QueryKind::Delete;
    return runWrite(m_backend, std::move(spec));
}
