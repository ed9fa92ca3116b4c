#include "backend/local/local_backend.h"

#include "backend/local/database_file_check.h"
#include "backend/local/local_balance_checks.h"
#include "backend/local/local_schema.h"
#include "backend/local/member_app_functions.h"
#include "backend/local/read_worker.h"
#include "backend/local/record_ids.h"
#include "backend/local/sqlite_connection.h"
#include "models/money.h"
#include "utils/clock.h"
#include "utils/formatting.h"
#include "utils/name_order.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPasswordDigestor>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <qcoro/qcorofuture.h>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

using namespace localdb;

struct LocalBackend::StreamEntry {
    StreamRequest req;
    RowsCallback onData;
    ErrorCallback onError;
    bool queued = false;
    bool force = false;
    bool delivered = false;
    // The rows last delivered with their rowids and a hash of their stored values,
    // so that a re-run rebuilds only the rows that changed and hands the very same
    // objects on for the others.
    QList<QJsonObject> rows;
    QList<qint64> rowids;
    QList<size_t> hashes;
    // Rows this connection wrote since the last delivery; a write by another
    // process is not known row by row and makes the next delivery read everything.
    QSet<qint64> written;
    bool readEverything = true;
    // A re-read on the worker is under way; `again` asks for one more after it.
    bool reading = false;
    bool again = false;
};

namespace {

const QString kMemory = QStringLiteral(":memory:");

int& hashIterations() {
    static int iterations = LocalBackend::kDefaultPasswordHashIterations;
    return iterations;
}

[[noreturn]] void unknownColumn(const QString& table, const QString& column) {
    throw BackendError(QStringLiteral("column %1.%2 does not exist").arg(table, column),
                       QStringLiteral("42703"), 400);
}

[[noreturn]] void invalidInput(const QString& type, const QJsonValue& value) {
    QString shown = value.isString()
                        ? value.toString()
                        : QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
                              .mid(1)
                              .chopped(1);
    throw BackendError(QStringLiteral("invalid input syntax for type %1: \"%2\"").arg(type, shown),
                       QStringLiteral("22P02"), 400);
}

// A JSON value as the column stores it (NULL as an invalid QVariant).
QVariant toSql(const ColumnDef& column, const QJsonValue& value) {
    if (value.isNull() || value.isUndefined())
        return {};
    switch (column.type) {
    case ColumnType::Text:
        if (value.isString())
            return value.toString();
        if (value.isBool())
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        if (value.isDouble()) {
            const double d = value.toDouble();
            if (std::floor(d) == d && std::fabs(d) < 9.0e15)
                return QString::number(qint64(d));
            return QString::number(d, 'g', QLocale::FloatingPointShortest);
        }
        if (value.isObject())
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case ColumnType::Real: {
        if (column.money) {
            // Amounts are kept to the cent, whoever writes them.
            if (const std::optional<Money> money = Money::fromJson(value))
                return money->toDouble();
        } else if (value.isDouble()) {
            return value.toDouble();
        } else if (value.isString()) {
            bool ok = false;
            const double d = value.toString().trimmed().toDouble(&ok);
            if (ok && std::isfinite(d))
                return d;
        }
        invalidInput(QStringLiteral("double precision"), value);
    }
    case ColumnType::Integer: {
        if (value.isDouble()) {
            const double d = value.toDouble();
            if (std::floor(d) == d && std::fabs(d) < 9.2e18)
                return qint64(d);
        } else if (value.isString()) {
            bool ok = false;
            const qint64 i = value.toString().trimmed().toLongLong(&ok);
            if (ok)
                return i;
        }
        invalidInput(QStringLiteral("bigint"), value);
    }
    case ColumnType::Bool: {
        if (value.isBool())
            return value.toBool();
        if (value.isString()) {
            const QString s = value.toString().trimmed().toLower();
            static const QStringList yes{"true", "t", "yes", "y", "on", "1"};
            static const QStringList no{"false", "f", "no", "n", "off", "0"};
            if (yes.contains(s))
                return true;
            if (no.contains(s))
                return false;
        }
        invalidInput(QStringLiteral("boolean"), value);
    }
    }
    return {};
}

QJsonValue fromSql(const ColumnDef& column, const SqliteStatement& stmt, int col) {
    if (stmt.isNull(col))
        return QJsonValue::Null;
    switch (column.type) {
    case ColumnType::Text:
        return stmt.text(col);
    case ColumnType::Real:
        return stmt.real(col);
    case ColumnType::Integer:
        return QJsonValue(stmt.integer(col));
    case ColumnType::Bool:
        return stmt.integer(col) != 0;
    }
    return QJsonValue::Null;
}

const TableDef& requireTable(const QString& name) {
    if (const TableDef* t = findPublicTable(name))
        return *t;
    throw BackendError(QStringLiteral("relation \"public.%1\" does not exist").arg(name),
                       QStringLiteral("42P01"), 404);
}

const ColumnDef& requireColumn(const TableDef& table, const QString& name) {
    if (const ColumnDef* c = table.column(name))
        return *c;
    unknownColumn(table.name, name);
}

QString operatorSql(FilterOp op) {
    switch (op) {
    case FilterOp::Eq:
        return QStringLiteral("=");
    case FilterOp::Neq:
        return QStringLiteral("<>");
    case FilterOp::Gt:
        return QStringLiteral(">");
    case FilterOp::Gte:
        return QStringLiteral(">=");
    case FilterOp::Lt:
        return QStringLiteral("<");
    case FilterOp::Lte:
        return QStringLiteral("<=");
    case FilterOp::IsNull:
        return QStringLiteral("IS NULL");
    case FilterOp::NotNull:
        return QStringLiteral("IS NOT NULL");
    }
    return {};
}

// "WHERE a = ? AND b IS NULL" with its parameters; `prefix` qualifies columns.
QString whereSql(const TableDef& table, const QList<Filter>& filters, const QString& prefix,
                 QVariantList& params) {
    QStringList parts;
    for (const auto& f : filters) {
        const ColumnDef& column = requireColumn(table, f.column);
        const QString name = prefix + quoted(column.name);
        if (f.op == FilterOp::IsNull || f.op == FilterOp::NotNull) {
            parts << name + QLatin1Char(' ') + operatorSql(f.op);
        } else {
            parts << name + QLatin1Char(' ') + operatorSql(f.op) + QLatin1String(" ?");
            params << toSql(column, f.value);
        }
    }
    if (parts.isEmpty())
        return {};
    return QLatin1String(" WHERE ") + parts.join(QLatin1String(" AND "));
}

void bindAll(SqliteStatement& stmt, const QVariantList& params) {
    for (int i = 0; i < params.size(); ++i)
        stmt.bind(i + 1, params.at(i));
}

QString randomToken(int bytes = 32) {
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString sha256Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// "pbkdf2-sha256$<iterations>$<salt base64>$<key base64>"
QString hashPassword(const QString& password) {
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), 4);
    const int iterations = hashIterations();
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                                              salt, iterations, 32);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

// A stored hash in the usual form that no password is checked against in earnest.
QString unknownUserHash() {
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(hashIterations())
        .arg(QString::fromLatin1(QByteArray(16, '\0').toBase64()),
             QString::fromLatin1(QByteArray(32, '\0').toBase64()));
}

bool verifyPassword(const QString& password, const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                                              salt, iterations, expected.size());
    return constantTimeEquals(key, expected);
}

bool plausibleEmail(const QString& email) {
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return re.match(email).hasMatch();
}

// Creates a new database file readable and writable by the owner only. An
// existing file keeps the permissions its owner gave it.
void createPrivateFile(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.close();
}

// How long the check on opening may read: a big file is checked as far as it
// gets in this time, so that the window and the command-line tool start promptly.
constexpr int kOpenCheckBudgetMs = 1000;

[[noreturn]] void throwReadOnly(const QString& file) {
    throw BackendError(
        QStringLiteral("The database %1 is read-only: its owner does not allow writing it").arg(file),
        QStringLiteral("25006"), 405);
}

bool isBlank(const QJsonValue& v) {
    return v.isNull() || v.isUndefined() || (v.isString() && v.toString().isEmpty());
}

qint64 nowSecs() {
    return Clock::currentMSecsSinceEpoch() / 1000;
}

// Session state of the whole process is published by each backend; the access
// token lives in memory only.
AuthSession makeSession(const AuthUser& user, const QString& refreshToken, qint64 expiresAt) {
    AuthSession s;
    s.accessToken = randomToken();
    s.refreshToken = refreshToken;
    s.expiresAt = expiresAt;
    s.user = user;
    return s;
}

} // namespace

// --- Opening -----------------------------------------------------------------------------

LocalBackend::LocalBackend(const QString& databaseFile, QObject* parent, const QString& sessionTag)
    : Backend(parent), m_databaseFile(databaseFile), m_sessionTag(sessionTag),
      m_inMemory(databaseFile == kMemory || databaseFile.isEmpty()),
      m_db(std::make_unique<SqliteConnection>()) {
    if (m_inMemory) {
        m_databaseFile = kMemory;
        m_tempDir = std::make_unique<QTemporaryDir>();
    }
    openDatabase();
    createSchema();
    // Feeds learn which rows this connection writes (rolled-back ones included:
    // they are simply read again).
    sqlite3_update_hook(
        m_db->handle(),
        [](void* self, int, const char*, const char* table, sqlite3_int64 rowid) {
            static_cast<LocalBackend*>(self)->rowWritten(table, rowid);
        },
        this);
    m_dataVersion = m_db->dataVersion();
    if (!m_inMemory)
        m_reader = std::make_unique<ReadWorker>(m_databaseFile, m_readOnly);
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(1000);
    connect(m_pollTimer, &QTimer::timeout, this, &LocalBackend::pollExternalChanges);
    restoreSession();
}

LocalBackend::~LocalBackend() {
    m_reader.reset();
    m_streams.clear();
    if (m_db && m_txDepth > 0) {
        try {
            m_db->exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
    }
}

void LocalBackend::openDatabase() {
    try {
        if (m_inMemory) {
            m_db->open(kMemory);
            return;
        }
        const QFileInfo info(m_databaseFile);
        if (!QDir().mkpath(info.absolutePath()))
            throw BackendError(QStringLiteral("Cannot create the folder %1").arg(info.absolutePath()));
        if (info.exists()) {
            m_readOnly = isReadOnlyFile(m_databaseFile);
            checkFileBeforeOpening();
        } else {
            createPrivateFile(m_databaseFile);
        }
        // SQLite gives the journal files the database file's own permissions.
        m_db->open(m_databaseFile, m_readOnly);
        if (!m_readOnly) {
            m_db->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            // A payment the screen reports as recorded must survive a power cut: every
            // commit waits until the journal is on the disk (NORMAL could lose the last ones).
            m_db->exec(QStringLiteral("PRAGMA synchronous=FULL"));
        }
        // A larger page cache for lists of a year (tens of thousands of rows); no
        // memory map: each connection's map of a large file would count in full in
        // the window's resident memory as the pages are read.
        m_db->exec(QStringLiteral("PRAGMA cache_size=-32768"));
    } catch (const SqliteError& e) {
        throw BackendError(QStringLiteral("Cannot open the database %1: %2").arg(m_databaseFile, e.message));
    }
}

// Damage is found before anything is written to the file; a file another
// program holds locked is told apart from a damaged one.
void LocalBackend::checkFileBeforeOpening() {
    const FileCheck check = checkDatabaseFile(m_databaseFile, kOpenCheckBudgetMs);
    switch (check.state) {
    case FileCheck::State::Damaged:
        throw BackendError(
            QStringLiteral("The database %1 is damaged: %2").arg(m_databaseFile, check.details),
            QStringLiteral("database_damaged"), 500);
    case FileCheck::State::Busy:
        throw BackendError(QStringLiteral("The database %1 is locked by another program: %2")
                               .arg(m_databaseFile, check.details),
                           QStringLiteral("55P03"), 503);
    case FileCheck::State::Sound:
    case FileCheck::State::NotADatabase: // refused with SQLite's own words below
    case FileCheck::State::Unreadable:
        break;
    }
}

// A read-only file is used as it is: it must already hold this version's tables.
void LocalBackend::checkReadOnlySchema() {
    auto version = m_db->prepare(QStringLiteral("PRAGMA user_version"));
    const qint64 found = version.step() ? version.integer(0) : 0;
    if (found < kSchemaVersion)
        throw BackendError(
            QStringLiteral("The database %1 is read-only and was made by an older version (schema %2)")
                .arg(m_databaseFile)
                .arg(found),
            QStringLiteral("25006"), 405);
}

void LocalBackend::createSchema() {
    if (m_readOnly) {
        try {
            checkReadOnlySchema();
        } catch (const SqliteError& e) {
            throw BackendError(
                QStringLiteral("Cannot read the database %1: %2").arg(m_databaseFile, e.message));
        }
        return;
    }
    try {
        m_db->exec(QStringLiteral("BEGIN IMMEDIATE"));
        for (const auto& t : publicTables())
            m_db->exec(t.createSql());
        for (const auto& t : internalTables())
            m_db->exec(t.createSql());
        addMissingColumns();
        markSchema();
        for (const QString& sql : MemberAppFunctions::schemaStatements())
            m_db->exec(sql);
        m_db->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"payments_member_year_month\" ON \"payments\" "
                                  "(\"member_id\", \"year\", \"month\")"));
        // Lists are newest first: a year's list and the whole table's feed walk an
        // index in that order instead of sorting every row. Sums of a year read
        // their columns from an index alone.
        m_db->exec(QStringLiteral("DROP INDEX IF EXISTS \"payments_year\""));
        m_db->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"payments_year_created_at\" ON \"payments\" "
                                  "(\"year\", \"created_at\")"));
        m_db->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"payments_year_sums\" ON \"payments\" "
                                  "(\"year\", \"month\", \"amount\", \"balance_used\")"));
        m_db->exec(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS \"payments_created_at\" ON \"payments\" (\"created_at\")"));
        m_db->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"balance_movements_member\" ON "
                                  "\"balance_movements\" (\"member_id\", \"created_at\")"));
        // Payment lists join the member's name: read from this index alone.
        m_db->exec(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS \"members_id_full_name\" ON \"members\" (\"id\", \"full_name\")"));
        for (const char* t : {"donations", "supports", "expenses"})
            m_db->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_date\" ON \"%1\" (\"date\")")
                           .arg(QLatin1String(t)));
        applyUpgrades(*m_db);
        for (const QString& sql : receiptNumberStatements())
            m_db->exec(sql);
        m_db->exec(QStringLiteral("COMMIT"));
    } catch (const SqliteError& e) {
        try {
            m_db->exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        const bool busy = e.code == SQLITE_BUSY || e.code == SQLITE_LOCKED;
        throw BackendError(
            QStringLiteral("Cannot prepare the database %1: %2").arg(m_databaseFile, e.message),
            busy ? QStringLiteral("55P03") : QString(), busy ? 503 : 0);
    }
}

// A file made by an older version lacks the columns added since: they are added
// here (columns added later are nullable or have a default).
void LocalBackend::addMissingColumns() {
    QList<TableDef> tables = publicTables();
    tables += internalTables();
    for (const auto& t : tables) {
        QSet<QString> present;
        auto info = m_db->prepare(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(t.name)));
        while (info.step())
            present.insert(info.text(1));
        for (const auto& c : t.columns) {
            if (present.contains(c.name))
                continue;
            m_db->exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quoted(t.name), t.columnSql(c)));
        }
    }
}

// Backups are recognised by these marks; a file of a newer version keeps its own.
void LocalBackend::markSchema() {
    m_db->exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId));
    auto version = m_db->prepare(QStringLiteral("PRAGMA user_version"));
    if (version.step() && version.integer(0) < kSchemaVersion)
        m_db->exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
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
    const QString suffix =
        m_sessionTag.isEmpty() ? QStringLiteral(".session") : QStringLiteral(".%1-session").arg(m_sessionTag);
    return QFileInfo(m_databaseFile).absoluteFilePath() + suffix;
}

QString LocalBackend::storageRoot() const {
    return dataFolder() + QLatin1String("/storage/assets");
}

// --- Errors --------------------------------------------------------

void LocalBackend::raise(const SqliteError& error, const QString& table) const {
    static const QRegularExpression failedOn(QStringLiteral("constraint failed: (.*)$"));
    const auto match = failedOn.match(error.message);
    QStringList columns;
    if (match.hasMatch())
        for (const QString& part : match.captured(1).split(QLatin1Char(',')))
            columns << part.trimmed().section(QLatin1Char('.'), -1);
    switch (error.extendedCode) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        throw BackendError(
            QStringLiteral("duplicate key value violates unique constraint \"%1_pkey\"").arg(table),
            QStringLiteral("23505"), 409);
    case SQLITE_CONSTRAINT_UNIQUE:
        throw BackendError(QStringLiteral("duplicate key value violates unique constraint \"%1_%2_key\"")
                               .arg(table, columns.join(QLatin1Char('_'))),
                           QStringLiteral("23505"), 409);
    case SQLITE_CONSTRAINT_NOTNULL:
        throw BackendError(
            QStringLiteral("null value in column \"%1\" of relation \"%2\" violates not-null constraint")
                .arg(columns.value(0), table),
            QStringLiteral("23502"), 400);
    default:
        break;
    }
    if (error.code == SQLITE_READONLY)
        throwReadOnly(m_databaseFile);
    if (error.code == SQLITE_BUSY || error.code == SQLITE_LOCKED)
        throw BackendError(QStringLiteral("The database is busy: %1").arg(error.message),
                           QStringLiteral("55P03"), 503);
    throw BackendError(error.message, QStringLiteral("SQLITE_%1").arg(error.extendedCode), 500);
}

void LocalBackend::setPasswordHashIterations(int iterations) {
    hashIterations() = iterations > 0 ? iterations : kDefaultPasswordHashIterations;
}

int LocalBackend::passwordHashIterations() {
    return hashIterations();
}

// --- Transactions --------------------------------------------------------------------------

void LocalBackend::begin() {
    try {
        if (m_txDepth == 0)
            m_db->exec(QStringLiteral("BEGIN IMMEDIATE"));
        else
            m_db->exec(QStringLiteral("SAVEPOINT sp%1").arg(m_txDepth));
    } catch (const SqliteError& e) {
        raise(e, {});
    }
    ++m_txDepth;
}

void LocalBackend::commit() {
    const int depth = m_txDepth - 1;
    try {
        if (depth == 0)
            m_db->exec(QStringLiteral("COMMIT"));
        else
            m_db->exec(QStringLiteral("RELEASE sp%1").arg(depth));
    } catch (const SqliteError& e) {
        rollback();
        raise(e, {});
    }
    m_txDepth = depth;
    if (m_txDepth == 0) {
        m_txTakenIds.clear();
        const auto tables = std::exchange(m_txChangedTables, {});
        for (const QString& t : tables)
            tableChanged(t);
    }
}

void LocalBackend::rollback() {
    const int depth = m_txDepth - 1;
    try {
        if (depth == 0)
            m_db->exec(QStringLiteral("ROLLBACK"));
        else {
            m_db->exec(QStringLiteral("ROLLBACK TO sp%1").arg(depth));
            m_db->exec(QStringLiteral("RELEASE sp%1").arg(depth));
        }
    } catch (...) {
    }
    m_txDepth = depth;
    if (m_txDepth == 0) {
        m_txTakenIds.clear();
        // Nothing changed after all, but a feed that was deferred meanwhile re-reads.
        const auto tables = std::exchange(m_txChangedTables, {});
        for (auto& [id, entry] : m_streams)
            if (tables.contains(entry->req.table) && entry->queued)
                scheduleStream(id, false);
    }
}

namespace {
// Groups the statements of one local write so that they land together.
class Savepoint {
public:
    Savepoint(std::function<void()> begin, std::function<void()> commit, std::function<void()> rollback)
        : m_commit(std::move(commit)), m_rollback(std::move(rollback)) {
        begin();
    }
    ~Savepoint() {
        if (!m_done)
            m_rollback();
    }
    void commit() {
        m_done = true;
        m_commit();
    }

private:
    std::function<void()> m_commit, m_rollback;
    bool m_done = false;
};
} // namespace

QString LocalBackend::takeRecordId(const QString& table) {
    qint64& last = m_txTakenIds[table];
    last = std::max(nextRecordId(*m_db, table), last + 1);
    return QString::number(last);
}

QCoro::Task<QString> LocalBackend::newRecordId(QString table) {
    requireTable(table);
    try {
        // Outside a transaction the id would not be held: take the write lock for it.
        Savepoint tx([this] { begin(); }, [this] { commit(); }, [this] { rollback(); });
        const QString id = takeRecordId(table);
        tx.commit();
        co_return id;
    } catch (const SqliteError& e) {
        raise(e, table);
    }
}

QCoro::Task<void> LocalBackend::atomically(std::function<QCoro::Task<void>()> steps,
                                           std::function<QCoro::Task<void>()> undo) {
    Q_UNUSED(undo);
    begin();
    std::exception_ptr failure;
    try {
        co_await steps();
    } catch (...) {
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
    if (req.kind == QueryKind::Select && readsAside())
        co_return co_await executeAside(std::move(req));
    co_return executeNow(req);
}

QList<QJsonObject> LocalBackend::executeNow(const QueryRequest& req) {
    return run(req);
}

QList<QJsonObject> LocalBackend::run(const QueryRequest& req) {
    const TableDef& table = requireTable(req.table);
    try {
        switch (req.kind) {
        case QueryKind::Select:
            return runSelect(table, req);
        case QueryKind::Insert:
            return runInsert(table, req, false);
        case QueryKind::Upsert:
            runInsert(table, req, true);
            return {};
        case QueryKind::Update:
            runUpdate(table, req);
            return {};
        case QueryKind::Delete:
            runDelete(table, req);
            return {};
        }
    } catch (const SqliteError& e) {
        raise(e, table.name);
    }
    return {};
}

namespace {

// A select as SQL: the table's columns it reads, in order, then (with an embed)
// the related row's rowid and the embed's columns, then (when asked) t.rowid.
struct SelectPlan {
    QString sql;
    QVariantList params;
    QList<const ColumnDef*> columns;
    QString embedName;
    const TableDef* embedTable = nullptr;
    QList<const ColumnDef*> embedColumns;
};

enum class PlanRowid { None, Last, Only };

SelectPlan planSelect(const TableDef& table, const QueryRequest& req, PlanRowid rowid) {
    static const QRegularExpression embedRe(
        QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\((.*)\\)\\s*$"));
    SelectPlan plan;
    auto addColumn = [&](const ColumnDef* c) {
        if (!plan.columns.contains(c))
            plan.columns << c;
    };
    auto addAll = [&] {
        for (const auto& c : table.columns)
            addColumn(&c);
    };
    if (req.columns.isEmpty())
        addAll();
    for (const QString& raw : req.columns) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        if (entry == QLatin1String("*")) {
            addAll();
            continue;
        }
        const auto m = embedRe.match(entry);
        if (m.hasMatch()) {
            plan.embedName = m.captured(1);
            plan.embedTable = findPublicTable(plan.embedName);
            if (plan.embedName != QLatin1String("members") || !table.hasColumn(QStringLiteral("member_id")))
                throw BackendError(
                    QStringLiteral("Could not find a relationship between '%1' and '%2' in the "
                                   "schema cache")
                        .arg(table.name, plan.embedName),
                    QStringLiteral("PGRST200"), 400);
            for (const QString& inner : m.captured(2).split(QLatin1Char(','))) {
                const QString name = inner.trimmed();
                if (name == QLatin1String("*") || name.isEmpty()) {
                    for (const auto& c : plan.embedTable->columns)
                        plan.embedColumns << &c;
                } else {
                    plan.embedColumns << &requireColumn(*plan.embedTable, name);
                }
            }
            continue;
        }
        addColumn(&requireColumn(table, entry));
    }

    QStringList selectList;
    for (const auto* c : plan.columns)
        selectList << QLatin1String("t.") + quoted(c->name);
    QString from = QStringLiteral(" FROM %1 AS t").arg(quoted(table.name));
    if (plan.embedTable) {
        selectList << QStringLiteral("e.rowid");
        for (const auto* c : plan.embedColumns)
            selectList << QLatin1String("e.") + quoted(c->name);
        from += QStringLiteral(" LEFT JOIN %1 AS e ON e.\"id\" = t.\"member_id\"")
                    .arg(quoted(plan.embedTable->name));
    }
    if (rowid == PlanRowid::Last)
        selectList << QStringLiteral("t.rowid");
    if (rowid == PlanRowid::Only)
        selectList = QStringList{QStringLiteral("t.rowid")};
    plan.sql = QLatin1String("SELECT ") + selectList.join(QLatin1String(", ")) + from +
               whereSql(table, req.filters, QStringLiteral("t."), plan.params);
    if (!req.orderColumn.isEmpty()) {
        const ColumnDef& order = requireColumn(table, req.orderColumn);
        const QString collate = order.type == ColumnType::Text && NameOrder::appliesTo(order.name)
                                    ? QStringLiteral(" COLLATE ") + QLatin1String(NameOrder::kSqliteCollation)
                                    : QString();
        plan.sql +=
            QStringLiteral(" ORDER BY t.%1%2 DESC NULLS LAST, t.rowid DESC").arg(quoted(order.name), collate);
    } else {
        plan.sql += QStringLiteral(" ORDER BY t.rowid");
    }
    if (req.limit >= 0) {
        plan.sql += QStringLiteral(" LIMIT ?");
        plan.params << qint64(req.limit);
    }
    return plan;
}

// Builds the JSON objects of a plan's rows. Every row has the same keys, so each
// starts as a copy of one object holding them all and gets its values by
// position, which spares the key look-up and sorting of QJsonObject::insert.
class RowBuilder {
public:
    explicit RowBuilder(const SelectPlan& plan) : m_plan(plan) {
        for (const auto* c : plan.columns)
            m_shape.insert(c->name, QJsonValue::Null);
        for (const auto* c : plan.embedColumns)
            m_embedShape.insert(c->name, QJsonValue::Null);
        if (plan.embedTable)
            m_shape.insert(plan.embedName, QJsonValue::Null);
        for (const auto* c : plan.columns)
            m_slots << int(m_shape.constFind(c->name) - m_shape.constBegin());
        for (const auto* c : plan.embedColumns)
            m_embedSlots << int(m_embedShape.constFind(c->name) - m_embedShape.constBegin());
        if (plan.embedTable)
            m_embedSlot = int(m_shape.constFind(plan.embedName) - m_shape.constBegin());
    }

    QJsonObject row(const SqliteStatement& stmt) const {
        QJsonObject row = m_shape;
        auto begin = row.begin();
        int i = 0;
        for (qsizetype k = 0; k < m_plan.columns.size(); ++k, ++i) {
            if (!stmt.isNull(i))
                (begin + m_slots[k]).value() = fromSql(*m_plan.columns[k], stmt, i);
        }
        if (m_plan.embedTable && !stmt.isNull(i++)) {
            QJsonObject embedded = m_embedShape;
            auto embedBegin = embedded.begin();
            for (qsizetype k = 0; k < m_plan.embedColumns.size(); ++k, ++i)
                if (!stmt.isNull(i))
                    (embedBegin + m_embedSlots[k]).value() = fromSql(*m_plan.embedColumns[k], stmt, i);
            (begin + m_embedSlot).value() = embedded;
        }
        return row;
    }

private:
    const SelectPlan& m_plan;
    QJsonObject m_shape, m_embedShape;
    QList<int> m_slots, m_embedSlots;
    int m_embedSlot = -1;
};

// The text of one column over a long read. Member and user names, ids and kinds
// repeat from row to row; equal texts then share one QString, which spares most
// of the allocations (and later frees) of a year's list. A column whose texts
// hardly repeat (ids, time stamps) soon goes back to plain conversion.
class TextColumn {
public:
    QString read(const SqliteStatement& stmt, int col) {
        const QByteArray bytes = stmt.rawText(col);
        if (!m_sharing)
            return QString::fromUtf8(bytes);
        if (m_slots.empty())
            m_slots.resize(kSlots);
        Slot& slot = m_slots[qHash(bytes) & (kSlots - 1)];
        ++m_reads;
        if (slot.bytes == std::string_view(bytes.constData(), size_t(bytes.size()))) {
            ++m_hits;
            return slot.text;
        }
        slot.bytes.assign(bytes.constData(), size_t(bytes.size()));
        slot.text = QString::fromUtf8(bytes);
        if (m_reads == kTrial && m_hits < kTrial / 4) {
            m_sharing = false;
            QString text = slot.text;
            m_slots = {};
            return text;
        }
        return slot.text;
    }

private:
    static constexpr size_t kSlots = 8192;
    static constexpr int kTrial = 2048;
    struct Slot {
        std::string bytes;
        QString text;
    };
    std::vector<Slot> m_slots;
    int m_reads = 0, m_hits = 0;
    bool m_sharing = true;
};

// The rows of a select as the statement steps through them, in RowSet's columns.
class StatementCursor : public RowCursor {
public:
    StatementCursor(const SelectPlan& plan, const SqliteStatement& stmt) : m_stmt(stmt) {
        int at = 0;
        for (const auto* c : plan.columns)
            add(c->name, c, at++);
        if (plan.embedTable) {
            ++at; // the related row's rowid: its columns read null when there is none
            for (const auto* c : plan.embedColumns)
                add(plan.embedName + QLatin1Char('.') + c->name, c, at++);
        }
        m_texts.resize(m_columns.size());
    }

    const QStringList& columns() const override { return m_names; }
    Kind kind(int column) const override {
        const Column& c = m_columns[size_t(column)];
        if (m_stmt.isNull(c.at))
            return Kind::Null;
        switch (c.def->type) {
        case ColumnType::Text:
            return Kind::Text;
        case ColumnType::Real:
        case ColumnType::Integer:
            return Kind::Number;
        case ColumnType::Bool:
            return Kind::Bool;
        }
        return Kind::Other;
    }
    QString text(int column) const override {
        return m_texts[size_t(column)].read(m_stmt, m_columns[size_t(column)].at);
    }
    QAnyStringView textView(int column) const override {
        const QByteArray bytes = m_stmt.rawText(m_columns[size_t(column)].at);
        return QUtf8StringView(bytes.constData(), bytes.size());
    }
    double number(int column) const override {
        const Column& c = m_columns[size_t(column)];
        return c.def->type == ColumnType::Integer ? double(m_stmt.integer(c.at)) : m_stmt.real(c.at);
    }
    bool boolean(int column) const override { return m_stmt.integer(m_columns[size_t(column)].at) != 0; }

    // The value as RowSet holds it.
    QVariant variant(int column) const {
        const Column& c = m_columns[size_t(column)];
        switch (kind(column)) {
        case Kind::Text:
            return text(column);
        case Kind::Number:
            return c.def->type == ColumnType::Integer ? QVariant(m_stmt.integer(c.at))
                                                      : QVariant(m_stmt.real(c.at));
        case Kind::Bool:
            return boolean(column);
        default:
            return {};
        }
    }

private:
    struct Column {
        const ColumnDef* def;
        int at; // in the statement's results
    };
    void add(const QString& name, const ColumnDef* def, int at) {
        m_names << name;
        m_columns.push_back({def, at});
    }

    const SqliteStatement& m_stmt;
    QStringList m_names;
    std::vector<Column> m_columns;
    mutable std::vector<TextColumn> m_texts;
};

// Runs a select: `begin` sees the cursor before the first row, `row` on each row.
template <class Begin, class Row>
void stepSelect(SqliteConnection& db, const SelectPlan& plan, Begin begin, Row row) {
    auto stmt = db.prepare(plan.sql);
    bindAll(stmt, plan.params);
    const StatementCursor cursor(plan, stmt);
    begin(cursor);
    while (stmt.step())
        row(cursor);
}

// A hash of the stored values of a row's own columns (a 64-bit digest: a changed
// row that hashes like its old self is vanishingly unlikely).
size_t rowHash(const QList<const ColumnDef*>& columns, const SqliteStatement& stmt) {
    size_t hash = 0;
    for (int i = 0; i < columns.size(); ++i) {
        if (stmt.isNull(i)) {
            hash = qHash(quint8(0xff), hash);
            continue;
        }
        switch (columns[i]->type) {
        case ColumnType::Text: {
            const QByteArray bytes = stmt.rawText(i);
            hash = qHashBits(bytes.constData(), size_t(bytes.size()), qHash(bytes.size(), hash));
            break;
        }
        case ColumnType::Real:
            hash = qHash(stmt.real(i), hash);
            break;
        case ColumnType::Integer:
        case ColumnType::Bool:
            hash = qHash(stmt.integer(i), hash);
            break;
        }
    }
    return hash;
}

} // namespace

QList<QJsonObject> LocalBackend::runSelect(const TableDef& table, const QueryRequest& req) {
    const SelectPlan plan = planSelect(table, req, PlanRowid::None);
    auto stmt = m_db->prepare(plan.sql);
    bindAll(stmt, plan.params);
    const RowBuilder builder(plan);
    QList<QJsonObject> rows;
    while (stmt.step())
        rows << builder.row(stmt);
    return rows;
}

QCoro::Task<RowSet> LocalBackend::selectRows(QueryRequest req) {
    if (!readsAside())
        co_return selectRowsNow(req);
    co_return co_await selectAside(std::move(req));
}

namespace {
// The plan's rows in the compact form, read with `db`.
RowSet collectRows(SqliteConnection& db, const SelectPlan& plan) {
    RowSet set;
    stepSelect(
        db, plan, [&](const StatementCursor& cursor) { set = RowSet(cursor.columns()); },
        [&](const StatementCursor& row) {
            for (int c = 0; c < set.columnCount(); ++c)
                set.append(row.variant(c));
        });
    return set;
}

// The plan's rows as objects, read with `db`.
QList<QJsonObject> collectObjects(SqliteConnection& db, const SelectPlan& plan) {
    auto stmt = db.prepare(plan.sql);
    bindAll(stmt, plan.params);
    const RowBuilder builder(plan);
    QList<QJsonObject> rows;
    while (stmt.step())
        rows << builder.row(stmt);
    return rows;
}
} // namespace

RowSet LocalBackend::selectRowsNow(const QueryRequest& req) {
    const TableDef& table = requireTable(req.table);
    try {
        return collectRows(*m_db, planSelect(table, req, PlanRowid::None));
    } catch (const SqliteError& e) {
        raise(e, table.name);
    }
}

// Inside a transaction a read must see its uncommitted writes: it stays on the
// window's connection, and nothing else runs on it until the transaction ends.
bool LocalBackend::readsAside() const {
    return m_reader && m_txDepth == 0;
}

template <class Rows>
QCoro::Task<Rows> LocalBackend::awaitAside(std::function<Rows(SqliteConnection&)> read, QString table) {
    QPointer<LocalBackend> self(this);
    std::optional<SqliteError> failed;
    Rows rows;
    try {
        rows = co_await m_reader->run<Rows>(std::move(read));
    } catch (const SqliteError& e) {
        failed = e;
    }
    // The backend may have closed while the worker read.
    if (!self)
        throw BackendError(QStringLiteral("The database was closed"));
    if (failed)
        raise(*failed, table);
    co_return rows;
}

QCoro::Task<RowSet> LocalBackend::selectAside(QueryRequest req) {
    const TableDef& table = requireTable(req.table);
    const SelectPlan plan = planSelect(table, req, PlanRowid::None);
    return awaitAside<RowSet>([plan](SqliteConnection& db) { return collectRows(db, plan); }, table.name);
}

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
    const RowSet rows = co_await selectAside(std::move(req));
    rows.forEachRow(visit);
}

void LocalBackend::visitRowsNow(const QueryRequest& req, const RowVisitor& visit) {
    selectNow(
        req, [](const StatementCursor&) {}, [&](const StatementCursor& row) { visit(row); });
}

template <class Begin, class Row>
void LocalBackend::selectNow(const QueryRequest& req, Begin begin, Row row) {
    const TableDef& table = requireTable(req.table);
    try {
        stepSelect(*m_db, planSelect(table, req, PlanRowid::None), begin, row);
    } catch (const SqliteError& e) {
        raise(e, table.name);
    }
}

QList<QJsonObject> LocalBackend::runInsert(const TableDef& table, const QueryRequest& req, bool upsert) {
    QJsonObject values = req.values;
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!table.hasColumn(it.key()))
            throw BackendError(QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                   .arg(it.key(), table.name),
                               QStringLiteral("PGRST204"), 400);
    const QStringList given = values.keys();
    if (table.generatedUuidId && isBlank(values.value(QStringLiteral("id"))))
        values.insert(QStringLiteral("id"), newUuid());
    // An id left to the database is taken under the same write lock as the row.
    std::optional<Savepoint> idTx;
    if (hasMillisecondIds(table.name) && isBlank(values.value(QStringLiteral("id")))) {
        idTx.emplace([this] { begin(); }, [this] { commit(); }, [this] { rollback(); });
        values.insert(QStringLiteral("id"), takeRecordId(table.name));
    }
    if (table.hasColumn(QStringLiteral("created_at")) && isBlank(values.value(QStringLiteral("created_at"))))
        values.insert(QStringLiteral("created_at"), Format::nowLocalTimestamp());

    QStringList names, marks;
    QVariantList params;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const ColumnDef& c = requireColumn(table, it.key());
        names << quoted(c.name);
        marks << QStringLiteral("?");
        params << toSql(c, it.value());
    }
    QString sql = names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(table.name))
                                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                        .arg(quoted(table.name), names.join(QLatin1String(", ")),
                                             marks.join(QLatin1String(", ")));
    if (upsert && !names.isEmpty()) {
        QStringList keys, sets;
        for (const QString& k : table.primaryKey)
            keys << quoted(k);
        for (const QString& name : given)
            if (!table.primaryKey.contains(name))
                sets << QStringLiteral("%1 = excluded.%1").arg(quoted(name));
        sql += QStringLiteral(" ON CONFLICT (%1) ").arg(keys.join(QLatin1String(", ")));
        sql += sets.isEmpty() ? QStringLiteral("DO NOTHING")
                              : QLatin1String("DO UPDATE SET ") + sets.join(QLatin1String(", "));
    }
    auto stmt = m_db->prepare(sql);
    bindAll(stmt, params);
    stmt.run();
    tableChanged(table.name);
    const qint64 rowid = m_db->lastInsertRowId();
    if (idTx)
        idTx->commit();
    if (!req.returning)
        return {};
    QStringList all;
    for (const auto& c : table.columns)
        all << quoted(c.name);
    auto read = m_db->prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?")
                                  .arg(all.join(QLatin1String(", ")), quoted(table.name)));
    read.bindInt(1, rowid);
    QList<QJsonObject> rows;
    while (read.step()) {
        QJsonObject row;
        for (int i = 0; i < table.columns.size(); ++i)
            row.insert(table.columns[i].name, fromSql(table.columns[i], read, i));
        rows << row;
    }
    return rows;
}

void LocalBackend::runUpdate(const TableDef& table, const QueryRequest& req) {
    if (req.filters.isEmpty())
        throw BackendError(QStringLiteral("UPDATE requires a WHERE clause"), QStringLiteral("21000"), 400);
    QStringList sets;
    QVariantList params;
    for (auto it = req.values.begin(); it != req.values.end(); ++it) {
        const ColumnDef* c = table.column(it.key());
        if (!c)
            throw BackendError(QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                   .arg(it.key(), table.name),
                               QStringLiteral("PGRST204"), 400);
        sets << quoted(c->name) + QLatin1String(" = ?");
        params << toSql(*c, it.value());
    }
    const QString where = whereSql(table, req.filters, {}, params);
    if (sets.isEmpty())
        return;
    auto stmt = m_db->prepare(
        QStringLiteral("UPDATE %1 SET %2").arg(quoted(table.name), sets.join(QLatin1String(", "))) + where);
    bindAll(stmt, params);
    stmt.run();
    requireRowWritten(table, req);
}

void LocalBackend::runDelete(const TableDef& table, const QueryRequest& req) {
    if (req.filters.isEmpty())
        throw BackendError(QStringLiteral("DELETE requires a WHERE clause"), QStringLiteral("21000"), 400);
    QVariantList params;
    const QString where = whereSql(table, req.filters, {}, params);
    auto stmt = m_db->prepare(QStringLiteral("DELETE FROM %1").arg(quoted(table.name)) + where);
    bindAll(stmt, params);
    stmt.run();
    requireRowWritten(table, req);
}

void LocalBackend::requireRowWritten(const TableDef& table, const QueryRequest& req) {
    if (m_db->changes() > 0) {
        tableChanged(table.name);
        return;
    }
    // As on a hosted project: a write aimed at one row by its key that reached
    // none did not happen, and the caller must hear it.
    const bool byKey = std::all_of(table.primaryKey.begin(), table.primaryKey.end(), [&](const QString& key) {
        return std::any_of(req.filters.begin(), req.filters.end(),
                           [&](const Filter& f) { return f.op == FilterOp::Eq && f.column == key; });
    });
    if (byKey && !table.primaryKey.isEmpty())
        throw noRowWrittenError();
}

// --- Realtime --------------------------------------------------------------------------------

std::unique_ptr<Subscription> LocalBackend::stream(StreamRequest req, RowsCallback onData,
                                                   ErrorCallback onError) {
    auto entry = std::make_unique<StreamEntry>();
    entry->req = std::move(req);
    entry->onData = std::move(onData);
    entry->onError = std::move(onError);
    const quint64 id = m_nextStreamId++;
    m_streams.emplace(id, std::move(entry));
    scheduleStream(id, true);
    updatePollTimer();
    QPointer<LocalBackend> self(this);
    return std::make_unique<Subscription>([self, id] {
        if (!self)
            return;
        self->m_streams.erase(id);
        self->updatePollTimer();
    });
}

void LocalBackend::tableChanged(const QString& table) {
    if (m_txDepth > 0) {
        m_txChangedTables.insert(table);
        return;
    }
    for (const auto& [id, entry] : m_streams)
        if (entry->req.table == table)
            scheduleStream(id, true);
}

void LocalBackend::scheduleStream(quint64 id, bool force) {
    auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    StreamEntry& entry = *it->second;
    entry.force = entry.force || force;
    if (entry.queued)
        return;
    entry.queued = true;
    QPointer<LocalBackend> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self)
            self->deliverStream(id);
    });
}

namespace localdb {
// A feed's rows with their rowids and hashes: the last delivered, and the next.
struct FeedRows {
    QList<QJsonObject> rows;
    QList<qint64> rowids;
    QList<size_t> hashes;
    bool changed = false;
};
} // namespace localdb

namespace {

// Every row read again. A row is the same as before when its rowid and hash
// match the old row in step (or the one after it, when a row was removed), and
// then the very same object is handed on; a row that moved is simply built again.
FeedRows rerunFeed(SqliteConnection& db, const SelectPlan& plan, const FeedRows& last) {
    auto stmt = db.prepare(plan.sql);
    const int rowidColumn = stmt.columnCount() - 1;
    bindAll(stmt, plan.params);
    const RowBuilder builder(plan);
    FeedRows next;
    next.rows.reserve(last.rows.size());
    next.rowids.reserve(last.rows.size());
    next.hashes.reserve(last.rows.size());
    qsizetype old = 0;
    while (stmt.step()) {
        const qint64 rowid = stmt.integer(rowidColumn);
        const size_t hash = rowHash(plan.columns, stmt);
        if (old + 1 < last.rowids.size() && last.rowids.at(old) != rowid && last.rowids.at(old + 1) == rowid)
            ++old;
        if (old < last.rowids.size() && last.rowids.at(old) == rowid && last.hashes.at(old) == hash) {
            next.rows.append(last.rows.at(old++));
        } else {
            next.rows.append(builder.row(stmt));
            next.changed = true;
        }
        next.rowids.append(rowid);
        next.hashes.append(hash);
    }
    next.changed = next.changed || next.rowids.size() != last.rowids.size();
    return next;
}

// Only the rows in `written` read again. The order comes from SQLite itself (an
// index walk for a feed ordered by created_at); rows nobody wrote keep their order
// among themselves: they come back in the same sequence as in the last list.
FeedRows refreshFeed(SqliteConnection& db, const SelectPlan& order, const QString& table,
                     const FeedRows& last, const QSet<qint64>& written) {
    auto stmt = db.prepare(order.sql);
    bindAll(stmt, order.params);
    QStringList columns;
    for (const auto* c : order.columns)
        columns << QLatin1String("t.") + quoted(c->name);
    auto one = db.prepare(QStringLiteral("SELECT %1 FROM %2 AS t WHERE t.rowid = ?")
                              .arg(columns.join(QLatin1String(", ")), quoted(table)));
    const RowBuilder builder(order);
    FeedRows next;
    next.rows.reserve(last.rows.size() + written.size());
    next.rowids.reserve(last.rows.size() + written.size());
    next.hashes.reserve(last.rows.size() + written.size());
    qsizetype old = 0;
    while (stmt.step()) {
        const qint64 rowid = stmt.integer(0);
        while (old < last.rowids.size() && written.contains(last.rowids.at(old)))
            ++old;
        if (!written.contains(rowid) && old < last.rowids.size() && last.rowids.at(old) == rowid) {
            next.rows.append(last.rows.at(old));
            next.hashes.append(last.hashes.at(old));
            ++old;
        } else {
            one.reset();
            one.bindInt(1, rowid);
            if (!one.step())
                continue;
            next.rows.append(builder.row(one));
            next.hashes.append(rowHash(order.columns, one));
            next.changed = true;
        }
        next.rowids.append(rowid);
    }
    next.changed = next.changed || next.rowids.size() != last.rowids.size();
    return next;
}

} // namespace

// How a feed reads its rows again: all of them after a write by another process
// (not known row by row), otherwise only those this connection wrote.
std::function<FeedRows(SqliteConnection&)> LocalBackend::feedRead(StreamEntry& entry) {
    const QueryRequest query = streamQuery(entry.req);
    const TableDef& table = requireTable(query.table);
    FeedRows last{entry.rows, entry.rowids, entry.hashes};
    if (std::exchange(entry.readEverything, false)) {
        entry.written.clear();
        const SelectPlan plan = planSelect(table, query, PlanRowid::Last);
        return [plan, last](SqliteConnection& db) { return rerunFeed(db, plan, last); };
    }
    const SelectPlan order = planSelect(table, query, PlanRowid::Only);
    const QSet<qint64> written = std::exchange(entry.written, {});
    const QString name = table.name;
    return [order, name, last, written](SqliteConnection& db) {
        return refreshFeed(db, order, name, last, written);
    };
}

void LocalBackend::deliverStream(quint64 id) {
    auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    StreamEntry& entry = *it->second;
    entry.queued = false;
    if (m_txDepth > 0) {
        // Never show rows of a transaction that may still roll back.
        m_txChangedTables.insert(entry.req.table);
        return;
    }
    if (m_reader) {
        deliverStreamAside(id);
        return;
    }
    const bool force = std::exchange(entry.force, false);
    const QString table = entry.req.table;
    FeedRows next;
    try {
        try {
            next = feedRead(entry)(*m_db);
        } catch (const SqliteError& e) {
            raise(e, table);
        }
    } catch (const std::exception& e) {
        entry.readEverything = true;
        if (auto onError = entry.onError)
            onError(errorText(e));
        return;
    }
    handOn(entry, std::move(next), force);
}

// On a database file the feed is read on the worker's connection, and the window
// goes on meanwhile; a delivery asked for during the read follows it.
QCoro::Task<void> LocalBackend::deliverStreamAside(quint64 id) {
    StreamEntry& entry = *m_streams.at(id);
    if (entry.reading) {
        entry.again = true;
        co_return;
    }
    entry.reading = true;
    const bool force = std::exchange(entry.force, false);
    const QString table = entry.req.table;
    QPointer<LocalBackend> self(this);
    std::optional<SqliteError> failed;
    std::optional<QString> error;
    FeedRows next;
    try {
        next = co_await m_reader->run<FeedRows>(feedRead(entry));
    } catch (const SqliteError& e) {
        failed = e;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self)
        co_return;
    auto it = m_streams.find(id);
    if (it == m_streams.end())
        co_return; // cancelled meanwhile
    StreamEntry& current = *it->second;
    current.reading = false;
    // Taken first: the listener may cancel the feed, and the entry with it.
    const bool again = std::exchange(current.again, false);
    if (failed)
        error = sqliteErrorText(*failed, table);
    if (error) {
        current.readEverything = true;
        if (auto onError = current.onError)
            onError(*error);
    } else {
        handOn(current, std::move(next), force);
    }
    if (again && self && m_streams.count(id))
        scheduleStream(id, false);
}

QString LocalBackend::sqliteErrorText(const SqliteError& error, const QString& table) const {
    try {
        raise(error, table);
    } catch (const std::exception& e) {
        return errorText(e);
    }
}

void LocalBackend::handOn(StreamEntry& entry, FeedRows next, bool force) {
    entry.rows = std::move(next.rows);
    entry.rowids = std::move(next.rowids);
    entry.hashes = std::move(next.hashes);
    if (!force && entry.delivered && !next.changed)
        return;
    entry.delivered = true;
    auto onData = entry.onData; // the callback may cancel its own subscription
    if (onData)
        onData(entry.rows);
}

QueryRequest LocalBackend::streamQuery(const StreamRequest& req) {
    QueryRequest query;
    query.table = req.table;
    if (!req.eqColumn.isEmpty())
        query.filters.append(Filter{req.eqColumn, FilterOp::Eq, req.eqValue});
    query.orderColumn = req.orderColumn;
    query.limit = req.limit > 0 ? req.limit : -1;
    return query;
}

void LocalBackend::rowWritten(const char* table, qint64 rowid) {
    for (auto& [id, entry] : m_streams)
        if (!entry->readEverything && entry->req.table == QLatin1String(table))
            entry->written.insert(rowid);
}

void LocalBackend::tablesWrittenElsewhere(const QStringList& tables) {
    for (auto& [id, entry] : m_streams)
        if (tables.contains(entry->req.table)) {
            entry->readEverything = true;
            scheduleStream(id, false);
        }
}

void LocalBackend::updatePollTimer() {
    if (!m_pollTimer)
        return;
    const bool wanted = !m_inMemory && !m_streams.empty();
    if (wanted && !m_pollTimer->isActive())
        m_pollTimer->start();
    else if (!wanted && m_pollTimer->isActive())
        m_pollTimer->stop();
}

void LocalBackend::pollExternalChanges() {
    if (m_txDepth > 0)
        return;
    qint64 version = 0;
    try {
        version = m_db->dataVersion();
    } catch (const SqliteError&) {
        return;
    }
    if (version == m_dataVersion)
        return;
    m_dataVersion = version;
    for (const auto& [id, entry] : m_streams) {
        entry->readEverything = true;
        scheduleStream(id, false);
    }
}

// --- Authentication ----------------------------------------------------------------------------

bool LocalBackend::currentUserIsAdmin() {
    if (!m_session)
        return false;
    auto stmt = m_db->prepare(QStringLiteral("SELECT \"role\" FROM \"users\" WHERE \"id\" = ?"));
    stmt.bindText(1, m_session->user.id);
    return stmt.step() && !stmt.isNull(0) && stmt.text(0) == QLatin1String("admin");
}

AuthUser LocalBackend::loadAuthUser(const QString& id) {
    auto stmt = m_db->prepare(
        QStringLiteral("SELECT \"email\", \"user_metadata\" FROM \"auth_users\" WHERE \"id\" = ?"));
    stmt.bindText(1, id);
    if (!stmt.step())
        throw BackendError(QStringLiteral("User not found"), QStringLiteral("user_not_found"), 404);
    AuthUser user;
    user.id = id;
    user.email = stmt.text(0);
    user.userMetadata = QJsonDocument::fromJson(stmt.text(1).toUtf8()).object();
    return user;
}

AuthUser LocalBackend::createAccount(const QString& email, const QString& password,
                                     const QJsonObject& metadata, RoleRule rule) {
    const QString normalized = email.trimmed().toLower();
    if (!plausibleEmail(normalized))
        throw BackendError(QStringLiteral("Unable to validate email address: invalid format"),
                           QStringLiteral("validation_failed"), 400);
    if (password.size() < 6)
        throw BackendError(QStringLiteral("Password should be at least 6 characters"),
                           QStringLiteral("weak_password"), 422);
    // Hashed before the write lock is taken: the stretching takes a while.
    const QString hash = hashPassword(password);
    try {
        Savepoint tx([this] { begin(); }, [this] { commit(); }, [this] { rollback(); });
        bool firstUser = false;
        {
            auto count = m_db->prepare(QStringLiteral("SELECT COUNT(*) FROM \"auth_users\""));
            firstUser = count.step() && count.integer(0) == 0;
        }
        if (rule == RoleRule::FirstOnly && !firstUser)
            throw BackendError(QStringLiteral("An account exists already: only the first may make itself "
                                              "administrator"),
                               QStringLiteral("first_user_exists"), 422);
        {
            auto exists = m_db->prepare(QStringLiteral("SELECT 1 FROM \"auth_users\" WHERE \"email\" = ?"));
            exists.bindText(1, normalized);
            if (exists.step())
                throw BackendError(QStringLiteral("User already registered"),
                                   QStringLiteral("user_already_exists"), 422);
        }
        QString role = QStringLiteral("viewer");
        if (rule == RoleRule::Honour || firstUser) {
            const QString wanted = metadata.value(QStringLiteral("role")).toString();
            if (!wanted.isEmpty())
                role = wanted;
        }
        const QJsonValue fullName = metadata.value(QStringLiteral("full_name"));
        const QString id = newUuid();
        const QString createdAt = Format::nowLocalTimestamp();

        auto insertAuth =
            m_db->prepare(QStringLiteral("INSERT INTO \"auth_users\" (\"id\", \"email\", \"password_hash\", "
                                         "\"user_metadata\", \"created_at\") VALUES (?, ?, ?, ?, ?)"));
        insertAuth.bindText(1, id);
        insertAuth.bindText(2, normalized);
        insertAuth.bindText(3, hash);
        insertAuth.bindText(4, QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact)));
        insertAuth.bindText(5, createdAt);
        insertAuth.run();
        auto insertProfile =
            m_db->prepare(QStringLiteral("INSERT INTO \"users\" (\"id\", \"email\", \"full_name\", "
                                         "\"role\", \"created_at\") VALUES (?, ?, ?, ?, ?)"));
        insertProfile.bindText(1, id);
        insertProfile.bindText(2, normalized);
        if (fullName.isString())
            insertProfile.bindText(3, fullName.toString());
        else
            insertProfile.bindNull(3);
        insertProfile.bindText(4, role);
        insertProfile.bindText(5, createdAt);
        insertProfile.run();
        tableChanged(QStringLiteral("users"));
        tx.commit();

        AuthUser user;
        user.id = id;
        user.email = normalized;
        user.userMetadata = metadata;
        return user;
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("users"));
    }
}

AuthUser LocalBackend::adminCreateUser(const QString& email, const QString& password,
                                       const QJsonObject& metadata) {
    return createAccount(email, password, metadata, RoleRule::Honour);
}

void LocalBackend::startSession(const AuthUser& user) {
    const QString token = randomToken();
    const QString sessionId = newUuid();
    const qint64 expiresAt = nowSecs() + 3600;
    if (m_readOnly) {
        // Nothing can be written: the session lasts for this run only.
        m_session = makeSession(user, token, expiresAt);
        publishAuthState(m_session);
        return;
    }
    try {
        if (!m_sessionId.isEmpty()) {
            auto end = m_db->prepare(QStringLiteral("DELETE FROM \"auth_sessions\" WHERE \"id\" = ?"));
            end.bindText(1, m_sessionId);
            end.run();
        }
        auto insert = m_db->prepare(
            QStringLiteral("INSERT INTO \"auth_sessions\" (\"id\", \"user_id\", \"token_hash\", "
                           "\"expires_at\", \"created_at\") VALUES (?, ?, ?, ?, ?)"));
        insert.bindText(1, sessionId);
        insert.bindText(2, user.id);
        insert.bindText(3, sha256Hex(token));
        insert.bindInt(4, expiresAt);
        insert.bindText(5, Format::nowLocalTimestamp());
        insert.run();
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_sessions"));
    }
    m_sessionId = sessionId;
    m_session = makeSession(user, token, expiresAt);
    writeSessionFile(sessionId, token);
    publishAuthState(m_session);
}

void LocalBackend::writeSessionFile(const QString& sessionId, const QString& refreshToken) {
    const QString path = sessionFile();
    if (path.isEmpty() || !m_session)
        return;
    const QJsonObject content{{QStringLiteral("session_id"), sessionId},
                              {QStringLiteral("user_id"), m_session->user.id},
                              {QStringLiteral("refresh_token"), refreshToken},
                              {QStringLiteral("expires_at"), double(m_session->expiresAt)}};
    const QString temp = path + QLatin1String(".tmp");
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return; // the session then lasts for this run only
    file.write(QJsonDocument(content).toJson(QJsonDocument::Compact));
    file.close();
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(temp);
}

void LocalBackend::removeSessionFile() {
    const QString path = sessionFile();
    if (!path.isEmpty())
        QFile::remove(path);
}

void LocalBackend::restoreSession() {
    const QString path = sessionFile();
    if (path.isEmpty() || !QFile::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject content = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString sessionId = content.value(QStringLiteral("session_id")).toString();
    const QString userId = content.value(QStringLiteral("user_id")).toString();
    const QString token = content.value(QStringLiteral("refresh_token")).toString();
    const qint64 expiresAt = qint64(content.value(QStringLiteral("expires_at")).toDouble());
    try {
        auto stmt = m_db->prepare(
            QStringLiteral("SELECT \"user_id\", \"token_hash\" FROM \"auth_sessions\" WHERE \"id\" = ?"));
        stmt.bindText(1, sessionId);
        const bool valid = !token.isEmpty() && stmt.step() && stmt.text(0) == userId &&
                           constantTimeEquals(sha256Hex(token).toLatin1(), stmt.text(1).toLatin1());
        if (!valid) {
            QFile::remove(path);
            return;
        }
        const AuthUser user = loadAuthUser(userId);
        m_sessionId = sessionId;
        m_session = makeSession(user, token, expiresAt);
    } catch (...) {
        QFile::remove(path);
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    publishAuthState(m_session);
}

QCoro::Task<std::optional<AuthUser>> LocalBackend::signInWithPassword(QString email, QString password) {
    const QString normalized = email.trimmed().toLower();
    QString userId, stored;
    try {
        auto stmt = m_db->prepare(
            QStringLiteral("SELECT \"id\", \"password_hash\" FROM \"auth_users\" WHERE \"email\" = ?"));
        stmt.bindText(1, normalized);
        if (stmt.step()) {
            userId = stmt.text(0);
            stored = stmt.text(1);
        }
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_users"));
    }
    // Same work for an unknown address, so timing does not tell which addresses exist.
    QPointer<LocalBackend> self(this);
    // Built before the co_await: GCC 12 destroys a temporary of ?: inside one twice.
    const QString against = userId.isEmpty() ? unknownUserHash() : stored;
    const bool matches = co_await passwordMatches(password, against);
    if (!self)
        throw BackendError(QStringLiteral("The database was closed"));
    if (userId.isEmpty() || !matches)
        throw BackendError(QStringLiteral("Invalid login credentials"), QStringLiteral("invalid_credentials"),
                           400);
    const AuthUser user = loadAuthUser(userId);
    startSession(user);
    co_return user;
}

// The key stretching takes a few hundred milliseconds by design: on a database
// file it runs on a thread of the pool, and the window goes on meanwhile.
QCoro::Task<bool> LocalBackend::passwordMatches(QString password, QString stored) {
    if (!m_reader)
        co_return verifyPassword(password, stored);
    QFuture<bool> check = QtConcurrent::run(&verifyPassword, password, stored);
    co_return co_await check;
}

QCoro::Task<std::optional<AuthUser>> LocalBackend::signUp(QString email, QString password,
                                                          QJsonObject metadata) {
    const AuthUser user = createAccount(email, password, metadata,
                                        currentUserIsAdmin() ? RoleRule::Honour : RoleRule::HonourIfFirst);
    // An administrator adding an account stays signed in as themself.
    if (!m_session)
        startSession(user);
    co_return user;
}

QCoro::Task<std::optional<AuthUser>> LocalBackend::signUpFirstAdministrator(QString email, QString password,
                                                                            QJsonObject metadata) {
    const AuthUser user = createAccount(email, password, metadata, RoleRule::FirstOnly);
    startSession(user);
    co_return user;
}

QCoro::Task<void> LocalBackend::signOut() {
    if (!m_sessionId.isEmpty()) {
        try {
            auto end = m_db->prepare(QStringLiteral("DELETE FROM \"auth_sessions\" WHERE \"id\" = ?"));
            end.bindText(1, m_sessionId);
            end.run();
        } catch (const SqliteError&) {
            // Signing out locally never fails; the row is useless without the file.
        }
    }
    m_session.reset();
    m_sessionId.clear();
    removeSessionFile();
    publishAuthState(std::nullopt);
    co_return;
}

std::optional<AuthUser> LocalBackend::currentUser() const {
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

std::optional<AuthSession> LocalBackend::currentSession() const {
    return m_session;
}

bool LocalBackend::isSessionExpired() const {
    if (!m_session)
        return false;
    return nowSecs() >= m_session->expiresAt - 30;
}

QCoro::Task<void> LocalBackend::refreshSession() {
    if (!m_session)
        throw BackendError(QStringLiteral("Auth session missing!"), QStringLiteral("session_not_found"), 400);
    if (m_readOnly) {
        // The session of a read-only file lives in memory only.
        m_session->expiresAt = nowSecs() + 3600;
        publishAuthState(m_session);
        co_return;
    }
    const QString token = m_session->refreshToken;
    bool valid = false;
    QString userId;
    try {
        auto stmt = m_db->prepare(
            QStringLiteral("SELECT \"user_id\", \"token_hash\" FROM \"auth_sessions\" WHERE \"id\" = ?"));
        stmt.bindText(1, m_sessionId);
        if (stmt.step()) {
            userId = stmt.text(0);
            valid = constantTimeEquals(sha256Hex(token).toLatin1(), stmt.text(1).toLatin1());
        }
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_sessions"));
    }
    std::optional<AuthUser> user;
    if (valid) {
        try {
            user = loadAuthUser(userId);
        } catch (const BackendError&) {
        }
    }
    if (!user) {
        m_session.reset();
        m_sessionId.clear();
        removeSessionFile();
        publishAuthState(std::nullopt);
        throw BackendError(QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"),
                           QStringLiteral("refresh_token_not_found"), 400);
    }
    const qint64 expiresAt = nowSecs() + 3600;
    try {
        auto update =
            m_db->prepare(QStringLiteral("UPDATE \"auth_sessions\" SET \"expires_at\" = ? WHERE \"id\" = ?"));
        update.bindInt(1, expiresAt);
        update.bindText(2, m_sessionId);
        update.run();
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_sessions"));
    }
    m_session = makeSession(*user, token, expiresAt);
    writeSessionFile(m_sessionId, token);
    publishAuthState(m_session);
    co_return;
}

// --- Procedures ------------------------------------------------------------------------------

QCoro::Task<QJsonValue> LocalBackend::rpc(QString name, QJsonObject args) {
    if (name == QLatin1String("deduct_monthly_fee"))
        co_return co_await deductMonthlyFee(std::move(args));
    if (localdb::isBalanceCheck(name) && readsAside())
        co_return co_await balanceCheckAside(std::move(name), std::move(args));
    co_return rpcNow(name, args);
}

// Reads every member's payments: on the worker's connection, like other long reads.
QCoro::Task<QJsonValue> LocalBackend::balanceCheckAside(QString name, QJsonObject args) {
    return awaitAside<QJsonValue>(
        [name, args](SqliteConnection& db) { return localdb::runBalanceCheck(db, name, args); },
        QStringLiteral("payments"));
}

QJsonValue LocalBackend::rpcNow(const QString& name, const QJsonObject& args) {
    if (name == QLatin1String("deduct_monthly_fee"))
        return deductHere(args);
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
    if (name != QLatin1String("admin_change_user_password"))
        throw BackendError(
            QStringLiteral("Could not find the function public.%1 in the schema cache").arg(name),
            QStringLiteral("PGRST202"), 404);
    try {
        if (!currentUserIsAdmin())
            throw BackendError(QStringLiteral("permission denied for function admin_change_user_password"),
                               QStringLiteral("42501"), 403);
        const QString userId = args.value(QStringLiteral("user_id")).toString();
        const QString newPassword = args.value(QStringLiteral("new_password")).toString();
        if (newPassword.size() < 6)
            throw BackendError(QStringLiteral("Password should be at least 6 characters"),
                               QStringLiteral("22023"), 400);
        const QString hash = hashPassword(newPassword);
        Savepoint tx([this] { begin(); }, [this] { commit(); }, [this] { rollback(); });
        auto update =
            m_db->prepare(QStringLiteral("UPDATE \"auth_users\" SET \"password_hash\" = ? WHERE \"id\" = ?"));
        update.bindText(1, hash);
        update.bindText(2, userId);
        update.run();
        if (m_db->changes() == 0)
            throw BackendError(QStringLiteral("User not found"), QStringLiteral("P0002"), 404);
        // Other sessions of that account end with the old password.
        auto revoke = m_db->prepare(
            QStringLiteral("DELETE FROM \"auth_sessions\" WHERE \"user_id\" = ? AND \"id\" <> ?"));
        revoke.bindText(1, userId);
        revoke.bindText(2, m_sessionId);
        revoke.run();
        tx.commit();
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("auth_users"));
    }
    return QJsonValue::Null;
}

// Summed in whole cents (each stored amount is already rounded to the cent), so
// that no sum depends on binary floating point.
QJsonValue LocalBackend::paymentMonthSums(const QJsonObject& args) {
    const int year = args.value(QStringLiteral("p_year")).toInt();
    try {
        auto stmt = m_db->prepare(QStringLiteral(
            "SELECT \"month\", SUM(CAST(ROUND(COALESCE(\"amount\", 0) * 100) AS INTEGER) + "
            "CAST(ROUND(COALESCE(\"balance_used\", 0) * 100) AS INTEGER)), COUNT(*) FROM \"payments\" "
            "WHERE \"year\" = ? GROUP BY \"month\" ORDER BY \"month\""));
        stmt.bindInt(1, year);
        QJsonArray months;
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
        if (MemberAppFunctions::isAdministrative(name) && !currentUserIsAdmin())
            throw BackendError(QStringLiteral("permission denied for function %1").arg(name),
                               QStringLiteral("42501"), 403);
        Savepoint tx([this] { begin(); }, [this] { commit(); }, [this] { rollback(); });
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
    Q_UNUSED(contentType);
    const QStringList segments = path.split(QLatin1Char('/'));
    bool valid = !path.isEmpty() && !path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('\\')) &&
                 !path.contains(QChar(0)) && !path.contains(QLatin1Char(':'));
    for (const QString& s : segments)
        if (s.isEmpty() || s == QLatin1String("..") || s == QLatin1String("."))
            valid = false;
    if (!valid)
        throw BackendError(QStringLiteral("Invalid key: %1").arg(path), QStringLiteral("InvalidKey"), 400);

    const QString root = storageRoot();
    const QString full = root + QLatin1Char('/') + path;
    const QString folder = QFileInfo(full).absolutePath();
    if (!QDir().mkpath(folder))
        throw BackendError(QStringLiteral("Cannot create the storage folder"), QStringLiteral("500"), 500);
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder != canonicalRoot && !canonicalFolder.startsWith(canonicalRoot + QLatin1Char('/')))
        throw BackendError(QStringLiteral("Invalid key: %1").arg(path), QStringLiteral("InvalidKey"), 400);

    QFile file(full);
    if (file.exists() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (file.exists())
            throw BackendError(QStringLiteral("The resource already exists"), QStringLiteral("409"), 409);
        throw BackendError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()),
                           QStringLiteral("500"), 500);
    }
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.close();
        file.remove();
        throw BackendError(QStringLiteral("Cannot write %1: %2").arg(path, error), QStringLiteral("500"),
                           500);
    }
    file.close();
    co_return;
}

QString LocalBackend::publicUrl(const QString& path) const {
    return QUrl::fromLocalFile(storageRoot() + QLatin1Char('/') + path).toString(QUrl::FullyEncoded);
}
