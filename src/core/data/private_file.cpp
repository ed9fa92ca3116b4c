/*
 * Puts a file in place in two steps: the bytes go into a temporary file beside the target, which
 * is then renamed over it, so the old file stays whole until the new one is complete. write runs
 * both steps itself, while a writer that needs a file name calls createPartial, fills the file and
 * then calls replace.
 */
#include "data/private_file.h"

#include "data/data_error.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <unistd.h>

namespace {

const QString kWriteFailed = QStringLiteral("تعذر حفظ الملف");
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

QString PrivateFile::createPartial(const QString& path) {
    const QFileInfo info(path);
    // QTemporaryFile makes its file 0600.
    QTemporaryFile partial(info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
    // The file must outlive this object, so from here the caller has to rename or remove it.
    partial.setAutoRemove(false);
    if (!partial.open())
        throw DataError(
            kWriteFailed,
            QStringLiteral("Cannot write in %1: %2").arg(info.absolutePath(), partial.errorString()));
    partial.setPermissions(kOwnerOnly);
    return partial.fileName();
}

void PrivateFile::replace(const QString& partial, const QString& path) {
    // Writers may have made the file again with the usual permissions.
    QFile::setPermissions(partial, kOwnerOnly);
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(partial).toStdString(), QFile::encodeName(path).toStdString(),
                            error);
    if (error) {
        QFile::remove(partial);
        throw DataError(
            kWriteFailed,
            QStringLiteral("Cannot replace %1: %2").arg(path, QString::fromStdString(error.message())));
    }
}

void PrivateFile::write(const QString& path, const QByteArray& bytes) {
    const QString partial = createPartial(path);
    QFile file(partial);
    // fsync comes before the rename, so the target's name is not given to bytes still held in
    // memory.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    // Taken before close, which clears the error.
    const QString reason = file.errorString();
    file.close();
    if (!written) {
        QFile::remove(partial);
        throw DataError(kWriteFailed, QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    replace(partial, path);
}
