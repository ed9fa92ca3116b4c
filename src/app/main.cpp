#include "shell/oribel_app.h"
#include "shell/startup.h"
#include "backend/backend_error.h"
#include "config/app_config.h"
#include "services/notification_service.h"
#include "services/yearly_balance_service.h"
#include "utils/console_log.h"

#include <QApplication>
#include <QPointer>
#include <QTextStream>
#include <memory>

namespace {

std::unique_ptr<OribelApp>& root() {
    static std::unique_ptr<OribelApp> app;
    return app;
}

QCoro::Task<void> start() {
    try {
        StartupHooks hooks;
        hooks.startScheduledNotificationsChecker = [] { _startScheduledNotificationsChecker(); };
        // Brings every year up to date in the background; nothing waits for it.
        hooks.startYearlyBalances = startYearlyBalancesRefresh;
        hooks.runRoot = [] {
            root() = std::make_unique<OribelApp>();
            root()->start();
        };
        co_await runStartup(std::move(hooks));
    } catch (const std::exception& e) {
        // Without a backend there is nothing to show: say why and stop.
        consoleLog(QStringLiteral("Could not open the backend: ") + errorText(e));
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(assets);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("oribel"));
    QApplication::setOrganizationName(QStringLiteral("oribel"));
    QApplication::setApplicationDisplayName(QStringLiteral("جمعية أوريبل"));
    QApplication::setLayoutDirection(Qt::RightToLeft);

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QString configFile, databaseFile, error;
    if (!takeConfigArguments(args, configFile, databaseFile, error)) {
        QTextStream(stderr) << error << "\n";
        return 2;
    }
    AppConfig::setCurrent(AppConfig::load(configFile, databaseFile));

    start();
    const int code = app.exec();
    root().reset();
    return code;
}
