#include "shell/startup.h"

#include "backend/backend_error.h"
#include "services/supabase_service.h"
#include "utils/console_log.h"

#include <QCoreApplication>
#include <QLocale>
#include <stdexcept>

namespace {
// Background work must never stop the window from opening.
void runBackgroundHook(const std::function<void()>& hook, const char* what) {
    if (!hook)
        return;
    try {
        hook();
    } catch (const std::exception& e) {
        consoleLog(QLatin1String(what) + errorText(e));
    }
}

void prepareLocale() {
    if (!QCoreApplication::instance())
        throw std::logic_error("runStartup needs the application object");
    // Dates and numbers are formatted the Moroccan Arabic way throughout.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Morocco));
}
} // namespace

QCoro::Task<void> runStartup(StartupHooks hooks) {
    prepareLocale();
    co_await SupabaseService::initialize();
    runBackgroundHook(hooks.startScheduledNotificationsChecker, "Error starting the notification checker: ");
    runBackgroundHook(hooks.startYearlyBalances, "Error starting the yearly balances: ");
    if (hooks.runRoot)
        hooks.runRoot();
}
