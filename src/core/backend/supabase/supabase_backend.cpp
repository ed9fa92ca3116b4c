/*
 * Talks to a Supabase project over HTTP for tables, procedures, sign-in and file uploads, and
 * hands live feeds to a RealtimeClient. Table reads and writes go through execute, which turns a
 * QueryRequest into REST calls; sendOnce performs a single exchange, and sendRequest adds token
 * renewal around it. The state they share is m_session: its token, or the anonymous key without
 * one, authorises requests and feeds alike. Sign-in, refresh and sign-out change it through
 * setSession, which also updates the session file, the refresh timer, the feeds and the published
 * state. Failures reach callers as exceptions, BackendError for those the server or network
 * causes.
 */
#include "backend/supabase/supabase_backend.h"
#include "backend/pending_writes.h"
#include "backend/request_deadline.h"

#include "backend/supabase/postgrest.h"
#include "backend/supabase/realtime_client.h"
#include "config/app_config.h"
#include "utils/console_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include <cstdio>

namespace {

const QString kUnreachable =
    QStringLiteral("تعذر الاتصال بالخادم. تحقق من الاتصال بالإنترنت ثم أعد المحاولة.");
// A session counts as expired this long before its real end, so that a request does not set out
// with a token that lapses on the way.
constexpr qint64 kExpiryMarginSeconds = 30;

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// The keys are those of the server's own user object, so userFromJson reads both a server answer
// and the saved session file.
QJsonObject userToJson(const AuthUser& u) {
    return {{"id", u.id}, {"email", u.email}, {"user_metadata", u.userMetadata}};
}

AuthUser userFromJson(const QJsonObject& o) {
    AuthUser u;
    u.id = o.value(QLatin1String("id")).toString();
    u.email = o.value(QLatin1String("email")).toString();
    u.userMetadata = o.value(QLatin1String("user_metadata")).toObject();
    return u;
}

// An answer that is not rows (a cut-off body, a proxy's page) is an error: read
// as "no rows" it would pass for an empty list.
[[noreturn]] void unreadableAnswer(const QByteArray& body, const QString& why) {
    // The first text is the message and the last is the detail, which gives only the parser's
    // reason and the body size, not the body itself.
    throw BackendError(
        QStringLiteral("تعذرت قراءة جواب الخادم، الرجاء المحاولة مرة أخرى"), QStringLiteral("bad_answer"), 0,
        QStringLiteral("the server's answer is not rows of JSON (%1; %2 bytes)").arg(why).arg(body.size()));
}

QList<QJsonObject> rowsOf(const QByteArray& body) {
    QList<QJsonObject> rows;
    // An empty body is a valid answer with no rows: writes sent with return=minimal get one.
    if (body.trimmed().isEmpty())
        return rows;
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        unreadableAnswer(body, error.errorString());
    if (!doc.isArray() && !doc.isObject())
        unreadableAnswer(body, QStringLiteral("neither an array nor an object"));
    if (doc.isArray()) {
        const auto array = doc.array();
        rows.reserve(array.size());
        for (const auto& v : array) {
            if (!v.isObject())
                unreadableAnswer(body, QStringLiteral("an element is not an object"));
            rows.append(v.toObject());
        }
    } else if (doc.isObject()) {
        // A bare object is what the server sends for acceptObject; it becomes a list of one row.
        rows.append(doc.object());
    }
    return rows;
}

using Headers = QList<QPair<QByteArray, QByteArray>>;
Headers acceptJson() {
    return {{"Accept", "application/json"}};
}
// With this media type PostgREST answers one bare object, or status 406 when the result is not
// exactly one row. The Single branch of execute depends on that.
Headers acceptObject() {
    return {{"Accept", "application/vnd.pgrst.object+json"}};
}
Headers prefer(const char* value) {
    return {{"Prefer", value}, {"Accept", "application/json"}};
}
// Only the rows back tell a write that row security hid from one that happened;
// a write over many rows asks for none.
Headers writePrefer(const QueryRequest& req) {
    return prefer(PostgRest::targetsOneRow(req) ? "return=representation" : "return=minimal");
}

QByteArray jsonBytes(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The session file lies beside the database: "/data/app.db" with the tag "b" gives
// "/data/supabase-session-b.json". Without a database path, with an in-memory one, or when its
// directory cannot be created, the data directory is used instead. Different tags keep separate
// sessions next to the same database.
QString sessionFileFor(const AppConfig& config) {
    const QString name = config.sessionTag.isEmpty()
                             ? QStringLiteral("/supabase-session.json")
                             : QStringLiteral("/supabase-session-%1.json").arg(config.sessionTag);
    const QString db = config.database;
    if (!db.isEmpty() && db != QLatin1String(":memory:")) {
        const QString dir = QFileInfo(db).absolutePath();
        if (QDir().mkpath(dir))
            return dir + name;
    }
    return AppConfig::dataDirectory() + name;
}

} // namespace

SupabaseBackend::SupabaseBackend(const AppConfig& config, QObject* parent)
    : Backend(parent), m_url(config.supabaseUrl.trimmed()), m_anonKey(config.supabaseAnonKey.trimmed()),
      m_sessionFile(sessionFileFor(config)), m_requestDeadline(config.requestDeadlineTime()),
      m_network(new QNetworkAccessManager(this)) {
    // Paths are appended with their own leading slash. The trimmed form is also what the session
    // file records, so adding or dropping a trailing slash in the configuration does not lose the
    // saved session.
    while (m_url.endsWith(QLatin1Char('/')))
        m_url.chop(1);

    // The socket address is derived from the project address: https becomes wss and every other
    // scheme ws. The key goes into the query percent-encoded, since it is placed there as text.
    QUrl socketUrl(m_url + QStringLiteral("/realtime/v1/websocket"));
    socketUrl.setScheme(socketUrl.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                                     : QStringLiteral("ws"));
    socketUrl.setQuery(QStringLiteral("apikey=") + QString::fromLatin1(PostgRest::encode(m_anonKey)) +
                       QStringLiteral("&vsn=1.0.0"));
    // The client gets two callbacks instead of a pointer to the backend: one reads the current
    // token at the moment it is called, the other loads a feed's rows through the same execute
    // path as ordinary reads.
    m_realtime = new RealtimeClient(
        socketUrl, [this] { return bearer(); },
        [this](StreamRequest s) -> QCoro::Task<QList<QJsonObject>> {
            QueryRequest q;
            q.table = s.table;
            q.orderColumn = s.orderColumn;
            // A feed without a limit must be passed on as -1, because execute takes 0 as a real
            // limit and would read a single page instead of the whole table.
            q.limit = s.limit > 0 ? s.limit : -1;
            if (!s.eqColumn.isEmpty())
                q.filters.append(Filter{s.eqColumn, FilterOp::Eq, s.eqValue});
            return execute(q);
        },
        this);

    m_autoRefresh.setSingleShot(true);
    connect(&m_autoRefresh, &QTimer::timeout, this, [this] {
        // The pointer is a parameter, not a capture: parameters are copied into the coroutine
        // frame, while captures would vanish with this temporary lambda at the first suspension.
        // Nobody awaits the result, so a failure is logged here.
        [](QPointer<SupabaseBackend> self) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->refreshSession();
            } catch (const std::exception& e) {
                consoleLog(QStringLiteral("Session refresh failed: ") + errorText(e));
            }
        }(this);
    });

    // This comes last because it starts the timer and publishes the state, which need the members
    // set up above.
    restoreSession();
}

SupabaseBackend::~SupabaseBackend() {
    // Feeds first: nothing may call back into a half-destroyed backend.
    delete m_realtime;
    m_realtime = nullptr;
    m_autoRefresh.stop();
}

void SupabaseBackend::setRealtimeTimings(int heartbeatMs, QList<int> backoffMs) {
    m_realtime->setTimings(heartbeatMs, std::move(backoffMs));
}

// ---- transport -----------------------------------------------------------------

QUrl SupabaseBackend::restUrl(const QString& path, const QByteArray& query) const {
    // The parts are joined as bytes that are already percent-encoded. StrictMode takes them as
    // they are and yields an invalid URL for malformed input, where the tolerant mode would try to
    // repair it.
    QByteArray encoded = m_url.toUtf8() + "/rest/v1/" + path.toUtf8();
    if (!query.isEmpty())
        encoded += '?' + query;
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QUrl SupabaseBackend::authUrl(const QString& path, const QByteArray& query) const {
    QByteArray encoded = m_url.toUtf8() + "/auth/v1/" + path.toUtf8();
    if (!query.isEmpty())
        encoded += '?' + query;
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QString SupabaseBackend::bearer() const {
    // The anonymous key stands in for a token while nobody is signed in, so signed-out requests
    // and feeds run with the anonymous role.
    return m_session ? m_session->accessToken : m_anonKey;
}

QCoro::Task<void> SupabaseBackend::ensureFreshSession() {
    // When the refresh fails its exception passes through, and the request that asked for it is
    // not sent.
    if (m_session && isSessionExpired())
        co_await refreshSession();
}

QCoro::Task<SupabaseBackend::Response> SupabaseBackend::sendRequest(Request q) {
    if (q.withSession)
        co_await ensureFreshSession();
    // Remembered before the exchange so that a 401 can be matched to the token that caused it. If
    // another request has replaced the token meanwhile, no second refresh is started here.
    const QString tokenUsed = bearer();
    Response r = co_await sendOnce(q.method, q.url, q.headers, q.body, q.service, q.withSession);
    // A token the server finds expired although our clock did not (clock skew,
    // revoked session): refresh once and try again.
    if (r.status == 401 && q.withSession && m_session && tokenUsed == m_session->accessToken) {
        co_await refreshSession();
        // sendOnce reads bearer() again, so this attempt carries the new token. Its answer is
        // final: a second 401 goes back to the caller and cannot loop.
        r = co_await sendOnce(q.method, q.url, q.headers, q.body, q.service, q.withSession);
    }
    co_return r;
}

// Performs one exchange without any token renewal. An HTTP error status is returned like any other
// answer, for the caller to judge; only a missed deadline or the lack of an HTTP answer throws.
QCoro::Task<SupabaseBackend::Response> SupabaseBackend::sendOnce(const QByteArray& method, const QUrl& url,
                                                                 const Headers& headers,
                                                                 const QByteArray& body, Service service,
                                                                 bool withSession) {
    QNetworkRequest request(url);
    // Silence ends a request sooner than a long overall deadline does.
    if (m_requestDeadline > std::chrono::seconds(30))
        request.setTransferTimeout(30000);
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + (withSession ? bearer() : m_anonKey).toUtf8());
    request.setRawHeader("X-Client-Info", QByteArray("oribel/") + ORIBEL_VERSION);
    // PostgREST takes the schema from Accept-Profile on reads and from Content-Profile on requests
    // that write or call a procedure.
    if (service == Service::Rest) {
        if (method == "GET" || method == "HEAD")
            request.setRawHeader("Accept-Profile", "public");
        else
            request.setRawHeader("Content-Profile", "public");
    }
    // The caller's headers come after the defaults and replace those of the same name. The JSON
    // content type is filled in only afterwards, so an upload keeps its own.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setRawHeader("Content-Type", "application/json");

    QNetworkReply* reply = m_network->sendCustomRequest(request, method, body);
    // The reply is complete once this returns true. On false it is given up and reported as a late
    // request, with its own error.
    const bool inTime = co_await RequestDeadline::finish(reply, m_requestDeadline);
    if (!inTime) {
        reply->deleteLater();
        const BackendError late = RequestDeadline::error(method, url, m_requestDeadline);
        consoleLog(late.detail());
        throw late;
    }
    // Everything needed is copied out of the reply before deleteLater, as both the return and the
    // throw below leave it behind.
    Response r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.contentRange = reply->rawHeader("Content-Range");
    const auto error = reply->error();
    const QString errorString = reply->errorString();
    reply->deleteLater();
    // Status 0 means that no HTTP answer arrived, for example after a failed name lookup, a
    // refused connection or a transfer timeout.
    if (r.status == 0) {
        // Query strings hold only filter values; the key travels in headers.
        const QString detail =
            QStringLiteral("%1 %2 on %3: %4 (%5)")
                .arg(QString::fromLatin1(method), url.path(), RequestDeadline::serverOf(url), errorString)
                .arg(int(error));
        consoleLog(QStringLiteral("Network error on ") + detail);
        throw BackendError(kUnreachable, QStringLiteral("network"), 0, detail);
    }
    co_return r;
}

// Each service words its errors in its own JSON shape, hence a reader for each. Every path ends in
// the throw, so code after a check for status 300 or above can count on a successful answer.
void SupabaseBackend::raise(const Response& r, Service service) const {
    PostgRest::ErrorInfo info;
    switch (service) {
    case Service::Rest:
        info = PostgRest::readRestError(r.body);
        break;
    case Service::Auth:
        info = PostgRest::readAuthError(r.body);
        break;
    case Service::Storage:
        info = PostgRest::readStorageError(r.body);
        break;
    }
    // A body without a usable message, such as a proxy's page, still yields a text, for example
    // "HTTP 502".
    if (info.message.isEmpty())
        info.message = QStringLiteral("HTTP %1").arg(r.status);
    throw BackendError(info.message, info.code, r.status);
}

// ---- tables --------------------------------------------------------------------

QCoro::Task<QList<QJsonObject>> SupabaseBackend::selectPage(const QueryRequest& req, int offset, int limit) {
    // Reads one answer and takes it as it comes. Unlike selectAll it does not check whether the
    // server held rows back.
    const auto query = PostgRest::encodeParams(PostgRest::parameters(req, offset, limit));
    const Response r = co_await send("GET", restUrl(req.table, query), acceptJson(), {}, Service::Rest, true);
    if (r.status >= 300)
        raise(r, Service::Rest);
    co_return rowsOf(r.body);
}

namespace {

// The total of "0-999/53381" (or "*/0"); none when the server did not count.
std::optional<qint64> totalOf(const QByteArray& contentRange) {
    const qsizetype slash = contentRange.lastIndexOf('/');
    bool ok = false;
    const qint64 total = slash < 0 ? -1 : contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
    if (!ok || total < 0)
        return std::nullopt;
    return total;
}

const QString kIncompleteRead = QStringLiteral("تعذرت قراءة القائمة كاملة من الخادم. أعد المحاولة.");

} // namespace

QCoro::Task<QList<QJsonObject>> SupabaseBackend::selectAll(const QueryRequest& req) {
    // The server cuts every answer at its own row limit without saying so, and
    // that limit may be below ours: page by the rows received until the counted
    // total is reached. Offsets are only stable under a total order, so the key
    // breaks ties. A total that moves while paging means rows were written
    // meanwhile: read again from the start.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        QList<QJsonObject> all;
        std::optional<qint64> total;
        bool consistent = true;
        for (;;) {
            // The offset is the number of rows received so far, not a multiple of kPageSize. With
            // 2500 rows and a server that cuts at 1000, the offsets are 0, 1000 and 2000, even
            // when more was asked for each time.
            const auto params = PostgRest::pageParameters(req, int(all.size()), kPageSize);
            const QUrl url = restUrl(req.table, PostgRest::encodeParams(params));
            const Response r = co_await send("GET", url, prefer("count=exact"), {}, Service::Rest, true);
            if (r.status >= 300)
                raise(r, Service::Rest);
            const auto pageTotal = totalOf(r.contentRange);
            // Without a count there is no telling a complete list from one that was cut, so the
            // read fails instead of returning what it has.
            if (!pageTotal) {
                consoleLog(
                    QStringLiteral("Read of %1 stopped: the server gave no row count (Content-Range: %2)")
                        .arg(req.table, QString::fromLatin1(r.contentRange)));
                throw BackendError(kIncompleteRead, QStringLiteral("incomplete_read"), r.status);
            }
            // A total of 2500 on the first page and 2501 on the next means that the offsets no
            // longer refer to the same list. The rows gathered so far are dropped and the next
            // attempt starts at offset 0.
            if (total && *total != *pageTotal) {
                consistent = false;
                break;
            }
            total = pageTotal;
            const auto page = rowsOf(r.body);
            all.append(page);
            // The check for an empty page ends the loop when the server counts more rows than it
            // delivers; otherwise the same offset would be requested forever.
            if (all.size() >= *total || page.isEmpty())
                break;
        }
        // Only an exact match is accepted. Too few rows after an empty page, or more than were
        // counted, lead to another attempt and after the third to an error.
        if (consistent && total && all.size() == *total)
            co_return all;
        if (attempt >= kAttempts) {
            consoleLog(QStringLiteral("Read of %1 incomplete: %2 rows of %3")
                           .arg(req.table)
                           .arg(all.size())
                           .arg(total.value_or(-1)));
            throw BackendError(kIncompleteRead, QStringLiteral("incomplete_read"), 0);
        }
    }
}

QCoro::Task<QList<QJsonObject>> SupabaseBackend::execute(QueryRequest req) {
    // These lambdas refer to req, which is taken by value and so lives in the coroutine frame
    // across every suspension.
    const auto filtersOnly = [&] { return PostgRest::encodeParams(PostgRest::parameters(req)); };
    // A write that asks for its rows back names them, as the official client does.
    const auto writeParams = [&] {
        auto params = PostgRest::parameters(req);
        // The same targetsOneRow test decides here, in writePrefer and in requireRowsHit. They
        // must agree: the last looks for rows that the first two ask the server to return.
        if (PostgRest::targetsOneRow(req))
            params.prepend({QStringLiteral("select"), QStringLiteral("*")});
        return PostgRest::encodeParams(params);
    };

    switch (req.kind) {
    case QueryKind::Select: {
        // Single demands exactly one row and leaves the check to the server. MaybeSingle and
        // limited reads take one page, and only an unlimited list pays for the counted paging of
        // selectAll.
        if (req.mode == ResultMode::Single) {
            const QUrl url =
                restUrl(req.table, PostgRest::encodeParams(PostgRest::parameters(req, -1, req.limit)));
            const Response r = co_await send("GET", url, acceptObject(), {}, Service::Rest, true);
            if (r.status == 406) {
                // Both wordings of the server ("Results contain 0 rows" and the
                // older "The result contains 0 rows") mean the same.
                auto info = PostgRest::readRestError(r.body);
                // The code is set here and not taken from the body, so callers can recognise a
                // missing or ambiguous row by PGRST116 even if the body cannot be read.
                throw BackendError(
                    info.message.isEmpty()
                        ? QStringLiteral("JSON object requested, multiple (or no) rows returned")
                        : info.message,
                    QStringLiteral("PGRST116"), 406);
            }
            if (r.status >= 300)
                raise(r, Service::Rest);
            co_return rowsOf(r.body);
        }
        if (req.mode == ResultMode::MaybeSingle || req.limit >= 0)
            co_return co_await selectPage(req, -1, req.limit);

        co_return co_await selectAll(req);
    }
    case QueryKind::Insert: {
        // Only an insert can hand its rows back to the caller. Updates, upserts and deletes return
        // an empty list, which says nothing about how many rows they touched.
        const Headers headers = prefer(req.returning ? "return=representation" : "return=minimal");
        const Response r = co_await send("POST", restUrl(req.table, filtersOnly()), headers,
                                         jsonBytes(req.values), Service::Rest, true);
        if (r.status >= 300)
            raise(r, Service::Rest);
        co_return req.returning ? rowsOf(r.body) : QList<QJsonObject>();
    }
    case QueryKind::Update: {
        const Response r = co_await send("PATCH", restUrl(req.table, writeParams()), writePrefer(req),
                                         jsonBytes(req.values), Service::Rest, true);
        if (r.status >= 300)
            raise(r, Service::Rest);
        // The status alone does not prove that the row changed, so this check must follow the one
        // above.
        requireRowsHit(req, r);
        co_return QList<QJsonObject>();
    }
    case QueryKind::Upsert: {
        // merge-duplicates turns a conflict with an existing row into an update of that row. With
        // return=minimal no rows come back to be checked.
        const Response r = co_await send("POST", restUrl(req.table, filtersOnly()),
                                         prefer("resolution=merge-duplicates,return=minimal"),
                                         jsonBytes(req.values), Service::Rest, true);
        if (r.status >= 300)
            raise(r, Service::Rest);
        co_return QList<QJsonObject>();
    }
    case QueryKind::Delete: {
        const Response r = co_await send("DELETE", restUrl(req.table, writeParams()), writePrefer(req), {},
                                         Service::Rest, true);
        if (r.status >= 300)
            raise(r, Service::Rest);
        requireRowsHit(req, r);
        co_return QList<QJsonObject>();
    }
    }
    co_return QList<QJsonObject>();
}

void SupabaseBackend::requireRowsHit(const QueryRequest& req, const Response& r) const {
    // Row security answers a write it hides with success and no rows; a write
    // aimed at one record by its key that reached none did not happen.
    if (!PostgRest::targetsOneRow(req) || !rowsOf(r.body).isEmpty())
        return;
    consoleLog(QStringLiteral("%1 on %2 reached no row")
                   .arg(req.kind == QueryKind::Delete ? "Delete" : "Update", req.table));
    throw noRowWrittenError();
}

QCoro::Task<QJsonValue> SupabaseBackend::rpc(QString name, QJsonObject args) {
    const PendingWrites::Scope pending; // procedures write
    const QUrl url = restUrl(QStringLiteral("rpc/") + QString::fromLatin1(PostgRest::encode(name)));
    const Response r = co_await send("POST", url, acceptJson(), jsonBytes(args), Service::Rest, true);
    if (r.status >= 300)
        raise(r, Service::Rest);
    // A procedure that returns nothing gives a null value.
    if (r.body.trimmed().isEmpty())
        co_return QJsonValue();
    // Procedures may answer a bare scalar, which QJsonDocument does not read alone.
    const auto doc = QJsonDocument::fromJson("[" + r.body + "]");
    co_return doc.isArray() ? doc.array().at(0) : QJsonValue();
}

QCoro::Task<void> SupabaseBackend::atomically(std::function<QCoro::Task<void>()> steps,
                                              std::function<QCoro::Task<void>()> undo) {
    const PendingWrites::Scope pending; // the window may not close between the steps
    std::exception_ptr failure;
    try {
        co_await steps();
        co_return;
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept and the undo
        // runs after the block.
        failure = std::current_exception();
    }
    // No transaction spans several requests: put back what the finished steps wrote.
    if (undo) {
        // A failing undo is only logged, because the caller needs the error that made the steps
        // fail and gets it from the rethrow below.
        try {
            co_await undo();
        } catch (const std::exception& e) {
            consoleLog(QStringLiteral("Error undoing a failed write: ") + errorText(e));
        } catch (...) {
            consoleLog(QStringLiteral("Error undoing a failed write"));
        }
    }
    std::rethrow_exception(failure);
}

// ---- authentication ------------------------------------------------------------

std::optional<AuthSession> SupabaseBackend::sessionFromJson(const QJsonObject& o) const {
    const QString access = o.value(QLatin1String("access_token")).toString();
    // The access token decides whether there is a session at all. A sign-up that still waits for
    // confirmation has none and comes out empty here.
    if (access.isEmpty())
        return std::nullopt;
    AuthSession s;
    s.accessToken = access;
    s.refreshToken = o.value(QLatin1String("refresh_token")).toString();
    // An absolute expiry is preferred. Otherwise the lifetime is added to the local clock, with
    // 3600 seconds if that is absent too: at second 1000000 the session then ends at 1003600.
    const QJsonValue expiresAt = o.value(QLatin1String("expires_at"));
    if (expiresAt.isDouble())
        s.expiresAt = qint64(expiresAt.toDouble());
    else
        s.expiresAt = nowSeconds() + qint64(o.value(QLatin1String("expires_in")).toDouble(3600));
    s.user = userFromJson(o.value(QLatin1String("user")).toObject());
    return s;
}

void SupabaseBackend::setSession(const std::optional<AuthSession>& session) {
    // The old token and user are read before m_session is replaced, as the choice below compares
    // them with the new ones.
    const QString before = bearer();
    const QString userBefore = m_session ? m_session->user.id : QString();
    m_session = session;
    saveSession();
    scheduleAutoRefresh();
    // Signing in, signing out or switching users changes the id, so the feeds must load their rows
    // again. A refresh keeps the id and changes only the token, which the joined channels can take
    // over without a new fetch. m_session is already set by now, since the feeds ask bearer() for
    // the token.
    if ((m_session ? m_session->user.id : QString()) != userBefore)
        m_realtime->rejoinAll();
    else if (bearer() != before)
        m_realtime->sendAccessToken(bearer());
    // Published last, so listeners find the file, the timer and the feeds already on the new
    // session.
    publishAuthState(m_session);
}

void SupabaseBackend::scheduleAutoRefresh() {
    m_autoRefresh.stop();
    if (!m_session)
        return;
    // Refresh a little before the expiry margin so realtime channels never hold a
    // dead token; an already expired session is refreshed before the next request.
    const qint64 delay = m_session->expiresAt - kExpiryMarginSeconds - 5 - nowSeconds();
    if (delay > 0)
        m_autoRefresh.start(int(std::min<qint64>(delay * 1000, std::numeric_limits<int>::max())));
}

void SupabaseBackend::saveSession() const {
    // Being signed out is stored as the absence of the file, so the next start finds no session to
    // restore.
    if (!m_session) {
        QFile::remove(m_sessionFile);
        return;
    }
    // The address is stored along with the tokens so that restoreSession can tell which project
    // they belong to.
    const QJsonObject o{{"url", m_url},
                        {"access_token", m_session->accessToken},
                        {"refresh_token", m_session->refreshToken},
                        {"expires_at", double(m_session->expiresAt)},
                        {"token_type", "bearer"},
                        {"user", userToJson(m_session->user)}};
    // The refresh token is a password: create the file readable by the user only,
    // then move it over the old one.
    const QString temp = m_sessionFile + QStringLiteral(".tmp");
    // The permissions given to open count only for a file it creates, so a leftover temporary file
    // has to go first.
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        consoleLog(QStringLiteral("Could not save the session: ") + file.errorString());
        return;
    }
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QFile::rename refuses to replace an existing file. On POSIX systems std::rename does so in
    // one step, so a reader sees either the old session or the new one.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(m_sessionFile).constData()) != 0) {
        consoleLog(QStringLiteral("Could not save the session file"));
        QFile::remove(temp);
    }
}

void SupabaseBackend::restoreSession() {
    QFile file(m_sessionFile);
    std::optional<AuthSession> restored;
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        // A session of another project is of no use here.
        if (o.value(QLatin1String("url")).toString() == m_url)
            restored = sessionFromJson(o);
        if (restored)
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Set directly and not through setSession: the content just came from the file, and at
    // construction there are no feeds to rejoin. An expired session is restored too, because its
    // refresh token may still renew it before the first request.
    m_session = restored;
    scheduleAutoRefresh();
    publishAuthState(m_session);
}

QCoro::Task<std::optional<AuthUser>> SupabaseBackend::signInWithPassword(QString email, QString password) {
    const QByteArray body = jsonBytes(QJsonObject{{"email", email}, {"password", password}});
    // Sent without the session, so an old or expired one is neither refreshed nor presented while
    // a new one is being obtained.
    const Response r = co_await send("POST", authUrl(QStringLiteral("token"), "grant_type=password"), {},
                                     body, Service::Auth, false);
    if (r.status >= 300)
        raise(r, Service::Auth);
    const auto session = sessionFromJson(QJsonDocument::fromJson(r.body).object());
    // An answer without an access token leaves the present session as it was.
    if (!session)
        co_return std::nullopt;
    setSession(session);
    co_return session->user;
}

QCoro::Task<void> SupabaseBackend::inviteUser(QString email, QString fullName, QString role) {
    QueryRequest req;
    req.table = QStringLiteral("user_invitations");
    req.kind = QueryKind::Upsert;
    // The address is trimmed and lowercased just as in the withdrawal in signUp; if the two
    // differed, the withdrawal would not find this row. An upsert lets the same address be invited
    // again.
    req.values = {{"email", email.trimmed().toLower()}, {"full_name", fullName}, {"role", role}};
    if (m_session)
        req.values.insert(QStringLiteral("invited_by"), m_session->user.id);
    co_await execute(req);
}

// Sends all rows in one request, which PostgREST runs as one transaction: if one row is refused,
// none is stored. An empty array returns early without a request.
QCoro::Task<void> SupabaseBackend::insertRows(QString table, QJsonArray rows) {
    if (rows.isEmpty())
        co_return;
    const PendingWrites::Scope pending;
    const QByteArray body = QJsonDocument(rows).toJson(QJsonDocument::Compact);
    const QUrl url = restUrl(QString::fromLatin1(PostgRest::encode(table)));
    const Response r = co_await send("POST", url, prefer("return=minimal"), body, Service::Rest, true);
    if (r.status >= 300)
        raise(r, Service::Rest);
}

QCoro::Task<std::optional<AuthUser>> SupabaseBackend::signUp(QString email, QString password,
                                                             QJsonObject metadata) {
    // Only a signed-in user who assigns a role creates an invitation. It must be stored before the
    // sign-up request, and if storing it fails the exception ends the call before any account is
    // requested.
    const bool invited = m_session && metadata.contains(QLatin1String("role"));
    if (invited)
        co_await inviteUser(email, metadata.value(QLatin1String("full_name")).toString(),
                            metadata.value(QLatin1String("role")).toString());

    const QByteArray body =
        jsonBytes(QJsonObject{{"email", email}, {"password", password}, {"data", metadata}});
    Response r;
    std::exception_ptr failure;
    try {
        r = co_await send("POST", authUrl(QStringLiteral("signup")), {}, body, Service::Auth, true);
        if (r.status >= 300)
            raise(r, Service::Auth);
    } catch (...) {
        // Kept for later because withdrawing the invitation needs co_await, which a catch handler
        // does not allow.
        failure = std::current_exception();
    }
    if (failure) {
        // An invitation left behind would hand its role to a later sign-up.
        if (invited) {
            try {
                QueryRequest req;
                req.table = QStringLiteral("user_invitations");
                req.kind = QueryKind::Delete;
                req.filters.append(Filter{QStringLiteral("email"), FilterOp::Eq, email.trimmed().toLower()});
                co_await execute(req);
            } catch (const std::exception& e) {
                // A failed withdrawal is logged and not thrown, so the caller still learns why the
                // sign-up itself failed.
                consoleLog(QStringLiteral("Could not withdraw the invitation: ") + errorText(e));
            }
        }
        std::rethrow_exception(failure);
    }
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    if (auto session = sessionFromJson(o)) {
        // An administrator adding an account stays signed in as themself.
        if (!m_session)
            setSession(session);
        co_return session->user;
    }
    // With e-mail confirmation on, the answer is the bare user (older servers
    // wrap it as {"user": ...}).
    const QJsonObject user =
        o.contains(QLatin1String("user")) ? o.value(QLatin1String("user")).toObject() : o;
    // An answer without an id describes no account, so the caller gets an empty result instead of
    // a user with blank fields.
    if (user.value(QLatin1String("id")).toString().isEmpty())
        co_return std::nullopt;
    co_return userFromJson(user);
}

QCoro::Task<void> SupabaseBackend::signOut() {
    if (m_session) {
        const QString token = m_session->accessToken;
        try {
            // sendOnce is used directly because renewing an expired token only to end its session
            // would be pointless, and a failed renewal would get in the way of signing out.
            const Response r = co_await sendOnce("POST", authUrl(QStringLiteral("logout"), "scope=local"), {},
                                                 {}, Service::Auth, true);
            // 401, 403 and 404 mean that the server no longer knows this session, which is the
            // wanted result and needs no log entry.
            if (r.status >= 300 && r.status != 401 && r.status != 403 && r.status != 404) {
                const auto info = PostgRest::readAuthError(r.body);
                consoleLog(QStringLiteral("Sign-out answered %1: %2").arg(r.status).arg(info.message));
            }
        } catch (const std::exception& e) {
            // Signing out on this machine must work without the server.
            consoleLog(QStringLiteral("Sign-out request failed: ") + errorText(e));
        }
    }
    // Reached whether the server agreed, refused or could not be contacted. It removes the session
    // file and makes the feeds rejoin with the anonymous key.
    setSession(std::nullopt);
}

std::optional<AuthUser> SupabaseBackend::currentUser() const {
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

std::optional<AuthSession> SupabaseBackend::currentSession() const {
    return m_session;
}

bool SupabaseBackend::isSessionExpired() const {
    // With an expiry at second 1000 this turns true at 970. Without a session it is false, as
    // there is nothing to renew.
    return m_session && nowSeconds() >= m_session->expiresAt - kExpiryMarginSeconds;
}

QCoro::Task<void> SupabaseBackend::refreshSession() {
    if (m_refreshing) {
        // One refresh at a time: a refresh token may only be spent once.
        co_await qCoro(this, &SupabaseBackend::refreshFinished);
        if (auto error = m_lastRefreshError)
            std::rethrow_exception(error);
        co_return;
    }
    if (!m_session)
        throw BackendError(QStringLiteral("Auth session missing!"), QStringLiteral("session_missing"), 0);

    m_refreshing = true;
    m_lastRefreshError = nullptr;
    try {
        const QByteArray body = jsonBytes(QJsonObject{{"refresh_token", m_session->refreshToken}});
        const Response r =
            co_await sendOnce("POST", authUrl(QStringLiteral("token"), "grant_type=refresh_token"), {}, body,
                              Service::Auth, true);
        if (r.status >= 300) {
            // The refresh token is spent or revoked: the session is over.
            if (r.status >= 400 && r.status < 500)
                setSession(std::nullopt);
            raise(r, Service::Auth);
        }
        auto session = sessionFromJson(QJsonDocument::fromJson(r.body).object());
        if (!session)
            throw BackendError(QStringLiteral("Invalid session answer"), QStringLiteral("invalid_session"),
                               r.status);
        setSession(session);
    } catch (...) {
        // Stored and not thrown at once, because the flag must be cleared and the signal sent on
        // failure too; otherwise the waiting callers would never resume.
        m_lastRefreshError = std::current_exception();
    }
    // Cleared before the signal, since a resumed caller may need to start a new refresh. The error
    // is copied for the same reason: such a refresh resets m_lastRefreshError while the signal is
    // still being delivered.
    m_refreshing = false;
    const auto error = m_lastRefreshError;
    Q_EMIT refreshFinished();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<std::optional<AuthUser>> SupabaseBackend::fetchCurrentUser() {
    if (!m_session)
        co_return std::nullopt;
    // Asks the server for the present user data, where currentUser answers from memory. The result
    // goes to the caller only; m_session and the session file keep what they had.
    const Response r = co_await send("GET", authUrl(QStringLiteral("user")), {}, {}, Service::Auth, true);
    if (r.status >= 300)
        raise(r, Service::Auth);
    co_return userFromJson(QJsonDocument::fromJson(r.body).object());
}

// ---- storage -------------------------------------------------------------------

namespace {
QByteArray encodePath(const QString& path) {
    QByteArray out;
    // Each segment is encoded by itself so that the slashes between them remain separators.
    for (const auto& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!out.isEmpty())
            out += '/';
        out += PostgRest::encode(segment);
    }
    return out;
}
} // namespace

QCoro::Task<void> SupabaseBackend::upload(QString path, QByteArray bytes, QString contentType) {
    // Object names are relative paths inside the bucket; anything that could climb
    // out of it or be read differently by the server is refused here.
    const QStringList segments = path.split(QLatin1Char('/'));
    const bool bad = path.isEmpty() || path.contains(QLatin1Char('\\')) ||
                     std::any_of(segments.begin(), segments.end(), [](const QString& s) {
                         // An empty segment comes from a leading, trailing or doubled slash, so
                         // "/a", "a/" and "a//b" are refused along with "a/../b", all before a
                         // request is made.
                         return s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..");
                     });
    if (bad)
        throw BackendError(QStringLiteral("Invalid storage path: ") + path, QStringLiteral("invalid_path"),
                           0);
    if (contentType.isEmpty())
        contentType = PostgRest::contentTypeForPath(path);
    const QUrl url =
        QUrl::fromEncoded(m_url.toUtf8() + "/storage/v1/object/assets/" + encodePath(path), QUrl::StrictMode);
    // With x-upsert set to false the storage service refuses a path that is already taken, so an
    // upload cannot replace an existing object.
    const Headers headers{
        {"Content-Type", contentType.toUtf8()}, {"x-upsert", "false"}, {"cache-control", "max-age=3600"}};
    const Response r = co_await send("POST", url, headers, bytes, Service::Storage, true);
    if (r.status >= 300)
        raise(r, Service::Storage);
}

QString SupabaseBackend::publicUrl(const QString& path) const {
    // As encodeURI does: reserved characters stay, everything else is escaped.
    return m_url + QStringLiteral("/storage/v1/object/public/assets/") +
           QString::fromLatin1(QUrl::toPercentEncoding(path, ";,/?:@&=+$#-_.!~*'()"));
}

// ---- realtime ------------------------------------------------------------------

std::unique_ptr<Subscription> SupabaseBackend::stream(StreamRequest req, RowsCallback onData,
                                                      ErrorCallback onError) {
    const quint64 id = m_realtime->subscribe(std::move(req), std::move(onData), std::move(onError));
    // The subscription belongs to the caller and may outlive the backend, whose destructor deletes
    // the realtime client. The guarded pointer is null by then and ending the subscription does
    // nothing.
    QPointer<RealtimeClient> realtime(m_realtime);
    return std::make_unique<Subscription>([realtime, id] {
        if (realtime)
            realtime->unsubscribe(id);
    });
}
