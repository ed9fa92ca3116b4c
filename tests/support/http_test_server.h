#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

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
    };

    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    quint16 port() const;
    // http://127.0.0.1:<port> followed by `path`.
    QString url(const QString& path = {}) const;

    void setDefaultResponse(Response response) { m_default = std::move(response); }
    void enqueueResponse(Response response) { m_queue.append(std::move(response)); }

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
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket);

    QTcpServer* m_server;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    QList<Response> m_queue;
    Response m_default;
    bool m_holding = false;
    QList<QTcpSocket*> m_held;
};

// A port on 127.0.0.1 where nothing listens (the connection is refused).
quint16 refusedPort();

} // namespace testsupport
