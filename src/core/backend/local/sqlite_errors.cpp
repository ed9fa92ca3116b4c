/*
 * Turns a SqliteError into a BackendError with an SQLSTATE-style code and an HTTP status.
 * Constraint failures are told apart by the extended code, read-only and busy by the primary one,
 * and the rest passes on SQLite's message with status 500. The text variant runs the same mapping
 * and catches its exception, so the two cannot drift apart.
 */
#include "backend/local/sqlite_errors.h"

#include "backend/backend_error.h"

#include <QRegularExpression>
#include <QStringList>
#include <sqlite3.h>

namespace localdb {

void throwReadOnly(const QString& file) {
    throw BackendError(
        QStringLiteral("The database %1 is read-only: its owner does not allow writing it").arg(file),
        QStringLiteral("25006"), 405);
}

void raiseSqliteError(const SqliteError& error, const QString& table, const QString& databaseFile) {
    static const QRegularExpression failedOn(QStringLiteral("constraint failed: (.*)$"));
    // "UNIQUE constraint failed: t.a, t.b" yields the columns a and b, which become the constraint
    // name t_a_b_key below when the table is t.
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
    // If the message named no column, value(0) gives an empty name instead of reading past the
    // list.
    case SQLITE_CONSTRAINT_NOTNULL:
        throw BackendError(
            QStringLiteral("null value in column \"%1\" of relation \"%2\" violates not-null constraint")
                .arg(columns.value(0), table),
            QStringLiteral("23502"), 400);
    default:
        break;
    }
    // The primary code also covers the extended read-only variants.
    if (error.code == SQLITE_READONLY)
        throwReadOnly(databaseFile);
    if (error.code == SQLITE_BUSY || error.code == SQLITE_LOCKED)
        throw BackendError(QStringLiteral("The database is busy: %1").arg(error.message),
                           QStringLiteral("55P03"), 503);
    throw BackendError(error.message, QStringLiteral("SQLITE_%1").arg(error.extendedCode), 500);
}

QString sqliteErrorText(const SqliteError& error, const QString& table, const QString& databaseFile) {
    try {
        raiseSqliteError(error, table, databaseFile);
    } catch (const std::exception& e) {
        return errorText(e);
    }
}

} // namespace localdb
