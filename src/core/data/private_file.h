#pragma once

#include <QByteArray>
#include <QString>

// Exported files hold names, phones and balances: they are written readable by
// their owner only (0600), through a temporary file beside the target, so a
// failed write never leaves half a file in place of an older one.
namespace PrivateFile {

// A new, empty file beside `path` (0600) for a writer that fills it by name.
// Raises DataError.
QString createPartial(const QString& path);

// Puts the finished `partial` in place of `path`. Raises DataError.
void replace(const QString& partial, const QString& path);

// Writes `bytes` to `path`. Raises DataError.
void write(const QString& path, const QByteArray& bytes);

} // namespace PrivateFile
