#pragma once

#include "backend/backend.h"

#include <QList>
#include <functional>
#include <map>

namespace testsupport {

// Wraps another backend and passes everything on, except what a test armed:
// the next queries of one kind on a table, the next operations that are not
// table queries, every call while "unavailable", and errors on feeds.
class FailingBackend : public Backend {
public:
    // Keeps `inner` alive as long as itself (a report may keep the client it
    // reads after the fixture ends).
    explicit FailingBackend(std::shared_ptr<Backend> inner, QObject* parent = nullptr);
    // Wraps a backend the caller keeps alive.
    explicit FailingBackend(Backend& inner, QObject* parent = nullptr);
    ~FailingBackend() override;

    Backend& inner() const { return m_inner; }

    // The next `count` operations of `kind` on `table` fail with BackendError(message, code).
    void injectFailure(const QString& table, QueryKind kind, int count = 1, const QString& message = {},
                       const QString& code = {});
    // The same for operations that are not table queries: "rpc", "upload",
    // "signInWithPassword", "signUp", "signOut", "refreshSession".
    void injectOperationFailure(const QString& operation, int count = 1, const QString& message = {});
    // Called before every table query (and every procedure that reads the
    // payments); throwing from it fails the query.
    void setFailureHook(std::function<void(const QueryRequest&)> hook);
    // While set, every query, procedure, upload and sign-in call fails as if
    // the server were unreachable (signing out still works locally).
    void setUnavailable(bool unavailable);
    // Delivers `message` to the error callback of every feed of `table` (from the event loop).
    void failStreams(const QString& table, const QString& message);

    QCoro::Task<QList<QJsonObject>> execute(QueryRequest req) override;
    QCoro::Task<RowSet> selectRows(QueryRequest req) override;
    QCoro::Task<void> visitRows(QueryRequest req, RowVisitor visit) override;
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args) override;
    QCoro::Task<void> atomically(std::function<QCoro::Task<void>()> steps,
                                 std::function<QCoro::Task<void>()> undo) override;
    QCoro::Task<QString> newRecordId(QString table) override;
    bool hasServerFunctions() const override { return m_inner.hasServerFunctions(); }
    bool deductsInOneCall() const override { return m_inner.deductsInOneCall(); }

    QCoro::Task<std::optional<AuthUser>> signInWithPassword(QString email, QString password) override;
    QCoro::Task<std::optional<AuthUser>> signUp(QString email, QString password,
                                                QJsonObject metadata) override;
    QCoro::Task<std::optional<AuthUser>> signUpFirstAdministrator(QString email, QString password,
                                                                  QJsonObject metadata) override;
    QCoro::Task<void> signOut() override;
    std::optional<AuthUser> currentUser() const override { return m_inner.currentUser(); }
    std::optional<AuthSession> currentSession() const override { return m_inner.currentSession(); }
    bool isSessionExpired() const override { return m_inner.isSessionExpired(); }
    QCoro::Task<void> refreshSession() override;

    QCoro::Task<void> upload(QString path, QByteArray bytes, QString contentType) override;
    QString publicUrl(const QString& path) const override { return m_inner.publicUrl(path); }

    std::unique_ptr<Subscription> stream(StreamRequest req, RowsCallback onData,
                                         ErrorCallback onError = {}) override;

private:
    struct Armed {
        QString table;
        QueryKind kind = QueryKind::Select;
        QString operation; // non-empty for operations that are not queries
        int remaining = 0;
        QString message;
        QString code;
    };
    struct Feed {
        QString table;
        ErrorCallback onError;
    };

    void checkQuery(const QueryRequest& req);
    void checkOperation(const QString& operation);
    // Raises the first armed failure `matches` accepts, counting it down.
    void raiseArmed(const std::function<bool(const Armed&)>& matches);
    void republishAuthState(const std::optional<AuthSession>& session);

    std::shared_ptr<Backend> m_owned;
    Backend& m_inner;
    QList<Armed> m_armed;
    std::function<void(const QueryRequest&)> m_hook;
    bool m_unavailable = false;
    std::map<quint64, Feed> m_feeds;
    quint64 m_nextFeedId = 1;
    std::unique_ptr<Subscription> m_authFeed;
    bool m_firstDelivery = true;
};

} // namespace testsupport
