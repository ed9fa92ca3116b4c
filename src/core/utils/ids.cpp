#include "utils/ids.h"

#include "utils/clock.h"

#include <QMutex>
#include <algorithm>

namespace {
QMutex idsLock;
qint64 lastId = 0;
} // namespace

qint64 Ids::reserve(int count) {
    const QMutexLocker locker(&idsLock);
    const qint64 first = std::max(Clock::currentMSecsSinceEpoch(), lastId + 1);
    lastId = first + std::max(count, 1) - 1;
    return first;
}

QString Ids::next() {
    return QString::number(reserve(1));
}
