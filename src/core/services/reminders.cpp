#include "services/reminders.h"

#include "services/arrears_service.h"
#include "utils/digits.h"

#include <QUrlQuery>

namespace Reminders {

namespace {

// E.164 numbers are at most 15 digits; below 10 with the country code no
// subscriber number of the region fits.
constexpr int kShortest = 10;
constexpr int kLongest = 15;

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
    QString out;
    for (QChar c : Digits::western(phone))
        if (!c.isSpace() && c != QLatin1Char('-') && c != QLatin1Char('.') && c != QLatin1Char('(') &&
            c != QLatin1Char(')') && c != QChar(0x200E) && c != QChar(0x200F))
            out += c;
    return out;
}

} // namespace

QString defaultTemplate() {
    return QStringLiteral("السلام عليكم %1،\n"
                          "نذكركم بأن واجب الانخراط الشهري لم يؤد بعد عن: %2،\n"
                          "والمبلغ المستحق %3 د.م.\n"
                          "جزاكم الله خيرا.\n"
                          "%4")
        .arg(QString::fromUtf8(kName), QString::fromUtf8(kMonths), QString::fromUtf8(kAmount),
             QString::fromUtf8(kAssociation));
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
    if (!allDigits(code))
        return std::nullopt;
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    else if (digits.startsWith(QStringLiteral("00")))
        digits.remove(0, 2);
    else if (digits.startsWith(QLatin1Char('0')) && !digits.startsWith(QStringLiteral("00")))
        digits = code + digits.mid(1);
    else if (!digits.startsWith(code))
        return std::nullopt; // neither national nor international: not guessed
    if (!allDigits(digits) || digits.size() < kShortest || digits.size() > kLongest)
        return std::nullopt;
    return digits;
}

QUrl whatsAppLink(const QString& internationalNumber, const QString& message) {
    QUrl url(QStringLiteral("https://wa.me/") + internationalNumber);
    QUrlQuery query;
    // Encoded in full so that + & = # and new lines in the message stay text.
    query.addQueryItem(QStringLiteral("text"), QString::fromLatin1(QUrl::toPercentEncoding(message)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

} // namespace Reminders
