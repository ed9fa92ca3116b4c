#pragma once

#include "backend/backend.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <exception>
#include <optional>

class QNetworkAccessManager;
class RealtimeClient;
struct AppConfig;

// The hosted backend: a Supabase project reached over PostgREST, GoTrue, Storage
// and Realtime, speaking the wire formats of the official clients.
class SupabaseBackend : public Backend {
    Q_OBJECT
public:
    explicit SupabaseBackend(const AppConfig& config, QObject* parent = nullptr);
    ~SupabaseBackend() override;

    QCoro::Task<QList<QJsonObject>> execute(QueryRequest req) override;
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args) override;
    QCoro::Task<void> atomically(std::function<QCoro::Task<void>()> steps,
                                 std::function<QCoro::Task<void>()> undo) override;
    // Money moves and the public settings are the project's functions.
    bool hasServerFunctions() const override { return true; }

    QCoro::Task<std::optional<AuthUser>> signInWithPassword(QString email, QString password) override;
    // While someone is signed in, an invitation carrying the metadata's role and
    // full name is written first: the project's trigger gives a new account a
    // profile only from an administrator's invitation (or to the very first one).
    // The session the answer carries is taken only when nobody is signed in.
    QCoro::Task<std::optional<AuthUser>> signUp(QString email, QString password,
                                                QJsonObject metadata) override;
    QCoro::Task<void> signOut() override;
    std::optional<AuthUser> currentUser() const override;
    std::optional<AuthSession> currentSession() const override;
    bool isSessionExpired() const override;
    QCoro::Task<void> refreshSession() override;

    QCoro::Task<void> upload(QString path, QByteArray bytes, QString contentType) override;
    QString publicUrl(const QString& path) const override;

    std::unique_ptr<Subscription> stream(StreamRequest req, RowsCallback onData,
                                         ErrorCallback onError = {}) override;

    // Writes (or replaces) the invitation that lets the next sign-up with this
    // e-mail get a profile with this role. Administrators only (row security).
    QCoro::Task<void> inviteUser(QString email, QString fullName, QString role);

    // Inserts many rows with one request; the server writes all of them or none.
    // Every row must carry the same columns.
    QCoro::Task<void> insertRows(QString table, QJsonArray rows);

    // GET /auth/v1/user: the account as the server knows it now.
    QCoro::Task<std::optional<AuthUser>> fetchCurrentUser();

    // Where the session is kept between runs (0600).
    QString sessionFile() const { return m_sessionFile; }

    // Rows per request when paging; the server's own limit is 1000.
    static constexpr int kPageSize = 1000;

    // Tests shorten the realtime waits.
    void setRealtimeTimings(int heartbeatMs, QList<int> backoffMs);
    RealtimeClient* realtime() const { return m_realtime; }

Q_SIGNALS:
    void refreshFinished();

private:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    struct Response {
        int status = 0;
        QByteArray body;
        QByteArray contentRange;
    };
    enum class Service { Rest, Auth, Storage };

    struct Request {
        QByteArray method;
        QUrl url;
        Headers headers;
        QByteArray body;
        Service service;
        bool withSession;
    };
    // Plain function so that literals are converted before the coroutine starts.
    QCoro::Task<Response> send(const QByteArray& method, const QUrl& url, const Headers& headers,
                               const QByteArray& body, Service service, bool withSession) {
        return sendRequest(Request{method, url, headers, body, service, withSession});
    }
    QCoro::Task<Response> sendRequest(Request request);
    QCoro::Task<Response> sendOnce(const QByteArray& method, const QUrl& url, const Headers& headers,
                                   const QByteArray& body, Service service, bool withSession);
    QCoro::Task<void> ensureFreshSession();
    QCoro::Task<QList<QJsonObject>> selectPage(const QueryRequest& req, int offset, int limit);
    QCoro::Task<QList<QJsonObject>> selectAll(const QueryRequest& req);
    void requireRowsHit(const QueryRequest& req, const Response& r) const;
    [[noreturn]] void raise(const Response& r, Service service) const;

    QUrl restUrl(const QString& path, const QByteArray& query = {}) const;
    QUrl authUrl(const QString& path, const QByteArray& query = {}) const;
    QString bearer() const;

    void setSession(const std::optional<AuthSession>& session);
    std::optional<AuthSession> sessionFromJson(const QJsonObject& o) const;
    void saveSession() const;
    void restoreSession();
    void scheduleAutoRefresh();

    QString m_url; // without trailing slash
    QString m_anonKey;
    QString m_sessionFile;
    std::chrono::milliseconds m_requestDeadline;
    QNetworkAccessManager* m_network;
    RealtimeClient* m_realtime;
    QTimer m_autoRefresh;
    std::optional<AuthSession> m_session;
    bool m_refreshing = false;
    std::exception_ptr m_lastRefreshError;
};
