/*
 * Converts values between JSON and SQLite by a column's declared type, and builds WHERE clauses
 * with their parameters. On the way in, whereSql passes filter values through toSql and bindAll
 * binds the resulting list; on the way out, fromSql turns a result cell into JSON. Unknown names
 * and values that do not fit raise BackendError with PostgreSQL's error codes, before the value
 * reaches a statement.
 */
#include "backend/local/sql_values.h"

#include "backend/backend_error.h"
#include "backend/local/sqlite_connection.h"
#include "models/money.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <QUuid>
#include <cmath>

namespace localdb {

namespace {

[[noreturn]] void unknownColumn(const QString& table, const QString& column) {
    throw BackendError(QStringLiteral("column %1.%2 does not exist").arg(table, column),
                       QStringLiteral("42703"), 400);
}

[[noreturn]] void invalidInput(const QString& type, const QJsonValue& value) {
    // A JSON document needs an array or object at the top, so the value is wrapped and the
    // brackets cut off again: 42 becomes "[42]", then "42". Strings are shown without their JSON
    // quotes.
    QString shown = value.isString()
                        ? value.toString()
                        : QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
                              .mid(1)
                              .chopped(1);
    throw BackendError(QStringLiteral("invalid input syntax for type %1: \"%2\"").arg(type, shown),
                       QStringLiteral("22P02"), 400);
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

} // namespace

QVariant toSql(const ColumnDef& column, const QJsonValue& value) {
    // Null passes for every column type, without a check here; whether a column may be null is not
    // decided in this function.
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
            // Whole numbers are written without fraction or exponent, so 5.0 becomes "5". The
            // bound lies just under 2^53, about 9.007e15, below which a double holds each whole
            // number exactly.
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
        // Reached by every value that did not convert. The call does not return, so control cannot
        // run on into the next case.
        invalidInput(QStringLiteral("double precision"), value);
    }
    case ColumnType::Integer: {
        if (value.isDouble()) {
            const double d = value.toDouble();
            // Refuses fractions such as 2.5, and stays below 2^63, about 9.223e18, past which the
            // cast to qint64 would be undefined.
            if (std::floor(d) == d && std::fabs(d) < 9.2e18)
                return qint64(d);
        } else if (value.isString()) {
            bool ok = false;
            // Parsed directly as an integer, so text keeps all 64 bits: "9007199254740993" would
            // lose its last digit as a double.
            const qint64 i = value.toString().trimmed().toLongLong(&ok);
            if (ok)
                return i;
        }
        invalidInput(QStringLiteral("bigint"), value);
    }
    case ColumnType::Bool: {
        if (value.isBool())
            return value.toBool();
        // Words are matched without regard to case or outer spaces. The text "1" is accepted, but
        // the JSON number 1 is not.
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
    // Tested before the typed reads, since SQLite reads a null as 0 or empty text and the
    // difference would be lost.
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
    // Does not return, which is why no value follows for the failing path.
    unknownColumn(table.name, name);
}

// "WHERE a = ? AND b IS NULL" with its parameters; `prefix` qualifies columns.
QString whereSql(const TableDef& table, const QList<Filter>& filters, const QString& prefix,
                 QVariantList& params) {
    QStringList parts;
    for (const auto& f : filters) {
        const ColumnDef& column = requireColumn(table, f.column);
        // The name comes from the schema's definition, not from the request's text, and is quoted;
        // the values travel as parameters.
        const QString name = prefix + quoted(column.name);
        if (f.op == FilterOp::IsNull || f.op == FilterOp::NotNull) {
            parts << name + QLatin1Char(' ') + operatorSql(f.op);
        } else {
            parts << name + QLatin1Char(' ') + operatorSql(f.op) + QLatin1String(" ?");
            // Added only together with a placeholder, so the two stay in step: "a equals 5" and "b
            // is null" make two conditions but one parameter.
            params << toSql(column, f.value);
        }
    }
    if (parts.isEmpty())
        return {};
    // The leading space lets callers append the clause directly to their SQL; without filters the
    // result is empty and adds nothing.
    return QLatin1String(" WHERE ") + parts.join(QLatin1String(" AND "));
}

void bindAll(SqliteStatement& stmt, const QVariantList& params) {
    for (int i = 0; i < params.size(); ++i)
        stmt.bind(i + 1, params.at(i));
}

bool isBlank(const QJsonValue& v) {
    // Zero, false and a text of spaces do not count as blank.
    return v.isNull() || v.isUndefined() || (v.isString() && v.toString().isEmpty());
}

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace localdb
