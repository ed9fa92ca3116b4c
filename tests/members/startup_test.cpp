#include "shell/startup.h"
#include "config/app_config.h"
#include "services/supabase_service.h"
#include "support/async.h"
#include "support/test_registry.h"
#include "utils/console_log.h"

#include <QLocale>
#include <QTest>
#include <stdexcept>

class StartupTest : public QObject {
    Q_OBJECT
    AppConfig m_savedConfig;
    QLocale m_savedLocale;

    StartupHooks recordingHooks(QStringList& calls) {
        StartupHooks hooks;
        hooks.startScheduledNotificationsChecker = [&calls] {
            calls << QStringLiteral("checker:") + (SupabaseService::isInitialized() ? "open" : "closed");
        };
        hooks.startYearlyBalances = [&calls] { calls << QStringLiteral("balances"); };
        hooks.runRoot = [&calls] { calls << QStringLiteral("root"); };
        return hooks;
    }

private Q_SLOTS:
    void init() {
        m_savedConfig = AppConfig::current();
        m_savedLocale = QLocale();
        SupabaseService::setClient(nullptr);
    }
    void cleanup() {
        AppConfig::setCurrent(m_savedConfig);
        QLocale::setDefault(m_savedLocale);
        SupabaseService::setClient(nullptr);
        ConsoleLog::setSink(nullptr);
    }

    void opensTheBackendThenRunsTheStepsInOrder() {
        AppConfig config;
        config.database = QStringLiteral(":memory:");
        AppConfig::setCurrent(config);
        QStringList calls;
        testsupport::await(runStartup(recordingHooks(calls)));
        QCOMPARE(calls, QStringList({"checker:open", "balances", "root"}));
        QVERIFY(SupabaseService::isInitialized());
        QCOMPARE(QLocale().language(), QLocale::Arabic);
        QCOMPARE(QLocale().territory(), QLocale::Morocco);
    }

    void backgroundStepFailureDoesNotStopTheWindow() {
        AppConfig config;
        config.database = QStringLiteral(":memory:");
        AppConfig::setCurrent(config);
        QStringList console, calls;
        ConsoleLog::setSink([&](const QString& line) { console << line; });
        StartupHooks hooks = recordingHooks(calls);
        hooks.startYearlyBalances = [] { throw std::runtime_error("no balances today"); };
        testsupport::await(runStartup(hooks));
        QCOMPARE(calls, QStringList({"checker:open", "root"}));
        QCOMPARE(console.size(), 1);
        QVERIFY(console.first().contains(QStringLiteral("no balances today")));
    }

    void backendThatCannotOpenStopsStartup() {
        AppConfig config;
        config.backend = QStringLiteral("supabase"); // no address or key configured
        AppConfig::setCurrent(config);
        QStringList calls;
        QVERIFY(testsupport::awaitError(runStartup(recordingHooks(calls))));
        QVERIFY(calls.isEmpty());
        QVERIFY(!SupabaseService::isInitialized());
    }

    void emptyHooksAreSkipped() {
        AppConfig config;
        config.database = QStringLiteral(":memory:");
        AppConfig::setCurrent(config);
        QVERIFY(!testsupport::awaitError(runStartup(StartupHooks{})));
    }
};

ORIBEL_TEST(StartupTest)

#include "startup_test.moc"
