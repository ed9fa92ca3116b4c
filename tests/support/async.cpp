/*
 * Polls a condition while keeping the Qt event loop turning, so answers and signals can arrive
 * during a test's wait, and turns a captured exception into text.
 */
#include "async.h"

#include "backend/backend_error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testsupport {

QString errorTextOf(std::exception_ptr e) { return errorText(e); }

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    // Reached as soon as the predicate holds, even if that took longer than the limit.
    return true;
}

} // namespace testsupport
