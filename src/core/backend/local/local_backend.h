#pragma once

#include "backend/backend.h"

#include <QSet>
#include <functional>
#include <map>
#include <memory>

class QDateTime;
class QTimer;
class QTemporaryDir;
namespace localdb {
class ReadWorker;
class SqliteConnection;
struct FeedRows;
struct TableDef;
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
    static constexpr int kDefaultPasswordHashIterations = 200000;

private:
    struct StreamEntry;

    void openDatabase();
    void checkFileBeforeOpening();
    void checkReadOnlySchema();
    void createSchema();
    void addMissingColumns();
    void markSchema();
    QList<QJsonObject> run(const QueryRequest& req);
    QList<QJsonObject> runSelect(const localdb::TableDef& table, const QueryRequest& req);
    QList<QJsonObject> runInsert(const localdb::TableDef& table, const QueryRequest& req, bool upsert);
    void runUpdate(const localdb::TableDef& table, const QueryRequest& req);
    void runDelete(const localdb::TableDef& table, const QueryRequest& req);
    void requireRowWritten(const localdb::TableDef& table, const QueryRequest& req);
    // Runs a select: `begin` sees the row cursor before the first row, `row` sees it on each row.
    template <class Begin, class Row> void selectNow(const QueryRequest& req, Begin begin, Row row);
    // Whether a read of many rows goes to the worker: a database file, no transaction open.
    bool readsAside() const;
    QCoro::Task<RowSet> selectAside(QueryRequest req);
    QCoro::Task<QList<QJsonObject>> executeAside(QueryRequest req);
    // Runs `read` on the worker's connection; its SQLite error is raised as the backend's.
    template <class Rows>
    QCoro::Task<Rows> awaitAside(std::function<Rows(localdb::SqliteConnection&)> read, QString table);
    QCoro::Task<bool> passwordMatches(QString password, QString stored);
    [[noreturn]] void raise(const localdb::SqliteError& error, const QString& table) const;
    // What raise() would report.
    QString sqliteErrorText(const localdb::SqliteError& error, const QString& table) const;

    // Record ids: max(clock, largest in the table + 1, last handed out in this
    // transaction + 1), read under the write lock.
    QString takeRecordId(const QString& table);

    // Transactions: BEGIN IMMEDIATE at depth 0, savepoints inside.
    void begin();
    void commit();
    void rollback();

    // Realtime.
    void tableChanged(const QString& table);
    void scheduleStream(quint64 id, bool force);
    void deliverStream(quint64 id);
    QCoro::Task<void> deliverStreamAside(quint64 id);
    // The read that brings the feed's rows up to date (taking what it needs from `entry`).
    std::function<localdb::FeedRows(localdb::SqliteConnection&)> feedRead(StreamEntry& entry);
    // Keeps the rows and hands them to the listener when they changed (or when forced).
    void handOn(StreamEntry& entry, localdb::FeedRows next, bool force);
    static QueryRequest streamQuery(const StreamRequest& req);
    void rowWritten(const char* table, qint64 rowid);
    // Another connection of this program wrote to `tables`: their feeds read everything again.
    void tablesWrittenElsewhere(const QStringList& tables);
    void updatePollTimer();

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

    // Authentication.
    bool currentUserIsAdmin();
    // Whose role the metadata may set, decided inside the account's own write
    // transaction so that two processes cannot both find "no user yet".
    enum class RoleRule { Honour, HonourIfFirst, FirstOnly };
    AuthUser createAccount(const QString& email, const QString& password, const QJsonObject& metadata,
                           RoleRule rule);
    AuthUser loadAuthUser(const QString& id);
    void startSession(const AuthUser& user);
    void writeSessionFile(const QString& sessionId, const QString& refreshToken);
    void removeSessionFile();
    void restoreSession();

    QString m_databaseFile;
    QString m_sessionTag;
    bool m_inMemory = false;
    bool m_readOnly = false;
    std::unique_ptr<localdb::SqliteConnection> m_db;
    std::unique_ptr<localdb::ReadWorker> m_reader; // null for an in-memory database
    std::unique_ptr<QTemporaryDir> m_tempDir;

    int m_txDepth = 0;
    QSet<QString> m_txChangedTables;
    std::map<QString, qint64> m_txTakenIds; // ids handed out in the open transaction

    std::optional<AuthSession> m_session;
    QString m_sessionId;

    std::map<quint64, std::unique_ptr<StreamEntry>> m_streams;
    quint64 m_nextStreamId = 1;
    QTimer* m_pollTimer = nullptr;
    qint64 m_dataVersion = 0;
};
