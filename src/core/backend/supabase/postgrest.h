#pragma once

#include "backend/query.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Pure helpers that turn a query description into PostgREST's wire form and read
// the error bodies of the hosted services. No network here, so tests can check
// every encoding rule directly.
namespace PostgRest {

// Percent-encodes every byte of the UTF-8 text except A-Z a-z 0-9 - . _ ~, so '+',
// '&', '=', '#', '%', quotes and Arabic letters can never change the query.
QByteArray encode(const QString& text);

// A filter value as PostgREST reads it: text as is, booleans "true"/"false",
// numbers in their shortest form (2024, 250.75).
QString valueText(const QJsonValue& value);

// "eq.V", "neq.V", ..., "is.null", "not.is.null" (not yet encoded).
QString filterExpression(const Filter& filter);

// The `select` parameter: "*" or the columns joined by ",", white space removed.
QString selectParameter(const QStringList& columns);

using Params = QList<QPair<QString, QString>>;

// Decoded query parameters of a request; `offset`/`limit` < 0 leave them out.
// Selects carry `select` and `order`; writes only the filters.
Params parameters(const QueryRequest& req, int offset = -1, int limit = -1);

// The primary key of a table of the hosted schema, column by column: `id` for
// most, `email` for invitations, two columns for the members' app read marks.
QStringList keyColumns(const QString& table);

// Parameters of one page of a read without a limit of its own: the requested
// order, then the table's key so pages neither overlap nor skip.
Params pageParameters(const QueryRequest& req, int offset, int limit);

// True when the filters pin every key column with `eq`: the write is meant for
// one row.
bool targetsOneRow(const QueryRequest& req);

// "k1=v1&k2=v2" with keys and values percent-encoded.
QByteArray encodeParams(const Params& params);

// An error body of PostgREST, GoTrue or Storage, read into message and code.
struct ErrorInfo {
    QString message;
    QString code;
};
ErrorInfo readRestError(const QByteArray& body);
ErrorInfo readAuthError(const QByteArray& body);
ErrorInfo readStorageError(const QByteArray& body);

// Image content type by file extension (png, jpg/jpeg, gif, webp, svg, bmp).
QString contentTypeForPath(const QString& path);

} // namespace PostgRest
