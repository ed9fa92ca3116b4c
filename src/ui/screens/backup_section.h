#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class CustomButton;
class DatabaseBackupService;
class QProgressBar;

// The settings card that saves a backup of the embedded database where the user
// chooses and restores one after a confirmation. Shown to administrators when the
// program runs on the embedded database.
class BackupSection : public QWidget {
    Q_OBJECT
public:
    explicit BackupSection(QWidget* parent = nullptr);

    // Started by the buttons; public so that tests can wait for them.
    QCoro::Task<void> _saveBackup();
    QCoro::Task<void> _restoreBackup();

private:
    void applyRights();
    void setBusy(bool busy);

    DatabaseBackupService* m_service = nullptr;
    CustomButton* m_save = nullptr;
    CustomButton* m_restore = nullptr;
    QProgressBar* m_progress = nullptr;
};
