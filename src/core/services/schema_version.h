#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class Backend;

// The migrations a hosted project must have run for this program. The project
// says which it has (public.schema_version()); the program asks once, after
// sign-in, instead of finding a missing function call by call.
namespace SchemaVersion {

// The newest migration the program relies on.
int required();
// The file a project at `version` must run next, e.g. "0022_schema_versions.sql".
QString nextFile(int version);
// The Arabic message for a project at `version`.
QString behindMessage(int version);

// The project's version: 0 when it has none yet (the function is missing).
// Other failures raise.
QCoro::Task<int> read(Backend& client);
// Raises BackendError (code "schema_behind", the Arabic message) when a hosted
// project is behind; the embedded database always passes.
QCoro::Task<void> require(Backend& client);

} // namespace SchemaVersion
