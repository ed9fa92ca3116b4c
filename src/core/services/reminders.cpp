/*
 * Turns a member in arrears into a ready reminder: messageFor() fills the template and normalises
 * the phone number, and link() joins the two into a chat address. Phone numbers and country codes
 * go through the same separator stripping and digit check. A number that fails is left empty
 * instead of raising, and that empty value is what link() and whyNoNumber() test.
 */
#include "services/reminders.h"

#include "models/settings.h"
#include "services/arrears_service.h"
#include "utils/bidi.h"
#include "utils/digits.h"

#include <QUrlQuery>

namespace Reminders {

namespace {

// E.164 numbers are at most 15 digits; below 10 with the country code no
// subscriber number of the region fits.
constexpr int kShortest = 10;
constexpr int kLongest = 15;

// Only ASCII digits pass. Empty text fails, which refuses a number or code made of nothing but
// separators.
bool allDigits(const QString& text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Spaces, dashes, dots and brackets people write between the digits.
QString withoutSeparators(const QString& phone) {
    // U+200E and U+200F are invisible direction marks that can come along with a number copied
    // from right-to-left text.
    QString out;
    for (QChar c : Digits::western(phone))
        if (!c.isSpace() && c != QLatin1Char('-') && c != QLatin1Char('.') && c != QLatin1Char('(') &&
            c != QLatin1Char(')') && c != QChar(0x200E) && c != QChar(0x200F))
            out += c;
    return out;
}

} // namespace

QString defaultTemplate() {
    return AppSettings::defaultReminderTemplate();
}

QString fill(const QString& templateText, const MemberArrears& member, const QString& associationName) {
    QString text = templateText;
    text.replace(QString::fromUtf8(kName), member.memberName.trimmed());
    text.replace(QString::fromUtf8(kMonths), Arrears::monthsText(member));
    text.replace(QString::fromUtf8(kAmount), member.owed.fixed2());
    text.replace(QString::fromUtf8(kAssociation), associationName.trimmed());
    return text;
}

std::optional<QString> internationalPhone(const QString& phone, const QString& countryCode) {
    QString digits = withoutSeparators(phone.trimmed());
    const QString code = withoutSeparators(countryCode);
    // The code must be bare digits here, so "+212" fails; countryCode() gives the accepted form.
    // An empty code must stop here too, since every number starts with empty text.
    if (!allDigits(code))
        return std::nullopt;
    // "00" is tested before a single "0", otherwise "00212612345678" would be taken as national
    // and get the code twice. "0612345678" with code 212 drops its 0 and becomes "212612345678".
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    else if (digits.startsWith(QStringLiteral("00")))
        digits.remove(0, 2);
    else if (digits.startsWith(QLatin1Char('0')) && !digits.startsWith(QStringLiteral("00")))
        digits = code + digits.mid(1);
    else if (!digits.startsWith(code))
        return std::nullopt; // neither national nor international: not guessed
    // The digit check comes after the prefix is gone, so a "+" or a letter further inside the
    // number is still refused.
    if (!allDigits(digits) || digits.size() < kShortest || digits.size() > kLongest)
        return std::nullopt;
    return digits;
}

QUrl whatsAppLink(const QString& internationalNumber, const QString& message) {
    QUrl url(QStringLiteral("https://wa.me/") + internationalNumber);
    QUrlQuery query;
    // Encoded in full so that + & = # and new lines in the message stay text.
    query.addQueryItem(QStringLiteral("text"), QString::fromLatin1(QUrl::toPercentEncoding(message)));
    // The text is already percent-encoded, and strict parsing keeps those escapes as they are.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

std::optional<QString> countryCode(const QString& typed) {
    QString digits = withoutSeparators(typed.trimmed());
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    else if (digits.startsWith(QStringLiteral("00")))
        digits.remove(0, 2);
    // A leading zero left after the prefix is refused: "000212" loses "00" and "0212" fails.
    if (!allDigits(digits) || digits.size() > 4 || digits.startsWith(QLatin1Char('0')))
        return std::nullopt;
    return digits;
}

Wording Wording::of(const AppSettings& settings) {
    // A template of nothing but spaces counts as unset; otherwise the text is used untrimmed,
    // keeping its own line breaks.
    const QString text = settings.reminderTemplate.trimmed().isEmpty()
                             ? AppSettings::defaultReminderTemplate()
                             : settings.reminderTemplate;
    return {text, settings.countryCode, settings.associationName};
}

QUrl Message::link() const {
    return number ? whatsAppLink(*number, text) : QUrl();
}

QString Message::whyNoNumber() const {
    if (number)
        return {};
    if (phone.trimmed().isEmpty())
        return QStringLiteral("لا يوجد رقم هاتف");
    return QStringLiteral("رقم الهاتف غير مقروء: ") + Bidi::leftToRight(phone.trimmed());
}

Message messageFor(const MemberArrears& member, const Wording& wording) {
    Message m;
    m.memberId = member.memberId;
    m.memberName = member.memberName;
    m.phone = member.phone;
    m.monthsOwed = member.monthsOwed();
    m.monthsText = Arrears::monthsText(member);
    m.owed = member.owed;
    m.text = fill(wording.templateText, member, wording.associationName);
    m.number = internationalPhone(member.phone, wording.countryCode);
    return m;
}

} // namespace Reminders
