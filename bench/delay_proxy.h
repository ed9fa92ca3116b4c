#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A TCP relay on 127.0.0.1 in front of a local server that makes it look far
// away: everything written either way is handed on after half the round trip,
// in order. It counts the HTTP requests that pass (a request line at the start
// of a client's write; a realtime connection counts once, its frames apart) and
// the bytes the server sends back, so a benchmark step can say how many round
// trips it needed.
class DelayProxy : public QObject {
public:
    DelayProxy(quint16 targetPort, int roundTripMs, QObject* parent = nullptr);

    QString url() const;

    struct Counts {
        qint64 requests = 0;
        qint64 bytesIn = 0;        // server to client
        qint64 realtimeFrames = 0; // writes from the server after a connection upgraded
    };
    Counts counts() const { return m_counts; }

private:
    void accept();
    void relay(QTcpSocket* from, QTcpSocket* to, bool towardsServer);

    QTcpServer* m_server = nullptr;
    quint16 m_targetPort = 0;
    int m_halfTripMs = 0;
    Counts m_counts;
};
