#pragma once

#include "backend/backend.h"
#include "backend/supabase/stream_rows.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>

class QWebSocket;

// Realtime feeds over one Phoenix socket (protocol 1.0.0): a channel per feed,
// joined with a postgres_changes binding, filled by a REST fetch once joined and
// kept current by the change messages. Heartbeats every 25 s; a dropped socket or
// a refused join is retried after 1, 2, 5, 10, 10, ... seconds.
class RealtimeClient : public QObject {
    Q_OBJECT
public:
    using Fetcher = std::function<QCoro::Task<QList<QJsonObject>>(StreamRequest)>;
    using TokenSource = std::function<QString()>;

    RealtimeClient(QUrl socketUrl, TokenSource token, Fetcher fetch, QObject* parent = nullptr);
    ~RealtimeClient() override;

    quint64 subscribe(StreamRequest req, RowsCallback onData, ErrorCallback onError);
    void unsubscribe(quint64 id);

    // After a refresh or a new sign-in every joined channel gets the new token.
    void sendAccessToken(const QString& token);
    // After a sign-in, a sign-out or a change of user: every feed joins again with
    // the current token and fetches its rows afresh (what the old token saw, or
    // could not see, is of no use to the new one).
    void rejoinAll();

    // Tests shorten the waits.
    void setTimings(int heartbeatMs, QList<int> backoffMs);

    bool isConnected() const;
    int channelCount() const { return int(m_channels.size()); }

private:
    struct Channel {
        quint64 id = 0;
        QString topic;
        StreamRequest req;
        RowsCallback onData;
        ErrorCallback onError;
        QString joinRef;
        bool joined = false;
        bool fetching = false;
        bool closed = false;
        quint64 generation = 0; // bumped on every (re)join so stale fetches are dropped
        int attempts = 0;
        QList<QJsonObject> pending; // changes that arrived during the fetch
        StreamRows rows;
        std::unique_ptr<QTimer> rejoinTimer;
        Channel(StreamRequest s) : req(std::move(s)), rows(req.primaryKey, req.orderColumn, req.limit) {}
    };

    void ensureConnected();
    void onConnected();
    void onDisconnected();
    void onMessage(const QString& text);
    void scheduleReconnect();
    void join(Channel& channel);
    void scheduleRejoin(Channel& channel);
    void sendHeartbeat();
    void send(const QJsonObject& frame);
    QString nextRef();
    int backoff(int attempt) const;
    Channel* findByTopic(const QString& topic);
    Channel* findById(quint64 id);
    void emitRows(quint64 id);
    void emitError(quint64 id, const QString& message);
    QCoro::Task<void> fetchInitial(quint64 id, quint64 generation);

    QUrl m_url;
    TokenSource m_token;
    Fetcher m_fetch;
    QWebSocket* m_socket;
    QTimer m_heartbeat;
    QTimer m_reconnect;
    QString m_pendingHeartbeat;
    int m_connectAttempts = 0;
    quint64 m_ref = 0;
    quint64 m_nextId = 1;
    int m_heartbeatMs = 25000;
    QList<int> m_backoffMs{1000, 2000, 5000, 10000};
    std::map<quint64, std::unique_ptr<Channel>> m_channels;
};
