#pragma once

#include "backend/backend_error.h"
#include "backend/query.h"
#include "backend/row_set.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// A signed-in account of the authentication service.
struct AuthUser {
    QString id;
    QString email;
    QJsonObject userMetadata; // full_name, role as given at sign-up
};

struct AuthSession {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // Unix seconds
    AuthUser user;
};

// RAII handle of a feed or listener: destroying it (or cancel()) stops deliveries.
class Subscription {
public:
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~Subscription() { cancel(); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void cancel() {
        if (auto c = std::exchange(m_cancel, nullptr))
            c();
    }

private:
    std::function<void()> m_cancel;
};

// A realtime feed of one table: the complete current list, sorted descending by
// orderColumn (nulls last) when given, cut to limit when > 0, filtered by one
// equality when eqColumn is set.
struct StreamRequest {
    QString table;
    QString primaryKey = QStringLiteral("id");
    QString orderColumn;
    int limit = 0;
    QString eqColumn;
    QJsonValue eqValue;
};

using RowsCallback = std::function<void(const QList<QJsonObject>&)>;
using ErrorCallback = std::function<void(const QString&)>;
using AuthStateCallback = std::function<void(const std::optional<AuthSession>&)>;

// The one backend client the services see. Two implementations: LocalBackend
// (embedded SQLite, the default) and SupabaseBackend (hosted project).
// Every operation completes on the interface thread; failures raise BackendError.
class Backend : public QObject {
    Q_OBJECT
public:
    explicit Backend(QObject* parent = nullptr) : QObject(parent) {}
    ~Backend() override = default;

    Query from(const QString& table) { return Query(*this, table); }

    // Tables. For Select the rows; for an insert with `returning` the stored row
    // as the one element; otherwise an empty list.
    virtual QCoro::Task<QList<QJsonObject>> execute(QueryRequest req) = 0;
    // A select's rows in the compact form, for reads of many rows. By default the
    // rows of execute() converted; an implementation may read them more cheaply.
    virtual QCoro::Task<RowSet> selectRows(QueryRequest req);
    // A select's rows handed to `visit` one at a time, for reads of many rows that
    // become records at once. By default through selectRows(); an implementation
    // may hand over the rows where it reads them.
    virtual QCoro::Task<void> visitRows(QueryRequest req, RowVisitor visit);

    // Stored procedure with named arguments.
    virtual QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args) = 0;

    // Runs `steps` all-or-nothing. The embedded database wraps them in a
    // transaction; the hosted one runs `undo` (a compensating write) when a step
    // fails. The error of the failed step is raised again either way.
    virtual QCoro::Task<void> atomically(std::function<QCoro::Task<void>()> steps,
                                         std::function<QCoro::Task<void>()> undo) = 0;
    // A new id for a row of `table` that steps of atomically() write (milliseconds
    // as 13 digits). The embedded database takes it from the table inside the
    // write transaction, so no other process can take it too; rows inserted
    // without an id get one the same way (on a hosted project from the server).
    virtual QCoro::Task<QString> newRecordId(QString table);
    // True on a hosted project with its functions: recording a payment, the
    // month's deduction, a top-up and deleting a payment are one server-side
    // function each (record_payment, deduct_monthly_fee, top_up_balance,
    // delete_payment), and public_settings gives the branding before sign-in.
    virtual bool hasServerFunctions() const { return false; }
    // True when rpc("deduct_monthly_fee") charges every member due in one call
    // (each member once, in one transaction): a hosted project with its
    // functions, and the embedded database.
    virtual bool deductsInOneCall() const { return hasServerFunctions(); }

    // Authentication.
    virtual QCoro::Task<std::optional<AuthUser>> signInWithPassword(QString email, QString password) = 0;
    virtual QCoro::Task<std::optional<AuthUser>> signUp(QString email, QString password,
                                                        QJsonObject metadata) = 0;
    // Sign-up of the installation's first administrator: refused (code
    // "first_user_exists") when any account exists. The embedded database decides
    // it in the account's write transaction; a hosted project's trigger makes
    // only the first account an administrator.
    virtual QCoro::Task<std::optional<AuthUser>> signUpFirstAdministrator(QString email, QString password,
                                                                          QJsonObject metadata);
    virtual QCoro::Task<void> signOut() = 0;
    virtual std::optional<AuthUser> currentUser() const = 0;
    virtual std::optional<AuthSession> currentSession() const = 0;
    virtual bool isSessionExpired() const = 0;
    virtual QCoro::Task<void> refreshSession() = 0;

    // Feed of sign-in state; a new listener first receives the latest state
    // (delivered from the event loop, not inside this call).
    std::unique_ptr<Subscription> onAuthStateChange(AuthStateCallback callback);
    std::optional<AuthSession> latestAuthState() const { return m_latestAuthState; }

    // Storage, bucket "assets".
    virtual QCoro::Task<void> upload(QString path, QByteArray bytes, QString contentType) = 0;
    virtual QString publicUrl(const QString& path) const = 0;

    // Realtime. The first list is delivered from the event loop after subscribing.
    virtual std::unique_ptr<Subscription> stream(StreamRequest req, RowsCallback onData,
                                                 ErrorCallback onError = {}) = 0;

protected:
    // Implementations call this whenever the sign-in state changes.
    void publishAuthState(const std::optional<AuthSession>& session);

private:
    std::optional<AuthSession> m_latestAuthState;
    bool m_authStateKnown = false;
    quint64 m_nextListenerId = 1;
    std::map<quint64, AuthStateCallback> m_authListeners;
};
