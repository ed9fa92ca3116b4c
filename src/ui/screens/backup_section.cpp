/*
 * Saves the embedded database to a file the user picks and restores it from one. The service
 * exists only when embeddedDatabaseFile() returns a path; without it the card stays hidden and
 * both operations return at once. Each operation asks for a file, locks the buttons, awaits the
 * service, reports the outcome and unlocks. A restore also asks for confirmation first, and
 * rereads the open stores before it reports success. The widget may be destroyed during any wait,
 * so a QPointer is checked before it is used again.
 */
#include "screens/backup_section.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "data/daily_backup.h"
#include "data/data_error.h"
#include "data/database_backup.h"
#include "kit/app_bar.h"
#include "kit/custom_button.h"
#include "kit/kit.h"
#include "providers/activity_provider.h"
#include "providers/auth_provider.h"
#include "providers/donations_provider.h"
#include "providers/expenses_provider.h"
#include "providers/member_accounts_provider.h"
#include "providers/members_provider.h"
#include "providers/notifications_provider.h"
#include "providers/payments_provider.h"
#include "providers/settings_provider.h"
#include "providers/supports_provider.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/oribel_app.h"
#include "utils/bidi.h"
#include "utils/clock.h"
#include "utils/console_log.h"

#include <QDir>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
const QString kSaveTitle = QStringLiteral("حفظ نسخة احتياطية");
const QString kOpenTitle = QStringLiteral("اختيار نسخة احتياطية");
// Two choices separated by ";;": database files by their usual endings, or files of any name.
const QString kFilter = QStringLiteral("SQLite (*.sqlite *.db);;* (*)");
const QString kSaved = QStringLiteral("تم حفظ النسخة الاحتياطية بنجاح");
const QString kRestored = QStringLiteral("تمت استعادة النسخة الاحتياطية بنجاح. حُفظت البيانات السابقة في: %1");
const QString kLogPrefix = QStringLiteral("Backup or restore failed: ");
const QString kSuggested = QStringLiteral("oribel-%1.sqlite");

// The Arabic text of a failed backup or restore; the details go to the console.
QString failureText(const std::exception& e) {
    // The pointer form of dynamic_cast gives null for other exception types instead of throwing,
    // so those fall through to the general text.
    if (const auto* data = dynamic_cast<const DataError*>(&e)) {
        consoleLog(kLogPrefix + data->details());
        return data->userMessage();
    }
    return userErrorText(e);
}

// One store's read after a restore; a failure leaves that store as it was.
QCoro::Task<void> reread(QCoro::Task<void> load, const char* store) {
    try {
        // An exception inside the load is kept in its task and thrown here, so it is caught even
        // when the load failed before it first suspended. The task can only be moved, not copied.
        co_await std::move(load);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Reading %1 after the restore failed: %2")
                       .arg(QLatin1String(store), errorText(e)));
    }
}

// The restore replaced the books under the open stores: each store already in
// use reads them again, so that every screen shows the restored data. The
// ledgers are read for the current year, as the dashboard shows them.
QCoro::Task<void> rereadOpenStores() {
    // Taken once, so that all four ledgers are read for the same year even if midnight on 31
    // December passes between two reads.
    const int year = Clock::today().year();
    // The stores are read one after another, each awaited before the next begins. reread()
    // swallows a failure, so one store that cannot be read does not keep the later ones from being
    // refreshed.
    if (OribelApp::hasStore<SettingsProvider>())
        co_await reread(OribelApp::store<SettingsProvider>().loadSettings(), "settings");
    if (OribelApp::hasStore<MembersProvider>())
        co_await reread(OribelApp::store<MembersProvider>().loadMembers(), "members");
    if (OribelApp::hasStore<PaymentsProvider>())
        co_await reread(OribelApp::store<PaymentsProvider>().loadPaymentsForYear(year), "payments");
    if (OribelApp::hasStore<ExpensesProvider>())
        co_await reread(OribelApp::store<ExpensesProvider>().loadExpensesForYear(year), "expenses");
    if (OribelApp::hasStore<DonationsProvider>())
        co_await reread(OribelApp::store<DonationsProvider>().loadDonationsForYear(year), "donations");
    if (OribelApp::hasStore<SupportsProvider>())
        co_await reread(OribelApp::store<SupportsProvider>().loadSupportsForYear(year), "supports");
    if (OribelApp::hasStore<ActivityProvider>())
        co_await reread(OribelApp::store<ActivityProvider>().clearAndReload(), "activity");
    if (OribelApp::hasStore<NotificationsProvider>())
        co_await reread(OribelApp::store<NotificationsProvider>().loadNotifications(), "notifications");
    if (OribelApp::hasStore<MemberAccountsProvider>())
        co_await reread(OribelApp::store<MemberAccountsProvider>().loadAccounts(), "member accounts");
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

    // An empty path means there is no embedded database, and m_service then stays null.
    const QString database = embeddedDatabaseFile();
    if (!database.isEmpty()) {
        m_service = new DatabaseBackupService(database, this);
        // The service's progress goes straight to the bar, whose range is 0 to 100.
        connect(m_service, &DatabaseBackupService::progress, m_progress, &QProgressBar::setValue);
    }
    connect(m_save, &QAbstractButton::clicked, this, [this] { _saveBackup(); });
    connect(m_restore, &QAbstractButton::clicked, this, [this] { _restoreBackup(); });
    // Rights are checked again whenever the auth store reports a change; the direct call that
    // follows sets the state the card starts with.
    connect(&OribelApp::store<AuthProvider>(), &AuthProvider::changed, this, &BackupSection::applyRights);
    applyRights();
}

void BackupSection::applyRights() {
    setVisible(m_service && OribelApp::store<AuthProvider>().isAdmin());
}

// With both buttons disabled, a second backup or restore cannot be started from the card while one
// is running. The bar goes back to 0 at both ends, so a new run does not begin with the last one's
// value.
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
    // The ISO date makes file names sort by day: 5 March 2025 gives oribel-2025-03-05.sqlite.
    const QString suggested = kSuggested.arg(Clock::today().toString(Qt::ISODate));
    const QString target = co_await FileChooser::chooseSaveFile(this, kSaveTitle, suggested, kFilter);
    // An empty path means that no file was chosen. Nothing has been locked yet, so there is
    // nothing to undo.
    if (!self || target.isEmpty())
        co_return;
    setBusy(true);
    try {
        co_await m_service->backup(target);
        if (!self)
            co_return;
        DialogUtils::showSuccessDialog(this, kSaved);
    } catch (const std::exception& e) {
        // Worked out before the widget is checked, because failureText() also logs the details of
        // a DataError, which should reach the console even when the card is gone.
        const QString message = failureText(e);
        if (self)
            DialogUtils::showErrorDialog(this, message);
    }
    // Reached after success and after a caught failure alike; the return inside the try block is
    // taken only when there is no widget left to unlock.
    if (self)
        setBusy(false);
}

QCoro::Task<void> BackupSection::_restoreBackup() {
    QPointer<BackupSection> self(this);
    if (!m_service)
        co_return;
    // The automatic copies are where a restore usually starts.
    const QString source = co_await FileChooser::chooseFile(
        this, kOpenTitle, kFilter, DatabaseBackup::backupFolder(m_service->databaseFile()));
    if (!self || source.isEmpty())
        co_return;
    // Asked once the file is known and before anything is locked or changed, so declining leaves
    // the data and the card as they were.
    const bool confirmed = co_await DialogUtils::ask(this, restoreQuestion());
    if (!self || !confirmed)
        co_return;
    setBusy(true);
    try {
        // The returned path is where the previous data was kept; the success message shows it so
        // the user can go back to it.
        const QString safety = co_await m_service->restore(source);
        // Done before the widget is checked: the stores belong to the application, and they need
        // the restored data even if this card was closed meanwhile.
        co_await rereadOpenStores();
        if (!self)
            co_return;
        // The path is marked as left-to-right so that its parts keep their order inside the Arabic
        // sentence, and it is shown with the platform's own separators.
        DialogUtils::showSuccessDialog(this,
                                       kRestored.arg(Bidi::leftToRight(QDir::toNativeSeparators(safety))));
    } catch (const std::exception& e) {
        const QString message = failureText(e);
        if (self)
            DialogUtils::showErrorDialog(this, message);
    }
    if (self)
        setBusy(false);
}
