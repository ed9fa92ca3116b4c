#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;

// The migrations a hosted project must have run for this program. The project
// says which it ran (public.schema_versions()); the program asks once, after
// sign-in, instead of finding a missing function call by call.
namespace SchemaVersion {

// The versioned migrations the program relies on, oldest first.
QList<int> needed();
// "0023_books_written_by_the_server.sql" for 23.
QString fileOf(int version);
// The first needed migration missing from `ran`, if any.
std::optional<int> firstMissing(const QList<int>& ran);
// The Arabic message naming the file to run.
QString behindMessage(int missing);

// The versions the project ran: none when it has no versions yet (the function
// is missing). Other failures raise.
QCoro::Task<QList<int>> read(Backend& client);
// Raises BackendError (code "schema_behind", the Arabic message) when a hosted
// project lacks a needed migration; the embedded database always passes.
QCoro::Task<void> require(Backend& client);

} // namespace SchemaVersion
