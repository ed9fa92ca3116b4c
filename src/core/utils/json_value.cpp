/*
 * Reads JSON values leniently: a value of the wrong type gives the fallback or empty text instead
 * of an error.
 */
#include "utils/json_value.h"

#include <cmath>

namespace JsonValue {

double toDouble(const QJsonValue& v, double fallback) {
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        return ok ? d : fallback;
    }
    return fallback;
}

int toInt(const QJsonValue& v, int fallback) {
    // 2.5 rounds to 3 and -2.5 to -3, whereas the text "2.5" is no integer for toInt() and gives
    // the fallback.
    if (v.isDouble())
        return int(std::llround(v.toDouble()));
    if (v.isString()) {
        bool ok = false;
        const int i = v.toString().toInt(&ok);
        return ok ? i : fallback;
    }
    return fallback;
}

QString toString(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers below 1e15 print plainly, 3.0 as "3"; the rest get 17 significant digits,
        // enough to read back the same double.
        if (d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

bool isNullish(const QJsonValue& v) { return v.isNull() || v.isUndefined(); }

QJsonValue stringOrNull(const QString& s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); }

} // namespace JsonValue
