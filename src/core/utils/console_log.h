#pragma once

#include <QString>
#include <functional>

// Diagnostic lines (English, no levels, no file). Tests may capture them.
void consoleLog(const QString& line);

namespace ConsoleLog {
using Sink = std::function<void(const QString&)>;
// Replaces where lines go (nullptr restores standard error). Returns the old sink.
Sink setSink(Sink sink);
} // namespace ConsoleLog
