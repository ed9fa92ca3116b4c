/*
 * Wraps the SQLite C API so that a failed open, prepare, bind or step surfaces as a thrown
 * SqliteError. A connection opens the file and hands out prepared statements as movable objects
 * that finalize themselves. Parameters go in by 1-based index, step() moves from row to row, and
 * the column readers, whose indexes start at 0, read the current row. Statements point back to
 * their connection for error details, so the connection object must outlive them.
 */
#include "backend/local/sqlite_connection.h"

#include "backend/local/database_file_check.h"
#include "utils/name_order.h"

#include <sqlite3.h>

namespace localdb {

namespace {

// SQLite passes lengths in bytes, and halving them gives UTF-16 units: 10 bytes are 5 QChars. The
// strings borrow SQLite's memory and must not be kept after the call.
int compareNames(void*, int aBytes, const void* a, int bBytes, const void* b) {
    const QString x = QString::fromRawData(static_cast<const QChar*>(a), aBytes / 2);
    const QString y = QString::fromRawData(static_cast<const QChar*>(b), bBytes / 2);
    return NameOrder::compare(x, y);
}

} // namespace

SqliteConnection::~SqliteConnection() {
    close();
}

void SqliteConnection::open(const QString& file, bool readOnly) {
    close();
    bool uri = false;
    const QByteArray name =
        file == QLatin1String(":memory:") ? file.toUtf8() : sqliteOpenName(file, readOnly, uri);
    // NOMUTEX turns off SQLite's own locking for this connection, so two threads must not use it
    // at the same time.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI : 0);
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied out before close() releases the handle it comes from.
        SqliteError error = lastError();
        if (error.message.isEmpty())
            error.message = QString::fromUtf8(sqlite3_errstr(rc));
        close();
        throw error;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A locked database is retried for up to 5000 ms before SQLITE_BUSY is reported.
    sqlite3_busy_timeout(m_db, 5000);
    // Collations belong to a connection, not to the file, so each open registers this one again.
    sqlite3_create_collation_v2(m_db, NameOrder::kSqliteCollation, SQLITE_UTF16_ALIGNED, nullptr,
                                compareNames, nullptr);
}

void SqliteConnection::close() {
    if (m_db) {
        // With statements still alive, close_v2 defers the release until the last one is
        // finalized, where sqlite3_close would refuse.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

SqliteError SqliteConnection::lastError() const {
    if (!m_db)
        return {SQLITE_MISUSE, SQLITE_MISUSE, QStringLiteral("database is not open")};
    // Extended codes are switched on, so the low byte is masked out as the primary code: 2067
    // (unique constraint) & 0xff is 19 (constraint).
    return {sqlite3_errcode(m_db) & 0xff, sqlite3_extended_errcode(m_db),
            QString::fromUtf8(sqlite3_errmsg(m_db))};
}

void SqliteConnection::exec(const QString& sql) {
    auto stmt = prepare(sql);
    stmt.run();
}

SqliteStatement SqliteConnection::prepare(const QString& sql) {
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        throw lastError();
    return SqliteStatement(*this, stmt);
}

qint64 SqliteConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

int SqliteConnection::changes() const {
    return sqlite3_changes(m_db);
}

qint64 SqliteConnection::dataVersion() {
    // The number changes when another connection commits to the database, not on this connection's
    // own commits.
    auto stmt = prepare(QStringLiteral("PRAGMA data_version"));
    return stmt.step() ? stmt.integer(0) : 0;
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_conn(other.m_conn), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

SqliteStatement::~SqliteStatement() {
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

void SqliteStatement::check(int rc) {
    if (rc != SQLITE_OK)
        throw m_conn->lastError();
}

void SqliteStatement::bindNull(int index) {
    check(sqlite3_bind_null(m_stmt, index));
}

void SqliteStatement::bindText(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, because utf8 is gone when this method
    // returns.
    check(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
}

void SqliteStatement::bindDouble(int index, double value) {
    check(sqlite3_bind_double(m_stmt, index, value));
}

void SqliteStatement::bindInt(int index, qint64 value) {
    check(sqlite3_bind_int64(m_stmt, index, value));
}

void SqliteStatement::bind(int index, const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        bindNull(index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        bindDouble(index, value.toDouble());
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        bindInt(index, value.toLongLong());
        break;
    case QMetaType::Bool:
        bindInt(index, value.toBool() ? 1 : 0);
        break;
    default:
        bindText(index, value.toString());
        break;
    }
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    SqliteError error = m_conn->lastError();
    sqlite3_reset(m_stmt);
    throw error;
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    // Bound parameters survive a reset; only a new bind replaces them.
    sqlite3_reset(m_stmt);
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

bool SqliteStatement::isNull(int col) const {
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}

QString SqliteStatement::text(int col) const {
    // The text is fetched before its size, since this call may convert the value and the byte
    // count must describe the converted form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    const int size = sqlite3_column_bytes(m_stmt, col);
    return data ? QString::fromUtf8(data, size) : QString();
}

QByteArray SqliteStatement::rawText(int col) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    const int size = sqlite3_column_bytes(m_stmt, col);
    // The bytes stay SQLite's, so a reset or the statement's destruction ends their validity too.
    return data ? QByteArray::fromRawData(data, size) : QByteArray();
}

double SqliteStatement::real(int col) const {
    return sqlite3_column_double(m_stmt, col);
}

qint64 SqliteStatement::integer(int col) const {
    return sqlite3_column_int64(m_stmt, col);
}

} // namespace localdb
