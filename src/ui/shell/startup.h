#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

struct AppConfig;

// The work the window does before it shows, in order. Steps provided by other
// parts of the program are hooks, left empty until filled in by main().
struct StartupHooks {
    // False when another window already owns this database: nothing else runs and
    // the program ends quietly. Empty means this window always opens.
    std::function<QCoro::Task<bool>()> claimWindow;
    // Sends due scheduled notifications once and starts the 300-second timer.
    std::function<void()> startScheduledNotificationsChecker;
    // Starts bringing the yearly balances up to date in the background (not awaited).
    std::function<void()> startYearlyBalances;
    // Shows the application root.
    std::function<void()> runRoot;
};

// Needs the application object to exist. Sets the Arabic (Morocco) locale, opens
// the backend and refreshes an expired saved session, then calls the hooks in
// order (the interface's fonts are loaded before the root, on a turn of the
// event loop of their own). Raises when the backend cannot be opened (the root is not run then); an
// error of the checker or balance hook is written to the console and start-up goes on.
QCoro::Task<void> runStartup(StartupHooks hooks);

// The Arabic account of a backend that could not be opened: which database file
// or hosted address, and why.
QString startupFailureMessage(const AppConfig& config, const std::exception& error);

// Qt's own texts (standard dialogs, context menus, editor buttons) in Arabic.
// False when Debian's translations are not installed.
bool loadQtArabicTranslation();

// What main() does once the application object exists and the configuration is
// set: runs the start-up inside the event loop, so that a failure can end it, and
// returns the exit status. A backend that cannot be opened is written to standard
// error and shown in a message window; closing it ends the program with status 1.
int runWindow(StartupHooks hooks);
