#pragma once

#include <QDate>
#include <QString>

// The Hijri date of a day by the arithmetical (civil) Islamic calendar, moved by
// the association's adjustment of -2..+2 days: the official calendar follows
// the sighting of the moon and can differ from the arithmetic by a day or two.
struct HijriDate {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;

    bool isValid() const { return year > 0; }
    static HijriDate fromGregorian(const QDate& date, int adjustmentDays = 0);
    // "8 رجب 1448 هـ"
    QString text() const;
    static QString monthName(int month);
};
