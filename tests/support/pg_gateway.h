#pragma once

#include "pg_server.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
typedef struct pg_conn PGconn;

namespace testsupport {

class HttpTestServer;

// A stand-in for a hosted project whose every request runs on a real PostgreSQL
// database (a fresh copy of the migrated template), the way the hosted server
// runs it: one transaction per request with `set local role anon|authenticated`
// and the token's claims in `request.jwt.claims`, so row security, grants,
// triggers, security-definer functions and the SQLSTATEs are the real ones.
//
// Speaks on 127.0.0.1:
//   REST  /rest/v1/<table>  select (columns, the members(full_name) embed),
//         eq/neq/gt/gte/lt/lte/is/not filters, order, offset, limit, the row cap
//         (`maxRows`), Prefer count=exact (Content-Range), object Accept (406),
//         insert/upsert/update/delete with return=minimal|representation;
//         /rest/v1/rpc/<name> with named arguments.
//   Auth  /auth/v1 signup, token (password, refresh_token), logout, user; tokens
//         are HS256 JWTs signed with a test secret and checked on every request.
//   Storage /storage/v1/object/assets/<path> (insert under the bucket's policies),
//         /storage/v1/object/public/assets/<path>.
//   Realtime /realtime/v1/websocket: Phoenix 1.0.0 channels fed with the rows the
//         followed tables' triggers captured after each request.
// Requests run on worker threads, each on its own connection, so two clients
// really race in the database.
class PgGateway : public QObject {
    Q_OBJECT
public:
    explicit PgGateway(QObject* parent = nullptr);
    ~PgGateway() override;

    // False when PostgreSQL could not be started (error() says why).
    bool isReady() const { return m_ready; }
    QString error() const { return m_error; }

    QString url() const;
    // The project's public key: a token with the role "anon".
    QString anonKey() const { return m_anonKey; }
    QString database() const { return m_database; }

    // Rows per answer at most ("Max rows" of a project); 0: no cap.
    std::atomic<int> maxRows{1000};
    std::atomic<int> tokenLifetimeSeconds{3600};

    // Runs SQL as the superuser on this gateway's database.
    PgServer::Result sql(const QString& script) const;
    // The output of a superuser query (a warning when it fails).
    QString value(const QString& query) const;

    // An account as sign-up makes it (the profile trigger runs); its id.
    QString createAccount(const QString& email, const QString& password, const QString& fullName = {});
    // A staff account of `role` ("admin", "editor", "viewer") with a profile, made
    // as the program does it: the first account is the administrator, the others
    // sign up after an administrator's invitation. Its id.
    QString createStaff(const QString& email, const QString& password, const QString& role,
                        const QString& fullName = {});

    // A signed token for these claims (sub, role, exp ... as given).
    QString signToken(const QJsonObject& claims) const;

    // Sends the captured changes that no request has sent yet (after sql()).
    void flushChanges();

    // Requests answered so far whose path starts with `prefix`.
    int requestCount(const QString& prefix = {}) const;

    // Every request received, in order of arrival (realtime frames aside).
    struct Received {
        QByteArray method;
        QString path;
        QList<QPair<QString, QString>> params; // the query string, decoded
    };
    QList<Received> received() const;
    void clearReceived();
    // Realtime channels currently joined.
    int joinedChannels() const { return int(m_channels.size()); }

private:
    struct Http;
    struct Channel {
        QWebSocket* socket = nullptr;
        QString topic;
        QString table;
        QString filterColumn;
        QString filterValue;
        QString joinRef;
    };

    void handle(const Http& request,
                std::function<void(int, QByteArray, QList<QPair<QByteArray, QByteArray>>)> reply);
    bool takeOver(QTcpSocket* socket, const QByteArray& head);
    void onFrame(QWebSocket* socket, const QString& text);
    void broadcast(const QList<QJsonObject>& changes);

    PGconn* acquire();
    void release(PGconn* conn);
    static QByteArray createAccountOn(PGconn* conn, const QString& email, const QString& password,
                                      const QJsonObject& metadata);

    friend class GatewayRequest;

    bool m_ready = false;
    QString m_error;
    QString m_database;
    QString m_connection;
    QByteArray m_secret;
    QString m_anonKey;
    HttpTestServer* m_http = nullptr;
    QWebSocketServer* m_ws = nullptr;
    QList<Channel> m_channels;
    QThreadPool m_pool;
    mutable QMutex m_mutex; // guards what follows
    QList<PGconn*> m_idle;
    QHash<QString, QString> m_refreshTokens; // token -> user id
    QMap<QString, QPair<QByteArray, QByteArray>> m_objects;
    QHash<QString, int> m_answered;
    QList<Received> m_received;
};

} // namespace testsupport
