#include "models/ledger_fields.h"

#include "backend/backend_error.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

#include <QHash>

namespace LedgerFields {

namespace {

[[noreturn]] void badColumn(const QString& key) {
    throw BackendError(QStringLiteral("Invalid row: missing or malformed column ") + key);
}

QJsonValue requiredValue(const QJsonObject& json, const QString& key) {
    const QJsonValue v = json.value(key);
    if (JsonValue::isNullish(v))
        badColumn(key);
    return v;
}

// Two-digit (or four-digit) number at text[pos..pos+n), or -1.
int digitsAt(const QString& text, int pos, int n) {
    int value = 0;
    for (int i = pos; i < pos + n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

double requiredDouble(const QJsonObject& json, const QString& key) {
    const QJsonValue v = requiredValue(json, key);
    if (!v.isDouble())
        badColumn(key);
    return v.toDouble();
}

int requiredInt(const QJsonObject& json, const QString& key) {
    const QJsonValue v = requiredValue(json, key);
    if (!v.isDouble())
        badColumn(key);
    return JsonValue::toInt(v);
}

QDateTime requiredDateTime(const QJsonObject& json, const QString& key) {
    const QJsonValue v = requiredValue(json, key);
    const QDateTime dt = v.isString() ? parseTimestamp(v.toString()) : QDateTime();
    if (!dt.isValid())
        badColumn(key);
    return dt;
}

QDate requiredDate(const QJsonObject& json, const QString& key) {
    const QJsonValue v = requiredValue(json, key);
    const QDate d = v.isString() ? Format::parseIsoDate(v.toString()) : QDate();
    if (!d.isValid())
        badColumn(key);
    return d;
}

std::optional<double> optionalDouble(const QJsonObject& json, const QString& key) {
    const QJsonValue v = json.value(key);
    if (JsonValue::isNullish(v))
        return std::nullopt;
    return JsonValue::toDouble(v);
}

QJsonValue nullableString(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonValue nullableDouble(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

QDateTime parseTimestamp(const QString& text) {
    // Lists of a year hold tens of thousands of rows: skip the general parser for
    // the one form the program writes itself.
    if (text.size() == 23 && text.at(4) == u'-' && text.at(7) == u'-' && text.at(10) == u'T' &&
        text.at(13) == u':' && text.at(16) == u':' && text.at(19) == u'.') {
        const int y = digitsAt(text, 0, 4), mo = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
        const int h = digitsAt(text, 11, 2), mi = digitsAt(text, 14, 2), s = digitsAt(text, 17, 2);
        const int ms = digitsAt(text, 20, 3);
        const QDate date(y, mo, d);
        const QTime time(h, mi, s, ms);
        if (y >= 0 && mo >= 0 && d >= 0 && h >= 0 && mi >= 0 && s >= 0 && ms >= 0 && date.isValid() &&
            time.isValid())
            return localDateTime(date, time);
    }
    return Format::parseIsoDateTime(text);
}

QDateTime localDateTime(const QDate& date, const QTime& time) {
    // A local-time QDateTime asks the C library for the zone each time it is made,
    // which checks the zone file on disk: too slow for a year of payments. The
    // offset of each local hour is looked up once and the same instant is built
    // with it; its date() and time() are the local ones.
    thread_local QHash<qint64, int> offsets;
    const qint64 hourKey = date.toJulianDay() * 24 + time.hour();
    auto it = offsets.constFind(hourKey);
    if (it == offsets.constEnd()) {
        if (offsets.size() > 100000)
            offsets.clear();
        it = offsets.insert(hourKey, QDateTime(date, QTime(time.hour(), 0), Qt::LocalTime).offsetFromUtc());
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, *it);
}

} // namespace LedgerFields
