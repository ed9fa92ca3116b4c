#include "utils/console_log.h"

#include <cstdio>

namespace {
ConsoleLog::Sink& currentSink() {
    static ConsoleLog::Sink sink;
    return sink;
}
} // namespace

void consoleLog(const QString& line) {
    if (auto& sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

ConsoleLog::Sink ConsoleLog::setSink(Sink sink) {
    return std::exchange(currentSink(), std::move(sink));
}
