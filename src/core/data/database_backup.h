#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

// Copies of the embedded database. Copies go through SQLite's online backup API,
// so one taken while the program or another process writes is consistent.
// Failures raise DataError with an Arabic message.
namespace DatabaseBackup {

// Progress of a copy, in pages: called from the thread doing the copy.
using Progress = std::function<void(int done, int total)>;

// Writes a consistent copy of `databaseFile` to `target`, replaced only once the
// copy has been read back and found sound with every table's rows. A damaged
// database is refused, so it never takes the place of a good copy.
void backupNow(const QString& databaseFile, const QString& target, const Progress& progress = {});

// Refuses a file that is not a database of this program, is damaged, or comes
// from a newer version of it.
void checkBackupFile(const QString& file);

// Checks `source`, saves the current state into `safetyFolder` (returning that
// copy's path; a damaged database is kept byte for byte as damaged-*.sqlite), brings the copy's tables up to
// this version and puts it in place of the current data in one step. On any failure the current data stay as
// they were.
QString restoreNow(const QString& databaseFile, const QString& source, const QString& safetyFolder,
                   const Progress& progress = {});

// The daily copy: when `folder` holds no copy of today yet, makes one named
// oribel-YYYY-MM-DD.sqlite, then removes the oldest beyond `keep`, never the
// newest sound one. Returns the new copy's path, or an empty text when today's
// copy already existed.
QString dailyBackupNow(const QString& databaseFile, const QString& folder, int keep);

// The most recently written copy in `folder` that passes checkBackupFile(), or
// an empty text when there is none.
QString newestVerifiedBackup(const QString& folder);

// The folder of automatic copies and safety copies beside the database.
QString backupFolder(const QString& databaseFile);

} // namespace DatabaseBackup

// Runs the copies off the window's thread and reports progress on it.
class DatabaseBackupService : public QObject {
    Q_OBJECT
public:
    explicit DatabaseBackupService(QString databaseFile, QObject* parent = nullptr);

    const QString& databaseFile() const { return m_databaseFile; }

    QCoro::Task<void> backup(QString target);
    // Returns the path of the safety copy of the data replaced.
    QCoro::Task<QString> restore(QString source);
    QCoro::Task<QString> dailyBackup(int keep);
    QCoro::Task<QString> newestVerifiedBackup();

Q_SIGNALS:
    void progress(int percent);

private:
    QString m_databaseFile;
};
