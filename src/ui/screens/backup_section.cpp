#include "screens/backup_section.h"

#include "backend/error_messages.h"
#include "data/daily_backup.h"
#include "data/data_error.h"
#include "data/database_backup.h"
#include "kit/app_bar.h"
#include "kit/custom_button.h"
#include "kit/kit.h"
#include "providers/auth_provider.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/oribel_app.h"
#include "utils/clock.h"
#include "utils/console_log.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace {
const QString kSaveTitle = QStringLiteral("حفظ نسخة احتياطية");
const QString kOpenTitle = QStringLiteral("اختيار نسخة احتياطية");
const QString kFilter = QStringLiteral("SQLite (*.sqlite *.db);;* (*)");
const QString kSaved = QStringLiteral("تم حفظ النسخة الاحتياطية بنجاح");
const QString kRestored = QStringLiteral("تمت استعادة النسخة الاحتياطية بنجاح. حُفظت البيانات السابقة في: %1");
const QString kLogPrefix = QStringLiteral("Backup or restore failed: ");
const QString kSuggested = QStringLiteral("oribel-%1.sqlite");

// The Arabic text of a failed backup or restore; the details go to the console.
QString failureText(const std::exception& e) {
    if (const auto* data = dynamic_cast<const DataError*>(&e)) {
        consoleLog(kLogPrefix + data->details());
        return data->userMessage();
    }
    return userErrorText(e);
}

DialogUtils::Question restoreQuestion() {
    DialogUtils::Question q;
    q.title = QStringLiteral("استعادة نسخة احتياطية");
    q.message =
        QStringLiteral("ستحل بيانات النسخة الاحتياطية محل جميع البيانات الحالية. تُحفظ البيانات الحالية "
                       "أولاً في مجلد النسخ الاحتياطية. هل تريد المتابعة؟");
    q.icon = QStringLiteral("restore");
    q.confirmText = QStringLiteral("استعادة");
    return q;
}
} // namespace

BackupSection::BackupSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("backupSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* body = nullptr;
    layout->addWidget(
        Kit::sectionCard(QStringLiteral("النسخ الاحتياطي"), QStringLiteral("backup"), &body, this));
    m_save = new CustomButton(kSaveTitle, QStringLiteral("save_alt"), this);
    m_save->setObjectName(QStringLiteral("saveBackupButton"));
    m_restore = new CustomButton(QStringLiteral("استعادة نسخة احتياطية"), QStringLiteral("restore"), this);
    m_restore->setObjectName(QStringLiteral("restoreBackupButton"));
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setVisible(false);
    body->addWidget(m_save);
    body->addWidget(m_restore);
    body->addWidget(m_progress);

    const QString database = embeddedDatabaseFile();
    if (!database.isEmpty()) {
        m_service = new DatabaseBackupService(database, this);
        connect(m_service, &DatabaseBackupService::progress, m_progress, &QProgressBar::setValue);
    }
    connect(m_save, &QAbstractButton::clicked, this, [this] { _saveBackup(); });
    connect(m_restore, &QAbstractButton::clicked, this, [this] { _restoreBackup(); });
    connect(&OribelApp::store<AuthProvider>(), &AuthProvider::changed, this, &BackupSection::applyRights);
    applyRights();
}

void BackupSection::applyRights() {
    setVisible(m_service && OribelApp::store<AuthProvider>().isAdmin());
}

void BackupSection::setBusy(bool busy) {
    m_save->setEnabled(!busy);
    m_restore->setEnabled(!busy);
    m_progress->setValue(0);
    m_progress->setVisible(busy);
}

QCoro::Task<void> BackupSection::_saveBackup() {
    QPointer<BackupSection> self(this);
    if (!m_service)
        co_return;
    const QString suggested = kSuggested.arg(Clock::today().toString(Qt::ISODate));
    const QString target = co_await FileChooser::chooseSaveFile(this, kSaveTitle, suggested, kFilter);
    if (!self || target.isEmpty())
        co_return;
    setBusy(true);
    try {
        co_await m_service->backup(target);
        if (!self)
            co_return;
        DialogUtils::showSuccessDialog(this, kSaved);
    } catch (const std::exception& e) {
        const QString message = failureText(e);
        if (self)
            DialogUtils::showErrorDialog(this, message);
    }
    if (self)
        setBusy(false);
}

QCoro::Task<void> BackupSection::_restoreBackup() {
    QPointer<BackupSection> self(this);
    if (!m_service)
        co_return;
    const QString source = co_await FileChooser::chooseFile(this, kOpenTitle, kFilter);
    if (!self || source.isEmpty())
        co_return;
    const bool confirmed = co_await DialogUtils::ask(this, restoreQuestion());
    if (!self || !confirmed)
        co_return;
    setBusy(true);
    try {
        const QString safety = co_await m_service->restore(source);
        if (!self)
            co_return;
        DialogUtils::showSuccessDialog(this, kRestored.arg(safety));
    } catch (const std::exception& e) {
        const QString message = failureText(e);
        if (self)
            DialogUtils::showErrorDialog(this, message);
    }
    if (self)
        setBusy(false);
}
