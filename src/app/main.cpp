#include "config/app_config.h"
#include "services/notification_service.h"
#include "services/yearly_balance_service.h"
#include "shell/oribel_app.h"
#include "shell/startup.h"

#include <QApplication>
#include <QTextStream>
#include <memory>

namespace {

std::unique_ptr<OribelApp>& root() {
    static std::unique_ptr<OribelApp> app;
    return app;
}

StartupHooks windowHooks() {
    StartupHooks hooks;
    hooks.startScheduledNotificationsChecker = [] { _startScheduledNotificationsChecker(); };
    // Brings every year up to date in the background; nothing waits for it.
    hooks.startYearlyBalances = startYearlyBalancesRefresh;
    hooks.runRoot = [] {
        root() = std::make_unique<OribelApp>();
        root()->start();
    };
    return hooks;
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
    loadQtArabicTranslation();

    const int code = runWindow(windowHooks());
    root().reset();
    return code;
}
