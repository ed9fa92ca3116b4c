/*
 * Converts dates, times and typed amounts to and from text. The writers that take a time move it
 * to local or UTC before formatting, and the two ISO readers return an invalid value instead of
 * failing. Typed amounts take one path: readTypedAmount normalises digits and separators, then
 * yields either cents or the reason for refusal. parseAmount keeps the cents and amountWarning the
 * reason, so both judge a text by the same rules.
 */
#include "utils/formatting.h"

#include "utils/clock.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace Format {

QString isoDate(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString isoLocalTimestamp(const QDateTime& dt) {
    // These 23 characters are the form LedgerFields::parseTimestamp reads by position; another
    // layout would send it to the slower parseIsoDateTime.
    return dt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString isoUtcTimestamp(const QDateTime& dt) {
    return dt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString nowLocalTimestamp() {
    return isoLocalTimestamp(Clock::now());
}

QDateTime parseIsoDateTime(const QString& raw) {
    QString text = raw.trimmed();
    if (text.isEmpty())
        return {};
    if (text.size() == 10) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        return d.isValid() ? QDateTime(d, QTime(0, 0), Qt::LocalTime) : QDateTime();
    }
    text.replace(QLatin1Char(' '), QLatin1Char('T'));
    // Seconds, fraction and zone are each optional, so 10:20 and 10:20:30.5+01:00 both match; a
    // fraction needs seconds before it.
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
    QString frac = m.captured(5);
    // Padding then cutting gives milliseconds: "5" becomes "500", and "1234567" is cut to 123
    // without rounding.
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
    // "+05:30" has become "0530" here: 5 * 3600 + 30 * 60 = 19800 seconds; "-03" has no minutes
    // and gives -10800.
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
    return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
}

QDate parseIsoDate(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() >= 10) {
        // Only the first ten characters count, so a timestamp gives the date as written, with no
        // zone conversion: "2024-03-05T23:30:00Z" is 5 March everywhere.
        const QDate d = QDate::fromString(t.left(10), Qt::ISODate);
        if (d.isValid())
            return d;
    }
    return {};
}

QString slashDate(const QDate& date) {
    return date.toString(QStringLiteral("yyyy/MM/dd"));
}

QString slashDateDashTime(const QDateTime& dt) {
    return dt.toLocalTime().toString(QStringLiteral("yyyy/MM/dd - HH:mm"));
}

QString slashDateTime(const QDateTime& dt) {
    return dt.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

QString hourMinute(const QDateTime& dt) {
    return dt.toLocalTime().toString(QStringLiteral("HH:mm"));
}

namespace {

enum class AmountProblem { None, Empty, NotANumber, ThousandsSeparator, TooManyDecimals, TooLarge };

struct TypedAmount {
    Money value;
    AmountProblem problem = AmountProblem::None;
};

// Arabic-Indic and Persian digits as Western ones, "٫" as ".", "٬" as ",".
QString westernForm(const QString& text) {
    // The amount patterns below use \d, which matches ASCII digits only, so this conversion must
    // run before them.
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x0660 && u <= 0x0669)
            out += QChar(u'0' + (u - 0x0660));
        else if (u >= 0x06F0 && u <= 0x06F9)
            out += QChar(u'0' + (u - 0x06F0));
        else if (u == 0x066B)
            out += QLatin1Char('.');
        else if (u == 0x066C)
            out += QLatin1Char(',');
        else
            out += c;
    }
    return out;
}

// "50,5" and "50,55" use the comma as the decimal separator; "1,000" is a
// thousands separator, which amounts do not take.
AmountProblem replaceDecimalComma(QString& text) {
    if (!text.contains(QLatin1Char(',')))
        return AmountProblem::None;
    static const QRegularExpression decimalComma(QStringLiteral(R"(^(-?\d*),(\d{1,2})$)"));
    static const QRegularExpression thousands(QStringLiteral(R"(^-?\d{1,3}(,\d{3})+(\.\d*)?$)"));
    // The two patterns cannot both match: "50,55" has one or two digits after the comma, "1,000"
    // has groups of three. "1,5.5" fits neither and is not a number.
    if (decimalComma.match(text).hasMatch()) {
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        return AmountProblem::None;
    }
    return thousands.match(text).hasMatch() ? AmountProblem::ThousandsSeparator : AmountProblem::NotANumber;
}

TypedAmount readTypedAmount(const QString& typed) {
    QString text = westernForm(typed.trimmed());
    if (text.isEmpty())
        return {{}, AmountProblem::Empty};
    if (const AmountProblem problem = replaceDecimalComma(text); problem != AmountProblem::None)
        return {{}, problem};
    static const QRegularExpression form(QStringLiteral(R"(^(-?)(\d*)(?:\.(\d*))?$)"));
    const auto match = form.match(text);
    QString whole = match.captured(2);
    QString fraction = match.captured(3);
    // Both parts are optional in the pattern, so "-" and "." match it and are refused here; ".5"
    // and "5." pass.
    if (!match.hasMatch() || (whole.isEmpty() && fraction.isEmpty()))
        return {{}, AmountProblem::NotANumber};
    // Trailing zeros go before the count, so "50.500" passes as 50.5 while "50.505" is refused.
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    if (fraction.size() > 2)
        return {{}, AmountProblem::TooManyDecimals};
    // Leading zeros go first so that they do not count towards the twelve digits.
    while (whole.startsWith(QLatin1Char('0')))
        whole.remove(0, 1);
    // Amounts from a thousand billion dirham on are typing mistakes, not money.
    if (whole.size() > 12)
        return {{}, AmountProblem::TooLarge};
    // Twelve digits times 100 fit in qint64. "50.5" gives 50 * 100 + 50 = 5050 cents: the fraction
    // is padded so that 5 means 50, and an empty whole part reads as 0.
    const qint64 cents = whole.toLongLong() * 100 + (fraction + QStringLiteral("00")).left(2).toLongLong();
    return {Money::fromCents(match.captured(1).isEmpty() ? cents : -cents), AmountProblem::None};
}

} // namespace

std::optional<Money> parseAmount(const QString& text) {
    const TypedAmount amount = readTypedAmount(text);
    // Zero and negative amounts are read successfully here; a caller that needs more than zero
    // must check the value itself.
    if (amount.problem != AmountProblem::None)
        return std::nullopt;
    return amount.value;
}

// Every refusal says why: empty, letters, negative, zero, thousands separators,
// fractions of a cent, too large.
QString amountWarning(const QString& text) {
    const QString plain = QStringLiteral("الرجاء إدخال مبلغ صحيح");
    const QString decimals = QStringLiteral("استعمل النقطة أو الفاصلة للكسور (مثل 50.5 أو 50,5)");
    const TypedAmount typed = readTypedAmount(text);
    switch (typed.problem) {
    case AmountProblem::None:
        if (typed.value.isNegative())
            return plain + QStringLiteral("\nالمبلغ لا يكون سالباً");
        if (!typed.value.isPositive())
            return plain + QStringLiteral("\nالمبلغ يجب أن يكون أكبر من صفر");
        // A valid positive amount still gets this line, so a returned warning does not prove that
        // the text was refused.
        return plain;
    case AmountProblem::Empty:
        return plain + QStringLiteral("\nالخانة فارغة، اكتب المبلغ بالأرقام");
    case AmountProblem::NotANumber:
        return plain + QStringLiteral("\nاكتب المبلغ بالأرقام فقط (مثل 120 أو 120.50)");
    case AmountProblem::ThousandsSeparator:
        return plain + QStringLiteral("\nلا تُكتب فواصل الآلاف (اكتب 1000 لا 1,000)؛ ") + decimals;
    case AmountProblem::TooManyDecimals:
        return plain + QStringLiteral("\nرقمان بعد الفاصلة على الأكثر؛ ") + decimals;
    case AmountProblem::TooLarge:
        return plain + QStringLiteral("\nالمبلغ أكبر من المعقول");
    }
    return plain;
}

} // namespace Format
