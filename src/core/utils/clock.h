#pragma once

#include <QDateTime>

// The one source of "now". Tests fix it to set the 20th of the month, noon or
// the current year; a fixed clock stands still unless advanced.
class Clock {
public:
    static QDateTime now(); // local time
    static QDate today() { return now().date(); }
    static qint64 currentMSecsSinceEpoch() { return now().toMSecsSinceEpoch(); }

    static void setFixed(const QDateTime& localNow);
    static void advance(qint64 msecs); // only while fixed
    static void reset();
    static bool isFixed();

    // Call first in main(), before any thread starts. With TZ unset the C library
    // checks /etc/localtime anew on every local date conversion (a system call
    // each, thousands per list of records read); ":/etc/localtime" names the same
    // zone, read once (Qt takes it as the system zone too). A TZ already set stays.
    static void readLocalTimeZoneOnce();
};
