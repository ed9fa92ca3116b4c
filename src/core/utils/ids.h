#pragma once

#include <QString>

// Record identifiers: milliseconds since 1970 as decimal text (13 digits). Several
// rows are often created within one millisecond, so each new id is at least the
// previous one plus one. Safe to call from any thread.
namespace Ids {
QString next();
// Reserves `count` consecutive ids at once and returns the first (for a write of
// many rows made off the window's thread); the next id handed out follows them.
qint64 reserve(int count);
} // namespace Ids
