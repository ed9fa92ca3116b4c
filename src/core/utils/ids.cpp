/*
 * Under a lock, the id is the clock's time or, if that has not advanced, the last id plus one.
 */
#include "utils/ids.h"

#include "utils/clock.h"

#include <QMutex>
#include <algorithm>

namespace {
QMutex idsLock;
qint64 lastId = 0;
} // namespace

QString Ids::next() {
    const QMutexLocker locker(&idsLock);
    lastId = std::max(Clock::currentMSecsSinceEpoch(), lastId + 1);
    return QString::number(lastId);
}
