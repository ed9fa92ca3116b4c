/*
 * Converts a Gregorian date to the civil Islamic calendar and writes it as text; a default
 * HijriDate, with year 0, stands for failure and gives empty text.
 */
#include "utils/hijri_date.h"

#include <QCalendar>
#include <array>

HijriDate HijriDate::fromGregorian(const QDate& date, int adjustmentDays) {
    if (!date.isValid())
        return {};
    // An adjustment outside the range is clamped, so 5 acts as 2. The shift is made on the
    // Gregorian day, before conversion, so that month and year ends carry over by themselves.
    const int shift = qBound(-2, adjustmentDays, 2);
    static const QCalendar islamic(QCalendar::System::IslamicCivil);
    const QCalendar::YearMonthDay ymd = islamic.partsFromDate(date.addDays(shift));
    if (!ymd.isValid())
        return {};
    return {ymd.year, ymd.month, ymd.day};
}

QString HijriDate::monthName(int month) {
    // The names as printed in the region, fixed here rather than taken from the
    // system's locale data, which differs between machines.
    static const std::array<const char*, 12> names{"محرم",         "صفر",          "ربيع الأول", "ربيع الآخر",
                                                   "جمادى الأولى", "جمادى الآخرة", "رجب",        "شعبان",
                                                   "رمضان",        "شوال",         "ذو القعدة",  "ذو الحجة"};
    if (month < 1 || month > 12)
        return {};
    return QString::fromUtf8(names[size_t(month - 1)]);
}

QString HijriDate::text() const {
    if (!isValid())
        return {};
    return QStringLiteral("%1 %2 %3 هـ").arg(day).arg(monthName(month)).arg(year);
}
