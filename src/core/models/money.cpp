/*
 * Turns doubles, decimal text, JSON values and variants into whole cents, and cents back into JSON
 * or text. fromJson and fromVariant only pick the route by the stored type, then hand over to
 * fromDouble, fromDecimalText or fromDirhams. fromDouble itself falls back on the text parser when
 * a value lies close to half a cent. The text forms work on the unsigned magnitude and put the
 * minus sign in front afterwards.
 */
#include "models/money.h"

#include <QJsonValue>
#include <QLocale>
#include <QVariant>
#include <cmath>

namespace {

// Far beyond any amount (a thousand billion dirham are refused when typed), yet
// sums of such amounts never overflow.
constexpr qint64 kCentsLimit = qint64(1) << 60;

// ASCII digits only: digitAt subtracts '0' from the code, which would give nonsense for the Arabic
// digits that QChar::isDigit accepts.
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Needs a magnitude of zero or more, as % keeps the sign of a negative number. Cents are padded to
// two places: 6405 gives "64.05".
QString wholeAndCents(qint64 magnitude) {
    return QString::number(magnitude / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

Money Money::fromDouble(double dirhams) {
    // NaN and the infinities read as zero; very large finite values are clamped to the limit
    // below.
    if (!std::isfinite(dirhams))
        return {};
    const double scaled = dirhams * 100.0;
    if (std::fabs(scaled) >= double(kCentsLimit))
        return fromCents(scaled > 0 ? kCentsLimit : -kCentsLimit);
    const double nearest = std::round(scaled);
    if (std::fabs(scaled - nearest) < 0.49)
        return fromCents(qint64(nearest));
    // Near half a cent the product may have rounded either way: decide on the
    // decimal the value stands for (1.005 -> 1.01), as a person reads it.
    return fromDecimalText(QString::number(dirhams, 'g', QLocale::FloatingPointShortest))
        .value_or(fromCents(qint64(nearest)));
}

std::optional<Money> Money::fromDecimalText(QStringView raw) {
    const QStringView text = raw.trimmed();
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');

    // Digits are gathered without the point, whose place is kept as a count of digits before it:
    // "12.5" gives "125" with point 2. A second point ends the loop and the text is then refused
    // as having a rest.
    QString digits;
    qsizetype point = -1;
    for (; i < n; ++i) {
        if (isDigit(text[i]))
            digits += text[i];
        else if (text[i] == QLatin1Char('.') && point < 0)
            point = digits.size();
        else
            break;
    }
    if (digits.isEmpty())
        return std::nullopt;
    if (point < 0)
        point = digits.size();

    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
            negativeExponent = text[i++] == QLatin1Char('-');
        qsizetype exponent = 0;
        const qsizetype start = i;
        // The exponent stops growing at 1000, so a long run of exponent digits cannot overflow it.
        for (; i < n && isDigit(text[i]); ++i)
            exponent = qMin<qsizetype>(exponent * 10 + (text[i].unicode() - '0'), 1000);
        if (i == start)
            return std::nullopt;
        point += negativeExponent ? -exponent : exponent;
    }
    if (i != n)
        return std::nullopt;

    // Positions outside the digits count as 0, which pads both ways: "1e2" has point 3 and reads
    // five digits, 10000 cents; "5e-3" has point -2, reads none and rounds up to 1 cent.
    auto digitAt = [&](qsizetype k) { return k >= 0 && k < digits.size() ? digits[k].unicode() - '0' : 0; };
    const qsizetype centsEnd = point + 2;
    qint64 cents = 0;
    for (qsizetype k = 0; k < centsEnd; ++k) {
        cents = cents * 10 + digitAt(k);
        if (cents >= kCentsLimit)
            return std::nullopt;
    }
    // The first digit past the cents decides. The sign is applied afterwards, so halves go away
    // from zero: "-1.005" gives -101 cents.
    if (digitAt(centsEnd) >= 5)
        ++cents;
    return fromCents(negative ? -cents : cents);
}

std::optional<Money> Money::fromJson(const QJsonValue& value) {
    if (value.isDouble())
        return fromDouble(value.toDouble());
    if (value.isString())
        return fromDecimalText(value.toString());
    return std::nullopt;
}

std::optional<Money> Money::fromVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return fromDouble(value.toDouble());
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt: {
        const qint64 whole = value.toLongLong();
        // Compared before fromDirhams multiplies by 100, so the product stays within qint64.
        if (whole >= kCentsLimit / 100 || whole <= -kCentsLimit / 100)
            return std::nullopt;
        return fromDirhams(whole);
    }
    case QMetaType::QString:
        return fromDecimalText(value.toString());
    default:
        return std::nullopt;
    }
}

QJsonValue Money::toJson() const {
    return QJsonValue(toDouble());
}

QString Money::fixed2() const {
    const QString magnitude = wholeAndCents(m_cents < 0 ? -m_cents : m_cents);
    return m_cents < 0 ? QLatin1Char('-') + magnitude : magnitude;
}

QString Money::fixed0() const {
    // Adding 50 before the division rounds halves up on the magnitude. -0.40 becomes (40 + 50) /
    // 100 = 0 and is shown as "0", not "-0".
    const qint64 whole = ((m_cents < 0 ? -m_cents : m_cents) + 50) / 100;
    return m_cents < 0 && whole != 0 ? QLatin1Char('-') + QString::number(whole) : QString::number(whole);
}

QString Money::shortText() const {
    const qint64 magnitude = m_cents < 0 ? -m_cents : m_cents;
    QString text = wholeAndCents(magnitude);
    if (text.endsWith(QLatin1Char('0')))
        text.chop(1); // "99.50" -> "99.5", "50.00" -> "50.0"
    return m_cents < 0 ? QLatin1Char('-') + text : text;
}

QString Money::editText() const {
    QString text = shortText();
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text;
}
