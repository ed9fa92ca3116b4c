#pragma once

#include <functional>
#include <qcoro/qcorotask.h>

// The work the window does before it shows, in order. Steps provided by other
// parts of the program are hooks, left empty until filled in by main().
struct StartupHooks {
    // Sends due scheduled notifications once and starts the 300-second timer.
    std::function<void()> startScheduledNotificationsChecker;
    // Starts bringing the yearly balances up to date in the background (not awaited).
    std::function<void()> startYearlyBalances;
    // Shows the application root.
    std::function<void()> runRoot;
};

// Needs the application object to exist. Sets the Arabic (Morocco) locale, opens
// the backend and refreshes an expired saved session, then calls the hooks in
// order. Raises when the backend cannot be opened (the root is not run then); an
// error of the checker or balance hook is written to the console and start-up goes on.
QCoro::Task<void> runStartup(StartupHooks hooks);
