/*
 * Plays a hosted Supabase project for tests, answering REST, auth, storage and realtime traffic on
 * the loopback address from data held in memory. Bytes from a connection gather in a buffer until
 * a request is complete; the request is then recorded, checked against the queued failures and
 * otherwise routed by path to one of the handlers. A realtime upgrade leaves that path early and
 * lives on as a WebSocket, whose joins fill the channel list. Writes through REST change the
 * shared tables and are then broadcast to the channels that match. Start the server before reading
 * its URL, since the port is chosen while it begins to listen.
 */
#include "supabase_test_server.h"

#include "services/schema_version.h"
#include "utils/name_order.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {

// The plus signs must go before the percent decoding, or an encoded plus would turn into a space
// as well: "a+b%2Bc" becomes "a b+c".
QString decodeComponent(QByteArray part) {
    // As PostgREST reads a query: '+' is a space.
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// QJsonDocument takes only an object or an array at its top, so any other value is wrapped in an
// array and the two brackets are cut off again: 5 is written as [5] and returned as 5.
QByteArray json(const QJsonValue& v) {
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Gives the form in which a value is compared with filter text. Whole numbers below 1e15 print
// without a fraction or exponent, so a stored 2024.0 reads "2024"; other numbers get 17 digits,
// enough to tell any two doubles apart. Null, arrays and objects give an empty string.
QString text(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::String:
        return v.toString();
    default:
        return {};
    }
}

// Looking up a key that a row lacks yields Undefined, so a column absent from the row counts as
// null here.
bool isNull(const QJsonValue& v) {
    return v.isNull() || v.isUndefined();
}

// Compares a stored value with the text of a filter: numerically when both read
// as numbers, else as text.
int compare(const QJsonValue& stored, const QString& wanted) {
    bool ok = false;
    const double w = wanted.toDouble(&ok);
    // Both sides must be numbers. A stored number 10 is above "9", but a stored string "10" sorts
    // below "9" because it is compared as text; record ids made by this server are such strings.
    if (stored.isDouble() && ok) {
        const double s = stored.toDouble();
        return s < w ? -1 : (s > w ? 1 : 0);
    }
    return QString::compare(text(stored), wanted);
}

// Tests one filter such as amount=gte.100, where expr is "gte.100". The two null tests come first
// because they are the only ones a null can pass. An operator not listed here matches no row.
bool matches(const QJsonObject& row, const QString& column, const QString& expr) {
    const QJsonValue v = row.value(column);
    if (expr == QLatin1String("is.null"))
        return isNull(v);
    if (expr == QLatin1String("not.is.null"))
        return !isNull(v);
    // Only the first dot separates operator from value, so "eq.a.b" is the operator eq with the
    // value "a.b".
    const int dot = expr.indexOf(QLatin1Char('.'));
    const QString op = expr.left(dot);
    const QString value = expr.mid(dot + 1);
    // As in SQL, a comparison with null is never true, so neq also leaves out rows whose column is
    // null.
    if (isNull(v))
        return false;
    const int c = compare(v, value);
    if (op == QLatin1String("eq"))
        return c == 0;
    if (op == QLatin1String("neq"))
        return c != 0;
    if (op == QLatin1String("gt"))
        return c > 0;
    if (op == QLatin1String("gte"))
        return c >= 0;
    if (op == QLatin1String("lt"))
        return c < 0;
    if (op == QLatin1String("lte"))
        return c <= 0;
    return false;
}

// A strict ordering, as the standard sort requires: equal values and two nulls return false both
// ways round, which the caller takes as a tie.
bool sortBefore(const QJsonValue& a, const QJsonValue& b, bool desc, bool nullsLast, bool names) {
    if (isNull(a) || isNull(b)) {
        if (isNull(a) && isNull(b))
            return false;
        // The place of nulls depends on nullsLast alone; desc does not turn it round.
        return nullsLast ? !isNull(a) : isNull(a);
    }
    int c;
    if (a.isDouble() && b.isDouble())
        c = a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
    else if (names)
        c = NameOrder::compare(text(a), text(b));
    else
        c = QString::compare(text(a), text(b));
    return desc ? c > 0 : c < 0;
}

// Reason phrases for the status line. A status not in this map goes out with the phrase "Status",
// so a test may inject any code.
const QHash<int, QByteArray>& reasons() {
    static const QHash<int, QByteArray> r{{200, "OK"},
                                          {201, "Created"},
                                          {204, "No Content"},
                                          {400, "Bad Request"},
                                          {401, "Unauthorized"},
                                          {403, "Forbidden"},
                                          {404, "Not Found"},
                                          {406, "Not Acceptable"},
                                          {409, "Conflict"},
                                          {422, "Unprocessable Entity"},
                                          {500, "Internal Server Error"}};
    return r;
}

// What the REST handler knows of a table. The columns serve both as the list of names a request
// may use and as the list of fields filled in on insert. The key decides which rows count as the
// same one, and its columns are all that a delete event carries.
struct TableSchema {
    QStringList columns;
    QStringList key{QStringLiteral("id")};
    QStringList unique;
    // When set, key columns that an insert leaves out receive a fresh UUID.
    bool uuidKey = false;
    QJsonObject defaults; // "now" stands for the time of the insert
};

// The tables of the hosted project's migration, with their keys and defaults.
const QMap<QString, TableSchema>& schema() {
    // Built once, on first use, and constant from then on, so handlers can keep a reference to an
    // entry for as long as they need it.
    static const QMap<QString, TableSchema> tables = [] {
        const QString now = QStringLiteral("now");
        const QStringList id{QStringLiteral("id")};
        auto make = [](const char* list, QStringList key, QStringList unique, bool uuid,
                       QJsonObject defaults) {
            TableSchema t;
            t.columns = QString::fromLatin1(list).split(QLatin1Char(','));
            t.key = std::move(key);
            t.unique = std::move(unique);
            t.uuidKey = uuid;
            t.defaults = std::move(defaults);
            return t;
        };
        // Shorthand for a table keyed by id, with no unique columns and no defaults at this point;
        // the loop further down adds the numbered id to some of them.
        auto cols = [&](const char* list) { return make(list, id, {}, false, {}); };
        QMap<QString, TableSchema> t;
        t["members"] = make("id,full_name,phone,address,join_date,balance,created_at,updated_at", id, {},
                            false, {{"balance", 0}});
        t["activity_logs"] = cols("id,action_type,description,amount,user_id,user_name,created_at");
        t["payments"] =
            make("id,member_id,member_name,amount,remaining_amount,year,month,payment_type,used_balance,"
                 "balance_used,user_id,user_name,created_at,receipt_number",
                 id, {}, false, {{"used_balance", false}});
        t["donations"] = cols("id,donor_name,amount,date,note,user_id,user_name,created_at");
        t["supports"] = cols("id,source,amount,date,note,user_id,user_name,created_at");
        t["expenses"] = cols("id,title,amount,date,note,user_id,user_name,created_at");
        t["yearly_balances"] =
            make("id,year,total_income,total_expenses,net_balance,closing_balance,updated_at", id, {}, false,
                 {{"total_income", 0}, {"total_expenses", 0}, {"net_balance", 0}, {"closing_balance", 0}});
        t["settings"] = cols("id,annual_fee,logo_url,association_name,report_header,arrears_start,primary_"
                             "color,secondary_color,accent_color,reminder_template,country_code");
        t["users"] =
            make("id,email,full_name,role,photo_url,created_at", id, {}, false, {{"created_at", now}});
        t["member_accounts"] =
            make("id,member_id,email,password_hash,onesignal_player_id,is_active,created_at,"
                 "last_login_at",
                 id, {"email"}, true, {{"is_active", true}, {"created_at", now}});
        t["notifications"] =
            make("id,title,message,target_group,member_id,member_name,send_date,is_sent,created_at", id, {},
                 false, {{"is_sent", false}, {"created_at", now}});
        // The key is the pair, so a member has one row for each conversation. Neither column has a
        // default, so an insert must send both.
        t["member_last_read"] =
            make("member_id,conversation_id,last_read_at", {"member_id", "conversation_id"}, {}, false, {});
        t["conversations"] =
            make("id,member_id,subject,last_message_at,created_at", id, {}, true, {{"created_at", now}});
        t["messages"] = make("id,conversation_id,sender_id,sender_type,content,is_read,created_at", id, {},
                             true, {{"is_read", false}, {"created_at", now}});
        t["group_messages"] =
            make("id,sender_id,sender_name,content,created_at", id, {}, true, {{"created_at", now}});
        t["user_invitations"] =
            make("email,full_name,role,invited_by,created_at", {"email"}, {}, false, {{"created_at", now}});
        // As the project's column default: an id numbered by the server.
        for (const char* name :
             {"members", "activity_logs", "payments", "donations", "supports", "expenses", "notifications"})
            t[name].defaults.insert(QStringLiteral("id"), QStringLiteral("record_id"));
        return t;
    }();
    return tables;
}

// Milliseconds since 1970, each one past the last, as the project's allocator.
QString nextRecordId() {
    static qint64 last = 0;
    // Taking the larger of the clock and last + 1 keeps ids rising when several fall in one
    // millisecond or the clock steps back: with last at 1000 and the clock still at 1000, the next
    // id is 1001. The counter is static, so all servers in the process share it.
    last = std::max(QDateTime::currentMSecsSinceEpoch(), last + 1);
    return QString::number(last);
}

// Builds the four-field error body of PostgREST. The fields details and hint are present as null
// rather than left out.
QByteArray restError(const char* code, const QString& message) {
    return QJsonDocument(QJsonObject{{"code", QString::fromLatin1(code)},
                                     {"details", QJsonValue()},
                                     {"hint", QJsonValue()},
                                     {"message", message}})
        .toJson(QJsonDocument::Compact);
}

// Reduces a row to its key columns, both to find the row an insert collides with and to fill
// old_record in change events. The comparison respects JSON types, so the number 1 and the string
// "1" are different keys.
QJsonObject keyOf(const QJsonObject& row, const TableSchema& t) {
    QJsonObject k;
    for (const auto& c : t.key)
        k.insert(c, row.value(c));
    return k;
}

} // namespace

// Returns the first value when a name is repeated, and a null string when it is absent. Code that
// needs every occurrence, such as the REST filters, walks params itself.
QString RecordedRequest::param(const QString& key) const {
    for (const auto& [k, v] : params)
        if (k == key)
            return v;
    return {};
}

// Only the TCP server listens. The WebSocket server never opens a port of its own; it is given
// sockets whose upgrade request arrived on the shared one. Both are children of this object, which
// owns them.
SupabaseTestServer::SupabaseTestServer(QObject* parent)
    : QObject(parent), m_tcp(new QTcpServer(this)),
      m_ws(new QWebSocketServer(QStringLiteral("realtime"), QWebSocketServer::NonSecureMode, this)) {
    connect(m_tcp, &QTcpServer::newConnection, this, &SupabaseTestServer::onNewConnection);
    connect(m_ws, &QWebSocketServer::newConnection, this, &SupabaseTestServer::onWebSocket);
    setProcedure(QStringLiteral("admin_change_user_password"),
                 [this](const QJsonObject& args, const QString& caller) -> QPair<int, QJsonValue> {
                     // The role comes from the users table and not from the account, so an account
                     // without a profile row is refused. Permission is tested before the target
                     // user and the password length, and a refused caller learns nothing about
                     // either.
                     bool admin = false;
                     for (const auto& row : m_tables.value(QStringLiteral("users")))
                         if (row.value("id").toString() == caller && row.value("role").toString() == "admin")
                             admin = true;
                     if (!admin)
                         return {403, QJsonObject{{"code", "42501"},
                                                  {"message", "only administrators may change passwords"},
                                                  {"details", QJsonValue()},
                                                  {"hint", QJsonValue()}}};
                     const QString id = args.value("user_id").toString();
                     if (!m_users.contains(id))
                         return {400, QJsonObject{{"code", "P0002"}, {"message", "user not found"}}};
                     if (args.value("new_password").toString().size() < 6)
                         return {400, QJsonObject{{"code", "22023"},
                                                  {"message", "Password should be at least 6 characters"}}};
                     // The password grant reads this same field, so the next sign-in needs the new
                     // password. Tokens already issued keep working.
                     m_users[id].password = args.value("new_password").toString();
                     // A null result with status 200 leaves handleRpc as 204 with no body.
                     return {200, QJsonValue()};
                 });
    // A project that ran every migration this program needs.
    setProcedure(QStringLiteral("schema_versions"), [](const QJsonObject&, const QString&) {
        QJsonArray versions;
        for (int v : SchemaVersion::needed())
            versions.append(v);
        return qMakePair(200, QJsonValue(versions));
    });
}

SupabaseTestServer::~SupabaseTestServer() {
    // Connections are closed while the lists and maps that their handlers use still exist.
    stop();
}

// Port 0 lets the system pick a free port, so several servers can run side by side. The result is
// false when listening fails.
bool SupabaseTestServer::start() {
    return m_tcp->listen(QHostAddress::LocalHost, 0);
}

void SupabaseTestServer::stop() {
    m_tcp->close();
    // The list is emptied before the loop because abort can emit disconnected, whose handler would
    // remove entries from the list being walked. Cutting the connections to this object first
    // keeps that handler from running at all, and deleteLater spares a socket whose own signal is
    // still being handled.
    for (auto* s : std::exchange(m_http, {})) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    dropRealtimeConnections();
}

// Meaningful only after start has succeeded; before that the port reads 0.
QString SupabaseTestServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_tcp->serverPort());
}

// Returns copies in order of arrival. The path is matched by its beginning, so "/rest/v1/members"
// also finds "/rest/v1/members_x", and an empty method accepts every method.
QList<RecordedRequest> SupabaseTestServer::requestsTo(const QString& pathPrefix,
                                                      const QByteArray& method) const {
    QList<RecordedRequest> out;
    for (const auto& r : requests)
        if (r.path.startsWith(pathPrefix) && (method.isEmpty() || r.method == method))
            out.append(r);
    return out;
}

// Queues one failure for one later request. Entries are searched in the order they were added, so
// two calls with the same arguments fail the next two matching requests. An empty method matches
// any, and status 0 drops the connection in place of an answer.
void SupabaseTestServer::failNext(const QByteArray& method, const QString& pathPrefix, int status,
                                  const QByteArray& body) {
    m_injected.append({method, pathPrefix, status, body});
}

// ---- HTTP ------------------------------------------------------------------------

void SupabaseTestServer::onNewConnection() {
    // One newConnection signal may stand for several waiting connections, so the queue is drained.
    while (auto* socket = m_tcp->nextPendingConnection()) {
        m_http.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // The buffer goes with the socket, since buffers are keyed by the socket's address and a
        // later socket could be given the same one.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_http.removeAll(socket);
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void SupabaseTestServer::onReadyRead(QTcpSocket* socket) {
    // A realtime upgrade is handed to the WebSocket server before anything is read.
    if (!m_buffers.contains(socket)) {
        // Peeking leaves the handshake in the socket, where the WebSocket server must find it.
        // Until the blank line has arrived nothing can be decided, and the next readyRead looks
        // again. A socket that already has a buffer is known to be plain HTTP and skips this test.
        const QByteArray head = socket->peek(4096);
        if (!head.contains("\r\n\r\n"))
            return;
        if (head.startsWith("GET /realtime/") && head.toLower().contains("upgrade: websocket")) {
            // These connections must be cut before the hand-over; otherwise onReadyRead would
            // swallow the WebSocket frames, and the disconnected handler would delete a socket
            // that now belongs to the WebSocket server.
            socket->disconnect(this);
            m_http.removeAll(socket);
            m_ws->handleConnection(socket);
            return;
        }
    }
    // A request may come in several reads, and one read may hold several requests. The buffer
    // keeps what is incomplete between calls, and the loop answers every request that is whole.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting at the line feed leaves the carriage return on each line; the trimming below
        // removes it.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        RecordedRequest r;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() < 2) {
            socket->abort();
            return;
        }
        r.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const int q = target.indexOf('?');
        r.path = QString::fromUtf8(QByteArray::fromPercentEncoding(q < 0 ? target : target.left(q)));
        r.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
        // The query is split while still encoded, so that "%26" or "%3D" inside a value is not
        // taken for a separator. Pairs are kept as a list in order, because
        // "amount=gte.100&amount=lt.500" is two filters on one column. A part without an equals
        // sign gets an empty value.
        for (const QByteArray& part : r.rawQuery.split('&')) {
            if (part.isEmpty())
                continue;
            const int eq = part.indexOf('=');
            r.params.append({decodeComponent(eq < 0 ? part : part.left(eq)),
                             eq < 0 ? QString() : decodeComponent(part.mid(eq + 1))});
        }
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing header counts as an empty body. If the blank line starts at 100 and the length
        // is 20, the request is whole at 124 bytes; with fewer, the buffer stays untouched and the
        // head is parsed again when more arrives.
        const int length = r.headers.value("content-length", "0").toInt();
        if (buffer.size() < end + 4 + length)
            return;
        r.body = buffer.mid(end + 4, length);
        // What remains starts with the next request, which the loop then takes up.
        buffer.remove(0, end + 4 + length);

        // Recording comes before any checking, so requests that are refused, failed on purpose or
        // dropped are listed too. The callback runs before the queued failures are searched and
        // the tables are read, so whatever it changes there already applies to this request.
        requests.append(r);
        if (beforeAnswer)
            beforeAnswer(r);

        Answer answer;
        bool injected = false;
        for (int i = 0; i < m_injected.size(); ++i) {
            const auto& inj = m_injected[i];
            // The answer is copied before the entry is removed, because inj refers into the list.
            // The loop has to stop there, which also limits each request to one queued failure.
            if ((inj.method.isEmpty() || inj.method == r.method) && r.path.startsWith(inj.prefix)) {
                answer = Answer{inj.status, inj.body};
                m_injected.removeAt(i);
                injected = true;
                break;
            }
        }
        // Removing the entry ends the life of the buffer this loop refers to, so the method must
        // return without touching it again.
        if (injected && answer.status == 0) {
            // The connection drops before any answer.
            m_buffers.remove(socket);
            socket->abort();
            return;
        }
        // A queued failure replaces the handler altogether: the tables, tokens and objects stay as
        // they were.
        if (!injected)
            answer = handle(r);

        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                         reasons().value(answer.status, "Status") + "\r\n";
        if (!answer.body.isEmpty())
            out += "Content-Type: " + answer.contentType + "\r\n";
        if (!answer.contentRange.isEmpty())
            out += "Content-Range: " + answer.contentRange + "\r\n";
        // The length is sent even when it is 0. The connection stays open after an answer, so the
        // client has no other sign of where it ends.
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
        // Only the sending is delayed. The answer was already made from the tables as they stood
        // when the request came in, so a later write can overtake it and the client then receives
        // old data. With the socket as context, the timer does nothing once the socket is gone.
        if (delayMs > 0 && r.method == "GET" && !delayPrefix.isEmpty() && r.path.startsWith(delayPrefix)) {
            QTimer::singleShot(delayMs, socket, [socket, out] { socket->write(out); });
        } else {
            socket->write(out);
        }
    }
}

// The API key is required on every route, public storage included. The rpc prefix must be tested
// before "/rest/v1/", which it also begins with. Each number given to mid is the length of its
// prefix, so "/rest/v1/members" leaves "members".
SupabaseTestServer::Answer SupabaseTestServer::handle(const RecordedRequest& r) {
    if (r.header("apikey") != anonKey().toUtf8())
        return {
            401,
            R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})"};
    if (r.path.startsWith(QLatin1String("/rest/v1/rpc/")))
        return handleRpc(r, r.path.mid(13));
    if (r.path.startsWith(QLatin1String("/rest/v1/")))
        return handleRest(r, r.path.mid(9));
    if (r.path.startsWith(QLatin1String("/auth/v1/")))
        return handleAuth(r, r.path.mid(9));
    if (r.path.startsWith(QLatin1String("/storage/v1/")))
        return handleStorage(r, r.path.mid(12));
    return {404, R"({"message":"not found"})"};
}

// There are three outcomes. With no bearer token, or with the anonymous key as token, the id is
// empty and invalid is false; an unknown, expired or logged-out token sets invalid; otherwise the
// user's id is returned. An empty id alone therefore does not tell a caller which of the first two
// it has.
QString SupabaseTestServer::callerId(const RecordedRequest& r, bool* invalid) const {
    *invalid = false;
    const QByteArray auth = r.header("authorization");
    if (!auth.startsWith("Bearer "))
        return {};
    const QString token = QString::fromUtf8(auth.mid(7));
    if (token == anonKey())
        return {};
    const auto it = m_accessTokens.find(token);
    if (it == m_accessTokens.end() || !it->valid) {
        *invalid = true;
        return {};
    }
    return it->userId;
}

// ---- PostgREST ---------------------------------------------------------------------

SupabaseTestServer::Answer SupabaseTestServer::handleRest(const RecordedRequest& r, const QString& table) {
    // Only the validity of the token matters here. The user id is dropped, so a signed-in user and
    // the anonymous key see the same rows.
    bool invalid = false;
    callerId(r, &invalid);
    if (invalid)
        return {401, R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT expired"})"};
    const auto schemaIt = schema().find(table);
    if (schemaIt == schema().end())
        return {404, restError("42P01", QStringLiteral("relation \"public.%1\" does not exist").arg(table))};
    const TableSchema& def = *schemaIt;
    const auto unknownColumn = [&](const QString& column) -> Answer {
        return {400, restError("42703", QStringLiteral("column %1.%2 does not exist").arg(table, column))};
    };

    QList<QPair<QString, QString>> filters;
    QString select = QStringLiteral("*"), order;
    // A limit of -1 means that none was sent.
    int offset = 0, limit = -1;
    // Every parameter that is not one of the reserved names is a filter on a column. The names
    // on_conflict and columns are accepted and passed over; an upsert finds its row by the table's
    // key.
    for (const auto& [k, v] : r.params) {
        if (k == QLatin1String("select"))
            select = v;
        else if (k == QLatin1String("order"))
            order = v;
        else if (k == QLatin1String("offset"))
            offset = v.toInt();
        else if (k == QLatin1String("limit"))
            limit = v.toInt();
        else if (k != QLatin1String("on_conflict") && k != QLatin1String("columns"))
            filters.append({k, v});
    }
    // Unknown names in filters, order and select are refused before any row is read or changed, so
    // a misspelled column shows up as an error and not as an empty result.
    for (const auto& [col, expr] : filters)
        if (!def.columns.contains(col))
            return unknownColumn(col);
    // The order "year.desc.nullslast,id" becomes two lists, [year, desc, nullslast] and [id]. The
    // first item is the column and the rest are flags.
    QList<QStringList> orderKeys;
    if (!order.isEmpty())
        for (const auto& part : order.split(QLatin1Char(','))) {
            orderKeys.append(part.split(QLatin1Char('.')));
            if (!def.columns.contains(orderKeys.last().first()))
                return unknownColumn(orderKeys.last().first());
        }
    // The embedded member name holds no comma, so it survives this split as one item and can be
    // recognised by its exact text.
    const QStringList columns = select.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const auto& col : columns)
        if (col != QLatin1String("*") && col != QLatin1String("members(full_name)") &&
            !def.columns.contains(col))
            return unknownColumn(col);

    // A reference to the stored list, created empty on first use, so the writes below change the
    // table itself.
    auto& rows = m_tables[table];
    // All filters must hold. With none, every row matches, and a PATCH or DELETE then reaches the
    // whole table.
    const auto matchAll = [&](const QJsonObject& row) {
        for (const auto& [col, expr] : filters)
            if (!matches(row, col, expr))
                return false;
        return true;
    };

    if (r.method == "GET") {
        QList<QJsonObject> out;
        for (const auto& row : rows)
            if (matchAll(row))
                out.append(row);
        // A stable sort leaves ties in the order of insertion, which is also the order when the
        // request names none.
        std::stable_sort(out.begin(), out.end(), [&](const QJsonObject& a, const QJsonObject& b) {
            // Each key is asked both ways round. When neither row comes before the other they tie,
            // and the next key decides.
            for (const auto& key : orderKeys) {
                const bool desc = key.contains(QStringLiteral("desc"));
                // Without a flag, nulls follow PostgreSQL: last when ascending, first when
                // descending.
                const bool nullsLast = key.contains(QStringLiteral("nullslast")) ||
                                       (!desc && !key.contains(QStringLiteral("nullsfirst")));
                const QJsonValue x = a.value(key.first()), y = b.value(key.first());
                // The column name alone decides whether text is compared by NameOrder or by plain
                // code units.
                const bool names = NameOrder::appliesTo(key.first());
                if (sortBefore(x, y, desc, nullsLast, names))
                    return true;
                if (sortBefore(y, x, desc, nullsLast, names))
                    return false;
            }
            return false;
        });
        const qsizetype total = out.size();
        out = out.mid(std::min<qsizetype>(offset, out.size()));
        // The server's own maximum also caps a larger limit, so a client that wants everything has
        // to ask page by page.
        const int cap = limit < 0 ? maxRows : std::min(limit, maxRows);
        out = out.mid(0, cap);
        const QByteArray totalText =
            r.header("prefer").contains("count=exact") ? QByteArray::number(total) : QByteArray("*");
        const QByteArray range = out.isEmpty()
                                     ? "*/" + totalText
                                     : QByteArray::number(offset) + '-' +
                                           QByteArray::number(offset + out.size() - 1) + '/' + totalText;

        QJsonArray array;
        for (const auto& row : out) {
            QJsonObject shaped;
            for (const auto& col : columns) {
                if (col == QLatin1String("*")) {
                    for (auto it = row.begin(); it != row.end(); ++it)
                        shaped.insert(it.key(), it.value());
                } else if (col == QLatin1String("members(full_name)")) {
                    // Stays null when no member has this row's member_id, so the key "members" is
                    // present in either case.
                    QJsonValue embed;
                    for (const auto& m : m_tables.value(QStringLiteral("members")))
                        if (m.value("id") == row.value("member_id"))
                            embed = QJsonObject{{"full_name", m.value("full_name")}};
                    shaped.insert(QStringLiteral("members"), embed);
                } else {
                    shaped.insert(col, row.value(col));
                }
            }
            array.append(shaped);
        }
        // This header asks for one bare object. Rows are counted after the paging, so a limit of 1
        // can turn several matches into a valid answer; none, or more than one, gives 406. The
        // flag only chooses between two wordings of the details.
        if (r.header("accept") == "application/vnd.pgrst.object+json") {
            if (array.size() != 1) {
                const QString details =
                    oldSingleWording ? QStringLiteral("The result contains %1 rows").arg(array.size())
                                     : QStringLiteral("Results contain %1 rows, "
                                                      "application/vnd.pgrst.object+json requires 1 row")
                                           .arg(array.size());
                return {406, json(QJsonObject{
                                 {"code", "PGRST116"},
                                 {"details", details},
                                 {"hint", QJsonValue()},
                                 {"message", "JSON object requested, multiple (or no) rows returned"}})};
            }
            return {200, json(array.first())};
        }
        Answer a{200, json(array)};
        a.contentRange = range;
        return a;
    }

    const QByteArray prefer = r.header("prefer");
    if (r.method == "POST") {
        const QJsonDocument doc = QJsonDocument::fromJson(r.body);
        QList<QJsonObject> incoming;
        if (doc.isArray())
            for (const auto& v : doc.array())
                incoming.append(v.toObject());
        else
            incoming.append(doc.object());
        // Without this preference a row whose key already exists is a conflict; with it, the row
        // is merged into the stored one.
        const bool upsert = prefer.contains("resolution=merge-duplicates");
        QJsonArray stored;
        // Each row passes the same steps in order: column names, defaults, key present, unique
        // columns, key conflict, then storing and broadcasting. The defaults must precede the key
        // test, since they may supply the key.
        for (const QJsonObject& sent : incoming) {
            for (auto it = sent.begin(); it != sent.end(); ++it)
                if (!def.columns.contains(it.key()))
                    return {400,
                            restError("PGRST204", QStringLiteral("Could not find the '%1' column of '%2' in "
                                                                 "the schema cache")
                                                      .arg(it.key(), table))};
            // Columns not sent take their default, or null.
            QJsonObject row;
            // A stored row gets all columns of its table. A value that was sent wins even if it is
            // null, so a client may choose its own id and an explicit null does not take the
            // default. The two marker defaults are tested before the last branch, which would
            // store their text as it stands.
            for (const auto& c : def.columns) {
                if (sent.contains(c))
                    row.insert(c, sent.value(c));
                else if (def.uuidKey && def.key.contains(c))
                    row.insert(c, QUuid::createUuid().toString(QUuid::WithoutBraces));
                else if (def.defaults.value(c) == QJsonValue(QStringLiteral("record_id")))
                    row.insert(c, nextRecordId());
                else if (def.defaults.value(c) == QJsonValue(QStringLiteral("now")))
                    row.insert(c, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
                else
                    row.insert(c, def.defaults.contains(c) ? def.defaults.value(c) : QJsonValue());
            }
            for (const auto& k : def.key)
                if (isNull(row.value(k)))
                    return {400, restError("23502",
                                           QStringLiteral("null value in column \"%1\" of relation \"%2\" "
                                                          "violates not-null constraint")
                                               .arg(k, table))};
            // Stays -1 when no stored row has the same key.
            int existing = -1;
            for (int i = 0; i < rows.size(); ++i)
                if (keyOf(rows[i], def) == keyOf(row, def))
                    existing = i;
            // The row being replaced is left out of this search, so an upsert may send its own
            // unchanged email again. Values are compared as text.
            for (const auto& u : def.unique)
                for (int i = 0; i < rows.size(); ++i)
                    if (i != existing && text(rows[i].value(u)) == text(row.value(u)))
                        return {409, restError("23505", QStringLiteral("duplicate key value violates unique "
                                                                       "constraint \"%1_%2_key\"")
                                                            .arg(table, u))};
            if (existing >= 0 && !upsert)
                return {409,
                        restError("23505", QStringLiteral("duplicate key value violates unique constraint "
                                                          "\"%1_pkey\"")
                                               .arg(table))};
            if (existing >= 0) {
                // The merge takes what was sent and not the filled-in row, whose defaults and
                // nulls would overwrite stored values. Sending only an id and a balance leaves the
                // stored full_name as it was.
                QJsonObject merged = rows[existing];
                for (auto it = sent.begin(); it != sent.end(); ++it)
                    merged.insert(it.key(), it.value());
                rows[existing] = merged;
                stored.append(merged);
                broadcast(table, QStringLiteral("UPDATE"), merged, keyOf(merged, def));
            } else {
                rows.append(row);
                stored.append(row);
                broadcast(table, QStringLiteral("INSERT"), row, {});
            }
        }
        // An upsert that only updated also answers 201. The stored rows are returned only when
        // asked for; otherwise the body is empty.
        if (prefer.contains("return=representation"))
            return {201, json(stored)};
        return {201, {}};
    }
    if (r.method == "PATCH") {
        const QJsonObject values = QJsonDocument::fromJson(r.body).object();
        // All names are checked before the first row is touched, so an unknown column changes
        // nothing.
        for (auto it = values.begin(); it != values.end(); ++it)
            if (!def.columns.contains(it.key()))
                return unknownColumn(it.key());
        QJsonArray changed;
        // A row is tested before its own change, so a PATCH may overwrite the very column it
        // filters on. No match is not an error: the answer is an empty array or 204.
        for (auto& row : rows) {
            if (!matchAll(row))
                continue;
            for (auto it = values.begin(); it != values.end(); ++it)
                row.insert(it.key(), it.value());
            changed.append(row);
            broadcast(table, QStringLiteral("UPDATE"), row, keyOf(row, def));
        }
        if (prefer.contains("return=representation"))
            return {200, json(changed)};
        return {204, {}};
    }
    if (r.method == "DELETE") {
        QJsonArray removed;
        // Walking backwards keeps removeAt from shifting rows not yet visited. As a result the
        // returned rows run from last to first.
        for (int i = rows.size() - 1; i >= 0; --i) {
            if (!matchAll(rows[i]))
                continue;
            // Taken while the row still exists, because the event is sent after the removal and
            // carries the key columns alone.
            const QJsonObject old = keyOf(rows[i], def);
            removed.append(rows[i]);
            rows.removeAt(i);
            broadcast(table, QStringLiteral("DELETE"), {}, old);
        }
        if (prefer.contains("return=representation"))
            return {200, json(removed)};
        return {204, {}};
    }
    return {405, R"({"message":"method not allowed"})"};
}

SupabaseTestServer::Answer SupabaseTestServer::handleRpc(const RecordedRequest& r, const QString& name) {
    // An expired token is refused here, but an anonymous caller passes with an empty id, so each
    // procedure has to check permission itself.
    bool invalid = false;
    const QString caller = callerId(r, &invalid);
    if (invalid)
        return {401, R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT expired"})"};
    const auto it = m_procedures.find(name);
    if (it == m_procedures.end())
        return {
            404,
            json(QJsonObject{
                {"code", "PGRST202"},
                {"message",
                 QStringLiteral("Could not find the function public.%1 in the schema cache").arg(name)}})};
    // A body that is not a JSON object reaches the procedure as empty arguments.
    const auto [status, value] = (*it)(QJsonDocument::fromJson(r.body).object(), caller);
    // A procedure without a result answers with no body. Null with any other status is sent as the
    // text null.
    if (status == 200 && value.isNull())
        return {204, {}};
    return {status, json(value)};
}

// ---- GoTrue ------------------------------------------------------------------------

QJsonObject SupabaseTestServer::userJson(const User& user) const {
    // The role here says only that the account is signed in; the administrator role is kept in the
    // users table. The password is left out, and created_at is the moment of this call.
    return {{"id", user.id},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", user.email},
            {"user_metadata", user.metadata},
            {"app_metadata", QJsonObject{{"provider", "email"}}},
            {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}

// Every call opens a further session and leaves earlier ones valid. One counter numbers both
// tokens: standing at 7, it gives access-7 and refresh-8. The lifetime is only reported to the
// client; expireAllTokens is what makes the tokens invalid here.
QJsonObject SupabaseTestServer::sessionFor(const User& user) {
    const QString access = QStringLiteral("access-%1").arg(m_nextToken++);
    const QString refresh = QStringLiteral("refresh-%1").arg(m_nextToken++);
    m_accessTokens.insert(access, Token{user.id, true});
    m_refreshTokens.insert(refresh, user.id);
    QJsonObject s{{"access_token", access},
                  {"token_type", "bearer"},
                  {"expires_in", tokenLifetimeSeconds},
                  {"refresh_token", refresh},
                  {"user", userJson(user)}};
    // Leaving this out makes the client work out the expiry from expires_in.
    if (sendExpiresAt)
        s.insert(QStringLiteral("expires_at"),
                 double(QDateTime::currentSecsSinceEpoch() + tokenLifetimeSeconds));
    return s;
}

void SupabaseTestServer::makeProfile(const User& user) {
    // As the hosted trigger: the first account is an administrator, later ones
    // need an administrator's invitation; without one there is no profile.
    QString role;
    // A name given at sign-up wins; the one in the invitation only fills an empty one.
    QString fullName = user.metadata.value("full_name").toString();
    auto& invitations = m_tables[QStringLiteral("user_invitations")];
    // The users table is asked and not the accounts, because the new account is already stored
    // when this runs. A profile row inserted beforehand therefore keeps the first account from
    // becoming administrator.
    if (m_tables.value(QStringLiteral("users")).isEmpty()) {
        role = QStringLiteral("admin");
    } else {
        // Only the account's address is lower-cased here, so an invitation has to hold it in lower
        // case to be found.
        for (int i = 0; i < invitations.size(); ++i)
            if (invitations[i].value("email").toString() == user.email.toLower()) {
                role = invitations[i].value("role").toString();
                if (fullName.isEmpty())
                    fullName = invitations[i].value("full_name").toString();
                // An invitation serves once. The loop ends right after the removal, which shifts
                // the later entries.
                invitations.removeAt(i);
                break;
            }
    }
    // The account itself remains and can sign in; it just has no row in users.
    if (role.isEmpty())
        return;
    insertRow(QStringLiteral("users"),
              {{"id", user.id},
               {"email", user.email},
               {"full_name", fullName},
               {"role", role},
               {"photo_url", QJsonValue()},
               {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
}

// Tests may call this directly. It does not look for an existing address or a short password,
// which the signup route does before calling it. The address is stored in lower case because
// sign-in compares it with lower-cased input.
QString SupabaseTestServer::createUser(const QString& email, const QString& password,
                                       const QJsonObject& metadata) {
    User u{QUuid::createUuid().toString(QUuid::WithoutBraces), email.toLower(), password, metadata};
    m_users.insert(u.id, u);
    makeProfile(u);
    return u.id;
}

// An unknown id gives an empty string.
QString SupabaseTestServer::passwordOf(const QString& userId) const {
    return m_users.value(userId).password;
}

// Refresh tokens are left alone, so a client whose request is refused can still fetch a new
// session.
void SupabaseTestServer::expireAllTokens() {
    for (auto& t : m_accessTokens)
        t.valid = false;
}

SupabaseTestServer::Answer SupabaseTestServer::handleAuth(const RecordedRequest& r, const QString& path) {
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    if (path == QLatin1String("signup") && r.method == "POST") {
        const QString email = body.value("email").toString().trimmed().toLower();
        // The address is tested before the password, so a known address with a short password
        // reports the existing user.
        for (const auto& u : m_users)
            if (u.email == email)
                return {422,
                        R"({"code":422,"error_code":"user_already_exists","msg":"User already registered"})"};
        if (body.value("password").toString().size() < 6)
            return {
                422,
                R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 characters"})"};
        const QString id =
            createUser(email, body.value("password").toString(), body.value("data").toObject());
        // With confirmation switched on, the reply is the bare user without tokens, so signing up
        // does not sign in.
        if (emailConfirmation)
            return {200, json(userJson(m_users.value(id)))};
        return {200, json(sessionFor(m_users.value(id)))};
    }
    if (path == QLatin1String("token") && r.method == "POST") {
        const QString grant = r.param(QStringLiteral("grant_type"));
        // Counted before the grant is examined, so failed and unsupported ones are included.
        m_grantCounts[grant]++;
        if (grant == QLatin1String("password")) {
            const QString email = body.value("email").toString().trimmed().toLower();
            // A wrong password and an unknown address end in the same error.
            for (const auto& u : m_users)
                if (u.email == email && u.password == body.value("password").toString())
                    return {200, json(sessionFor(u))};
            return {400,
                    R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"};
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString token = body.value("refresh_token").toString();
            if (!m_refreshTokens.contains(token))
                return {
                    400,
                    R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})"};
            // Taking the token out makes it good for one use. The session returned holds its
            // successor, and a second request with the old token gets the error above.
            const QString userId = m_refreshTokens.take(token);
            return {200, json(sessionFor(m_users.value(userId)))};
        }
        return {400, R"({"error":"unsupported_grant_type","error_description":"unsupported grant type"})"};
    }
    // The caller is looked up only now, so signup and token requests are served even with an
    // expired access token in the header, as a client renewing its session may send.
    bool invalid = false;
    const QString caller = callerId(r, &invalid);
    if (path == QLatin1String("logout") && r.method == "POST") {
        if (invalid || caller.isEmpty())
            return {
                401,
                R"({"code":401,"error_code":"bad_jwt","msg":"invalid JWT: unable to parse or verify signature"})"};
        // Once removed, the access token is treated like one that was never issued. The count of 7
        // skips "Bearer ".
        const QString token = QString::fromUtf8(r.header("authorization").mid(7));
        m_accessTokens.remove(token);
        return {204, {}};
    }
    if (path == QLatin1String("user") && r.method == "GET") {
        if (invalid || caller.isEmpty())
            return {
                401,
                R"({"code":401,"error_code":"bad_jwt","msg":"invalid JWT: unable to parse or verify signature"})"};
        return {200, json(userJson(m_users.value(caller)))};
    }
    return {404, R"({"code":404,"error_code":"not_found","msg":"Not found"})"};
}

// ---- Storage -----------------------------------------------------------------------

SupabaseTestServer::Answer SupabaseTestServer::handleStorage(const RecordedRequest& r, const QString& path) {
    // There is one bucket, assets. The key is the rest of the path and may hold slashes:
    // "object/assets/logos/a.png" gives "logos/a.png".
    const QString uploadPrefix = QStringLiteral("object/assets/");
    const QString publicPrefix = QStringLiteral("object/public/assets/");
    if (r.method == "POST" && path.startsWith(uploadPrefix)) {
        bool invalid = false;
        callerId(r, &invalid);
        // Storage errors travel with HTTP status 400 and carry the finer code as text in
        // statusCode, so a client has to read the body to tell them apart.
        if (invalid)
            return {400, R"({"statusCode":"403","error":"Unauthorized","message":"jwt expired"})"};
        const QString key = path.mid(uploadPrefix.size());
        // An upload never replaces an object; a new version needs a new key.
        if (m_objects.contains(key))
            return {400,
                    R"({"statusCode":"409","error":"Duplicate","message":"The resource already exists"})"};
        // The content type is kept with the bytes, since the download sends both back as they
        // came.
        m_objects.insert(key, {r.body, r.header("content-type")});
        return {200, json(QJsonObject{{"Key", QStringLiteral("assets/") + key},
                                      {"Id", QUuid::createUuid().toString(QUuid::WithoutBraces)}})};
    }
    if (r.method == "GET" && path.startsWith(publicPrefix)) {
        const QString key = path.mid(publicPrefix.size());
        if (!m_objects.contains(key))
            return {400, R"({"statusCode":"404","error":"not_found","message":"Object not found"})"};
        return {200, m_objects.value(key).first, m_objects.value(key).second};
    }
    return {404, R"({"statusCode":"404","error":"not_found","message":"not found"})"};
}

// ---- Realtime ----------------------------------------------------------------------

void SupabaseTestServer::onWebSocket() {
    // Sockets appear here only after their handshake is finished.
    while (auto* socket = m_ws->nextPendingConnection()) {
        m_sockets.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& t) { onFrame(socket, t); });
        // The channels must go with the socket, or a later broadcast would write to a deleted one.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_sockets.removeAll(socket);
            m_channels.erase(std::remove_if(m_channels.begin(), m_channels.end(),
                                            [socket](const Channel& c) { return c.socket == socket; }),
                             m_channels.end());
            socket->deleteLater();
        });
    }
}

// Cuts the realtime side alone. HTTP goes on and new upgrades are accepted, so a test can watch a
// client reconnect.
void SupabaseTestServer::dropRealtimeConnections() {
    for (auto* s : std::exchange(m_sockets, {})) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    // Needed because the handler that would drop each socket's channels was disconnected above.
    m_channels.clear();
}

void SupabaseTestServer::sendFrame(QWebSocket* socket, const QJsonObject& frame) {
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void SupabaseTestServer::onFrame(QWebSocket* socket, const QString& t) {
    const QJsonObject frame = QJsonDocument::fromJson(t.toUtf8()).object();
    // Frames are kept before they are interpreted, including those that get no answer.
    realtimeFrames.append(frame);
    const QString topic = frame.value("topic").toString();
    const QString event = frame.value("event").toString();
    // Sent back unchanged, so the client can match a reply to its message.
    const QJsonValue ref = frame.value("ref");
    if (topic == QLatin1String("phoenix") && event == QLatin1String("heartbeat")) {
        // Staying silent makes an open connection look dead to a client that waits for the reply.
        if (answerHeartbeats)
            sendFrame(socket, {{"topic", "phoenix"},
                               {"event", "phx_reply"},
                               {"payload", QJsonObject{{"status", "ok"}, {"response", QJsonObject()}}},
                               {"ref", ref}});
        return;
    }
    if (event == QLatin1String("phx_join")) {
        // Refused joins count as well. With refuseJoins at 2, the first two are turned away and
        // the third is accepted, when the count stands three higher.
        ++m_joinCount;
        if (refuseJoins > 0) {
            --refuseJoins;
            sendFrame(socket, {{"topic", topic},
                               {"event", "phx_reply"},
                               {"payload",
                                QJsonObject{{"status", "error"},
                                            {"response", QJsonObject{{"reason", "join refused for test"}}}}},
                               {"ref", ref},
                               {"join_ref", frame.value("join_ref")}});
            return;
        }
        // Only the first binding of a join is used. If there is none, the table name is empty and
        // no change matches the channel.
        const QJsonObject binding = frame.value("payload")
                                        .toObject()
                                        .value("config")
                                        .toObject()
                                        .value("postgres_changes")
                                        .toArray()
                                        .at(0)
                                        .toObject();
        Channel c;
        c.socket = socket;
        c.topic = topic;
        c.table = binding.value("table").toString();
        c.joinRef = frame.value("join_ref").toString();
        const QString filter = binding.value("filter").toString();
        if (!filter.isEmpty()) {
            // The filter "member_id=eq.42" gives the column member_id and the value 42. The second
            // part runs to the end of the text, so a value may itself contain an equals sign.
            c.filterColumn = filter.section(QLatin1Char('='), 0, 0);
            c.filterValue = filter.section(QLatin1Char('='), 1).mid(3); // after "eq."
        }
        // Joining the same topic again on one socket replaces the old entry; with two, each change
        // would arrive twice.
        m_channels.erase(
            std::remove_if(m_channels.begin(), m_channels.end(),
                           [&](const Channel& x) { return x.socket == socket && x.topic == topic; }),
            m_channels.end());
        m_channels.append(c);
        // The reply repeats the binding as it was sent, with an id added.
        QJsonObject responseBinding = binding;
        responseBinding.insert(QStringLiteral("id"), m_nextChannelId++);
        sendFrame(socket, {{"topic", topic},
                           {"event", "phx_reply"},
                           {"payload", QJsonObject{{"status", "ok"},
                                                   {"response", QJsonObject{{"postgres_changes",
                                                                             QJsonArray{responseBinding}}}}}},
                           {"ref", ref},
                           {"join_ref", frame.value("join_ref")}});
        return;
    }
    // The leave is confirmed even when the topic was not joined.
    if (event == QLatin1String("phx_leave")) {
        m_channels.erase(
            std::remove_if(m_channels.begin(), m_channels.end(),
                           [&](const Channel& x) { return x.socket == socket && x.topic == topic; }),
            m_channels.end());
        sendFrame(socket, {{"topic", topic},
                           {"event", "phx_reply"},
                           {"payload", QJsonObject{{"status", "ok"}, {"response", QJsonObject()}}},
                           {"ref", ref}});
    }
}

// Sends one change to each channel joined on this table whose filter does not exclude it. The rows
// must already be changed when this is called, since a client may react by fetching them.
void SupabaseTestServer::broadcast(const QString& table, const QString& type, const QJsonObject& record,
                                   const QJsonObject& oldRecord) {
    for (const auto& c : m_channels) {
        if (c.table != table)
            continue;
        if (!c.filterColumn.isEmpty()) {
            // A delete has an empty record, so its key columns are tested instead. If they lack
            // the filter column, the change is sent anyway: a channel on messages with
            // conversation_id=eq.7 gets every delete, whose old record holds only id, but not an
            // insert for conversation 8.
            const QJsonObject& probe = type == QLatin1String("DELETE") ? oldRecord : record;
            if (probe.contains(c.filterColumn) && text(probe.value(c.filterColumn)) != c.filterValue)
                continue;
        }
        QJsonObject data{{"type", type},
                         {"schema", "public"},
                         {"table", table},
                         {"commit_timestamp", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                         {"errors", QJsonValue()},
                         {"record", record},
                         {"old_record", oldRecord}};
        sendFrame(c.socket, {{"topic", c.topic},
                             {"event", "postgres_changes"},
                             {"payload", QJsonObject{{"data", data}, {"ids", QJsonArray{1}}}},
                             {"ref", QJsonValue()}});
    }
}

// Announces a change without making it, so a test can send events that the tables do not reflect.
void SupabaseTestServer::sendChange(const QString& table, const QString& type, const QJsonObject& record,
                                    const QJsonObject& oldRecord) {
    broadcast(table, type, record, oldRecord);
}

// Stores the row exactly as given, without defaults, column checks or a search for duplicates.
// Columns left out are absent and read as null in filters and sorting.
void SupabaseTestServer::insertRow(const QString& table, const QJsonObject& row, bool notify) {
    m_tables[table].append(row);
    if (notify)
        broadcast(table, QStringLiteral("INSERT"), row, {});
}

} // namespace testsupport
