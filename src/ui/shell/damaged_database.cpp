/*
 * Runs one coroutine that looks for the newest verified backup, asks about it and restores it.
 * Each return of false is preceded by one call to fail with the text for the user, and the return
 * of true makes no such call. An exception from the search or the restore is turned into a log
 * line or a message here instead of reaching the caller.
 */
#include "shell/damaged_database.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "data/data_error.h"
#include "data/database_backup.h"
#include "shell/dialog_utils.h"
#include "style/app_style.h"
#include "utils/bidi.h"
#include "utils/console_log.h"
#include "utils/icons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <memory>

namespace {

QString shownPath(const QString& path) {
    return Bidi::leftToRight(QDir::toNativeSeparators(path));
}

// The text promises that nothing was changed, so it may be used only before a restore has been
// started.
QString damagedText(const QString& databaseFile) {
    return QStringLiteral("قاعدة البيانات %1 تالفة، ولم يُغيَّر فيها شيء.").arg(shownPath(databaseFile));
}

DialogUtils::Question restoreQuestion(const QString& databaseFile, const QString& backup) {
    const QString when =
        QLocale().toString(QFileInfo(backup).lastModified(), QStringLiteral("d MMMM yyyy، HH:mm"));
    DialogUtils::Question q;
    q.title = QStringLiteral("قاعدة البيانات تالفة");
    // The two-argument arg fills both places in one pass, so a path that itself contains "%2" is
    // left intact.
    q.message = damagedText(databaseFile) +
                QStringLiteral("\nهل تريد استعادة أحدث نسخة احتياطية سليمة؟\n%1\n(%2)\nيُحفظ الملف التالف "
                               "أولاً في مجلد النسخ الاحتياطية.")
                    .arg(shownPath(backup), when);
    q.icon = QStringLiteral("restore");
    q.confirmText = QStringLiteral("استعادة");
    q.cancelText = QStringLiteral("إغلاق البرنامج");
    // Keeps Enter from being steered to the cancel button, as ask does for dangerous questions.
    q.dangerous = false;
    return q;
}

QString failureText(const std::exception& e) {
    // A DataError carries technical details for the log and a separate text for the user; other
    // exceptions go through userErrorText.
    if (const auto* data = dynamic_cast<const DataError*>(&e)) {
        consoleLog(QStringLiteral("Restore of the damaged database failed: ") + data->details());
        return data->userMessage();
    }
    return userErrorText(e);
}

} // namespace

QCoro::Task<bool> DamagedDatabase::offerNewestBackup(QString databaseFile,
                                                     std::function<void(QString)> fail) {
    // Owned by the coroutine frame, so the service outlives the suspensions of both the search and
    // the restore.
    auto service = std::make_unique<DatabaseBackupService>(databaseFile);
    QString backup;
    QString failure;
    try {
        backup = co_await service->newestVerifiedBackup();
    } catch (const std::exception& e) {
        // A failed search leaves the backup path empty and is then handled like finding none.
        consoleLog(QStringLiteral("Looking for a sound backup failed: ") + errorText(e));
    }
    if (backup.isEmpty()) {
        fail(damagedText(databaseFile) + QStringLiteral("\nلا توجد نسخة احتياطية سليمة في %1.")
                                             .arg(shownPath(DatabaseBackup::backupFolder(databaseFile))));
        co_return false;
    }
    // The window's look is not set up yet: the question is the first thing shown.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        AppStyle::apply(*app);
    oribel::Icons::ensureLoaded();
    // There is no parent window at this stage, hence nullptr. Dismissing the question counts as
    // declining.
    if (!co_await DialogUtils::ask(nullptr, restoreQuestion(databaseFile, backup))) {
        fail(damagedText(databaseFile));
        co_return false;
    }
    try {
        const QString kept = co_await service->restore(backup);
        consoleLog(QStringLiteral("Restored %1 from %2; the damaged file was kept as %3")
                       .arg(databaseFile, backup, kept));
        co_return true;
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    fail(QStringLiteral("تعذرت استعادة النسخة الاحتياطية: %1").arg(failure));
    co_return false;
}
