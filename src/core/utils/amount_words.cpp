#include "utils/amount_words.h"

#include <QStringList>
#include <array>

namespace {

// The forms a counted word takes after a number.
struct Noun {
    QString single;     // after 1 (and in "مائة وواحد درهم", "مائة درهم")
    QString dual;       // 2 alone
    QString plural;     // 3 to 10
    QString accusative; // 11 to 99
};

const Noun& dirham() {
    static const Noun n{QStringLiteral("درهم"), QStringLiteral("درهمان"), QStringLiteral("دراهم"),
                        QStringLiteral("درهما")};
    return n;
}

const Noun& centime() {
    static const Noun n{QStringLiteral("سنتيم"), QStringLiteral("سنتيمان"), QStringLiteral("سنتيمات"),
                        QStringLiteral("سنتيما")};
    return n;
}

// Thousands and millions are counted words too, with a construct form for 2
// ("ألفا درهم") used when the amount's noun follows at once.
struct Scale {
    Noun noun;
    QString dualConstruct;
};

const Scale& thousand() {
    static const Scale s{
        {QStringLiteral("ألف"), QStringLiteral("ألفان"), QStringLiteral("آلاف"), QStringLiteral("ألفا")},
        QStringLiteral("ألفا")};
    return s;
}

const Scale& million() {
    static const Scale s{{QStringLiteral("مليون"), QStringLiteral("مليونان"), QStringLiteral("ملايين"),
                          QStringLiteral("مليونا")},
                         QStringLiteral("مليونا")};
    return s;
}

const Scale& billion() {
    static const Scale s{{QStringLiteral("مليار"), QStringLiteral("ملياران"), QStringLiteral("مليارات"),
                          QStringLiteral("مليارا")},
                         QStringLiteral("مليارا")};
    return s;
}

QString and_() {
    return QStringLiteral(" و");
}

// Counted words are masculine, so 3 to 10 take the form with ة.
QString units(int n) {
    static const std::array<const char*, 10> words{"",     "واحد", "اثنان", "ثلاثة",  "أربعة",
                                                   "خمسة", "ستة",  "سبعة",  "ثمانية", "تسعة"};
    return QString::fromUtf8(words[size_t(n)]);
}

QString tens(int n) {
    static const std::array<const char*, 10> words{"",      "عشرة", "عشرون", "ثلاثون", "أربعون",
                                                   "خمسون", "ستون", "سبعون", "ثمانون", "تسعون"};
    return QString::fromUtf8(words[size_t(n)]);
}

QString hundreds(int n) {
    static const std::array<const char*, 10> words{"",        "مائة",   "مائتان",  "ثلاثمائة", "أربعمائة",
                                                   "خمسمائة", "ستمائة", "سبعمائة", "ثمانمائة", "تسعمائة"};
    return QString::fromUtf8(words[size_t(n)]);
}

// 1..99 as a number standing before its noun.
QString belowHundred(int n) {
    if (n < 10)
        return units(n);
    if (n == 10)
        return tens(1);
    if (n == 11)
        return QStringLiteral("أحد عشر");
    if (n == 12)
        return QStringLiteral("اثنا عشر");
    if (n < 20)
        return units(n % 10) + QStringLiteral(" عشر");
    if (n % 10 == 0)
        return tens(n / 10);
    return units(n % 10) + and_() + tens(n / 10);
}

// 1..999; `nounFollows` when the counted word comes right after (مائتا درهم).
QString belowThousand(int n, bool nounFollows) {
    const int h = n / 100;
    const int rest = n % 100;
    QString text;
    if (h > 0)
        text = (h == 2 && rest == 0 && nounFollows) ? QStringLiteral("مائتا") : hundreds(h);
    if (rest > 0)
        text = text.isEmpty() ? belowHundred(rest) : text + and_() + belowHundred(rest);
    return text;
}

// The noun after a count of 1..999, or after a larger number ending with that count.
QString nounAfter(qint64 count, const Noun& noun) {
    const int last = int(count % 100);
    if (last >= 3 && last <= 10)
        return noun.plural;
    if (last >= 11)
        return noun.accusative;
    return noun.single; // 0 (a round hundred or more), or 1 and 2 inside a larger number
}

// n (1..999) of a scale word: "ألف", "ألفان", "ثلاثة آلاف", "أحد عشر ألفا", "مائة ألف".
QString scaled(int n, const Scale& scale, bool nounFollows) {
    if (n == 1)
        return scale.noun.single;
    if (n == 2)
        return nounFollows ? scale.dualConstruct : scale.noun.dual;
    QString noun = nounAfter(n, scale.noun);
    // A scale word in the accusative loses it when the amount's noun follows: أحد عشر ألف درهم.
    if (noun == scale.noun.accusative && nounFollows)
        noun = scale.noun.single;
    return belowThousand(n, false) + QLatin1Char(' ') + noun;
}

// A whole count (>= 1) of a noun, with the noun in its agreeing form.
QString counted(qint64 n, const Noun& noun) {
    if (n == 1)
        return noun.single + QStringLiteral(" واحد");
    if (n == 2)
        return noun.dual;
    const std::array<std::pair<qint64, const Scale*>, 3> scales{
        {{1000000000, &billion()}, {1000000, &million()}, {1000, &thousand()}}};
    QStringList parts;
    qint64 rest = n;
    for (const auto& [size, scale] : scales) {
        const int count = int(rest / size);
        rest %= size;
        if (count > 0)
            parts << scaled(count, *scale, rest == 0);
    }
    if (rest > 0)
        parts << belowThousand(int(rest), true);
    return parts.join(and_()) + QLatin1Char(' ') + nounAfter(n, noun);
}

} // namespace

QString amountInArabicWords(Money amount) {
    const qint64 cents = amount.cents() < 0 ? -amount.cents() : amount.cents();
    const qint64 whole = cents / 100;
    const qint64 fraction = cents % 100;
    if (whole == 0 && fraction == 0)
        return QStringLiteral("صفر درهم");
    QStringList parts;
    if (whole > 0)
        parts << counted(whole, dirham());
    if (fraction > 0)
        parts << counted(fraction, centime());
    return parts.join(and_());
}
