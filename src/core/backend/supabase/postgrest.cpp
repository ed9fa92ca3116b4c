/*
 * Turns a QueryRequest into URL query text, and error bodies into message and code. parameters()
 * builds a list of decoded pairs, pageParameters() reworks that list for paged reads, and
 * encodeParams() escapes it as the last step, so nothing before it may encode. keyColumns() holds
 * the primary keys that both paging and targetsOneRow() rely on. The three error readers differ
 * only in which keys they try and in what order.
 */
#include "backend/supabase/postgrest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace PostgRest {

QByteArray encode(const QString& text) {
    return QUrl::toPercentEncoding(text, QByteArray(), QByteArray());
}

QString valueText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers go through qint64 because the 'g' format may choose an exponent, and
        // 2000000 should not turn into "2e+06". The 1e15 bound keeps the cast in range and the
        // value exact.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    default:
        return QString::fromUtf8(
            QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
    }
}

QString filterExpression(const Filter& filter) {
    const bool nullValue = filter.value.isNull() || filter.value.isUndefined();
    switch (filter.op) {
    case FilterOp::Eq:
        // "= null" matches nothing in SQL; what the caller means is "is null".
        return nullValue ? QStringLiteral("is.null") : QStringLiteral("eq.") + valueText(filter.value);
    case FilterOp::Neq:
        return nullValue ? QStringLiteral("not.is.null") : QStringLiteral("neq.") + valueText(filter.value);
    case FilterOp::Gt:
        return QStringLiteral("gt.") + valueText(filter.value);
    case FilterOp::Gte:
        return QStringLiteral("gte.") + valueText(filter.value);
    case FilterOp::Lt:
        return QStringLiteral("lt.") + valueText(filter.value);
    case FilterOp::Lte:
        return QStringLiteral("lte.") + valueText(filter.value);
    case FilterOp::IsNull:
        return QStringLiteral("is.null");
    case FilterOp::NotNull:
        return QStringLiteral("not.is.null");
    }
    return {};
}

QString selectParameter(const QStringList& columns) {
    if (columns.isEmpty())
        return QStringLiteral("*");
    QString joined = columns.join(QLatin1Char(','));
    joined.remove(QRegularExpression(QStringLiteral("\\s")));
    return joined;
}

// req.limit is not consulted here; only the `limit` argument counts.
Params parameters(const QueryRequest& req, int offset, int limit) {
    Params params;
    if (req.kind == QueryKind::Select)
        params.append({QStringLiteral("select"), selectParameter(req.columns)});
    // Params is a list, so a column can appear twice: gte and lt on one column give two entries,
    // which PostgREST combines with AND.
    for (const auto& f : req.filters)
        params.append({f.column, filterExpression(f)});
    if (req.kind == QueryKind::Select && !req.orderColumn.isEmpty())
        params.append({QStringLiteral("order"), req.orderColumn + QStringLiteral(".desc.nullslast")});
    if (offset >= 0)
        params.append({QStringLiteral("offset"), QString::number(offset)});
    if (limit >= 0)
        params.append({QStringLiteral("limit"), QString::number(limit)});
    return params;
}

// A table not named here counts as keyed by `id`. One with another key needs its own case, or
// paging would sort by the wrong column and targetsOneRow() would look for the wrong filter.
QStringList keyColumns(const QString& table) {
    if (table == QLatin1String("member_last_read"))
        return {QStringLiteral("member_id"), QStringLiteral("conversation_id")};
    if (table == QLatin1String("user_invitations"))
        return {QStringLiteral("email")};
    return {QStringLiteral("id")};
}

Params pageParameters(const QueryRequest& req, int offset, int limit) {
    Params params = parameters(req, offset, limit);
    // Members ordered by full_name give "full_name.desc.nullslast,id.desc", so rows with equal
    // names keep one fixed order from page to page.
    QStringList order;
    if (!req.orderColumn.isEmpty())
        order << req.orderColumn + QStringLiteral(".desc.nullslast");
    for (const QString& key : keyColumns(req.table))
        if (key != req.orderColumn)
            order << key + QStringLiteral(".desc");
    // parameters() may have added an order without the key; it is replaced, so that only one is
    // sent.
    params.removeIf([](const auto& p) { return p.first == QLatin1String("order"); });
    // Keep the order before offset and limit, where the plain read has it.
    qsizetype at = 0;
    while (at < params.size() && params[at].first != QLatin1String("offset") &&
           params[at].first != QLatin1String("limit"))
        ++at;
    params.insert(at, {QStringLiteral("order"), order.join(QLatin1Char(','))});
    return params;
}

// For member_last_read an eq on member_id alone gives false, since conversation_id is part of the
// key too. Other operators on a key column do not pin it.
bool targetsOneRow(const QueryRequest& req) {
    for (const QString& key : keyColumns(req.table)) {
        const bool pinned = std::any_of(req.filters.begin(), req.filters.end(), [&](const Filter& f) {
            return f.op == FilterOp::Eq && f.column == key;
        });
        if (!pinned)
            return false;
    }
    return true;
}

QByteArray encodeParams(const Params& params) {
    QByteArray out;
    for (const auto& [key, value] : params) {
        if (!out.isEmpty())
            out += '&';
        // The '=' and '&' added here stay bare, while the same characters inside a key or value
        // come out as %3D and %26.
        out += encode(key) + '=' + encode(value);
    }
    return out;
}

namespace {

QJsonObject parseObject(const QByteArray& body) {
    const auto doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Codes may arrive as numbers: 404 becomes "404". Other types give an empty text, which
// firstText() passes over like a missing key.
QString textOf(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toInt());
    return {};
}

QString firstText(const QJsonObject& o, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        const QString t = textOf(o.value(QLatin1String(k)));
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// At most 300 bytes are taken, so a long body that is not JSON, such as an HTML page, still gives
// a short message.
QString bodySnippet(const QByteArray& body) {
    return QString::fromUtf8(body.left(300)).trimmed();
}

} // namespace

ErrorInfo readRestError(const QByteArray& body) {
    const auto o = parseObject(body);
    ErrorInfo info{firstText(o, {"message", "msg", "error_description", "error"}), textOf(o.value("code"))};
    if (info.message.isEmpty())
        info.message = bodySnippet(body);
    return info;
}

// "error" comes last in both lists: {"error":"invalid_grant","error_description":"Bad login"}
// gives the message "Bad login" and the code "invalid_grant".
ErrorInfo readAuthError(const QByteArray& body) {
    const auto o = parseObject(body);
    ErrorInfo info{firstText(o, {"msg", "message", "error_description", "error"}),
                   firstText(o, {"error_code", "code", "error"})};
    if (info.message.isEmpty())
        info.message = bodySnippet(body);
    return info;
}

// The code may be text or a number: {"statusCode":"409","error":"Duplicate"} gives the code "409"
// and, with no "message" present, the message "Duplicate".
ErrorInfo readStorageError(const QByteArray& body) {
    const auto o = parseObject(body);
    ErrorInfo info{firstText(o, {"message", "error", "msg"}), firstText(o, {"statusCode", "code", "error"})};
    if (info.message.isEmpty())
        info.message = bodySnippet(body);
    return info;
}

QString contentTypeForPath(const QString& path) {
    // The text after the last dot, in lower case: "a/photo.JPG" gives "jpg". Without a dot this is
    // the whole path.
    const QString ext = path.section(QLatin1Char('.'), -1).toLower();
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (ext == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (ext == QLatin1String("svg"))
        return QStringLiteral("image/svg+xml");
    if (ext == QLatin1String("bmp"))
        return QStringLiteral("image/bmp");
    return QStringLiteral("application/octet-stream");
}

} // namespace PostgRest
