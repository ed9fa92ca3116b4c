#pragma once

#include <QString>
#include <functional>

// Diagnostic lines (English, no levels). Tests may capture them. Every line is
// stripped of secrets first, and also goes to the log file when one is open.
void consoleLog(const QString& line);

namespace ConsoleLog {
using Sink = std::function<void(const QString&)>;
// Replaces where lines go (nullptr restores standard error). Returns the old sink.
Sink setSink(Sink sink);

// The line with keys, tokens, passwords and password digests replaced by "***":
// the values registered with addSecret, bearer and JWT tokens, long hex digests
// and the values of secret-named fields (JSON, query strings, "key: value").
QString redact(const QString& line);
// A value that must never be written (the hosted key, the push service's key).
void addSecret(const QString& value);

// Also writes every line to `folder`/oribel.log; when it passes `maxBytes` it
// becomes oribel.log.1 (the older ones shift up to oribel.log.<files - 1>).
// Qt's own messages are routed through consoleLog from then on.
bool openLogFile(const QString& folder, qint64 maxBytes = 1024 * 1024, int files = 3);
void closeLogFile();
QString logFilePath(); // empty when no file is open
} // namespace ConsoleLog
