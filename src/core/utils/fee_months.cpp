/*
 * Names months from one list built on first use, and joins name and year into a fee period's text.
 */
#include "utils/fee_months.h"

namespace Format {

const QStringList& feeMonthNames() {
    static const QStringList names{
        QStringLiteral("يناير"), QStringLiteral("فبراير"), QStringLiteral("مارس"),   QStringLiteral("ابريل"),
        QStringLiteral("مايو"),  QStringLiteral("يونيو"),  QStringLiteral("يوليوز"), QStringLiteral("غشت"),
        QStringLiteral("شتنبر"), QStringLiteral("اكتوبر"), QStringLiteral("نونبر"),  QStringLiteral("دجنبر")};
    return names;
}

QString feeMonthPeriod(int month, int year) {
    // Month 5 reads index 4; 13 would run past the list, so it prints as "13 2026".
    const QString name = month >= 1 && month <= 12 ? feeMonthNames().at(month - 1) : QString::number(month);
    return name + QLatin1Char(' ') + QString::number(year);
}

} // namespace Format
