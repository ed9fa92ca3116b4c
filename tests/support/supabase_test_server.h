#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace testsupport {

// One HTTP request as the test server received it.
struct RecordedRequest {
    QByteArray method;
    QString path;                          // decoded, without the query
    QByteArray rawQuery;                   // as sent
    QList<QPair<QString, QString>> params; // decoded
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QString param(const QString& key) const;
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// A small in-process stand-in for a hosted project on 127.0.0.1: PostgREST
// (tables in memory, the filters, order, offset/limit with the 1000-row cap,
// single, upsert, the members(full_name) embed, procedures), GoTrue (password and
// refresh grants, sign-up with the invitation rule of the hosted trigger, logout,
// user), Storage (upload, public objects) and Realtime (Phoenix 1.0.0 channels
// with postgres_changes, heartbeats). Every request is recorded; failures can be
// injected.
class SupabaseTestServer : public QObject {
    Q_OBJECT
public:
    explicit SupabaseTestServer(QObject* parent = nullptr);
    ~SupabaseTestServer() override;

    bool start();
    void stop(); // closes the port and every connection: later requests fail to connect
    QString url() const;
    QString anonKey() const { return QStringLiteral("test-anon-key"); }

    // ---- tables
    void insertRow(const QString& table, const QJsonObject& row, bool broadcast = true);
    QList<QJsonObject> rows(const QString& table) const { return m_tables.value(table); }
    void clearTable(const QString& table) { m_tables.remove(table); }
    int maxRows = 1000;
    bool oldSingleWording = false; // "The result contains 0 rows" instead of "Results contain 0 rows"

    using Procedure = std::function<QPair<int, QJsonValue>(const QJsonObject& args, const QString& userId)>;
    void setProcedure(const QString& name, Procedure procedure) { m_procedures[name] = std::move(procedure); }

    // ---- auth
    bool emailConfirmation = false;
    int tokenLifetimeSeconds = 3600;
    bool sendExpiresAt = true;
    QString createUser(const QString& email, const QString& password, const QJsonObject& metadata = {});
    QString passwordOf(const QString& userId) const;
    void expireAllTokens(); // every issued access token now answers 401
    int grantCount(const QString& grantType) const { return m_grantCounts.value(grantType); }

    // ---- storage
    QByteArray object(const QString& path) const { return m_objects.value(path).first; }
    QByteArray objectType(const QString& path) const { return m_objects.value(path).second; }

    // ---- realtime
    bool answerHeartbeats = true;
    int refuseJoins = 0; // the next n joins are refused
    int joinCount() const { return m_joinCount; }
    int realtimeClients() const { return int(m_sockets.size()); }
    int joinedChannels() const { return int(m_channels.size()); }
    QList<QJsonObject> realtimeFrames; // every frame received
    void dropRealtimeConnections();
    // Sends a change to the channels of `table` without touching the stored rows.
    void sendChange(const QString& table, const QString& type, const QJsonObject& record,
                    const QJsonObject& oldRecord = {});

    // ---- recording and failure injection
    QList<RecordedRequest> requests;
    QList<RecordedRequest> requestsTo(const QString& pathPrefix, const QByteArray& method = {}) const;
    // The next request whose method and path prefix match gets this answer instead
    // (status 0: the connection is dropped without an answer).
    void failNext(const QByteArray& method, const QString& pathPrefix, int status, const QByteArray& body);
    // Called before a request is answered (may change tables or send changes).
    std::function<void(const RecordedRequest&)> beforeAnswer;
    // Answers to GET requests under this prefix are held back this long.
    QString delayPrefix;
    int delayMs = 0;

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray contentRange{};
    };
    struct Token {
        QString userId;
        bool valid = true;
    };
    struct User {
        QString id;
        QString email;
        QString password;
        QJsonObject metadata;
    };
    struct Channel {
        QWebSocket* socket = nullptr;
        QString topic;
        QString table;
        QString filterColumn;
        QString filterValue;
        QString joinRef;
    };
    struct Injected {
        QByteArray method;
        QString prefix;
        int status;
        QByteArray body;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void onWebSocket();
    void onFrame(QWebSocket* socket, const QString& text);
    Answer handle(const RecordedRequest& r);
    Answer handleRest(const RecordedRequest& r, const QString& table);
    Answer handleRpc(const RecordedRequest& r, const QString& name);
    Answer handleAuth(const RecordedRequest& r, const QString& path);
    Answer handleStorage(const RecordedRequest& r, const QString& path);
    QString callerId(const RecordedRequest& r, bool* invalid) const;
    QJsonObject sessionFor(const User& user);
    QJsonObject userJson(const User& user) const;
    void makeProfile(const User& user);
    void broadcast(const QString& table, const QString& type, const QJsonObject& record,
                   const QJsonObject& oldRecord);
    void sendFrame(QWebSocket* socket, const QJsonObject& frame);

    QTcpServer* m_tcp;
    QWebSocketServer* m_ws;
    QList<QTcpSocket*> m_http;
    QList<QWebSocket*> m_sockets;
    QMap<QString, QList<QJsonObject>> m_tables;
    QMap<QString, Procedure> m_procedures;
    QMap<QString, User> m_users; // by id
    QHash<QString, Token> m_accessTokens;
    QHash<QString, QString> m_refreshTokens; // token -> user id
    QHash<QString, int> m_grantCounts;
    QMap<QString, QPair<QByteArray, QByteArray>> m_objects;
    QList<Channel> m_channels;
    QList<Injected> m_injected;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_joinCount = 0;
    int m_nextToken = 1;
    int m_nextChannelId = 1;
};

} // namespace testsupport
