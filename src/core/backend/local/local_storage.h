#pragma once

#include <QByteArray>
#include <QString>

namespace localdb {

// The "assets" bucket of the embedded database: files under a folder beside it.
// Names stay inside the folder, and a stored file is never replaced.
class LocalStorage {
public:
    explicit LocalStorage(QString root) : m_root(std::move(root)) {}

    QString root() const { return m_root; }
    // Raises BackendError (InvalidKey 400, 409 when the file exists, 500).
    void upload(const QString& path, const QByteArray& bytes);
    QString publicUrl(const QString& path) const;

private:
    QString m_root;
};

} // namespace localdb
