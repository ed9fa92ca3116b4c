#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace testsupport {

// A tiny HTTP/1.1 server on 127.0.0.1 (a free port) for tests: records every
// request and answers with the queued responses (then the default one).
class HttpTestServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;                      // with the query string
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
        QList<QPair<QByteArray, QByteArray>> headers{}; // extra headers
        // When set, the head goes at once and the body one byte every trickleMs:
        // never silent, never done (for deadlines that count more than silence).
        int trickleMs = 0;
    };
    // Answers a request now or later, from any thread, by calling `reply` once.
    using Reply = std::function<void(Response)>;
    using Handler = std::function<void(const Request&, Reply reply)>;
    // Takes over a connection whose first bytes are `head` (a WebSocket upgrade);
    // true when it did, and then the server no longer reads from the socket.
    using TakeOver = std::function<bool(QTcpSocket* socket, const QByteArray& head)>;

    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    quint16 port() const;
    // http://127.0.0.1:<port> followed by `path`.
    QString url(const QString& path = {}) const;

    void setDefaultResponse(Response response) { m_default = std::move(response); }
    void enqueueResponse(Response response) { m_queue.append(std::move(response)); }
    // Every request goes to `handler` instead of the queued responses.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setTakeOver(TakeOver takeOver) { m_takeOver = std::move(takeOver); }

    // While held, complete requests wait unanswered until release().
    void hold() { m_holding = true; }
    void release();

    const QList<Request>& requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    int pendingCount() const { return int(m_held.size()); }
    void clear() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();
    void watch(QTcpSocket* socket);
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket);
    void write(QTcpSocket* socket, const Response& response);
    void trickle(QTcpSocket* socket, const QByteArray& body, int intervalMs);

    QTcpServer* m_server;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    QList<Response> m_queue;
    Response m_default;
    bool m_holding = false;
    QList<QTcpSocket*> m_held;
    Handler m_handler;
    TakeOver m_takeOver;
};

// A port on 127.0.0.1 where nothing listens (the connection is refused).
quint16 refusedPort();

} // namespace testsupport
