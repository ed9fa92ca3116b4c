/*
 * Answers the current time from one optional override shared by the whole process: while it holds
 * a value the clock reports that, otherwise the system's time.
 */
#include "utils/clock.h"

#include <QFileInfo>

#include <optional>

namespace {
std::optional<QDateTime>& fixedNow() {
    static std::optional<QDateTime> value;
    return value;
}
} // namespace

QDateTime Clock::now() {
    if (fixedNow())
        return *fixedNow();
    return QDateTime::currentDateTime();
}

void Clock::setFixed(const QDateTime& localNow) {
    // Converted so that today() gives the local date even when the caller passes a UTC time.
    fixedNow() = localNow.toLocalTime();
}

void Clock::advance(qint64 msecs) {
    if (fixedNow())
        fixedNow() = fixedNow()->addMSecs(msecs);
}

void Clock::reset() {
    fixedNow().reset();
}

bool Clock::isFixed() {
    return fixedNow().has_value();
}

void Clock::readLocalTimeZoneOnce() {
    if (qEnvironmentVariableIsSet("TZ") || !QFileInfo::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", ":/etc/localtime");
}
