#include "utils/ids.h"

#include "utils/clock.h"

#include <algorithm>

QString Ids::next() {
    static qint64 last = 0;
    const qint64 candidate = std::max(Clock::currentMSecsSinceEpoch(), last + 1);
    last = candidate;
    return QString::number(candidate);
}
