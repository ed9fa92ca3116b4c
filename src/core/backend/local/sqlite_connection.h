#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace localdb {

// A failed SQLite call: the primary and extended result codes and SQLite's text.
struct SqliteError {
    int code = 0;
    int extendedCode = 0;
    QString message;
};

class SqliteStatement;

// One SQLite connection, owned by one LocalBackend.
class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens (and creates) the file, or a private in-memory database for ":memory:";
    // a read-only connection neither creates nor writes the file. Throws SqliteError.
    void open(const QString& file, bool readOnly = false);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    void exec(const QString& sql); // statements without parameters or results
    SqliteStatement prepare(const QString& sql);
    qint64 lastInsertRowId() const;
    int changes() const;
    qint64 dataVersion();

    sqlite3* handle() const { return m_db; }
    SqliteError lastError() const;

private:
    sqlite3* m_db = nullptr;
};

// A prepared statement; bind (1-based), then step() until it returns false.
class SqliteStatement {
public:
    SqliteStatement(SqliteConnection& connection, sqlite3_stmt* stmt) : m_conn(&connection), m_stmt(stmt) {}
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    ~SqliteStatement();

    void bindNull(int index);
    void bindText(int index, const QString& value);
    void bindDouble(int index, double value);
    void bindInt(int index, qint64 value);
    // Binds a QVariant of type QString, double, qint64/int, bool or null.
    void bind(int index, const QVariant& value);

    bool step();  // true while a row is available; throws SqliteError
    void run();   // steps to the end
    void reset(); // ready to bind and step again

    int columnCount() const;
    bool isNull(int col) const;
    QString text(int col) const;
    // The column's UTF-8 bytes without a copy; valid until the next step.
    QByteArray rawText(int col) const;
    double real(int col) const;
    qint64 integer(int col) const;

private:
    void check(int rc);
    SqliteConnection* m_conn;
    sqlite3_stmt* m_stmt;
};

} // namespace localdb
