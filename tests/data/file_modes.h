#pragma once

#include <QFile>
#include <QString>
#include <sys/stat.h>

namespace datatest {

// The file's permission bits (0600, 0444, ...), or -1 when it cannot be read.
inline int unixMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace datatest
