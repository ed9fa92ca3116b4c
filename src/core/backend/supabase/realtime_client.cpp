/*
 * Keeps live row sets for many subscriptions over one WebSocket that speaks the Phoenix channel
 * protocol. Each subscription is a channel: join() announces it, an "ok" reply in onMessage()
 * starts fetchInitial(), and changes that arrive during the fetch wait in `pending` until the
 * fetched rows are in place. After that each change is applied and the visible rows go to the
 * subscriber. A lost socket resets the channels and starts a delayed reconnect, after which
 * onConnected() joins them again. The generation counter ties a running fetch to the join that
 * began it, so late results can be told apart.
 */
#include "backend/supabase/realtime_client.h"

#include "backend/supabase/postgrest.h"
#include "utils/console_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebSocket>

RealtimeClient::RealtimeClient(QUrl socketUrl, TokenSource token, Fetcher fetch, QObject* parent)
    : QObject(parent), m_url(std::move(socketUrl)), m_token(std::move(token)), m_fetch(std::move(fetch)),
      m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)) {
    connect(m_socket, &QWebSocket::connected, this, &RealtimeClient::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &RealtimeClient::onDisconnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::onMessage);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                // The address carries the public key: log the reason only.
                consoleLog(QStringLiteral("Realtime connection error: ") + m_socket->errorString());
                // A connection attempt that fails may never have been connected, so the reset and
                // the reconnect are started from here too. If `disconnected` also arrives,
                // scheduleReconnect() finds its timer running and leaves it alone.
                if (m_socket->state() == QAbstractSocket::UnconnectedState)
                    onDisconnected();
            });
    m_heartbeat.setInterval(m_heartbeatMs);
    connect(&m_heartbeat, &QTimer::timeout, this, &RealtimeClient::sendHeartbeat);
    // A single-shot timer is already inactive when its timeout runs. ensureConnected() needs that,
    // because it returns early while this timer is active.
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &RealtimeClient::ensureConnected);
}

RealtimeClient::~RealtimeClient() {
    // Cut the signals first: abort() can emit `disconnected`, which would run onDisconnected() and
    // plan a reconnect in the middle of destruction.
    m_socket->disconnect(this);
    m_socket->abort();
}

void RealtimeClient::setTimings(int heartbeatMs, QList<int> backoffMs) {
    m_heartbeatMs = heartbeatMs;
    m_heartbeat.setInterval(heartbeatMs);
    // An empty list leaves the delays as they are, since backoff() needs at least one entry to
    // pick from.
    if (!backoffMs.isEmpty())
        m_backoffMs = std::move(backoffMs);
}

bool RealtimeClient::isConnected() const {
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

int RealtimeClient::backoff(int attempt) const {
    // Attempts past the end reuse the last delay: with {1000, 5000}, attempt 0 waits 1000 ms and
    // attempts 1, 2 and later wait 5000 ms.
    return m_backoffMs.at(std::clamp(attempt, 0, int(m_backoffMs.size()) - 1));
}

// Joins, leaves, token updates and heartbeats draw from one counter, so a reply's ref identifies a
// single frame.
QString RealtimeClient::nextRef() {
    return QString::number(++m_ref);
}

void RealtimeClient::send(const QJsonObject& frame) {
    // Frames are dropped, not queued, while the socket is down. Joins are made up for by
    // onConnected().
    if (!isConnected())
        return;
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

quint64 RealtimeClient::subscribe(StreamRequest req, RowsCallback onData, ErrorCallback onError) {
    const quint64 id = m_nextId++;
    auto channel = std::make_unique<Channel>(std::move(req));
    channel->id = id;
    // The id in the topic keeps two subscriptions to one table apart, as findByTopic() returns the
    // first match.
    channel->topic = QStringLiteral("realtime:oribel-%1-%2").arg(channel->req.table).arg(id);
    channel->onData = std::move(onData);
    channel->onError = std::move(onError);
    // The reference outlives the move below: only the unique_ptr changes hands, the Channel stays
    // where it is.
    Channel& ref = *channel;
    m_channels.emplace(id, std::move(channel));
    if (isConnected())
        join(ref);
    else
        ensureConnected();
    return id;
}

void RealtimeClient::unsubscribe(quint64 id) {
    auto it = m_channels.find(id);
    if (it == m_channels.end())
        return;
    Channel& c = *it->second;
    if (c.joined)
        send({{"topic", c.topic},
              {"event", "phx_leave"},
              {"payload", QJsonObject()},
              {"ref", nextRef()},
              {"join_ref", c.joinRef}});
    // A fetch still running for this id finds no channel when it returns and drops its rows.
    m_channels.erase(it);
}

// Renews the token on channels already joined; a later join() asks m_token() itself.
void RealtimeClient::sendAccessToken(const QString& token) {
    for (auto& [id, c] : m_channels)
        if (c->joined)
            send({{"topic", c->topic},
                  {"event", "access_token"},
                  {"payload", QJsonObject{{"access_token", token}}},
                  {"ref", nextRef()},
                  {"join_ref", c->joinRef}});
}

void RealtimeClient::rejoinAll() {
    // No feed, no socket: the first subscription connects.
    if (m_channels.empty())
        return;
    if (!isConnected()) {
        ensureConnected();
        return;
    }
    for (auto& [id, c] : m_channels) {
        if (c->closed)
            continue;
        // Stopped so that a pending retry does not join a second time after the join below.
        if (c->rejoinTimer)
            c->rejoinTimer->stop();
        c->attempts = 0;
        // The leave has to go out before join(), which clears `joined` and replaces the joinRef
        // this frame carries.
        if (c->joined)
            send({{"topic", c->topic},
                  {"event", "phx_leave"},
                  {"payload", QJsonObject()},
                  {"ref", nextRef()},
                  {"join_ref", c->joinRef}});
        join(*c);
    }
}

void RealtimeClient::ensureConnected() {
    // Nothing happens while a connection is being made or a reconnect is waiting, so a new
    // subscription does not cut the backoff short.
    if (m_socket->state() != QAbstractSocket::UnconnectedState || m_reconnect.isActive())
        return;
    m_socket->open(m_url);
}

void RealtimeClient::onConnected() {
    m_connectAttempts = 0;
    // A ref left from an earlier socket would never be answered here, and the first beat would
    // take the new connection for dead.
    m_pendingHeartbeat.clear();
    m_heartbeat.start();
    for (auto& [id, c] : m_channels)
        if (!c->closed)
            join(*c);
}

// Resets the channels but keeps their rows, which stay until the next fetch replaces them. The new
// generation makes fetches in flight drop their results, and the rejoin timers stop because
// onConnected() does the joining.
void RealtimeClient::onDisconnected() {
    m_heartbeat.stop();
    m_pendingHeartbeat.clear();
    for (auto& [id, c] : m_channels) {
        c->joined = false;
        c->fetching = false;
        c->pending.clear();
        ++c->generation;
        if (c->rejoinTimer)
            c->rejoinTimer->stop();
    }
    scheduleReconnect();
}

void RealtimeClient::scheduleReconnect() {
    // Without subscriptions there is nothing to reconnect for; the next subscribe() opens the
    // socket.
    if (m_reconnect.isActive() || m_channels.empty())
        return;
    m_reconnect.start(backoff(m_connectAttempts++));
}

void RealtimeClient::join(Channel& c) {
    c.joined = false;
    c.fetching = false;
    c.pending.clear();
    ++c.generation;
    // Sent as both ref and join_ref. onMessage() compares replies with it, so an answer to an
    // earlier join is ignored.
    c.joinRef = nextRef();
    QJsonObject binding{{"event", "*"}, {"schema", "public"}, {"table", c.req.table}};
    // The server then sends only matching changes: eqColumn "member_id" with the value 7 gives
    // "member_id=eq.7".
    if (!c.req.eqColumn.isEmpty())
        binding.insert(QStringLiteral("filter"),
                       c.req.eqColumn + QStringLiteral("=eq.") + PostgRest::valueText(c.req.eqValue));
    const QJsonObject config{{"broadcast", QJsonObject{{"ack", false}, {"self", false}}},
                             {"presence", QJsonObject{{"enabled", false}, {"key", ""}}},
                             {"postgres_changes", QJsonArray{binding}},
                             {"private", false}};
    // The token is asked for at each join, so a reconnect does not reuse the one from the first
    // join.
    send({{"topic", c.topic},
          {"event", "phx_join"},
          {"payload", QJsonObject{{"config", config}, {"access_token", m_token()}}},
          {"ref", c.joinRef},
          {"join_ref", c.joinRef}});
}

void RealtimeClient::scheduleRejoin(Channel& c) {
    c.joined = false;
    ++c.generation;
    if (!c.rejoinTimer) {
        c.rejoinTimer = std::make_unique<QTimer>();
        c.rejoinTimer->setSingleShot(true);
        // The timer keeps the id and looks the channel up when it fires. If the socket is down by
        // then it does nothing, and onConnected() joins instead.
        const quint64 id = c.id;
        connect(c.rejoinTimer.get(), &QTimer::timeout, this, [this, id] {
            if (auto* ch = findById(id); ch && isConnected())
                join(*ch);
        });
    }
    // A second error during the wait neither moves the due time nor uses up an attempt.
    if (!c.rejoinTimer->isActive())
        c.rejoinTimer->start(backoff(c.attempts++));
}

void RealtimeClient::sendHeartbeat() {
    if (!m_pendingHeartbeat.isEmpty()) {
        // The last beat went unanswered: the connection is dead even if the socket
        // has not noticed yet.
        consoleLog(QStringLiteral("Realtime heartbeat timed out; reconnecting"));
        // abort() leads to onDisconnected(), which plans the reconnect. With a 30000 ms interval,
        // an unanswered beat is noticed at the next tick, 30 seconds after it was sent.
        m_socket->abort();
        return;
    }
    m_pendingHeartbeat = nextRef();
    send({{"topic", "phoenix"},
          {"event", "heartbeat"},
          {"payload", QJsonObject()},
          {"ref", m_pendingHeartbeat}});
}

RealtimeClient::Channel* RealtimeClient::findByTopic(const QString& topic) {
    for (auto& [id, c] : m_channels)
        if (c->topic == topic)
            return c.get();
    return nullptr;
}

RealtimeClient::Channel* RealtimeClient::findById(quint64 id) {
    auto it = m_channels.find(id);
    return it == m_channels.end() ? nullptr : it->second.get();
}

// Takes an id because the callback may unsubscribe and so destroy the channel. Callers must not
// touch a Channel pointer after this call without looking it up again.
void RealtimeClient::emitRows(quint64 id) {
    auto* c = findById(id);
    if (!c || !c->onData)
        return;
    // The callback may cancel the feed; call a copy.
    auto callback = c->onData;
    callback(c->rows.visible());
}

void RealtimeClient::emitError(quint64 id, const QString& message) {
    auto* c = findById(id);
    if (!c)
        return;
    consoleLog(QStringLiteral("Realtime feed of %1: %2").arg(c->req.table, message));
    if (c->onError) {
        auto callback = c->onError;
        callback(message);
    }
}

void RealtimeClient::onMessage(const QString& text) {
    // Text that is not a JSON object gives an empty frame, whose empty topic matches no channel,
    // so it is ignored.
    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString topic = frame.value(QLatin1String("topic")).toString();
    const QString event = frame.value(QLatin1String("event")).toString();
    const QJsonObject payload = frame.value(QLatin1String("payload")).toObject();
    const QString ref = frame.value(QLatin1String("ref")).toString();

    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("phx_reply") && ref == m_pendingHeartbeat)
            m_pendingHeartbeat.clear();
        return;
    }
    Channel* c = findByTopic(topic);
    if (!c)
        return;
    const quint64 id = c->id;

    if (event == QLatin1String("phx_reply")) {
        // Replies to leave and token frames carry other refs and stop here, as does a repeated
        // reply to a join already accepted.
        if (ref != c->joinRef || c->joined)
            return;
        if (payload.value(QLatin1String("status")).toString() == QLatin1String("ok")) {
            // Both flags are set before the fetch starts, so changes that arrive while it runs are
            // accepted and queued. Fetching only after the join is confirmed leaves no gap between
            // the rows read and the changes that follow.
            c->joined = true;
            c->attempts = 0;
            c->fetching = true;
            // Not awaited: a QCoro task starts at once and runs on after its handle is dropped.
            fetchInitial(id, c->generation);
        } else {
            const QJsonValue response = payload.value(QLatin1String("response"));
            QString reason = response.toObject().value(QLatin1String("reason")).toString();
            if (reason.isEmpty())
                reason = QStringLiteral("join refused");
            // Before emitError(), whose callback may unsubscribe and leave `c` dangling.
            scheduleRejoin(*c);
            emitError(id, reason);
        }
    } else if (event == QLatin1String("postgres_changes")) {
        if (!c->joined)
            return;
        const QJsonObject data = payload.value(QLatin1String("data")).toObject();
        if (c->fetching) {
            c->pending.append(data);
            return;
        }
        c->rows.apply(data);
        emitRows(id);
    } else if (event == QLatin1String("phx_error")) {
        scheduleRejoin(*c);
        emitError(id, QStringLiteral("channel error"));
    } else if (event == QLatin1String("phx_close")) {
        c->joined = false;
        // Unlike phx_error this plans no retry, and onConnected() and rejoinAll() pass over a
        // closed channel.
        c->closed = true;
        ++c->generation;
        emitError(id, QStringLiteral("channel closed by the server"));
    } else if (event == QLatin1String("system")) {
        if (payload.value(QLatin1String("status")).toString() == QLatin1String("error"))
            emitError(id, payload.value(QLatin1String("message")).toString());
    }
}

QCoro::Task<void> RealtimeClient::fetchInitial(quint64 id, quint64 generation) {
    // The client may be destroyed during the wait, so `this` is not used afterwards until `self`
    // has been checked.
    QPointer<RealtimeClient> self(this);
    StreamRequest req;
    if (auto* c = findById(id))
        req = c->req;
    else
        co_return;
    QList<QJsonObject> rows;
    QString failure;
    try {
        rows = co_await m_fetch(req);
    } catch (const std::exception& e) {
        failure = errorText(e);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    auto* c = self->findById(id);
    // For example, a fetch begun at generation 4 returns after a disconnect (5) and a new join
    // (6); 4 differs from 6, so its rows are dropped.
    if (!c || c->generation != generation)
        co_return; // cancelled or rejoined meanwhile; the newer join fetches again
    c->fetching = false;
    if (!failure.isEmpty()) {
        c->pending.clear();
        self->emitError(id, failure);
        co_return;
    }
    // The fetched rows come first, then the queued changes in order of arrival. One emit at the
    // end shows the subscriber the combined result only.
    c->rows.reset(rows);
    for (const auto& change : std::exchange(c->pending, {}))
        c->rows.apply(change);
    self->emitRows(id);
}
