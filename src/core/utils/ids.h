#pragma once

#include <QString>

// Record identifiers: milliseconds since 1970 as decimal text (13 digits). Several
// rows are often created within one millisecond, so each new id is at least the
// previous one plus one.
namespace Ids {
QString next();
}
