#include "utils/formatting.h"

#include "utils/clock.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace Format {

QString fixed2(double value) {
    QString s = QString::number(value, 'f', 2);
    return s == QLatin1String("-0.00") ? QStringLiteral("0.00") : s;
}

QString fixed0(double value) {
    QString s = QString::number(value, 'f', 0);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

QString shortDouble(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    const double magnitude = std::fabs(value);
    QString s;
    if (magnitude != 0.0 && (magnitude >= 1e21 || magnitude < 1e-6))
        s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    else
        s = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

QString editAmount(double value) {
    QString s = shortDouble(value);
    if (s.endsWith(QLatin1String(".0")))
        s.chop(2);
    return s;
}

QString isoDate(const QDate& date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }

QString isoLocalTimestamp(const QDateTime& dt) {
    return dt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString isoUtcTimestamp(const QDateTime& dt) {
    return dt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString nowLocalTimestamp() { return isoLocalTimestamp(Clock::now()); }

QDateTime parseIsoDateTime(const QString& raw) {
    QString text = raw.trimmed();
    if (text.isEmpty())
        return {};
    if (text.size() == 10) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        return d.isValid() ? QDateTime(d, QTime(0, 0), Qt::LocalTime) : QDateTime();
    }
    text.replace(QLatin1Char(' '), QLatin1Char('T'));
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
    QString frac = m.captured(5);
    const int msec = frac.isEmpty() ? 0 : (frac + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), msec);
    if (!date.isValid() || !time.isValid())
        return {};
    const QString zone = m.captured(6);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    if (zone == QLatin1String("Z"))
        return QDateTime(date, time, QTimeZone::utc());
    const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
    return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
}

QDate parseIsoDate(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() >= 10) {
        const QDate d = QDate::fromString(t.left(10), Qt::ISODate);
        if (d.isValid())
            return d;
    }
    return {};
}

QString slashDate(const QDate& date) { return date.toString(QStringLiteral("yyyy/MM/dd")); }

QString slashDateDashTime(const QDateTime& dt) {
    return dt.toLocalTime().toString(QStringLiteral("yyyy/MM/dd - HH:mm"));
}

QString slashDateTime(const QDateTime& dt) { return dt.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")); }

QString hourMinute(const QDateTime& dt) { return dt.toLocalTime().toString(QStringLiteral("HH:mm")); }

std::optional<double> parseAmount(const QString& text) {
    QString normalized;
    normalized.reserve(text.size());
    for (QChar c : text.trimmed()) {
        const char16_t u = c.unicode();
        if (u >= 0x0660 && u <= 0x0669)
            normalized += QChar(u'0' + (u - 0x0660));
        else if (u >= 0x06F0 && u <= 0x06F9)
            normalized += QChar(u'0' + (u - 0x06F0));
        else if (u == 0x066B) // Arabic decimal separator
            normalized += QLatin1Char('.');
        else
            normalized += c;
    }
    static const QRegularExpression re(QStringLiteral(R"(^-?(\d+(\.\d*)?|\.\d+)$)"));
    if (!re.match(normalized).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = normalized.toDouble(&ok);
    // Amounts beyond a thousand billion dirham are typing mistakes, not money.
    if (!ok || !std::isfinite(value) || std::fabs(value) >= 1e12)
        return std::nullopt;
    return value;
}

} // namespace Format
