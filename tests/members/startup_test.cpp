/*
 * Checks the start of the program at two levels. Most tests call runStartup() in this process with
 * hooks that record their calls, which shows the order of the steps and what a failure stops. The
 * window program test starts the real executable and judges it by exit status and error output.
 * Configuration, default locale and client are shared by the whole process, so init() saves the
 * first two and clears the client, and cleanup() puts things back.
 */
#include "config/app_config.h"
#include "services/supabase_service.h"
#include "shell/startup.h"
#include "support/async.h"
#include "support/test_registry.h"
#include "utils/console_log.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

class StartupTest : public QObject {
    Q_OBJECT
    AppConfig m_savedConfig;
    QLocale m_savedLocale;

    // The hooks keep a reference to the list, so it has to outlive the startup run.
    StartupHooks recordingHooks(QStringList& calls) {
        StartupHooks hooks;
        hooks.startScheduledNotificationsChecker = [&calls] {
            // Notes whether the client is open at the moment the checker starts, so the order of
            // opening and checking shows up in the list.
            calls << QStringLiteral("checker:") + (SupabaseService::isInitialized() ? "open" : "closed");
        };
        hooks.startYearlyBalances = [&calls] { calls << QStringLiteral("balances"); };
        hooks.runRoot = [&calls] { calls << QStringLiteral("root"); };
        return hooks;
    }

private Q_SLOTS:
    void init() {
        m_savedConfig = AppConfig::current();
        // A default-constructed QLocale is a copy of the current default, which startup changes to
        // Arabic (Morocco).
        m_savedLocale = QLocale();
        // Starts without a client, so an open one later can only come from startup.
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
        // "checker:open" shows that the backend was opened before the first hook ran, and the root
        // window comes last.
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
        // The throwing hook leaves no entry, but the root step after it still runs; the error only
        // reaches the console.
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
        // Not even the checker ran, because opening the backend comes before all the hooks.
        QVERIFY(calls.isEmpty());
        QVERIFY(!SupabaseService::isInitialized());
    }

    void emptyHooksAreSkipped() {
        AppConfig config;
        config.database = QStringLiteral(":memory:");
        AppConfig::setCurrent(config);
        QVERIFY(!testsupport::awaitError(runStartup(StartupHooks{})));
    }

    // The window program itself, as a person starts it: a backend that cannot be
    // opened ends it with status 1 and says in Arabic what and why.
    void windowProgramEndsWhenTheBackendCannotOpen_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QStringList>("expected");
        // /proc/version is a file, so no folder can exist beneath it, whatever rights the test
        // runs with.
        QTest::newRow("database under a file")
            << QStringList{"--database", "/proc/version/x.sqlite"} << ""
            << QStringList{"تعذر فتح قاعدة البيانات", "/proc/version/x.sqlite",
                           "المجلد الذي يحويها غير موجود"};
        QTest::newRow("hosted without an address")
            << QStringList{} << "supabase" << QStringList{"تعذر فتح المشروع المستضاف", "supabase_url"};
        // A mistake in the configuration never opens other books instead.
        QTest::newRow("configuration file missing")
            << QStringList{"--config", "/no/such/folder/oribel.conf"} << ""
            << QStringList{"ملف الإعدادات", "/no/such/folder/oribel.conf", "غير موجود"};
        // A misspelt backend name is reported by name and does not fall back to the local
        // database.
        QTest::newRow("unknown backend")
            << QStringList{} << "supabse" << QStringList{"backend", "supabse", "غير معروفة"};
    }
    void windowProgramEndsWhenTheBackendCannotOpen() {
        QFETCH(QStringList, args);
        QFETCH(QString, backend);
        QFETCH(QStringList, expected);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // keys() returns a copy, so entries can be removed during the loop. Settings from the
        // developer's own shell would otherwise change the outcome.
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("ORIBEL_")))
                env.remove(key);
        env.insert(QStringLiteral("ORIBEL_TEST_MODE"), QStringLiteral("1")); // the message window is recorded
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Home, configuration and data folders all point into the temporary directory, so a real
        // user's settings and database are neither read nor changed.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        if (!backend.isEmpty())
            env.insert(QStringLiteral("ORIBEL_BACKEND"), backend);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORIBEL_APP_PATH), args);
        const bool ended = p.waitForFinished(30000);
        if (!ended) {
            // A hanging program is ended before its output is read, and the test fails further
            // down. Failing here would leave a running process behind.
            p.kill();
            p.waitForFinished();
        }
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(ended, "the window program kept running without a window");
        // Checked first because the exit code means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        for (const QString& piece : expected)
            QVERIFY2(err.contains(piece), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("Dialog (error)")), qPrintable(err)); // the message window
    }

    void failureMessageIsolatesThePath() {
        AppConfig config;
        config.database = QStringLiteral("/no/such/folder/oribel.sqlite");
        const QString text =
            startupFailureMessage(config, std::runtime_error("unable to open database file"));
        // U+2066 and U+2069 isolate the path as left-to-right text; without them the surrounding
        // Arabic could reorder its slashes and parts on screen.
        QVERIFY2(text.contains(QChar(0x2066) + config.database + QChar(0x2069)), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("unable to open")));
    }

    void qtDialogsSpeakArabic() {
        QVERIFY2(loadQtArabicTranslation(), "qt6-translations-l10n is not installed");
        // translate() returns the source text when it finds no translation, so anything other than
        // "Cancel" shows that the Arabic catalogue is in use.
        const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        QVERIFY2(cancel != QStringLiteral("Cancel"), qPrintable(cancel));
    }
};

ORIBEL_TEST(StartupTest)

#include "startup_test.moc"
