#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Readers for row values: numbers may arrive whole, fractional or as text.
namespace JsonValue {
double toDouble(const QJsonValue& v, double fallback = 0.0);
int toInt(const QJsonValue& v, int fallback = 0);
QString toString(const QJsonValue& v); // null/undefined -> empty; numbers as text
bool isNullish(const QJsonValue& v);   // null or undefined
// Null when the text is empty, the text otherwise.
QJsonValue stringOrNull(const QString& s);
} // namespace JsonValue
