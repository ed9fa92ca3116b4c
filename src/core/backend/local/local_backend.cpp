/*
 * Builds the parts of the local backend around one main connection and passes each call to the
 * part that does the work. On a database file, selects and balance checks run on the ReadWorker's
 * own connection while no transaction is open; all other work, and all work on an in-memory
 * database, stays on the main connection. Writes report their tables through tableChanged to
 * LocalFeeds, which Transactions also tells of commits and rollbacks. The parts hold references to
 * one another, so the order in which they are built and destroyed matters.
 */
#include "backend/local/local_backend.h"

#include "backend/local/local_auth.h"
#include "backend/local/local_balance_checks.h"
#include "backend/local/local_feeds.h"
#include "backend/local/local_opening.h"
#include "backend/local/local_storage.h"
#include "backend/local/local_transactions.h"
#include "backend/local/member_app_functions.h"
#include "backend/local/read_worker.h"
#include "backend/local/select_plan.h"
#include "backend/local/sql_values.h"
#include "backend/local/sqlite_connection.h"
#include "backend/local/sqlite_errors.h"
#include "backend/local/table_queries.h"
#include "models/money.h"
#include "utils/clock.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QTemporaryDir>

using namespace localdb;

namespace {
const QString kMemory = QStringLiteral(":memory:");
} // namespace

// The facade wires the parts together: opening and schema, the window's
// connection's transactions, table queries, feeds, accounts and storage; reads
// of many rows and the procedures are dispatched here.
LocalBackend::LocalBackend(const QString& databaseFile, QObject* parent, const QString& sessionTag)
    : Backend(parent), m_databaseFile(databaseFile), m_sessionTag(sessionTag),
      m_inMemory(databaseFile == kMemory || databaseFile.isEmpty()),
      m_db(std::make_unique<SqliteConnection>()) {
    // An empty name means in memory as well. The temporary folder then takes the place of the
    // database's folder, so that uploads have somewhere to go.
    if (m_inMemory) {
        m_databaseFile = kMemory;
        m_tempDir = std::make_unique<QTemporaryDir>();
    }
    m_readOnly = openDatabase(*m_db, m_databaseFile, m_inMemory);
    // Comes before the other parts are made, since they expect the tables to exist; restoreSession
    // at the end already queries them.
    prepareSchema(*m_db, m_databaseFile, m_readOnly);
    // An in-memory database belongs to a single connection: a second one opened on ":memory:"
    // would see another, empty database. So there is no worker, and m_reader stays null.
    if (!m_inMemory)
        m_reader = std::make_unique<ReadWorker>(m_databaseFile, m_readOnly);
    // The callbacks use m_feeds, which is still null here because LocalFeeds itself needs m_tx. No
    // transaction may end before the next statement has run.
    m_tx = std::make_unique<Transactions>(
        *m_db, m_databaseFile, [this](const QSet<QString>& tables) { m_feeds->committed(tables); },
        [this](const QSet<QString>& tables) { m_feeds->rolledBack(tables); });
    m_feeds = std::make_unique<LocalFeeds>(*m_db, m_reader.get(), *m_tx, m_databaseFile);
    m_queries = std::make_unique<TableQueries>(
        *m_db, *m_tx, [this](const QString& table) { tableChanged(table); }, m_databaseFile);
    LocalAuth::Setup auth;
    auth.db = m_db.get();
    auth.tx = m_tx.get();
    auth.databaseFile = m_databaseFile;
    auth.sessionFile = sessionFile();
    auth.readOnly = m_readOnly;
    // Follows the worker: with a database file the password check leaves the calling thread, in
    // memory it runs in place.
    auth.stretchAside = m_reader != nullptr;
    auth.tableChanged = [this](const QString& table) { tableChanged(table); };
    auth.publish = [this](const std::optional<AuthSession>& session) { publishAuthState(session); };
    m_auth = std::make_unique<LocalAuth>(std::move(auth));
    m_storage = std::make_unique<LocalStorage>(storageRoot());
    // Last, because a restored session is published at once and a listener may call back into any
    // part.
    m_auth->restoreSession();
}

LocalBackend::~LocalBackend() {
    // The read in flight ends first; then no feed is delivered, and an open
    // transaction rolls back.
    m_reader.reset();
    // LocalAuth refers to m_tx and the connection and so goes before them. A sign-in still waiting
    // for its password check finds its QPointer null and ends with "The database was closed".
    m_auth.reset();
    m_feeds.reset();
    m_tx.reset();
}

int LocalBackend::synchronousLevel() const {
    auto stmt = m_db->prepare(QStringLiteral("PRAGMA synchronous"));
    return stmt.step() ? int(stmt.integer(0)) : -1;
}

QString LocalBackend::dataFolder() const {
    if (m_inMemory)
        return m_tempDir ? m_tempDir->path() : QDir::tempPath();
    return QFileInfo(m_databaseFile).absolutePath();
}

QString LocalBackend::sessionFile() const {
    if (m_inMemory)
        return {};
    // "/data/club.db" gives "/data/club.db.session", and with the tag "b"
    // "/data/club.db.b-session". Backends with different tags can so be signed in separately on
    // one file.
    const QString suffix =
        m_sessionTag.isEmpty() ? QStringLiteral(".session") : QStringLiteral(".%1-session").arg(m_sessionTag);
    return QFileInfo(m_databaseFile).absoluteFilePath() + suffix;
}

QString LocalBackend::storageRoot() const {
    return dataFolder() + QLatin1String("/storage/assets");
}

void LocalBackend::raise(const SqliteError& error, const QString& table) const {
    raiseSqliteError(error, table, m_databaseFile);
}

void LocalBackend::setPasswordHashIterations(int iterations) {
    // The qualifier is needed: without it the name would find this member function again and call
    // itself without end.
    localdb::setPasswordHashIterations(iterations);
}

int LocalBackend::passwordHashIterations() {
    return localdb::passwordHashIterations();
}

// --- Transactions ----------------------------------------------------------------------------

void LocalBackend::begin() {
    m_tx->begin();
}

void LocalBackend::commit() {
    m_tx->commit();
}

void LocalBackend::rollback() {
    m_tx->rollback();
}

bool LocalBackend::inTransaction() const {
    return m_tx->isOpen();
}

QCoro::Task<QString> LocalBackend::newRecordId(QString table) {
    requireTable(table);
    try {
        // Outside a transaction the id would not be held: take the write lock for it.
        Savepoint tx(*m_tx);
        const QString id = m_tx->takeRecordId(table);
        tx.commit();
        co_return id;
    } catch (const SqliteError& e) {
        raise(e, table);
    }
}

// Runs the steps inside one transaction. The rollback takes back whatever they wrote, so `undo` is
// not needed here. While the transaction is open readsAside() is false, so selects made by the
// steps see their own writes.
QCoro::Task<void> LocalBackend::atomically(std::function<QCoro::Task<void>()> steps,
                                           std::function<QCoro::Task<void>()> undo) {
    Q_UNUSED(undo);
    begin();
    std::exception_ptr failure;
    try {
        co_await steps();
    } catch (...) {
        // Kept and rethrown after the rollback, so the caller gets the error of the steps
        // themselves.
        failure = std::current_exception();
    }
    if (failure) {
        rollback();
        std::rethrow_exception(failure);
    }
    commit();
}

// --- Queries ---------------------------------------------------------------------------------

QCoro::Task<QList<QJsonObject>> LocalBackend::execute(QueryRequest req) {
    // Only selects may leave the main connection. Writes stay on it, where m_tx and the feeds
    // follow them.
    if (req.kind == QueryKind::Select && readsAside())
        co_return co_await executeAside(std::move(req));
    co_return executeNow(req);
}

QList<QJsonObject> LocalBackend::executeNow(const QueryRequest& req) {
    return m_queries->run(req);
}

QList<QJsonObject> LocalBackend::run(const QueryRequest& req) {
    return m_queries->run(req);
}

QCoro::Task<RowSet> LocalBackend::selectRows(QueryRequest req) {
    if (!readsAside())
        co_return selectRowsNow(req);
    co_return co_await selectAside(std::move(req));
}

RowSet LocalBackend::selectRowsNow(const QueryRequest& req) {
    return m_queries->selectRows(req);
}

// Inside a transaction a read must see its uncommitted writes: it stays on the
// window's connection, and nothing else runs on it until the transaction ends.
bool LocalBackend::readsAside() const {
    // m_reader is null for an in-memory database, which therefore answers each read on its only
    // connection.
    return m_reader && !m_tx->isOpen();
}

// Runs `read` on the worker's connection and waits for its rows. `table` serves only to word an
// error.
template <class Rows>
QCoro::Task<Rows> LocalBackend::awaitAside(std::function<Rows(SqliteConnection&)> read, QString table) {
    QPointer<LocalBackend> self(this);
    std::optional<SqliteError> failed;
    Rows rows;
    try {
        rows = co_await m_reader->run<Rows>(std::move(read));
    } catch (const SqliteError& e) {
        // Not translated here: raise() reads m_databaseFile, and this object may be gone by now.
        // The error is kept until `self` has been tested.
        failed = e;
    }
    // The backend may have closed while the worker read.
    if (!self)
        throw BackendError(QStringLiteral("The database was closed"));
    if (failed)
        raise(*failed, table);
    co_return rows;
}

// Not a coroutine itself: the plan is made at once, and the lambda takes a copy because `req` ends
// when this function returns. Only the plan and the worker's own connection are used for the read.
QCoro::Task<RowSet> LocalBackend::selectAside(QueryRequest req) {
    const TableDef& table = requireTable(req.table);
    const SelectPlan plan = planSelect(table, req, PlanRowid::None);
    return awaitAside<RowSet>([plan](SqliteConnection& db) { return collectRows(db, plan); }, table.name);
}

// Same path as selectAside, but collects JSON objects instead of a RowSet.
QCoro::Task<QList<QJsonObject>> LocalBackend::executeAside(QueryRequest req) {
    const TableDef& table = requireTable(req.table);
    const SelectPlan plan = planSelect(table, req, PlanRowid::None);
    return awaitAside<QList<QJsonObject>>([plan](SqliteConnection& db) { return collectObjects(db, plan); },
                                          table.name);
}

QCoro::Task<void> LocalBackend::visitRows(QueryRequest req, RowVisitor visit) {
    if (!readsAside()) {
        visitRowsNow(req, visit);
        co_return;
    }
    // On this path all rows are held in memory before the first visit, so `visit` is not called at
    // all if the read fails.
    const RowSet rows = co_await selectAside(std::move(req));
    rows.forEachRow(visit);
}

void LocalBackend::visitRowsNow(const QueryRequest& req, const RowVisitor& visit) {
    m_queries->visitRows(req, visit);
}

// --- Feeds -----------------------------------------------------------------------------------

std::unique_ptr<Subscription> LocalBackend::stream(StreamRequest req, RowsCallback onData,
                                                   ErrorCallback onError) {
    return m_feeds->stream(std::move(req), std::move(onData), std::move(onError));
}

// The one way to the feeds for changed tables: TableQueries and LocalAuth get it as a callback,
// and callMemberAppFunction calls it directly.
void LocalBackend::tableChanged(const QString& table) {
    m_feeds->tableChanged(table);
}

void LocalBackend::tablesWrittenElsewhere(const QStringList& tables) {
    m_feeds->tablesWrittenElsewhere(tables);
}

void LocalBackend::pollExternalChanges() {
    m_feeds->pollExternalChanges();
}

// --- Authentication ----------------------------------------------------------------------------

QCoro::Task<std::optional<AuthUser>> LocalBackend::signInWithPassword(QString email, QString password) {
    co_return co_await m_auth->signInWithPassword(std::move(email), std::move(password));
}

QCoro::Task<std::optional<AuthUser>> LocalBackend::signUp(QString email, QString password,
                                                          QJsonObject metadata) {
    // Nothing is awaited: unlike a sign-in, creating an account hashes the password on the calling
    // thread.
    co_return m_auth->signUp(email, password, metadata);
}

QCoro::Task<std::optional<AuthUser>> LocalBackend::signUpFirstAdministrator(QString email, QString password,
                                                                            QJsonObject metadata) {
    co_return m_auth->signUpFirstAdministrator(email, password, metadata);
}

QCoro::Task<void> LocalBackend::signOut() {
    m_auth->signOut();
    co_return;
}

std::optional<AuthUser> LocalBackend::currentUser() const {
    return m_auth->currentUser();
}

std::optional<AuthSession> LocalBackend::currentSession() const {
    return m_auth->currentSession();
}

bool LocalBackend::isSessionExpired() const {
    return m_auth->isSessionExpired();
}

QCoro::Task<void> LocalBackend::refreshSession() {
    m_auth->refreshSession();
    co_return;
}

AuthUser LocalBackend::adminCreateUser(const QString& email, const QString& password,
                                       const QJsonObject& metadata) {
    return m_auth->adminCreateUser(email, password, metadata);
}

bool LocalBackend::currentUserIsAdmin() {
    return m_auth->currentUserIsAdmin();
}

// --- Procedures ------------------------------------------------------------------------------

QCoro::Task<QJsonValue> LocalBackend::rpc(QString name, QJsonObject args) {
    // Tested first because the fee deduction has an awaiting form of its own. rpcNow knows the
    // same name and handles it through deductHere.
    if (name == QLatin1String("deduct_monthly_fee"))
        co_return co_await deductMonthlyFee(std::move(args));
    // Inside a transaction the check falls through to rpcNow and runs on the main connection, so
    // that it counts payments not yet committed.
    if (localdb::isBalanceCheck(name) && readsAside())
        co_return co_await balanceCheckAside(std::move(name), std::move(args));
    co_return rpcNow(name, args);
}

// Reads every member's payments: on the worker's connection, like other long reads.
QCoro::Task<QJsonValue> LocalBackend::balanceCheckAside(QString name, QJsonObject args) {
    // The lambda holds copies of the name and the arguments, as both parameters end when this
    // function returns, before the worker may have run it.
    return awaitAside<QJsonValue>(
        [name, args](SqliteConnection& db) { return localdb::runBalanceCheck(db, name, args); },
        QStringLiteral("payments"));
}

// Tries the groups of procedures in turn, and the first that knows the name answers. This is the
// form without awaiting, so each of them runs on the main connection.
QJsonValue LocalBackend::rpcNow(const QString& name, const QJsonObject& args) {
    if (name == QLatin1String("deduct_monthly_fee"))
        return deductHere(args);
    // An empty result means that the name is not one of these procedures, and the search goes on.
    if (auto result = runNotificationProcedure(name, args))
        return *result;
    if (MemberAppFunctions::handles(name))
        return callMemberAppFunction(name, args);
    if (name == QLatin1String("payment_month_sums"))
        return paymentMonthSums(args);
    if (localdb::isBalanceCheck(name)) {
        try {
            return localdb::runBalanceCheck(*m_db, name, args);
        } catch (const SqliteError& e) {
            raise(e, QStringLiteral("payments"));
        }
    }
    // The last known name is tested by exclusion: whatever gets this far and is not the password
    // change is refused with 404. A new procedure has to be handled above this line.
    if (name != QLatin1String("admin_change_user_password"))
        throw BackendError(
            QStringLiteral("Could not find the function public.%1 in the schema cache").arg(name),
            QStringLiteral("PGRST202"), 404);
    // LocalAuth itself checks that the caller is an administrator. A missing argument arrives as
    // an empty string.
    m_auth->adminChangePassword(args.value(QStringLiteral("user_id")).toString(),
                                args.value(QStringLiteral("new_password")).toString());
    return QJsonValue::Null;
}

// Summed in whole cents (each stored amount is already rounded to the cent), so
// that no sum depends on binary floating point.
QJsonValue LocalBackend::paymentMonthSums(const QJsonObject& args) {
    const int year = args.value(QStringLiteral("p_year")).toInt();
    try {
        // An amount of 19.99 and a used balance of 5.01 give 1999 + 501 = 2500 cents. ROUND has to
        // come before CAST, which cuts off decimals: a product a hair below 1999 would otherwise
        // count as 1998. COALESCE keeps a NULL in one column from wiping out the other.
        auto stmt = m_db->prepare(QStringLiteral(
            "SELECT \"month\", SUM(CAST(ROUND(COALESCE(\"amount\", 0) * 100) AS INTEGER) + "
            "CAST(ROUND(COALESCE(\"balance_used\", 0) * 100) AS INTEGER)), COUNT(*) FROM \"payments\" "
            "WHERE \"year\" = ? GROUP BY \"month\" ORDER BY \"month\""));
        stmt.bindInt(1, year);
        QJsonArray months;
        // Only months with at least one payment get an entry; a year without payments gives an
        // empty array.
        while (stmt.step())
            months.append(
                QJsonObject{{QStringLiteral("month"), stmt.integer(0)},
                            {QStringLiteral("received"), Money::fromCents(stmt.integer(1)).fixed2()},
                            {QStringLiteral("payments"), stmt.integer(2)}});
        return months;
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("payments"));
    }
}

QJsonValue LocalBackend::callMemberAppFunction(const QString& name, const QJsonObject& args) {
    try {
        // Refused before the savepoint is opened, so a caller without the right does not take the
        // write lock.
        if (MemberAppFunctions::isAdministrative(name) && !currentUserIsAdmin())
            throw BackendError(QStringLiteral("permission denied for function %1").arg(name),
                               QStringLiteral("42501"), 403);
        // Opened before the call, so that the function's writes and the report to the feeds belong
        // to the same transaction. An exception from the call skips the commit.
        Savepoint tx(*m_tx);
        const QJsonValue result = MemberAppFunctions(*m_db).call(name, args, Clock::currentMSecsSinceEpoch());
        if (!MemberAppFunctions::isAdministrative(name))
            tableChanged(QStringLiteral("member_accounts")); // login time or push id
        tx.commit();
        return result;
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("member_accounts"));
    }
}

// --- Storage ---------------------------------------------------------------------------------

QCoro::Task<void> LocalBackend::upload(QString path, QByteArray bytes, QString contentType) {
    // The content type is not kept: a file is stored by its path and bytes alone.
    Q_UNUSED(contentType);
    m_storage->upload(path, bytes);
    co_return;
}

QString LocalBackend::publicUrl(const QString& path) const {
    return m_storage->publicUrl(path);
}
