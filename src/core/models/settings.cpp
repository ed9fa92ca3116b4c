/*
 * Reads the settings row into AppSettings and writes it back, and supplies the default texts and
 * the parsers for months and the Hijri adjustment. Reading starts from an object full of defaults
 * and replaces a field only when its column holds something usable. An incomplete row therefore
 * still gives complete settings.
 */
#include "models/settings.h"

#include "utils/digits.h"
#include "utils/json_value.h"

#include <QRegularExpression>
#include <cmath>

namespace {

// Text of spaces only counts as empty. The number 0 does not, so a stored fee of 0 is kept and not
// replaced by the default.
bool missingOrEmpty(const QJsonValue& v) {
    return JsonValue::isNullish(v) || (v.isString() && v.toString().trimmed().isEmpty());
}

// Colours are 32-bit ARGB; another client may have stored them signed.
QRgb readColor(const QJsonValue& v, QRgb fallback) {
    if (missingOrEmpty(v))
        return fallback;
    // NaN marks a value that is not a number, since 0 would itself be a valid colour.
    const double d = JsonValue::toDouble(v, std::nan(""));
    if (std::isnan(d))
        return fallback;
    // Masking the low 32 bits makes both storage forms equal: -14776091 and 4280191205 both give
    // 0xFF1E88E5.
    return QRgb(quint32(qint64(d) & 0xFFFFFFFF));
}

} // namespace

QString AppSettings::defaultAssociationName() {
    return QStringLiteral("جمعية أوريبل");
}

QString AppSettings::defaultReportHeader() {
    return QStringLiteral("جمعية أوريبل لتسيير شؤون مسجد زيرون");
}

QString AppSettings::defaultReminderTemplate() {
    return QStringLiteral("السلام عليكم {الاسم}،\n"
                          "نذكركم بأن واجب الانخراط الشهري لم يؤد بعد عن: {الأشهر}،\n"
                          "والمبلغ المستحق {المبلغ} د.م.\n"
                          "جزاكم الله خيرا.\n"
                          "{الجمعية}");
}

std::optional<QDate> AppSettings::parseMonth(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern checks only the shape; QDate then refuses impossible months, so "2024-13" gives
    // nullopt.
    const QDate first(match.captured(1).toInt(), match.captured(2).toInt(), 1);
    if (!first.isValid())
        return std::nullopt;
    return first;
}

// The inverse of parseMonth. The day is dropped, so only a first of the month survives a round
// trip.
QString AppSettings::monthText(const QDate& month) {
    return month.toString(QStringLiteral("yyyy-MM"));
}

std::optional<int> AppSettings::parseHijriAdjustment(const QString& text) {
    // Digits and the minus sign are brought to ASCII first, because the pattern below accepts
    // nothing else.
    QString t = Digits::western(text.trimmed());
    t.replace(QChar(0x2212), QLatin1Char('-'));
    if (t.isEmpty())
        return 0;
    // One digit with an optional sign, so "10" and "02" fail here, while "3" passes and is refused
    // by the range check.
    static const QRegularExpression shape(QStringLiteral("^[+-]?[0-9]$"));
    if (!shape.match(t).hasMatch())
        return std::nullopt;
    const int days = t.toInt();
    if (std::abs(days) > kMaxHijriAdjustment)
        return std::nullopt;
    return days;
}

AppSettings AppSettings::fromJson(const QJsonObject& json) {
    AppSettings s;
    const QJsonValue fee = json.value(QStringLiteral("annual_fee"));
    // A fee that cannot be read as an amount leaves the default in place.
    if (!missingOrEmpty(fee))
        s.annualFee = Money::fromJson(fee).value_or(s.annualFee);
    const QJsonValue logo = json.value(QStringLiteral("logo_url"));
    if (!missingOrEmpty(logo))
        s.logoUrl = JsonValue::toString(logo);
    const QJsonValue name = json.value(QStringLiteral("association_name"));
    if (!missingOrEmpty(name))
        s.associationName = JsonValue::toString(name);
    const QJsonValue header = json.value(QStringLiteral("report_header"));
    if (!missingOrEmpty(header))
        s.reportHeader = JsonValue::toString(header).trimmed();
    const QJsonValue start = json.value(QStringLiteral("arrears_start"));
    // Unlike the fee, an unreadable month has no default to fall back on: arrearsStart stays none.
    if (!missingOrEmpty(start))
        s.arrearsStart = parseMonth(JsonValue::toString(start));
    const QJsonValue reminder = json.value(QStringLiteral("reminder_template"));
    if (!missingOrEmpty(reminder))
        s.reminderTemplate = JsonValue::toString(reminder);
    const QJsonValue code = json.value(QStringLiteral("country_code"));
    if (!missingOrEmpty(code))
        s.countryCode = JsonValue::toString(code).trimmed();
    s.primaryColor = readColor(json.value(QStringLiteral("primary_color")), s.primaryColor);
    s.secondaryColor = readColor(json.value(QStringLiteral("secondary_color")), s.secondaryColor);
    s.accentColor = readColor(json.value(QStringLiteral("accent_color")), s.accentColor);
    // Out of range is not a day a calendar can be off by: read as none.
    const int adjustment = json.value(QStringLiteral("hijri_adjustment")).toInt(0);
    // toInt(0) gives 0 for text or a fraction as well, so only a whole number from -2 to 2 has an
    // effect; 5 leaves the default 0.
    if (std::abs(adjustment) <= kMaxHijriAdjustment)
        s.hijriAdjustment = adjustment;
    return s;
}

// A missing logo or start month is written as an explicit null, so saving can clear an earlier
// value. Colours go out as doubles, which hold every unsigned 32-bit value exactly.
QJsonObject AppSettings::toJson() const {
    return QJsonObject{
        {QStringLiteral("annual_fee"), annualFee.toJson()},
        {QStringLiteral("logo_url"), logoUrl ? QJsonValue(*logoUrl) : QJsonValue()},
        {QStringLiteral("association_name"), associationName},
        {QStringLiteral("report_header"), reportHeader},
        {QStringLiteral("arrears_start"), arrearsStart ? QJsonValue(monthText(*arrearsStart)) : QJsonValue()},
        {QStringLiteral("reminder_template"), reminderTemplate},
        {QStringLiteral("country_code"), countryCode},
        {QStringLiteral("primary_color"), double(primaryColor)},
        {QStringLiteral("secondary_color"), double(secondaryColor)},
        {QStringLiteral("accent_color"), double(accentColor)},
        {QStringLiteral("hijri_adjustment"), hijriAdjustment},
    };
}

// Passing none removes the logo; it does not mean "leave as it is".
AppSettings AppSettings::copyWith(const std::optional<QString>& newLogoUrl) const {
    AppSettings copy = *this;
    copy.logoUrl = newLogoUrl;
    return copy;
}
