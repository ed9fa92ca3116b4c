/*
 * Starts the window program: it answers the information options, sets up Qt, loads the
 * configuration, then hands control to runWindow() with hooks that claim the database, start
 * background work and open the window. The hooks read AppConfig::current(), so the configuration
 * is made current before they can run. The application object and the single-instance claim live
 * in function-local statics, which lets the free functions here reach them and lets main() destroy
 * them at a chosen moment.
 */
#include "config/app_config.h"
#include "data/daily_backup.h"
#include "services/notification_service.h"
#include "services/yearly_balance_service.h"
#include "shell/main_window.h"
#include "shell/oribel_app.h"
#include "shell/single_instance.h"
#include "shell/startup.h"
#include "utils/clock.h"
#include "utils/console_log.h"

#include <QApplication>
#include <QIcon>
#include <QTextStream>
#include <memory>

namespace {

std::unique_ptr<OribelApp>& root() {
    static std::unique_ptr<OribelApp> app;
    return app;
}

std::unique_ptr<SingleInstance>& instance() {
    static std::unique_ptr<SingleInstance> one;
    return one;
}

void bringWindowToFront() {
    // A second start can signal after the claim is set up but before the runRoot hook has created
    // the application, so both pointers are checked.
    if (!root() || !root()->window())
        return;
    consoleLog(QStringLiteral("Another start on this database: the window comes to the front"));
    QWidget* window = root()->window();
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

// False when a window is already open on this database (it is brought to the front).
QCoro::Task<bool> claimDatabase() {
    // Every in-memory database is a database of its own.
    if (AppConfig::current().databaseInUse() == QLatin1String(":memory:"))
        co_return true;
    // The object goes into the static before claim() is awaited, so it outlives this coroutine,
    // and the signal is connected first so that a request arriving during the claim is not missed.
    instance() = std::make_unique<SingleInstance>(AppConfig::current().databaseInUse());
    QObject::connect(instance().get(), &SingleInstance::activationRequested, bringWindowToFront);
    co_return co_await instance()->claim();
}

StartupHooks windowHooks() {
    StartupHooks hooks;
    hooks.claimWindow = claimDatabase;
    hooks.startScheduledNotificationsChecker = [] { _startScheduledNotificationsChecker(); };
    // Brings every year up to date in the background; nothing waits for it.
    hooks.startYearlyBalances = [] {
        startYearlyBalancesRefresh();
        DailyBackup::startIfEmbedded(AppConfig::current().backupKeepCount(), qApp);
    };
    hooks.runRoot = [] {
        root() = std::make_unique<OribelApp>();
        root()->start();
    };
    return hooks;
}

// Answered before any window machinery starts, so both work without a display
// (the manual page is made from them at build time).
bool answeredInformationRequest(int argc, char** argv) {
    // The first known option decides: "--help --version" prints only the help. Unknown arguments
    // are passed over here and left to takeConfigArguments().
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--version") {
            QTextStream(stdout) << "oribel " << ORIBEL_VERSION << "\n";
            return true;
        }
        if (arg == "--help" || arg == "-h") {
            QTextStream(stdout)
                << "Usage: oribel [--config FILE] [--database FILE]\n\n"
                << "Opens the window of Oribel, the members, fees and accounts of a mosque association.\n\n"
                << "Options:\n"
                << "  --config FILE     read the configuration from FILE\n"
                << "  --database FILE   use FILE as the embedded database\n"
                << "  --version         print the version\n"
                << "  --help            print this help\n";
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (answeredInformationRequest(argc, argv))
        return 0;
    Clock::readLocalTimeZoneOnce();
    Q_INIT_RESOURCE(assets);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("oribel"));
    QApplication::setOrganizationName(QStringLiteral("oribel"));
    QApplication::setApplicationDisplayName(QStringLiteral("جمعية أوريبل"));
    QApplication::setLayoutDirection(Qt::RightToLeft);

    // Read after QApplication is constructed, because Qt has then removed its own options such as
    // -style. The first entry is the program name.
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QString configFile, databaseFile, error;
    if (!takeConfigArguments(args, configFile, databaseFile, error)) {
        QTextStream(stderr) << error << "\n";
        return 2;
    }
    AppConfig::setCurrent(AppConfig::load(configFile, databaseFile));
    // Both keys are registered before the log file is opened, so no line reaches the file before
    // the logger has been given them.
    ConsoleLog::addSecret(AppConfig::current().supabaseAnonKey);
    ConsoleLog::addSecret(AppConfig::current().onesignalRestApiKey);
    if (!ConsoleLog::openLogFile(AppConfig::dataDirectory()))
        consoleLog(QStringLiteral("Cannot write the log file in ") + AppConfig::dataDirectory());
    loadQtArabicTranslation();
    QApplication::setDesktopFileName(QStringLiteral("org.oribel.Oribel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/logo.png")));

    const int code = runWindow(windowHooks());
    // Left to themselves, the statics would be destroyed after main() returns, when QApplication
    // is already gone, and widgets need it. The claim is released last, once the window no longer
    // exists.
    root().reset();
    instance().reset();
    return code;
}
