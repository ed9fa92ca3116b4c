/*
 * Answers HTTP and WebSocket requests in the shape of a hosted Supabase project, from a PostgreSQL
 * database made for one gateway object. The HTTP handler parses a request, then a pool worker
 * borrows a connection, turns the URL and JSON body into SQL and hands back an Answer; a Failure
 * or PgError thrown on the way becomes an error body. Row changes collected in
 * gateway_realtime.changes are drained after the request and broadcast, on the gateway's thread,
 * to the joined channels. m_mutex guards what the threads share, such as idle connections, refresh
 * tokens and stored objects.
 */
#include "pg_gateway.h"

#include "http_test_server.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cmath>
#include <libpq-fe.h>
#include <optional>

namespace testsupport {

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// ---- small helpers ---------------------------------------------------------------

QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray& a) {
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

QString decodeComponent(QByteArray part) {
    // As PostgREST reads a query: '+' is a space.
    part.replace('+', ' ');
    // Decoding comes after the '+' replacement, so an encoded plus survives: "a%2Bb+c" gives "a+b
    // c". In the other order it would become a space too.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

QByteArray base64Url(const QByteArray& bytes) {
    // JWT parts use the URL alphabet without "=" padding. verify() compares signatures in this
    // same form.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Doubling the inner quotes keeps the name one identifier: my"col becomes "my""col". Names of
// tables, columns, functions and roles need this because they cannot be bound as $n parameters.
QString quoteIdent(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// A value of a JSON argument as PostgreSQL reads its text form.
std::optional<QByteArray> textOf(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        // exec() binds nullopt as SQL NULL. That differs from the JSON string "", which arrives as
        // an empty text that is not null.
        return std::nullopt;
    case QJsonValue::Bool:
        return v.toBool() ? QByteArray("true") : QByteArray("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers below 1e15 are written without fraction or exponent, so 5.0 becomes "5"
        // and can be cast to an integer parameter. Other numbers get 17 significant digits, enough
        // to restore the same double: 0.1 becomes "0.10000000000000001".
        if (d == std::floor(d) && std::fabs(d) < 1e15)
            return QByteArray::number(qint64(d));
        return QByteArray::number(d, 'g', 17);
    }
    case QJsonValue::String:
        return v.toString().toUtf8();
    case QJsonValue::Array:
        // Arrays and objects travel as JSON text, the form a json or jsonb parameter reads.
        return compact(v.toArray());
    case QJsonValue::Object:
        return compact(v.toObject());
    }
    return std::nullopt;
}

// The failure of a request: HTTP status and the JSON body the server sends.
struct Failure {
    int status;
    QByteArray body;
};

Failure restError(int status, const QString& code, const QString& message, const QJsonValue& details = {},
                  const QJsonValue& hint = {}) {
    // QJsonObject drops a key whose value is Undefined, so details and hint are turned into null
    // to keep all four keys in the body.
    return {status, compact(QJsonObject{{"code", code},
                                        {"message", message},
                                        {"details", details.isUndefined() ? QJsonValue() : details},
                                        {"hint", hint.isUndefined() ? QJsonValue() : hint}})};
}

Failure authError(int status, const QString& errorCode, const QString& message) {
    // Auth errors carry the numeric HTTP status in "code" and the name in "error_code", unlike
    // restError(), where "code" is a string such as PGRST301.
    return {status, compact(QJsonObject{{"code", status}, {"error_code", errorCode}, {"msg", message}})};
}

// HTTP status for a SQLSTATE, as PostgREST maps it.
int statusForState(const QString& state, bool anonymous) {
    if (state == QLatin1String("23505") || state == QLatin1String("23503"))
        return 409;
    // One SQLSTATE, insufficient privilege, has two answers: a caller with the anon role gets 401,
    // and one with another role gets 403.
    if (state == QLatin1String("42501"))
        return anonymous ? 401 : 403;
    if (state.startsWith(QLatin1String("28")) || state.startsWith(QLatin1String("0P")))
        return 403;
    if (state == QLatin1String("42P01") || state == QLatin1String("42883"))
        return 404;
    if (state == QLatin1String("25006"))
        return 405;
    if (state.startsWith(QLatin1String("40")) || state.startsWith(QLatin1String("XX")) ||
        state.startsWith(QLatin1String("53")) || state.startsWith(QLatin1String("57")))
        return 500;
    // SQL code can choose the status by raising a state of the form PTnnn: "PT402" is answered
    // with 402. A state that matches none of the tests, an empty one included, ends as 400.
    static const QRegularExpression custom(QStringLiteral("^PT(\\d\\d\\d)$"));
    if (const auto m = custom.match(state); m.hasMatch())
        return m.captured(1).toInt();
    return 400;
}

// ---- libpq -------------------------------------------------------------------------

struct PgRows {
    // Cells hold the text bytes libpq returned; nullopt marks SQL NULL, as distinct from an empty
    // string.
    QList<QList<std::optional<QByteArray>>> rows;
    qint64 affected = 0;
    QByteArray cell(int row = 0, int column = 0) const {
        // A position out of range and SQL NULL both read as empty bytes, so the first cell of an
        // empty result can be taken without a check. Code that must tell NULL from "" has to look
        // at rows itself.
        if (row >= rows.size() || column >= rows[row].size())
            return {};
        return rows[row][column].value_or(QByteArray());
    }
};

// Keeps the diagnostic fields of a failed statement. It stays apart from Failure because some
// callers look at the state first: signup turns 23505 into its own 422, while the rest goes
// through fromPgError().
struct PgError {
    QString state;
    QString message;
    QString detail;
    QString hint;
};

using Params = QList<std::optional<QByteArray>>;

// Runs one statement; raises PgError.
PgRows exec(PGconn* conn, const QString& sql, const Params& params = {}) {
    const QByteArray text = sql.toUtf8();
    // storage shares ownership of the bytes whose pointers go into values, so they stay valid
    // until PQexecParams returns. A null pointer in values means SQL NULL.
    QList<QByteArray> storage;
    std::vector<const char*> values;
    storage.reserve(params.size());
    for (const auto& p : params) {
        if (p) {
            storage.append(*p);
            values.push_back(storage.last().constData());
        } else {
            values.push_back(nullptr);
        }
    }
    // With no parameter types given, the server infers them: in t."id" = $1 the text is read as
    // the column's type. The last argument, 0, asks for results as text. PQexecParams accepts one
    // statement per call, which is why beginAs() sends "begin" and "set local role" separately.
    PGresult* r =
        PQexecParams(conn, text.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    const auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const auto field = [r](int code) { return QString::fromUtf8(PQresultErrorField(r, code)); };
        PgError e{field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY), field(PG_DIAG_MESSAGE_DETAIL),
                  field(PG_DIAG_MESSAGE_HINT)};
        // A failure on the client side, such as a lost connection, may carry no diagnostic fields.
        // The connection's own message is used then.
        if (e.message.isEmpty())
            e.message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        // The result has to be freed before the throw. Its fields were copied into QStrings, so
        // the exception does not point into it.
        PQclear(r);
        throw e;
    }
    PgRows out;
    // PQcmdTuples returns the count as text, empty for commands that have none, which reads as 0.
    // write() builds its Content-Range from this number.
    out.affected = QByteArray(PQcmdTuples(r)).toLongLong();
    const int n = PQntuples(r);
    const int columns = PQnfields(r);
    for (int i = 0; i < n; ++i) {
        QList<std::optional<QByteArray>> row;
        for (int c = 0; c < columns; ++c)
            row.append(PQgetisnull(r, i, c) ? std::nullopt
                                            : std::optional<QByteArray>(
                                                  QByteArray(PQgetvalue(r, i, c), PQgetlength(r, i, c))));
        out.rows.append(row);
    }
    PQclear(r);
    return out;
}

Failure fromPgError(const PgError& e, bool anonymous) {
    return restError(statusForState(e.state, anonymous), e.state, e.message,
                     e.detail.isEmpty() ? QJsonValue() : QJsonValue(e.detail),
                     e.hint.isEmpty() ? QJsonValue() : QJsonValue(e.hint));
}

// ---- the catalog -------------------------------------------------------------------

struct TableInfo {
    QString name;
    QStringList columns;
    // Empty for a relation without a primary key. insert() takes these columns as the default
    // conflict target.
    QStringList primaryKey;
};

std::optional<TableInfo> tableInfo(PGconn* conn, const QString& name) {
    // to_regclass yields NULL instead of an error for an unknown name, so a missing table shows up
    // as an empty result and becomes nullopt. System columns (attnum below 1) and dropped columns
    // are filtered out, because requireColumn() takes this list as the columns a request may name.
    const auto columns = exec(conn,
                              QStringLiteral("select a.attname from pg_attribute a "
                                             "where a.attrelid = to_regclass('public.' || quote_ident($1)) "
                                             "and a.attnum > 0 and not a.attisdropped order by a.attnum"),
                              {name.toUtf8()});
    if (columns.rows.isEmpty())
        return std::nullopt;
    TableInfo info{name, {}, {}};
    for (const auto& row : columns.rows)
        info.columns.append(QString::fromUtf8(row[0].value_or(QByteArray())));
    const auto key = exec(conn,
                          QStringLiteral("select a.attname from pg_index i join pg_attribute a "
                                         "on a.attrelid = i.indrelid and a.attnum = any(i.indkey) "
                                         "where i.indrelid = to_regclass('public.' || quote_ident($1)) "
                                         "and i.indisprimary"),
                          {name.toUtf8()});
    for (const auto& row : key.rows)
        info.primaryKey.append(QString::fromUtf8(row[0].value_or(QByteArray())));
    return info;
}

// ---- tokens ------------------------------------------------------------------------

QByteArray sign(const QByteArray& secret, const QJsonObject& claims) {
    const QByteArray head = base64Url(compact(QJsonObject{{"alg", "HS256"}, {"typ", "JWT"}}));
    const QByteArray body = base64Url(compact(claims));
    // The signature covers the encoded text "head.body" and not the JSON, so verify() can
    // recompute it from the first two parts of a token without serialising the claims again.
    const QByteArray mac =
        QMessageAuthenticationCode::hash(head + '.' + body, secret, QCryptographicHash::Sha256);
    return head + '.' + body + '.' + base64Url(mac);
}

enum class TokenState { Valid, Invalid, Expired };

TokenState verify(const QByteArray& secret, const QByteArray& token, QJsonObject* claims) {
    // The checks run in order: three parts, signature, expiry. claims is filled once the signature
    // matches, so it is set for Expired as well but left untouched for Invalid.
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return TokenState::Invalid;
    const QByteArray mac =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret, QCryptographicHash::Sha256);
    if (base64Url(mac) != parts[2])
        return TokenState::Invalid;
    const auto decoded = QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding);
    *claims = QJsonDocument::fromJson(decoded).object();
    // A token without "exp" reads as 0 and counts as expired. The comparison is strict and in
    // whole seconds: with exp 100 the token is still valid at second 100 and expired at 101.
    if (claims->value(QLatin1String("exp")).toDouble() < double(QDateTime::currentSecsSinceEpoch()))
        return TokenState::Expired;
    return TokenState::Valid;
}

} // namespace

// One HTTP request as the gateway reads it.
struct PgGateway::Http {
    QByteArray method;
    QString path;
    // Decoded pairs in query order. It is a list and not a map because a column may be filtered
    // twice, as in "age=gte.18&age=lt.65".
    QList<QPair<QString, QString>> params;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;

    // The first match wins. A missing key and an empty value both give an empty string; hasParam()
    // tells them apart.
    QString param(const QString& key) const {
        for (const auto& [k, v] : params)
            if (k == key)
                return v;
        return {};
    }
    bool hasParam(const QString& key) const {
        return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == key; });
    }
    // The lookup is in lower case, so the keys of headers must have been stored in lower case.
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // Compares whole entries: "return=representation, count=exact" holds two, and the space after
    // the comma is trimmed.
    bool prefers(const QByteArray& what) const {
        for (const auto& part : header("prefer").split(','))
            if (part.trimmed() == what)
                return true;
        return false;
    }
};

namespace {
// What a worker hands back to the server's thread.
struct Answer {
    int status = 200;
    QByteArray body;
    Headers headers;
    // Rows drained from gateway_realtime.changes, which handle() passes on to broadcast().
    QList<QJsonObject> changes;
};
} // namespace

// Runs one request on one connection; every step raises Failure.
class GatewayRequest {
public:
    GatewayRequest(PgGateway& gateway, PGconn* conn, const PgGateway::Http& http)
        : g(gateway), conn(conn), http(http) {}

    // Whatever dispatch() did, the request ends the same way: exceptions become a status and a
    // body, an open transaction is rolled back, and the captured changes are drained. The drain
    // has to come after the rollback, because PostgreSQL refuses further statements in a failed
    // transaction and because the connection is then back in its own role.
    Answer run() {
        Answer a;
        try {
            a = dispatch();
        } catch (const Failure& f) {
            a.status = f.status;
            a.body = f.body;
        } catch (const PgError& e) {
            a = Answer{};
            const auto f = fromPgError(e, anonymous);
            a.status = f.status;
            a.body = f.body;
        }
        // A Failure thrown between beginAs() and commit() leaves the transaction open. The
        // rollback undoes its writes and lets release() keep the connection, since that takes back
        // only idle ones.
        if (PQtransactionStatus(conn) != PQTRANS_IDLE)
            PQexec(conn, "rollback");
        // By now the request's work is committed or undone, so a failed drain costs the
        // notifications but not the answer.
        try {
            a.changes = drainChanges();
        } catch (const PgError& e) {
            qWarning().noquote() << "gateway: could not read the captured changes:" << e.message;
        }
        return a;
    }

private:
    Answer dispatch() {
        const QString& path = http.path;
        // Tested before checkApiKey() because public objects are served without a key, and before
        // the general "/storage/v1/object/" prefix, which also matches this path and would treat
        // it as an upload.
        if (path.startsWith(QLatin1String("/storage/v1/object/public/")))
            return publicObject(path.mid(int(strlen("/storage/v1/object/public/"))));
        checkApiKey();
        // Tested before "/rest/v1/", which would otherwise take "rpc/name" for a table name.
        if (path.startsWith(QLatin1String("/rest/v1/rpc/")))
            return rpc(path.mid(int(strlen("/rest/v1/rpc/"))));
        if (path.startsWith(QLatin1String("/rest/v1/")))
            return rest(path.mid(int(strlen("/rest/v1/"))));
        if (path.startsWith(QLatin1String("/auth/v1/")))
            return auth(path.mid(int(strlen("/auth/v1/"))));
        if (path.startsWith(QLatin1String("/storage/v1/object/")))
            return upload(path.mid(int(strlen("/storage/v1/object/"))));
        throw Failure{404, compact(QJsonObject{{"message", "no Route matched with those values"}})};
    }

    void checkApiKey() {
        const QByteArray key = http.header("apikey");
        if (key.isEmpty())
            throw Failure{401, compact(QJsonObject{{"message", "No API key found in request"}})};
        QJsonObject claims;
        // A token signed with this gateway's secret passes here until it expires, whatever its
        // role. The role is judged in callerClaims().
        if (verify(g.m_secret, key, &claims) != TokenState::Valid)
            throw Failure{401, compact(QJsonObject{{"message", "Invalid API key"}})};
    }

    // The caller's claims from the Authorization header (the public key when none).
    QJsonObject callerClaims() {
        QByteArray token = http.header("authorization");
        if (token.startsWith("Bearer ") || token.startsWith("bearer "))
            token = token.mid(7).trimmed();
        else
            token = http.header("apikey");
        QJsonObject claims;
        // An expired token and a bad signature get different codes, PGRST303 and PGRST301, so a
        // client can tell when refreshing its session would help.
        switch (verify(g.m_secret, token, &claims)) {
        case TokenState::Valid:
            break;
        case TokenState::Expired:
            throw restError(401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
        case TokenState::Invalid:
            throw restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWSError JWSInvalidSignature"));
        }
        // beginAs() writes this role into a "set local role" statement, so only these three names
        // are let through. A token without a role gives an empty string and is refused.
        const QString role = claims.value(QLatin1String("role")).toString();
        if (role != QLatin1String("anon") && role != QLatin1String("authenticated") &&
            role != QLatin1String("service_role"))
            throw restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT role not allowed"));
        return claims;
    }

    // begin; set local role ...; the claims, as the hosted server opens a request.
    void beginAs(const QJsonObject& claims) {
        const QString role = claims.value(QLatin1String("role")).toString(); // checked above
        // Read later by fromPgError(), which answers a denied statement with 401 or 403
        // accordingly.
        anonymous = role == QLatin1String("anon");
        exec(conn, QStringLiteral("begin"));
        // "set local" lasts until the transaction ends, so the pooled connection is back in its
        // own role after commit or rollback. From here on the grants and row policies of the
        // caller's role apply. SET takes no parameters, hence the quoted name in the text.
        exec(conn, QStringLiteral("set local role ") + quoteIdent(role));
        QJsonObject headers;
        for (auto it = http.headers.cbegin(); it != http.headers.cend(); ++it)
            headers.insert(QString::fromLatin1(it.key()).toLower(), QString::fromUtf8(it.value()));
        // The platform's proxy adds the address it took the connection from.
        const QString forwarded = headers.value(QLatin1String("x-forwarded-for")).toString();
        headers.insert(QStringLiteral("x-forwarded-for"), forwarded.isEmpty()
                                                              ? QStringLiteral("127.0.0.1")
                                                              : forwarded + QStringLiteral(", 127.0.0.1"));
        // The third argument of set_config, true, ties each setting to this transaction, so no
        // claims carry over to the next request on the same connection. SQL code can read them
        // with current_setting().
        exec(
            conn,
            QStringLiteral("select set_config('request.jwt.claims', $1, true), "
                           "set_config('request.method', $2, true), set_config('request.headers', $3, true), "
                           "set_config('request.path', $4, true)"),
            {compact(claims), http.method, compact(headers), http.path.toUtf8()});
    }

    void commit() { exec(conn, QStringLiteral("commit")); }

    QList<QJsonObject> drainChanges() {
        // Deleting and returning in one statement hands out each captured row once, even when
        // several workers drain together. A request may therefore pick up rows that another one
        // committed. The sort by id restores the order of capture, which a delete does not
        // promise.
        const auto r =
            exec(conn, QStringLiteral("with d as (delete from gateway_realtime.changes returning *) "
                                      "select table_name, kind, record::text, old_record::text "
                                      "from d order by id"));
        QList<QJsonObject> out;
        // A record that is SQL NULL parses to an empty object. broadcast() relies on that and then
        // applies filters to the old record.
        for (int i = 0; i < r.rows.size(); ++i)
            out.append({{"table", QString::fromUtf8(r.cell(i, 0))},
                        {"type", QString::fromUtf8(r.cell(i, 1))},
                        {"record", QJsonDocument::fromJson(r.cell(i, 2)).object()},
                        {"old_record", QJsonDocument::fromJson(r.cell(i, 3)).object()}});
        return out;
    }

    // ---- REST tables

    TableInfo table(const QString& name) {
        auto info = tableInfo(conn, name);
        if (!info)
            throw restError(
                404, QStringLiteral("PGRST205"),
                QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name));
        return *info;
    }

    // Names from a request go into the SQL text, so they are first matched against the table's
    // real columns. An unknown one is answered like PostgreSQL's own undefined-column error.
    static void requireColumn(const TableInfo& t, const QString& column) {
        if (!t.columns.contains(column))
            throw restError(400, QStringLiteral("42703"),
                            QStringLiteral("column %1.%2 does not exist").arg(t.name, column));
    }

    // Each query parameter that is not reserved is a column filter, and they are joined with
    // "and". Values are appended to params and numbered from its current size, so update() can put
    // its body in $1 and have the filters start at $2. Without filters the condition is "true",
    // which matches every row.
    QString whereClause(const TableInfo& t, Params& params) {
        static const QSet<QString> reserved{"select", "order", "limit", "offset", "on_conflict", "columns"};
        QStringList parts;
        for (const auto& [column, expression] : http.params) {
            if (reserved.contains(column))
                continue;
            requireColumn(t, column);
            parts.append(condition(QStringLiteral("t.") + quoteIdent(column), expression, params));
        }
        return parts.isEmpty() ? QStringLiteral("true") : parts.join(QStringLiteral(" and "));
    }

    // Turns one filter into SQL. For "not.eq.5" the prefix is cut off, op is "eq" and value is
    // "5", and the result is not (t."col" = $1) with "5" appended to params.
    static QString condition(const QString& column, QString expression, Params& params) {
        bool negate = false;
        if (expression.startsWith(QLatin1String("not."))) {
            negate = true;
            expression = expression.mid(4);
        }
        // Only the first dot separates operator and value, so "eq.a.b" compares with "a.b".
        // Without a dot, left(-1) makes the whole expression the operator: a bare "eq" then fails
        // the dot > 0 test, and a bare "is" fails on its empty value.
        const int dot = expression.indexOf(QLatin1Char('.'));
        const QString op = expression.left(dot);
        const QString value = dot < 0 ? QString() : expression.mid(dot + 1);
        QString sql;
        static const QMap<QString, QString> comparisons{{"eq", "="},   {"neq", "<>"}, {"gt", ">"},
                                                        {"gte", ">="}, {"lt", "<"},   {"lte", "<="}};
        // IS takes a keyword and not a bound value, so the word is written into the statement.
        // That is why it has to be null, true or false.
        if (op == QLatin1String("is")) {
            const QString v = value.toLower();
            if (v != QLatin1String("null") && v != QLatin1String("true") && v != QLatin1String("false"))
                throw restError(400, QStringLiteral("PGRST100"),
                                QStringLiteral("\"failed to parse filter\""));
            sql = column + QStringLiteral(" is ") + v;
        } else if (comparisons.contains(op) && dot > 0) {
            // The value is appended before its number is taken: the first value in an empty list
            // is $1.
            params.append(value.toUtf8());
            sql = column + QLatin1Char(' ') + comparisons.value(op) + QStringLiteral(" $") +
                  QString::number(params.size());
        } else {
            throw restError(400, QStringLiteral("PGRST100"),
                            QStringLiteral("\"failed to parse filter (%1)\"").arg(expression));
        }
        return negate ? QStringLiteral("not (") + sql + QLatin1Char(')') : sql;
    }

    // Commas inside parentheses do not split: "id,author(id,name),total" gives "id",
    // "author(id,name)" and "total". The parentheses stay in the items because selectList() looks
    // for them. Empty text gives an empty list.
    static QStringList splitTopLevel(const QString& text) {
        QStringList out;
        QString current;
        int depth = 0;
        for (const QChar c : text) {
            if (c == QLatin1Char('('))
                ++depth;
            if (c == QLatin1Char(')'))
                --depth;
            if (c == QLatin1Char(',') && depth == 0) {
                out.append(current);
                current.clear();
            } else {
                current += c;
            }
        }
        if (!current.isEmpty())
            out.append(current);
        return out;
    }

    QString selectList(const TableInfo& t) {
        const QString select = http.hasParam(QStringLiteral("select")) ? http.param(QStringLiteral("select"))
                                                                       : QStringLiteral("*");
        QStringList items;
        for (const QString& item : splitTopLevel(select)) {
            const int open = item.indexOf(QLatin1Char('('));
            if (item == QLatin1String("*")) {
                items.append(QStringLiteral("t.*"));
            } else if (open > 0 && item.endsWith(QLatin1Char(')'))) {
                // For "author(id,name)" open is 6 and the size is 15, so the name is "author" and
                // mid(7, 7) takes "id,name".
                items.append(embed(t, item.left(open), item.mid(open + 1, item.size() - open - 2)));
            } else {
                requireColumn(t, item);
                items.append(QStringLiteral("t.") + quoteIdent(item));
            }
        }
        // "select=" with nothing after it leaves no items. SQL would then return rows without
        // columns, so it is read as "*".
        if (items.isEmpty())
            items.append(QStringLiteral("t.*"));
        return items.join(QStringLiteral(", "));
    }

    // A to-one computed relationship: public.<name>(<table>) returning rows of a table.
    QString embed(const TableInfo& t, const QString& name, const QString& inner) {
        // Looks for a function in public that takes one argument of the table's row type; the
        // function's return type tells which table's columns the inner list may name. Foreign keys
        // are not consulted, so a relationship can be embedded only through such a function.
        const auto fn =
            exec(conn,
                 QStringLiteral("select c.relname from pg_proc p "
                                "join pg_namespace n on n.oid = p.pronamespace "
                                "join pg_type rt on rt.oid = p.prorettype "
                                "join pg_class c on c.oid = rt.typrelid "
                                "where n.nspname = 'public' and p.proname = $1 and p.pronargs = 1 "
                                "and p.proargtypes[0] = to_regtype('public.' || quote_ident($2))"),
                 {name.toUtf8(), t.name.toUtf8()});
        if (fn.rows.isEmpty())
            throw restError(
                400, QStringLiteral("PGRST200"),
                QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                    .arg(t.name, name));
        const TableInfo related = table(QString::fromUtf8(fn.cell()));
        QStringList pairs;
        const QStringList columns =
            inner == QLatin1String("*") ? related.columns : inner.split(QLatin1Char(','));
        for (const QString& c : columns) {
            requireColumn(related, c);
            pairs.append(QStringLiteral("'%1', e.%2").arg(c, quoteIdent(c)));
        }
        // The function is called with the row alias t, so the enclosing query must give its table
        // that alias. "limit 1" keeps the subselect to a single value, named after the function;
        // with no related row it is NULL.
        return QStringLiteral("(select json_build_object(%1) from public.%2(t) e limit 1) as %2")
            .arg(pairs.join(QStringLiteral(", ")), quoteIdent(name));
    }

    QString orderClause(const TableInfo& t) {
        if (!http.hasParam(QStringLiteral("order")))
            return {};
        QStringList terms;
        // "created_at.desc.nullslast" becomes t."created_at" desc nulls last. Modifiers are
        // appended as they come, and SQL wants the direction before the placement of nulls.
        for (const QString& term : http.param(QStringLiteral("order")).split(QLatin1Char(','))) {
            const QStringList bits = term.split(QLatin1Char('.'));
            requireColumn(t, bits.value(0));
            QString sql = QStringLiteral("t.") + quoteIdent(bits.value(0));
            for (int i = 1; i < bits.size(); ++i) {
                const QString& b = bits[i];
                if (b == QLatin1String("desc"))
                    sql += QStringLiteral(" desc");
                else if (b == QLatin1String("asc"))
                    sql += QStringLiteral(" asc");
                else if (b == QLatin1String("nullslast"))
                    sql += QStringLiteral(" nulls last");
                else if (b == QLatin1String("nullsfirst"))
                    sql += QStringLiteral(" nulls first");
                else
                    throw restError(400, QStringLiteral("PGRST100"),
                                    QStringLiteral("\"failed to parse order\""));
            }
            terms.append(sql);
        }
        return QStringLiteral(" order by ") + terms.join(QStringLiteral(", "));
    }

    int intParam(const QString& key, int fallback) {
        if (!http.hasParam(key))
            return fallback;
        bool ok = false;
        const int n = http.param(key).toInt(&ok);
        // Negative numbers are refused here, which leaves -1 free for select() to mean that no
        // limit was given.
        if (!ok || n < 0)
            throw restError(400, QStringLiteral("PGRST100"),
                            QStringLiteral("\"failed to parse %1\"").arg(key));
        return n;
    }

    // This media type asks for one bare object instead of an array. objectAnswer() then insists on
    // exactly one row.
    bool wantsObject() const { return http.header("accept").contains("application/vnd.pgrst.object+json"); }

    // Token and table are checked before the transaction opens. commit() is reached only when the
    // handler returns, so any exception from it leaves the transaction for run() to roll back.
    Answer rest(const QString& name) {
        const QJsonObject claims = callerClaims();
        const TableInfo t = table(name);
        beginAs(claims);
        Answer a;
        if (http.method == "GET" || http.method == "HEAD")
            a = select(t);
        else if (http.method == "POST")
            a = insert(t);
        else if (http.method == "PATCH")
            a = update(t);
        else if (http.method == "DELETE")
            a = remove(t);
        else
            throw restError(405, QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method"));
        commit();
        return a;
    }

    Answer select(const TableInfo& t) {
        Params params;
        const QString where = whereClause(t, params);
        const QString list = selectList(t);
        const int offset = intParam(QStringLiteral("offset"), 0);
        int limit = intParam(QStringLiteral("limit"), -1);
        const int cap = g.maxRows.load();
        // With a cap of 1000, a missing limit and a limit of 5000 both become 1000, while 50 stays
        // 50. A cap of 0 switches this off.
        if (cap > 0 && (limit < 0 || limit > cap))
            limit = cap;
        QString inner = QStringLiteral("select %1 from public.%2 t where %3%4")
                            .arg(list, quoteIdent(t.name), where, orderClause(t));
        if (limit >= 0)
            inner += QStringLiteral(" limit ") + QString::number(limit);
        if (offset > 0)
            inner += QStringLiteral(" offset ") + QString::number(offset);
        // PostgreSQL builds the JSON itself, so numbers, dates and nulls are formatted by the
        // server. coalesce turns an empty result into "[]", since json_agg over no rows is NULL.
        // The second column counts the rows of this page, after limit and offset.
        const auto r =
            exec(conn,
                 QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text, count(*) from (%1) _r")
                     .arg(inner),
                 params);
        const QByteArray rows = r.cell(0, 0);
        const qint64 n = r.cell(0, 1).toLongLong();
        std::optional<qint64> total;
        // The exact count repeats the filter with the same parameters but without limit and
        // offset, so it covers all matches. It costs a second query and runs only on request.
        if (http.prefers("count=exact"))
            total = exec(conn,
                         QStringLiteral("select count(*) from public.%1 t where %2")
                             .arg(quoteIdent(t.name), where),
                         params)
                        .cell()
                        .toLongLong();
        Answer a;
        const QByteArray totalText = total ? QByteArray::number(*total) : QByteArray("*");
        a.headers.append({"Content-Range", n > 0 ? QByteArray::number(offset) + '-' +
                                                       QByteArray::number(offset + n - 1) + '/' + totalText
                                                 : "*/" + totalText});
        if (wantsObject())
            return objectAnswer(a, rows, n);
        // 206 says that the page holds fewer rows than match: 10 of 35 gives 206, 35 of 35 gives
        // 200. Without an exact count the status is 200.
        a.status = total && n < *total ? 206 : 200;
        a.body = rows;
        return a;
    }

    static Answer objectAnswer(Answer a, const QByteArray& rows, qint64 n) {
        // No row and several rows are refused alike, with the number in details. For a write this
        // happens before commit(), so the rows it touched are rolled back.
        if (n != 1)
            throw restError(
                406, QStringLiteral("PGRST116"),
                QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                QStringLiteral("Results contain %1 rows, application/vnd.pgrst.object+json requires 1 row")
                    .arg(n));
        // The 201 of an insert is carried over; other statuses become 200.
        a.status = a.status == 201 ? 201 : 200;
        // The sole element is parsed and written again, so its keys come out in QJsonObject's
        // sorted order and not in column order.
        a.body = compact(QJsonDocument::fromJson(rows).array().at(0).toObject());
        return a;
    }

    QJsonArray bodyRows() {
        const auto doc = QJsonDocument::fromJson(http.body);
        // A single object is wrapped as a one-row array, so insert() and update() deal with one
        // shape.
        if (doc.isObject())
            return QJsonArray{doc.object()};
        if (doc.isArray())
            return doc.array();
        throw restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    }

    static QStringList bodyColumns(const TableInfo& t, const QJsonArray& rows) {
        // Collects the union of the keys of all rows: [{"a":1},{"a":2,"b":3}] gives a, b. The
        // names are checked against the table because they become part of the SQL text.
        QStringList columns;
        for (const auto& row : rows)
            for (const auto& key : row.toObject().keys())
                if (!columns.contains(key))
                    columns.append(key);
        for (const auto& c : columns)
            if (!t.columns.contains(c))
                throw restError(400, QStringLiteral("PGRST204"),
                                QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                    .arg(c, t.name));
        return columns;
    }

    // Runs a write; with return=representation its rows come back as JSON.
    Answer write(const QString& statement, const Params& params, int okStatus) {
        Answer a;
        if (http.prefers("return=representation")) {
            // "returning t.*" works only if the statement gives its target table the alias t, as
            // insert(), update() and remove() do. Wrapping the write in a CTE lets the same
            // statement aggregate the returned rows to JSON and count them.
            const auto r =
                exec(conn,
                     QStringLiteral("with _w as (%1 returning t.*) "
                                    "select coalesce(json_agg(_w), '[]'::json)::text, count(*) from _w")
                         .arg(statement),
                     params);
            const qint64 n = r.cell(0, 1).toLongLong();
            a.status = okStatus;
            a.headers.append({"Content-Range", n > 0 ? "0-" + QByteArray::number(n - 1) + "/*" : "*/*"});
            if (wantsObject())
                return objectAnswer(a, r.cell(0, 0), n);
            a.body = r.cell(0, 0);
            return a;
        }
        const auto r = exec(conn, statement, params);
        a.status = okStatus == 201 ? 201 : 204;
        a.headers.append({"Content-Range", r.affected > 0 ? "0-" + QByteArray::number(r.affected - 1) + "/*"
                                                          : QByteArray("*/*")});
        return a;
    }

    Answer insert(const TableInfo& t) {
        const QJsonArray rows = bodyRows();
        const QStringList columns = bodyColumns(t, rows);
        QStringList quoted;
        for (const auto& c : columns)
            quoted.append(quoteIdent(c));
        const QString list = quoted.join(QStringLiteral(", "));
        // Only the columns named in the body are listed, so the others take their table defaults.
        // The list is shared by all rows: in [{"a":1},{"a":2,"b":3}] the first row gets NULL for
        // b, not the default. json_populate_recordset converts each value to its column's type.
        QString sql = QStringLiteral("insert into public.%1 as t (%2) select %2 from "
                                     "json_populate_recordset(null::public.%1, $1::json) _v")
                          .arg(quoteIdent(t.name), list);
        const bool merge = http.prefers("resolution=merge-duplicates");
        const bool ignore = http.prefers("resolution=ignore-duplicates");
        if (merge || ignore) {
            // Conflicts are looked for on the primary key unless the request names columns, as in
            // "on_conflict=member_id,year".
            QStringList target = t.primaryKey;
            if (http.hasParam(QStringLiteral("on_conflict"))) {
                target = http.param(QStringLiteral("on_conflict")).split(QLatin1Char(','));
                for (const auto& c : target)
                    requireColumn(t, c);
            }
            QStringList targetQuoted, sets;
            for (const auto& c : target)
                targetQuoted.append(quoteIdent(c));
            // The target columns already match the existing row and are left out. "excluded" is
            // the row that was about to be inserted.
            for (const auto& c : columns)
                if (!target.contains(c))
                    sets.append(QStringLiteral("%1 = excluded.%1").arg(quoteIdent(c)));
            sql += QStringLiteral(" on conflict (%1) ").arg(targetQuoted.join(QStringLiteral(", ")));
            // A body holding only target columns leaves nothing to set, and "do update set" needs
            // at least one assignment, so the existing row is then left as it is. Rows skipped by
            // "do nothing" are not in the returned representation.
            sql += merge && !sets.isEmpty()
                       ? QStringLiteral("do update set ") + sets.join(QStringLiteral(", "))
                       : QStringLiteral("do nothing");
        }
        return write(sql, {compact(rows)}, 201);
    }

    Answer update(const TableInfo& t) {
        const QJsonArray rows = bodyRows();
        const QStringList columns = bodyColumns(t, rows);
        // The body takes $1 before whereClause() adds the filter values from $2 on. Of an array
        // body the first object is used.
        Params params{compact(rows.at(0).toObject())};
        const QString where = whereClause(t, params);
        // An empty body is not an error: no statement runs and the answer is 204. The test follows
        // whereClause(), so a bad filter is still refused with 400.
        if (columns.isEmpty())
            return Answer{204, {}, {}, {}};
        QStringList sets;
        for (const auto& c : columns)
            sets.append(QStringLiteral("%1 = _v.%1").arg(quoteIdent(c)));
        // json_populate_record turns the body into a typed row _v, so the assignments need no
        // casts. A key sent as null sets NULL; a column that is not sent is not assigned at all.
        return write(QStringLiteral(
                         "update public.%1 as t set %2 from json_populate_record(null::public.%1, $1::json) "
                         "_v where %3")
                         .arg(quoteIdent(t.name), sets.join(QStringLiteral(", ")), where),
                     params, 200);
    }

    Answer remove(const TableInfo& t) {
        Params params;
        const QString where = whereClause(t, params);
        // "returning" on a delete gives the old rows, so a caller asking for the representation
        // receives what was removed.
        return write(QStringLiteral("delete from public.%1 as t where %2").arg(quoteIdent(t.name), where),
                     params, 200);
    }

    // ---- procedures

    Answer rpc(const QString& name) {
        if (http.method != "POST")
            throw restError(405, QStringLiteral("PGRST101"),
                            QStringLiteral("Only POST is used for procedures here"));
        const QJsonObject claims = callerClaims();
        QJsonObject args;
        if (!http.body.trimmed().isEmpty()) {
            const auto doc = QJsonDocument::fromJson(http.body);
            if (!doc.isObject())
                throw restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
            args = doc.object();
        }
        // Finds the overloads of the name in public. The oid is read as int8 so that it can be
        // sent back as a plain number in the next query. The last column is the number of inputs
        // without a default.
        const auto candidates =
            exec(conn,
                 QStringLiteral("select p.oid::int8, p.proretset, t.typtype::text, "
                                "p.prorettype = 'void'::regtype, p.pronargs - p.pronargdefaults "
                                "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
                                "join pg_type t on t.oid = p.prorettype "
                                "where n.nspname = 'public' and p.proname = $1"),
                 {name.toUtf8()});
        for (int i = 0; i < candidates.rows.size(); ++i) {
            // proallargtypes is NULL when all arguments are inputs, hence the fallback to
            // proargtypes; a NULL mode likewise means input. Arguments that are output only are
            // left out, since a caller does not send them.
            const auto inputs = exec(
                conn,
                QStringLiteral("select a.name, format_type(a.typ, null) from pg_proc p, "
                               "unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]), "
                               "p.proargnames, p.proargmodes) with ordinality a(typ, name, mode, n) "
                               "where p.oid = $1::int8::oid and coalesce(a.mode, 'i') in ('i', 'b', 'v') "
                               "order by a.n"),
                {candidates.cell(i, 0)});
            QStringList names;
            QMap<QString, QString> types;
            for (int k = 0; k < inputs.rows.size(); ++k) {
                names.append(QString::fromUtf8(inputs.cell(k, 0)));
                types.insert(names.last(), QString::fromUtf8(inputs.cell(k, 1)));
            }
            const int required = candidates.cell(i, 4).toInt();
            const auto keys = args.keys();
            // An overload fits when each key sent is one of its inputs and the inputs without a
            // default, which PostgreSQL requires to come first, are all present. For f(a, b, c
            // default 0) required is 2: {a, b} fits and {a, c} does not. The first overload that
            // fits is used.
            const bool fits =
                std::all_of(keys.begin(), keys.end(), [&](const QString& k) { return names.contains(k); }) &&
                std::all_of(names.begin(), names.begin() + std::min<qsizetype>(required, names.size()),
                            [&](const QString& k) { return args.contains(k); });
            if (!fits)
                continue;
            Params params;
            QStringList named;
            // Named notation, such as "p_year" => $1::integer, lets the function's defaults fill
            // in what was not sent. The cast to the declared type is needed because values are
            // bound as untyped text.
            for (const auto& key : keys) {
                params.append(textOf(args.value(key)));
                named.append(QStringLiteral("%1 => $%2::%3")
                                 .arg(quoteIdent(key))
                                 .arg(params.size())
                                 .arg(types.value(key)));
            }
            const QString call =
                QStringLiteral("public.%1(%2)").arg(quoteIdent(name), named.join(QStringLiteral(", ")));
            const bool set = candidates.cell(i, 1) == "t";
            const bool composite = candidates.cell(i, 2) == "c";
            const bool isVoid = candidates.cell(i, 3) == "t";
            // The transaction opens once the overload is known, so the function runs with the
            // caller's role and claims.
            beginAs(claims);
            Answer a;
            // The return type decides the shape: void gives 204 without a body, a set an array, a
            // composite type an object and anything else a bare JSON value. The set is tested
            // before the composite, because a function returning a set of table rows is both.
            if (isVoid) {
                exec(conn, QStringLiteral("select ") + call, params);
                a.status = 204;
            } else if (set) {
                // The row cap of select() applies to sets as well.
                const int cap = g.maxRows.load();
                const QString limit = cap > 0 ? QStringLiteral(" limit %1").arg(cap) : QString();
                a.body = exec(conn,
                              QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text from "
                                             "(select * from %1 %2) _r")
                                  .arg(call, limit),
                              params)
                             .cell();
            } else if (composite) {
                a.body = exec(conn, QStringLiteral("select to_json(_r)::text from %1 _r").arg(call), params)
                             .cell();
            } else {
                a.body = exec(conn, QStringLiteral("select to_json(%1)::text").arg(call), params).cell();
                // to_json of NULL is itself NULL and cell() reads that as empty, so the JSON word
                // null is sent to keep the body parseable.
                if (a.body.isEmpty())
                    a.body = "null";
            }
            commit();
            return a;
        }
        // Reached when the name is unknown and also when none of its overloads takes these
        // arguments, which is why the message lists the keys sent.
        QStringList keys = args.keys();
        throw restError(404, QStringLiteral("PGRST202"),
                        QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                            .arg(name, keys.join(QStringLiteral(", "))));
    }

    // ---- auth

    QJsonObject bodyObject() const { return QJsonDocument::fromJson(http.body).object(); }

    QJsonObject userJson(const QString& id) {
        const auto r =
            exec(conn,
                 QStringLiteral("select id::text, email, coalesce(raw_user_meta_data, '{}')::text, "
                                "to_json(created_at)::text, to_json(last_sign_in_at)::text "
                                "from auth.users where id = $1::uuid"),
                 {id.toUtf8()});
        if (r.rows.isEmpty())
            throw authError(404, QStringLiteral("user_not_found"), QStringLiteral("User not found"));
        // to_json writes a timestamp as a quoted JSON string, and QJsonDocument wants an array or
        // object at the top, so each one is wrapped in brackets and taken out again. For a user
        // who has not signed in, "[]" has no element 0; the value is undefined and the key is left
        // out.
        return {{"id", QString::fromUtf8(r.cell(0, 0))},
                {"aud", "authenticated"},
                {"role", "authenticated"},
                {"email", QString::fromUtf8(r.cell(0, 1))},
                {"user_metadata", QJsonDocument::fromJson(r.cell(0, 2)).object()},
                {"app_metadata", QJsonObject{{"provider", "email"}, {"providers", QJsonArray{"email"}}}},
                {"created_at", QJsonDocument::fromJson("[" + r.cell(0, 3) + "]").array().at(0)},
                {"last_sign_in_at", QJsonDocument::fromJson("[" + r.cell(0, 4) + "]").array().at(0)}};
    }

    QJsonObject session(const QString& userId) {
        const QJsonObject user = userJson(userId);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Read once, so that "exp", "expires_in" and "expires_at" agree even if a test changes the
        // lifetime meanwhile.
        const int lifetime = g.tokenLifetimeSeconds.load();
        const QJsonObject claims{{"aud", "authenticated"},
                                 {"exp", double(now + lifetime)},
                                 {"iat", double(now)},
                                 {"sub", userId},
                                 {"email", user.value(QLatin1String("email"))},
                                 {"role", "authenticated"},
                                 {"session_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                 {"is_anonymous", false},
                                 {"user_metadata", user.value(QLatin1String("user_metadata"))},
                                 {"app_metadata", user.value(QLatin1String("app_metadata"))}};
        // Two UUIDs make 32 bytes, or 43 base64url characters, of which the first 22 are kept. The
        // token carries no data; it is the key under which m_refreshTokens finds the user.
        const QString refresh = QString::fromLatin1(
            base64Url(QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122()).left(22));
        {
            QMutexLocker lock(&g.m_mutex);
            g.m_refreshTokens.insert(refresh, userId);
        }
        return {{"access_token", QString::fromLatin1(sign(g.m_secret, claims))},
                {"token_type", "bearer"},
                {"expires_in", lifetime},
                {"expires_at", double(now + lifetime)},
                {"refresh_token", refresh},
                {"user", user}};
    }

    QString bearerUser() {
        QByteArray token = http.header("authorization");
        // Unlike callerClaims(), this does not fall back to the API key. "sub" must be present
        // too, so the anon key sent as a bearer token is refused.
        token = token.startsWith("Bearer ") ? token.mid(7).trimmed() : QByteArray();
        QJsonObject claims;
        const auto state = verify(g.m_secret, token, &claims);
        if (state != TokenState::Valid || claims.value(QLatin1String("sub")).toString().isEmpty())
            throw authError(401,
                            state == TokenState::Expired ? QStringLiteral("bad_jwt")
                                                         : QStringLiteral("no_authorization"),
                            QStringLiteral("invalid JWT: unable to parse or verify signature"));
        return claims.value(QLatin1String("sub")).toString();
    }

    // The auth endpoints do not call beginAs(), so their statements run in the connection's own
    // role and each commits by itself.
    Answer auth(const QString& path) {
        Answer a;
        if (path == QLatin1String("signup") && http.method == "POST") {
            const QJsonObject o = bodyObject();
            const QString email = o.value(QLatin1String("email")).toString().trimmed().toLower();
            const QString password = o.value(QLatin1String("password")).toString();
            if (!email.contains(QLatin1Char('@')))
                throw authError(400, QStringLiteral("validation_failed"),
                                QStringLiteral("Unable to validate email address: invalid format"));
            if (password.size() < 6)
                throw authError(422, QStringLiteral("weak_password"),
                                QStringLiteral("Password should be at least 6 characters."));
            QString id;
            // The unique constraint finds a taken address, so of two simultaneous sign-ups only
            // one succeeds. Other database errors go on to run().
            try {
                id = QString::fromUtf8(
                    g.createAccountOn(conn, email, password, o.value(QLatin1String("data")).toObject()));
            } catch (const PgError& e) {
                if (e.state == QLatin1String("23505"))
                    throw authError(422, QStringLiteral("user_already_exists"),
                                    QStringLiteral("User already registered"));
                throw;
            }
            a.body = compact(session(id));
            return a;
        }
        if (path == QLatin1String("token") && http.method == "POST") {
            const QJsonObject o = bodyObject();
            const QString grant = http.param(QStringLiteral("grant_type"));
            if (grant == QLatin1String("password")) {
                // One statement checks the password and stamps the sign-in time. crypt() with the
                // stored hash as its salt reproduces that hash for the right password. An unknown
                // address and a wrong password both update no row and get the same answer.
                const auto r =
                    exec(conn,
                         QStringLiteral("update auth.users set last_sign_in_at = now() "
                                        "where email = lower($1) and encrypted_password = "
                                        "extensions.crypt($2, encrypted_password) returning id::text"),
                         {o.value(QLatin1String("email")).toString().trimmed().toUtf8(),
                          o.value(QLatin1String("password")).toString().toUtf8()});
                if (r.rows.isEmpty())
                    throw authError(400, QStringLiteral("invalid_credentials"),
                                    QStringLiteral("Invalid login credentials"));
                a.body = compact(session(QString::fromUtf8(r.cell())));
                return a;
            }
            if (grant == QLatin1String("refresh_token")) {
                QString userId;
                {
                    QMutexLocker lock(&g.m_mutex);
                    // take() removes the token, so it works once and session() issues its
                    // successor. A second use finds an empty user id and gets 400.
                    userId = g.m_refreshTokens.take(o.value(QLatin1String("refresh_token")).toString());
                }
                if (userId.isEmpty())
                    throw authError(400, QStringLiteral("refresh_token_not_found"),
                                    QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
                a.body = compact(session(userId));
                return a;
            }
            throw authError(400, QStringLiteral("validation_failed"),
                            QStringLiteral("unsupported_grant_type"));
        }
        if (path == QLatin1String("logout") && http.method == "POST") {
            const QString userId = bearerUser();
            QMutexLocker lock(&g.m_mutex);
            // Drops the refresh tokens of all the user's sessions, not just this one. Access
            // tokens already issued stay valid until "exp", because verify() looks at signature
            // and time alone.
            for (auto it = g.m_refreshTokens.begin(); it != g.m_refreshTokens.end();)
                it = it.value() == userId ? g.m_refreshTokens.erase(it) : std::next(it);
            a.status = 204;
            return a;
        }
        if (path == QLatin1String("user") && http.method == "GET") {
            a.body = compact(userJson(bearerUser()));
            return a;
        }
        throw authError(404, QStringLiteral("not_found"), QStringLiteral("Not found"));
    }

    // ---- storage

    static Failure storageError(const QString& statusCode, const QString& error, const QString& message) {
        // The HTTP status is 400 for all storage errors; the telling code is the string in the
        // body, such as "404".
        return {400,
                compact(QJsonObject{{"statusCode", statusCode}, {"error", error}, {"message", message}})};
    }

    Answer upload(const QString& rest) {
        if (http.method != "POST" && http.method != "PUT")
            throw storageError(QStringLiteral("405"), QStringLiteral("Method not allowed"),
                               QStringLiteral("Method not allowed"));
        // "avatars/2025/a.png" is split at the first slash only: bucket "avatars", name
        // "2025/a.png".
        const QString bucket = rest.section(QLatin1Char('/'), 0, 0);
        const QString name = rest.section(QLatin1Char('/'), 1);
        QJsonObject claims;
        // A token error arrives here in the REST format and is rethrown in the format of the
        // storage service.
        try {
            claims = callerClaims();
        } catch (const Failure&) {
            throw storageError(QStringLiteral("403"), QStringLiteral("Unauthorized"),
                               QStringLiteral("invalid signature"));
        }
        beginAs(claims);
        try {
            // The metadata row is inserted in the caller's role, so the row policies of
            // storage.objects decide whether the upload is allowed, and a unique violation reports
            // a name already taken.
            exec(conn,
                 QStringLiteral(
                     "insert into storage.objects (bucket_id, name, owner) values ($1, $2, auth.uid())"),
                 {bucket.toUtf8(), name.toUtf8()});
            commit();
        } catch (const PgError& e) {
            if (e.state == QLatin1String("23505"))
                throw storageError(QStringLiteral("409"), QStringLiteral("Duplicate"),
                                   QStringLiteral("The resource already exists"));
            if (e.state == QLatin1String("42501"))
                throw storageError(QStringLiteral("403"), QStringLiteral("Unauthorized"),
                                   QStringLiteral("new row violates row-level security policy"));
            throw storageError(QStringLiteral("400"), QStringLiteral("InvalidRequest"), e.message);
        }
        {
            // The bytes are stored after the commit, so a refused upload leaves nothing to
            // download. They live in memory, under "bucket/name", as long as the gateway does.
            QMutexLocker lock(&g.m_mutex);
            g.m_objects.insert(bucket + QLatin1Char('/') + name, {http.body, http.header("content-type")});
        }
        Answer a;
        a.body = compact(QJsonObject{{"Key", bucket + QLatin1Char('/') + name},
                                     {"Id", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
        return a;
    }

    Answer publicObject(const QString& key) {
        // The rest of the URL is already the "bucket/name" key that upload() uses. The lock is
        // held to the end of the function because workers may add objects meanwhile.
        QMutexLocker lock(&g.m_mutex);
        if (!g.m_objects.contains(key))
            throw storageError(QStringLiteral("404"), QStringLiteral("not_found"),
                               QStringLiteral("Object not found"));
        Answer a;
        a.body = g.m_objects.value(key).first;
        a.headers.append({"Content-Type", g.m_objects.value(key).second});
        return a;
    }

    PgGateway& g;
    PGconn* conn;
    // Held by reference, so the request must outlive this object. handle() keeps a copy in the
    // worker's lambda for that.
    const PgGateway::Http& http;
    // Starts as true, so a database error before beginAs() is answered as for an anonymous caller.
    bool anonymous = true;
};

// ---- the gateway ---------------------------------------------------------------------

PgGateway::PgGateway(QObject* parent) : QObject(parent) {
    PgServer* server = PgServer::shared();
    // Without a server the reason is kept in m_error and the constructor stops before creating
    // m_http. url() and requestCount() check for that.
    if (!server) {
        m_error = PgServer::startError();
        return;
    }
    // Each gateway gets a database of its own, dropped in the destructor, so tests do not see each
    // other's rows.
    m_database = server->freshDatabase();
    m_connection = server->connectionString(m_database);
    // 64 hex characters from two UUIDs, new for each gateway. A key or token from another gateway
    // therefore fails verify().
    m_secret = QUuid::createUuid().toRfc4122().toHex() + QUuid::createUuid().toRfc4122().toHex();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The public key is itself a signed token: it carries the role anon and no "sub", and its
    // expiry lies ten years ahead so that it outlasts a test run.
    m_anonKey =
        QString::fromLatin1(sign(m_secret, QJsonObject{{"iss", "supabase-test"},
                                                       {"role", "anon"},
                                                       {"iat", double(now)},
                                                       {"exp", double(now + 10LL * 365 * 24 * 3600)}}));
    // At most four requests run at once, which also bounds the connections the workers hold.
    m_pool.setMaxThreadCount(4);

    m_http = new HttpTestServer(this);
    m_ws = new QWebSocketServer(QStringLiteral("realtime"), QWebSocketServer::NonSecureMode, this);
    connect(m_ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_ws->nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket](const QString& text) { onFrame(socket, text); });
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                // Channels keep a plain pointer to their socket. They have to go before the socket
                // is deleted, or broadcast() would send to an object that no longer exists.
                m_channels.erase(std::remove_if(m_channels.begin(), m_channels.end(),
                                                [socket](const Channel& c) { return c.socket == socket; }),
                                 m_channels.end());
                socket->deleteLater();
            });
        }
    });
    m_http->setTakeOver(
        [this](QTcpSocket* socket, const QByteArray& head) { return takeOver(socket, head); });
    m_http->setHandler([this](const HttpTestServer::Request& r, HttpTestServer::Reply reply) {
        Http http;
        http.method = r.method;
        // The query is cut off at the first '?' and split at '&' and '=' before anything is
        // decoded, so encoded separators stay inside their value: "name=eq.a%26b" gives the value
        // "eq.a&b".
        const qsizetype q = r.path.indexOf('?');
        http.path = QString::fromUtf8(QByteArray::fromPercentEncoding(q < 0 ? r.path : r.path.left(q)));
        if (q >= 0)
            for (const QByteArray& part : r.path.mid(q + 1).split('&')) {
                if (part.isEmpty())
                    continue;
                const qsizetype eq = part.indexOf('=');
                http.params.append({decodeComponent(eq < 0 ? part : part.left(eq)),
                                    eq < 0 ? QString() : decodeComponent(part.mid(eq + 1))});
            }
        for (auto it = r.headers.begin(); it != r.headers.end(); ++it)
            http.headers.insert(it.key(), it.value());
        http.body = r.body;
        handle(http, [reply](int status, QByteArray body, Headers headers) {
            HttpTestServer::Response response;
            response.status = status;
            response.body = std::move(body);
            response.headers = std::move(headers);
            // When the answer brings its own Content-Type, as publicObject() does, the response's
            // separate contentType field is cleared so that the two do not compete.
            for (const auto& [name, value] : response.headers)
                if (name.toLower() == "content-type")
                    response.contentType.clear();
            reply(response);
        });
    });
    m_ready = true;
}

PgGateway::~PgGateway() {
    // Workers use this object and its connections, so they must finish before either is taken
    // down.
    m_pool.waitForDone();
    for (PGconn* c : std::as_const(m_idle))
        PQfinish(c);
    m_idle.clear();
    // Comes after the connections are closed, since PostgreSQL does not drop a database that still
    // has sessions.
    if (PgServer* server = PgServer::shared(); server && !m_database.isEmpty())
        server->dropDatabase(m_database);
}

QString PgGateway::url() const {
    return m_http ? m_http->url() : QString();
}

PgServer::Result PgGateway::sql(const QString& script) const {
    PgServer* server = PgServer::shared();
    if (!server)
        return {false, {}, m_error};
    // Runs through PgServer and not on a pooled connection, so no request role or claims are set.
    // Rows the script adds to gateway_realtime.changes wait there for the next request or for
    // flushChanges().
    return server->run(script, m_database);
}

QString PgGateway::value(const QString& query) const {
    // A failure is logged and not raised; the caller then gets whatever output the result holds.
    const auto r = sql(query);
    if (!r.ok)
        qWarning().noquote() << "gateway sql failed:" << r.error;
    return r.out;
}

PGconn* PgGateway::acquire() {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_idle.isEmpty())
            return m_idle.takeLast();
    }
    // The lock is already released here, so a slow connection attempt does not hold up other
    // workers.
    PGconn* conn = PQconnectdb(m_connection.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        qWarning().noquote() << "gateway: cannot connect:" << PQerrorMessage(conn);
        // libpq allocates the connection object even when connecting fails, so it has to be freed.
        // handle() turns the nullptr into a 503.
        PQfinish(conn);
        return nullptr;
    }
    PQclear(PQexec(conn, "set client_min_messages = warning"));
    return conn;
}

void PgGateway::release(PGconn* conn) {
    // Only a working connection outside a transaction goes back to the idle list, so acquire() can
    // hand it out as it is. One that is broken or still in a transaction is closed instead.
    if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE) {
        PQfinish(conn);
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_idle.append(conn);
}

QByteArray PgGateway::createAccountOn(PGconn* conn, const QString& email, const QString& password,
                                      const QJsonObject& metadata) {
    // Cost 4 is the lowest that gen_salt accepts for bf, which keeps sign-up and sign-in quick.
    // The address is stored in lower case because the sign-in query compares it with lower($1).
    // PgError passes through to the caller, since signup needs its state.
    return exec(conn,
                QStringLiteral("insert into auth.users (email, encrypted_password, raw_user_meta_data, "
                               "email_confirmed_at) values (lower($1), extensions.crypt($2, "
                               "extensions.gen_salt('bf', 4)), "
                               "$3::jsonb, now()) returning id::text"),
                {email.toUtf8(), password.toUtf8(), compact(metadata)})
        .cell();
}

void PgGateway::handle(const Http& request, std::function<void(int, QByteArray, Headers)> reply) {
    {
        QMutexLocker lock(&m_mutex);
        // Logged before the request is queued, so the list shows the order of arrival and not of
        // completion.
        m_received.append(Received{request.method, request.path, request.params});
    }
    QPointer<PgGateway> self(this);
    // The request and the reply function are copied into the worker's lambda, because the caller's
    // own may be gone when it runs. "this" stays valid there since the destructor waits for the
    // pool; self is for the queued broadcast, which may run later.
    m_pool.start([this, self, request, reply] {
        Answer a;
        if (PGconn* conn = acquire()) {
            a = GatewayRequest(*this, conn, request).run();
            release(conn);
        } else {
            a.status = 503;
            a.body = compact(QJsonObject{{"message", "database unavailable"}});
        }
        {
            QMutexLocker lock(&m_mutex);
            // Counted before the reply goes out, so whoever has received the answer finds its
            // request already counted.
            ++m_answered[request.path];
        }
        // The sockets and m_channels are used on the gateway's thread, so the worker queues the
        // broadcast there instead of calling it. It is delivered once that thread's event loop
        // runs.
        if (!a.changes.isEmpty())
            QMetaObject::invokeMethod(
                this,
                [self, changes = a.changes] {
                    if (self)
                        self->broadcast(changes);
                },
                Qt::QueuedConnection);
        // Called on the worker's thread, not on the one that received the request.
        reply(a.status, a.body, a.headers);
    });
}

QString PgGateway::createAccount(const QString& email, const QString& password, const QString& fullName) {
    PGconn* conn = acquire();
    QString id;
    // A failure, such as an address already taken, is logged and leaves the returned id empty.
    try {
        id = QString::fromUtf8(
            createAccountOn(conn, email, password,
                            fullName.isEmpty() ? QJsonObject() : QJsonObject{{"full_name", fullName}}));
    } catch (const PgError& e) {
        qWarning().noquote() << "gateway: could not create the account:" << e.message;
    }
    release(conn);
    // No request is running that would drain the changes this insert caused, so they are sent from
    // here.
    flushChanges();
    return id;
}

QString PgGateway::createStaff(const QString& email, const QString& password, const QString& role,
                               const QString& fullName) {
    // Invitations are an administrator's; the very first account needs none.
    const bool first = value(QStringLiteral("select count(*) from public.users")) == QLatin1String("0");
    // On an empty database the role "admin" skips this block. Another role, say "viewer", first
    // gets an administrator account created ahead of it, then an invitation holding the role. A
    // repeated invitation for the same address replaces the role instead of failing.
    if (!first || role != QLatin1String("admin")) {
        if (first)
            createAccount(QStringLiteral("first-admin@oribel.test"), QStringLiteral("secret123"),
                          QStringLiteral("First Admin"));
        // sql() takes a plain script without parameters, so single quotes are doubled by hand:
        // it's becomes it''s. An empty full name is stored as NULL.
        const auto r =
            sql(QStringLiteral("insert into public.user_invitations (email, full_name, role) values "
                               "(lower('%1'), nullif('%2', ''), '%3') on conflict (email) do update set "
                               "role = excluded.role")
                    .arg(QString(email).replace('\'', "''"), QString(fullName).replace('\'', "''"),
                         QString(role).replace('\'', "''")));
        if (!r.ok)
            qWarning().noquote() << "gateway: invitation failed:" << r.error;
    }
    return createAccount(email, password, fullName);
}

QString PgGateway::signToken(const QJsonObject& claims) const {
    // The claims are signed exactly as given. Since verify() treats a missing "exp" as expired, a
    // usable token needs one from the caller; a past "exp" makes an expired token.
    return QString::fromLatin1(sign(m_secret, claims));
}

void PgGateway::flushChanges() {
    // Serves changes made outside a request, by sql() or createAccount(). It calls broadcast()
    // directly and not through a queued call, so it belongs on the gateway's thread.
    PGconn* conn = acquire();
    if (!conn)
        return;
    QList<QJsonObject> changes;
    try {
        const auto r =
            exec(conn, QStringLiteral("with d as (delete from gateway_realtime.changes returning *) "
                                      "select table_name, kind, record::text, old_record::text "
                                      "from d order by id"));
        for (int i = 0; i < r.rows.size(); ++i)
            changes.append({{"table", QString::fromUtf8(r.cell(i, 0))},
                            {"type", QString::fromUtf8(r.cell(i, 1))},
                            {"record", QJsonDocument::fromJson(r.cell(i, 2)).object()},
                            {"old_record", QJsonDocument::fromJson(r.cell(i, 3)).object()}});
    } catch (const PgError& e) {
        qWarning().noquote() << "gateway: could not read the captured changes:" << e.message;
    }
    release(conn);
    broadcast(changes);
}

QList<PgGateway::Received> PgGateway::received() const {
    QMutexLocker lock(&m_mutex);
    return m_received;
}

void PgGateway::clearReceived() {
    QMutexLocker lock(&m_mutex);
    m_received.clear();
}

int PgGateway::requestCount(const QString& prefix) const {
    if (!m_http)
        return 0;
    int n = 0;
    // Matches the start of the path with its query string, not decoded: "/rest/v1/members" also
    // counts "/rest/v1/members?select=id" and any longer name that begins the same way.
    for (const auto& r : m_http->requests())
        if (QString::fromUtf8(r.path).startsWith(prefix))
            ++n;
    return n;
}

// ---- realtime ------------------------------------------------------------------------

bool PgGateway::takeOver(QTcpSocket* socket, const QByteArray& head) {
    // Takes only upgrade requests under /realtime/, so both protocols share one address; false
    // leaves the request to the normal handler. The head is lower-cased because header names and
    // this value may come in any case.
    if (!head.startsWith("GET /realtime/") || !head.toLower().contains("upgrade: websocket"))
        return false;
    // The WebSocket server performs the handshake on this socket and then emits newConnection,
    // where the constructor connects the socket to onFrame().
    m_ws->handleConnection(socket);
    return true;
}

void PgGateway::onFrame(QWebSocket* socket, const QString& text) {
    // Text that is not a JSON object gives an empty frame, which matches no event below and is
    // ignored.
    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString topic = frame.value(QLatin1String("topic")).toString();
    const QString event = frame.value(QLatin1String("event")).toString();
    const QJsonObject payload = frame.value(QLatin1String("payload")).toObject();
    const auto send = [socket](const QJsonObject& f) {
        socket->sendTextMessage(QString::fromUtf8(compact(f)));
    };
    // "ref" and "join_ref" are copied from the frame, since the client uses them to match a reply
    // to what it sent.
    const auto reply = [&](const QString& status, const QJsonObject& response) {
        send({{"topic", topic},
              {"event", "phx_reply"},
              {"payload", QJsonObject{{"status", status}, {"response", response}}},
              {"ref", frame.value(QLatin1String("ref"))},
              {"join_ref", frame.value(QLatin1String("join_ref"))}});
    };
    if (topic == QLatin1String("phoenix") && event == QLatin1String("heartbeat")) {
        reply(QStringLiteral("ok"), {});
        return;
    }
    if (event == QLatin1String("phx_join")) {
        QJsonObject claims;
        if (verify(m_secret, payload.value(QLatin1String("access_token")).toString().toUtf8(), &claims) !=
            TokenState::Valid) {
            reply(QStringLiteral("error"), {{"reason", "Invalid JWT"}});
            return;
        }
        // Only the first entry of postgres_changes is read, so a channel follows one table.
        // Missing parts give empty values, and a channel with an empty table name receives no
        // table's changes.
        const QJsonObject binding = payload.value(QLatin1String("config"))
                                        .toObject()
                                        .value(QLatin1String("postgres_changes"))
                                        .toArray()
                                        .at(0)
                                        .toObject();
        Channel c;
        c.socket = socket;
        c.topic = topic;
        c.table = binding.value(QLatin1String("table")).toString();
        const QString filter = binding.value(QLatin1String("filter")).toString();
        if (!filter.isEmpty()) {
            // "member_id=eq.42" gives the column "member_id" and the value "42". The operator is
            // dropped, and broadcast() compares for equality. Dots after the first stay in the
            // value.
            c.filterColumn = filter.section(QLatin1Char('='), 0, 0);
            c.filterValue = filter.section(QLatin1Char('='), 1).section(QLatin1Char('.'), 1);
        }
        c.joinRef = frame.value(QLatin1String("join_ref")).toString();
        m_channels.append(c);
        QJsonObject echoed = binding;
        echoed.insert(QStringLiteral("id"), int(m_channels.size()));
        reply(QStringLiteral("ok"), {{"postgres_changes", QJsonArray{echoed}}});
        return;
    }
    if (event == QLatin1String("phx_leave")) {
        // Both socket and topic must match, because two clients may have joined the same topic.
        m_channels.erase(
            std::remove_if(m_channels.begin(), m_channels.end(),
                           [&](const Channel& c) { return c.socket == socket && c.topic == topic; }),
            m_channels.end());
        reply(QStringLiteral("ok"), {});
    }
    // access_token: nothing to do, changes are sent to every joined channel.
}

void PgGateway::broadcast(const QList<QJsonObject>& changes) {
    // Changes are not kept for later: with no channel joined they are dropped, and a client that
    // joins afterwards does not receive them.
    if (changes.isEmpty() || m_channels.isEmpty())
        return;
    const auto asText = [](const QJsonValue& v) {
        // The filter value is text, so the row's value is compared as text too: the number 42
        // becomes "42" and true becomes "true".
        return v.isDouble() ? QString::number(v.toDouble(), 'g', 17) : v.toVariant().toString();
    };
    for (const QJsonObject& change : changes) {
        const QString table = change.value(QLatin1String("table")).toString();
        const QJsonObject record = change.value(QLatin1String("record")).toObject();
        const QJsonObject old = change.value(QLatin1String("old_record")).toObject();
        // Under row security the old record carries only the key.
        const QJsonObject oldKey =
            old.contains(QLatin1String("id")) ? QJsonObject{{"id", old.value("id")}} : old;
        // commit_timestamp is the time of sending, not of the commit.
        const QJsonObject data{
            {"type", change.value(QLatin1String("type"))},
            {"schema", "public"},
            {"table", table},
            {"record", record},
            {"old_record", oldKey},
            {"commit_timestamp", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
        for (const Channel& c : std::as_const(m_channels)) {
            if (c.table != table)
                continue;
            if (!c.filterColumn.isEmpty()) {
                // A delete has no new record, so the filter is tested on the full old row, even
                // though only its id is sent when it has one.
                const QJsonObject& row = record.isEmpty() ? old : record;
                if (asText(row.value(c.filterColumn)) != c.filterValue)
                    continue;
            }
            c.socket->sendTextMessage(QString::fromUtf8(
                compact(QJsonObject{{"topic", c.topic},
                                    {"event", "postgres_changes"},
                                    {"payload", QJsonObject{{"data", data}, {"ids", QJsonArray{1}}}},
                                    {"ref", QJsonValue()}})));
        }
    }
}

} // namespace testsupport
