#pragma once

#include <QString>

// Record identifiers made in this process: milliseconds since 1970 as decimal
// text (13 digits), each at least the previous one plus one. Only for rows that
// no database numbers (test fixtures, a backend without transactions): the
// program's own rows take their ids where the write is serialised, from the
// embedded database's write transaction or the hosted project's functions.
namespace Ids {
QString next();
} // namespace Ids
