/*
 * Accepts local connections and pairs each with a new socket to the target port, relaying the
 * bytes through two delayed queues, one per direction. Reads are counted as they arrive, before
 * the delay, then pushed into a pipe that writes them to the other socket once due. When one side
 * disconnects, its pipe empties first and then closes the other side, whose own disconnect ends
 * the opposite pipe.
 */
#include "delay_proxy.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

bool startsRequest(const QByteArray& data) {
    static const char* const methods[] = {"GET ", "POST ", "PATCH ", "PUT ", "DELETE ", "HEAD ", "OPTIONS "};
    for (const char* m : methods)
        if (data.startsWith(m))
            return data.left(data.indexOf("\r\n")).endsWith(" HTTP/1.1");
    return false;
}

// One direction of one connection: writes handed on in order, each after the delay.
class DelayedPipe : public QObject {
public:
    DelayedPipe(QTcpSocket* to, int delayMs, QObject* parent)
        : QObject(parent), m_to(to), m_delayMs(delayMs) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &DelayedPipe::drain);
    }
    void push(const QByteArray& data) {
        m_queue.enqueue({QDeadlineTimer(m_delayMs, Qt::PreciseTimer), data});
        // The delay is the same for each item, so the head is due first and a running timer needs
        // no restart.
        if (!m_timer.isActive())
            m_timer.start(int(m_queue.head().due.remainingTime()));
    }
    // Closes the far side once what is queued has gone.
    void closeWhenDrained() {
        m_closing = true;
        if (m_queue.isEmpty())
            finish();
    }

private:
    struct Item {
        QDeadlineTimer due;
        QByteArray data;
    };
    void drain() {
        while (!m_queue.isEmpty() && m_queue.head().due.hasExpired()) {
            const QByteArray data = m_queue.dequeue().data;
            if (m_to)
                m_to->write(data);
        }
        if (!m_queue.isEmpty())
            m_timer.start(int(std::max<qint64>(0, m_queue.head().due.remainingTime())));
        else if (m_closing)
            finish();
    }
    void finish() {
        // Qt sends bytes still in the socket's write buffer before it closes the connection.
        if (m_to)
            m_to->disconnectFromHost();
        deleteLater();
    }

    // Becomes null when the opposite relay deletes this socket after its disconnect; chunks still
    // queued are then dropped.
    QPointer<QTcpSocket> m_to;
    int m_delayMs;
    QTimer m_timer;
    QQueue<Item> m_queue;
    bool m_closing = false;
};

} // namespace

DelayProxy::DelayProxy(quint16 targetPort, int roundTripMs, QObject* parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_targetPort(targetPort),
      m_halfTripMs(std::max(0, roundTripMs / 2)) {
    // Port 0 lets the system pick a free one, which url() reads back.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, &DelayProxy::accept);
}

QString DelayProxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

void DelayProxy::accept() {
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        client->setParent(this);
        auto* server = new QTcpSocket(this);
        server->connectToHost(QHostAddress::LocalHost, m_targetPort);
        relay(client, server, true);
        relay(server, client, false);
    }
}

void DelayProxy::relay(QTcpSocket* from, QTcpSocket* to, bool towardsServer) {
    auto* pipe = new DelayedPipe(to, m_halfTripMs, this);
    auto upgraded = std::make_shared<bool>(false);
    connect(from, &QTcpSocket::readyRead, pipe, [this, from, pipe, towardsServer, upgraded] {
        const QByteArray data = from->readAll();
        if (towardsServer && startsRequest(data))
            ++m_counts.requests;
        if (!towardsServer) {
            m_counts.bytesIn += data.size();
            // Tested before the flag is set, so the chunk bringing the 101 reply is not itself
            // counted as a frame.
            if (*upgraded)
                ++m_counts.realtimeFrames;
            else if (data.startsWith("HTTP/1.1 101"))
                *upgraded = true;
        }
        pipe->push(data);
    });
    connect(from, &QTcpSocket::disconnected, pipe, [pipe, from] {
        pipe->closeWhenDrained();
        from->deleteLater();
    });
}
