/*
 * Serves scripted HTTP responses to code under test, one response per connection. Bytes collect in
 * a buffer per socket until parseRequest finds a complete request, which is recorded and announced
 * before it is answered. The answer comes from the handler if one is set, otherwise from the queue
 * and then the default, either at once or after release. A take-over callback can claim a socket
 * before its first bytes are buffered. Sockets are used on the server's thread, and replies from
 * other threads are posted back to it.
 */
#include "http_test_server.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace testsupport {

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 403:
        return "Forbidden";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Entity";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // Codes not listed still give a well-formed status line, with a generic phrase.
    default:
        return "Status";
    }
}

// Parses one complete request from the buffer; false while more bytes are needed.
bool parseRequest(const QByteArray& buffer, HttpTestServer::Request& request) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Splitting at the line feed leaves a carriage return at the end of each line, which trimmed
    // removes.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    request.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Without a Content-Length the body counts as empty. With the head's end found at 60 and a
    // length of 5, the request is complete at 69 bytes: 60, the 4 separator bytes and the body.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - (headerEnd + 4) < length)
        return false;
    request.body = buffer.mid(headerEnd + 4, length);
    return true;
}

} // namespace

HttpTestServer::HttpTestServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
}

HttpTestServer::~HttpTestServer() = default;

quint16 HttpTestServer::port() const {
    return m_server->serverPort();
}

QString HttpTestServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port()) + path;
}

void HttpTestServer::onConnection() {
    // One signal can stand for several waiting connections, so the loop drains them all.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        watch(socket);
    }
}

void HttpTestServer::watch(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    // Forgetting the socket in m_held keeps release() from answering a connection that is gone.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        m_held.removeAll(socket);
        socket->deleteLater();
    });
}

void HttpTestServer::onReadable(QTcpSocket* socket) {
    if (m_takeOver && !m_buffers.contains(socket)) {
        // Peeking leaves the bytes in the socket, so either the new owner or the parser below
        // reads the request from its start.
        const QByteArray head = socket->peek(4096);
        if (head.contains("\r\n\r\n")) {
            // Let go first: the new owner reads the socket at once.
            disconnect(socket, nullptr, this, nullptr);
            if (m_takeOver(socket, head))
                return;
            watch(socket);
        }
    }
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    Request request;
    if (!parseRequest(buffer, request))
        return;
    buffer.clear();
    m_requests.append(request);
    Q_EMIT requestReceived();
    if (m_handler) {
        // The client may disconnect, or the server may be destroyed, before a late reply arrives;
        // both guards are checked again when the reply runs.
        QPointer<QTcpSocket> guard(socket);
        QPointer<HttpTestServer> self(this);
        m_handler(request, [self, guard](Response response) {
            // Back on the server's thread, whichever thread answered.
            QMetaObject::invokeMethod(
                self.data(),
                [self, guard, response] {
                    if (self && guard)
                        self->write(guard, response);
                },
                Qt::QueuedConnection);
        });
        // A handler bypasses hold() and the queued responses altogether.
        return;
    }
    if (m_holding)
        m_held.append(socket);
    else
        answer(socket);
}

void HttpTestServer::release() {
    m_holding = false;
    // The list is emptied first because closing a socket can trigger the disconnected handler,
    // which edits m_held, while this loop runs.
    const auto held = std::exchange(m_held, {});
    for (QTcpSocket* socket : held)
        answer(socket);
}

void HttpTestServer::answer(QTcpSocket* socket) {
    // The response is chosen when answering, not on arrival, so one queued during a hold still
    // serves the held requests, oldest first.
    write(socket, m_queue.isEmpty() ? m_default : m_queue.takeFirst());
}

void HttpTestServer::write(QTcpSocket* socket, const Response& response) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // The full body size is announced even when trickling, so the client knows that more bytes are
    // due.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (response.trickleMs > 0) {
        socket->write(out);
        trickle(socket, response.body, response.trickleMs);
        return;
    }
    out += response.body;
    socket->write(out);
    // Qt sends what is still waiting to be written before it closes the connection.
    socket->disconnectFromHost();
}

void HttpTestServer::trickle(QTcpSocket* socket, const QByteArray& body, int intervalMs) {
    // Owned by the socket, so the timer stops with it if the client leaves early.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        // Closing takes one more tick after the last byte: 3 bytes at 100 ms go out at about 100,
        // 200 and 300 ms, and the connection closes at 400.
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(intervalMs);
}

quint16 refusedPort() {
    // Bind a port, then free it: nothing listens there right after.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace testsupport
