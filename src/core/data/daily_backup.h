#pragma once

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class DatabaseBackupService;
class QTimer;

// The embedded database's file, or an empty text when the program runs on a
// hosted project or an in-memory database (nothing to back up then).
QString embeddedDatabaseFile();

// Makes the day's automatic copy of the embedded database at start and then
// checks every hour (the program may run past midnight), keeping the last
// `keep` copies in the backups folder beside the database.
class DailyBackup : public QObject {
    Q_OBJECT
public:
    DailyBackup(QString databaseFile, int keep, QObject* parent = nullptr);

    // Starts the daily copies when the program runs on an embedded database file.
    static DailyBackup* startIfEmbedded(int keep, QObject* parent);

    QCoro::Task<void> runOnce();
    bool isRunning() const { return m_running; }

private:
    DatabaseBackupService* m_service;
    QTimer* m_timer;
    int m_keep;
    bool m_running = false;
};
