/*
 * Keeps uploaded files in a folder: upload() checks the name, makes the subfolders and writes a
 * new file, and publicUrl() turns a stored name into a file URL.
 */
#include "backend/local/local_storage.h"

#include "backend/backend_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace localdb {

void LocalStorage::upload(const QString& path, const QByteArray& bytes) {
    const QStringList segments = path.split(QLatin1Char('/'));
    bool valid = !path.isEmpty() && !path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('\\')) &&
                 !path.contains(QChar(0)) && !path.contains(QLatin1Char(':'));
    // Splitting keeps empty parts, so a//b and a/ are refused here along with dot segments.
    for (const QString& s : segments)
        if (s.isEmpty() || s == QLatin1String("..") || s == QLatin1String("."))
            valid = false;
    if (!valid)
        throw BackendError(QStringLiteral("Invalid key: %1").arg(path), QStringLiteral("InvalidKey"), 400);

    const QString& root = m_root;
    const QString full = root + QLatin1Char('/') + path;
    const QString folder = QFileInfo(full).absolutePath();
    if (!QDir().mkpath(folder))
        throw BackendError(QStringLiteral("Cannot create the storage folder"), QStringLiteral("500"), 500);
    // Resolves symbolic links, which the text checks cannot see. It has to follow mkpath, since a
    // path that does not exist resolves to an empty one.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // The added slash keeps a neighbour such as assets-old from passing for assets.
    if (canonicalFolder != canonicalRoot && !canonicalFolder.startsWith(canonicalRoot + QLatin1Char('/')))
        throw BackendError(QStringLiteral("Invalid key: %1").arg(path), QStringLiteral("InvalidKey"), 400);

    QFile file(full);
    if (file.exists() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Tested again because another process may have created the file since the first test,
        // which makes NewOnly fail.
        if (file.exists())
            throw BackendError(QStringLiteral("The resource already exists"), QStringLiteral("409"), 409);
        throw BackendError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()),
                           QStringLiteral("500"), 500);
    }
    if (file.write(bytes) != bytes.size()) {
        // Saved before close(), which clears it. Removing the partial file frees the name for
        // another try.
        const QString error = file.errorString();
        file.close();
        file.remove();
        throw BackendError(QStringLiteral("Cannot write %1: %2").arg(path, error), QStringLiteral("500"),
                           500);
    }
    file.close();
}

QString LocalStorage::publicUrl(const QString& path) const {
    return QUrl::fromLocalFile(m_root + QLatin1Char('/') + path).toString(QUrl::FullyEncoded);
}

} // namespace localdb
