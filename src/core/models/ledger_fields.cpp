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

inline int code(char c) {
    return uchar(c);
}
inline int code(QChar c) {
    return c.unicode();
}
inline int code(QLatin1Char c) {
    return c.unicode();
}

// Two-digit (or four-digit) number at text[pos..pos+n), or -1.
template <class Text> int digitsAt(const Text& text, int pos, int n) {
    int value = 0;
    for (int i = pos; i < pos + n; ++i) {
        const int c = code(text[i]);
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The form the program writes: 2024-03-05T10:20:30.123, else an invalid QDateTime.
template <class Text> QDateTime programTimestamp(const Text& text) {
    if (text.size() != 23 || code(text[4]) != '-' || code(text[7]) != '-' || code(text[10]) != 'T' ||
        code(text[13]) != ':' || code(text[16]) != ':' || code(text[19]) != '.')
        return {};
    const int y = digitsAt(text, 0, 4), mo = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
    const int h = digitsAt(text, 11, 2), mi = digitsAt(text, 14, 2), s = digitsAt(text, 17, 2);
    const int ms = digitsAt(text, 20, 3);
    const QDate date(y, mo, d);
    const QTime time(h, mi, s, ms);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0 || ms < 0 || !date.isValid() || !time.isValid())
        return {};
    return localDateTime(date, time);
}

} // namespace

Money requiredMoney(const QJsonObject& json, const QString& key) {
    const std::optional<Money> money = Money::fromJson(requiredValue(json, key));
    if (!money)
        badColumn(key);
    return *money;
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

std::optional<Money> optionalMoney(const QJsonObject& json, const QString& key) {
    const QJsonValue v = json.value(key);
    if (JsonValue::isNullish(v))
        return std::nullopt;
    return Money::fromJson(v).value_or(Money());
}

QJsonValue nullableString(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonValue nullableMoney(const std::optional<Money>& value) {
    return value ? value->toJson() : QJsonValue();
}

QDateTime parseTimestamp(QAnyStringView text) {
    // Lists of a year hold tens of thousands of rows: skip the general parser for
    // the one form the program writes itself.
    const QDateTime fast = text.visit([](auto view) { return programTimestamp(view); });
    return fast.isValid() ? fast : Format::parseIsoDateTime(text.toString());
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
