#pragma once

#include "backend/backend.h"
#include "backend/local/password_hash.h"

#include <functional>
#include <map>
#include <memory>

class QTemporaryDir;
namespace localdb {
class LocalAuth;
class LocalFeeds;
class LocalStorage;
class ReadWorker;
class SqliteConnection;
class TableQueries;
class Transactions;
struct SqliteError;
} // namespace localdb

// The embedded backend: one SQLite file (or a private in-memory database for
// ":memory:") holding every table of the hosted project, local authentication,
// storage as files beside the database and realtime feeds re-run after writes.
// Reads (selectRows, visitRows, selects) on a database file run on a second
// connection on a worker thread, outside transactions, and the month's deduction
// on a connection of its own off the window's thread; every other operation
// completes without suspending.
class LocalBackend : public Backend {
    Q_OBJECT
public:
    // `sessionTag` keeps a separate saved session per program (the window has
    // none, the command-line tool "cli"), so signing out of one leaves the other.
    explicit LocalBackend(const QString& databaseFile, QObject* parent = nullptr,
                          const QString& sessionTag = {});
    ~LocalBackend() override;

    QCoro::Task<QList<QJsonObject>> execute(QueryRequest req) override;
    QCoro::Task<RowSet> selectRows(QueryRequest req) override;
    QCoro::Task<void> visitRows(QueryRequest req, RowVisitor visit) override;
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args) override;
    QCoro::Task<void> atomically(std::function<QCoro::Task<void>()> steps,
                                 std::function<QCoro::Task<void>()> undo) override;
    bool deductsInOneCall() const override;
    QCoro::Task<QString> newRecordId(QString table) override;

    QCoro::Task<std::optional<AuthUser>> signInWithPassword(QString email, QString password) override;
    QCoro::Task<std::optional<AuthUser>> signUp(QString email, QString password,
                                                QJsonObject metadata) override;
    QCoro::Task<std::optional<AuthUser>> signUpFirstAdministrator(QString email, QString password,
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

    // Where things live. The session file is empty for an in-memory database.
    bool isInMemory() const { return m_inMemory; }
    // The file's owner made it read-only: it is read, and every write is refused.
    bool isReadOnly() const { return m_readOnly; }
    QString databaseFile() const { return m_databaseFile; }
    QString dataFolder() const;
    QString sessionFile() const;
    QString storageRoot() const;
    // SQLite's PRAGMA synchronous of this connection (2 = FULL: commits reach the disk).
    int synchronousLevel() const;

    // Synchronous forms for the command-line tool and test fixtures.
    QList<QJsonObject> executeNow(const QueryRequest& req);
    RowSet selectRowsNow(const QueryRequest& req);
    void visitRowsNow(const QueryRequest& req, const RowVisitor& visit);
    QJsonValue rpcNow(const QString& name, const QJsonObject& args);

    // Creates an account and its profile with the role given in `metadata`,
    // leaving the current session as it is. For trusted local tools (the
    // command-line tool, test fixtures) that already hold the database file.
    AuthUser adminCreateUser(const QString& email, const QString& password, const QJsonObject& metadata);

    // Checks PRAGMA data_version now; the feeds' timer does it about once a second.
    void pollExternalChanges();

    // PBKDF2 iterations for new password hashes (the stored hash records its
    // own count). Test fixtures lower it to keep suites fast.
    static void setPasswordHashIterations(int iterations);
    static int passwordHashIterations();
    static constexpr int kDefaultPasswordHashIterations = localdb::kDefaultPasswordHashIterations;

private:
    // Whether a read of many rows goes to the worker: a database file, no transaction open.
    bool readsAside() const;
    QCoro::Task<RowSet> selectAside(QueryRequest req);
    QCoro::Task<QList<QJsonObject>> executeAside(QueryRequest req);
    // Runs `read` on the worker's connection; its SQLite error is raised as the backend's.
    template <class Rows>
    QCoro::Task<Rows> awaitAside(std::function<Rows(localdb::SqliteConnection&)> read, QString table);
    [[noreturn]] void raise(const localdb::SqliteError& error, const QString& table) const;
    // A table query on the window's connection.
    QList<QJsonObject> run(const QueryRequest& req);

    // The window's connection's transactions (raise BackendError).
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const;
    // Feeds of `table` read again (when the open transaction, if any, ends).
    void tableChanged(const QString& table);
    // Another connection of this program wrote to `tables`: their feeds read everything again.
    void tablesWrittenElsewhere(const QStringList& tables);
    bool currentUserIsAdmin();

    // Procedures that hand scheduled notifications to exactly one sender.
    std::optional<QJsonValue> runNotificationProcedure(const QString& name, const QJsonObject& args);
    QJsonValue claimNotifications(const QString& token, const QString& onlyId);
    QJsonValue renewNotificationClaims(const QString& token, const QString& id);
    QJsonValue finishNotification(const QString& id, const QString& token, const QString& outcome,
                                  const QString& reason);
    void claimedTarget(const QString& id, const QString& token, QString& group, QString& memberId);
    QJsonValue notificationTargets(const QString& group, const QString& memberId, int year, int month,
                                   const QJsonValue& lateMemberIds);

    // payment_month_sums: the year's money received by month, as the hosted function gives it.
    QJsonValue paymentMonthSums(const QJsonObject& args);

    // paid_members_with_balance and depleted_members, as the hosted functions.
    QCoro::Task<QJsonValue> balanceCheckAside(QString name, QJsonObject args);

    // deduct_monthly_fee, as the hosted function: off the window's thread on a file.
    QCoro::Task<QJsonValue> deductMonthlyFee(QJsonObject args);
    QJsonValue deductHere(const QJsonObject& args);

    // The members' app functions and their administration.
    QJsonValue callMemberAppFunction(const QString& name, const QJsonObject& args);

    QString m_databaseFile;
    QString m_sessionTag;
    bool m_inMemory = false;
    bool m_readOnly = false;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    std::unique_ptr<localdb::SqliteConnection> m_db;
    std::unique_ptr<localdb::ReadWorker> m_reader; // null for an in-memory database
    std::unique_ptr<localdb::Transactions> m_tx;
    std::unique_ptr<localdb::LocalFeeds> m_feeds;
    std::unique_ptr<localdb::TableQueries> m_queries;
    std::unique_ptr<localdb::LocalAuth> m_auth;
    std::unique_ptr<localdb::LocalStorage> m_storage;
};
