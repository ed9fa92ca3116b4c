/*
 * Starts the program inside the Qt event loop and turns a failure into an Arabic message and exit
 * status 1. runWindow posts startOrReport, which asks the claim hook, awaits runStartup and holds
 * what it throws as an exception_ptr. A damaged embedded database leads to an offer to restore a
 * backup and, if that succeeds, one more pass; other failures are worded by startupFailureMessage
 * and go to standard error and a window. AppConfig::current() decides whether the message speaks
 * of a file or of a hosted project.
 */
#include "shell/startup.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_config.h"
#include "services/supabase_service.h"
#include "shell/damaged_database.h"
#include "shell/dialog_utils.h"
#include "utils/bidi.h"
#include "utils/console_log.h"
#include "utils/fonts.h"
#include "utils/icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

namespace {
// Background work must never stop the window from opening.
void runBackgroundHook(const std::function<void()>& hook, const char* what) {
    // Calling an empty std::function would throw bad_function_call, and an unset hook would be
    // logged as an error.
    if (!hook)
        return;
    try {
        hook();
    } catch (const std::exception& e) {
        consoleLog(QLatin1String(what) + errorText(e));
    }
}

// A zero timer fires after the events already waiting, which lets the loop paint and answer input
// between two long steps.
QCoro::Task<void> nextTurn() {
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
}

void prepareLocale() {
    if (!QCoreApplication::instance())
        throw std::logic_error("runStartup needs the application object");
    // Dates and numbers are formatted the Moroccan Arabic way throughout.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Morocco));
}

// Empty for an exception that is not a BackendError, so that it matches none of the codes compared
// by the callers.
QString backendCode(const std::exception& error) {
    if (auto* backendError = dynamic_cast<const BackendError*>(&error))
        return backendError->code();
    return {};
}

// Why the database file could not be opened: the cause SQLite named, or else
// what its folder tells.
QString databaseFailureReason(const QString& file, const std::exception& error) {
    // The code is tried before the folder, because it names the cause while the folder only hints
    // at it: a damaged file in a read-only folder is reported as damaged.
    const QString code = backendCode(error);
    if (code == QLatin1String("55P03"))
        return QStringLiteral("قاعدة البيانات مشغولة ببرنامج آخر، حاول بعد قليل.");
    if (code == QLatin1String("database_damaged"))
        return QStringLiteral("الملف تالف، ولم يُغيَّر فيه شيء.");
    if (code == QLatin1String("25006"))
        return QStringLiteral("الملف للقراءة فقط وقد أنشأه إصدار أقدم من البرنامج: اجعله قابلاً للكتابة مرة "
                              "واحدة ليُحدَّث.");
    const QFileInfo folder(QFileInfo(file).absolutePath());
    if (!folder.exists() || !folder.isDir())
        return QStringLiteral("المجلد الذي يحويها غير موجود ولا يمكن إنشاؤه.");
    // A missing folder is not writable either, so it has to be ruled out first to give the right
    // reason.
    if (!folder.isWritable())
        return QStringLiteral("لا يمكن الكتابة في المجلد الذي يحويها.");
    return QStringLiteral("الملف ليس قاعدة بيانات صالحة أو لا يمكن قراءته.");
}

QString hostedReason(const std::exception& error) {
    if (auto* backendError = dynamic_cast<const BackendError*>(&error))
        return arabicErrorMessage(*backendError);
    return arabicErrorMessage(BackendError(errorText(error)));
}

// A message window of its own: there is no page to show it over. Under the test
// runner (or a dialog recorder) it is recorded instead and closes at once.
void showFailureWindow(const QString& message) {
    const auto closed = [] { QCoreApplication::exit(1); };
    if (DialogRecorder::current() || qEnvironmentVariableIntValue("ORIBEL_TEST_MODE") == 1) {
        if (auto* recorder = DialogRecorder::current())
            recorder->shown.append({QStringLiteral("error"), QStringLiteral("خطأ"), message});
        else
            consoleLog(QStringLiteral("Dialog (error) خطأ: ") + message);
        QTimer::singleShot(0, QCoreApplication::instance(), closed);
        return;
    }
    // show() returns at once, so the box lives on the heap and deletes itself on closing; finished
    // comes for the button and for the window's close control alike.
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("خطأ"), message, QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("حسناً"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, QCoreApplication::instance(), closed);
    box->show();
}

void reportFailure(const QString& message) {
    QTextStream(stderr) << message << "\n";
    showFailureWindow(message);
}

void reportStartupFailure(const std::exception& error) {
    consoleLog(QStringLiteral("Could not open the backend: ") + errorText(error));
    reportFailure(startupFailureMessage(AppConfig::current(), error));
}

// The embedded database file when `failure` says it is damaged; else empty.
QString damagedDatabaseOf(const std::exception_ptr& failure) {
    // A hosted project has no file to restore; the empty result sends startOrReport to the plain
    // report.
    const AppConfig& config = AppConfig::current();
    if (!config.isLocal())
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        if (backendCode(e) != QLatin1String("database_damaged"))
            return {};
        // Logged here because the backup offer that follows bypasses reportStartupFailure, which
        // logs the other failures.
        consoleLog(QStringLiteral("Could not open the backend: ") + errorText(e));
    } catch (...) {
        return {};
    }
    return config.database.isEmpty() ? AppConfig::defaultDatabaseFile() : config.database;
}

void reportStartupFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        reportStartupFailure(e);
    } catch (...) {
        reportStartupFailure(std::runtime_error("unknown error"));
    }
}

QCoro::Task<void> startOrReport(StartupHooks hooks) {
    if (hooks.claimWindow && !co_await hooks.claimWindow()) {
        QCoreApplication::exit(0);
        co_return;
    }
    // A damaged database may be replaced by its newest sound backup once; start-up then begins again.
    bool restored = false;
    for (;;) {
        std::exception_ptr failure;
        try {
            // The hooks are copied, since a second pass after a restore needs them again.
            co_await runStartup(hooks);
            co_return;
        } catch (...) {
            // co_await is not allowed inside a catch block, so the exception is kept and handled
            // after it.
            failure = std::current_exception();
        }
        // After a restore the file is not looked at again: a second damaged result is reported,
        // which ends the loop after two passes at most.
        const QString damaged = restored ? QString() : damagedDatabaseOf(failure);
        if (damaged.isEmpty()) {
            reportStartupFailure(failure);
            co_return;
        }
        restored = co_await DamagedDatabase::offerNewestBackup(damaged, reportFailure);
        if (!restored)
            co_return;
    }
}

} // namespace

QString startupFailureMessage(const AppConfig& config, const std::exception& error) {
    if (config.problem)
        return config.problem->message;
    if (!config.isLocal()) {
        if (config.supabaseUrl.isEmpty() || config.supabaseAnonKey.isEmpty())
            return QStringLiteral("تعذر فتح المشروع المستضاف: عنوانه أو مفتاحه غير مضبوط في ملف الإعدادات "
                                  "(%1 و %2).")
                .arg(Bidi::leftToRight(QStringLiteral("supabase_url")),
                     Bidi::leftToRight(QStringLiteral("supabase_anon_key")));
        return QStringLiteral("تعذر فتح المشروع المستضاف %1:\n%2")
            .arg(Bidi::leftToRight(config.supabaseUrl), hostedReason(error));
    }
    const QString file = config.database.isEmpty() ? AppConfig::defaultDatabaseFile() : config.database;
    // Both markers are filled in one call, so that a path holding %2 is not taken for the place of
    // the reason.
    return QStringLiteral("تعذر فتح قاعدة البيانات %1:\n%2")
        .arg(Bidi::leftToRight(QDir::toNativeSeparators(file)), databaseFailureReason(file, error));
}

bool loadQtArabicTranslation() {
    // installTranslator does not take ownership; the application as parent keeps the translator
    // alive as long as it is in use.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Arabic, QLocale::Morocco), QStringLiteral("qtbase"),
                          QStringLiteral("_"), folder)) {
        consoleLog(QStringLiteral("Qt's Arabic translation was not found in ") + folder);
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

int runWindow(StartupHooks hooks) {
    // exit() is only heard by a running loop: start once it runs.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [hooks = std::move(hooks)]() mutable { startOrReport(std::move(hooks)); });
    return QCoreApplication::exec();
}

QCoro::Task<void> runStartup(StartupHooks hooks) {
    prepareLocale();
    // An exception here leaves before the hooks below, so neither they nor the root run without a
    // backend.
    co_await SupabaseService::initialize();
    runBackgroundHook(hooks.startScheduledNotificationsChecker, "Error starting the notification checker: ");
    runBackgroundHook(hooks.startYearlyBalances, "Error starting the yearly balances: ");
    // Opening the backend, reading the fonts and building the window each take a
    // turn of the event loop of their own: in one go they held it for long.
    co_await nextTurn();
    oribel::Fonts::registerAppFonts();
    oribel::Icons::ensureLoaded();
    co_await nextTurn();
    // An exception from this hook is not absorbed, unlike the two above; startOrReport handles it
    // like a backend that failed to open.
    if (hooks.runRoot)
        hooks.runRoot();
}
