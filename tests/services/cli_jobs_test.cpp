/*
 * Runs oribel-cli as separate processes against one SQLite file that this process also opens, and
 * checks what they do to it and to each other. start() launches the tool without waiting, finish()
 * waits and collects the result, and run() joins the two for commands that take input. Push
 * messages go to an HTTP server in this process, which counts the requests. The tests share one
 * temporary folder, so cleanup() has to remove the database and session files after each of them.
 */
#include "backend/local/local_backend.h"
#include "config/app_config.h"
#include "models/app_notification.h"
#include "services/notification_service.h"
#include "services/supabase_service.h"
#include "support/async.h"
#include "support/http_test_server.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <sys/stat.h>

using testsupport::await;
using testsupport::HttpTestServer;

// The command-line jobs against one database file shared with other processes.
class CliJobsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    AppConfig m_savedConfig;

    QString database() const { return m_dir.filePath(QStringLiteral("oribel.sqlite")); }

    // The app id and key equal those the first test sets in its own configuration, so the tool and
    // the in-process sender act as the same push client.
    QProcessEnvironment environment(const QString& pushHost) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("ORIBEL_")))
                env.remove(key);
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("ORIBEL_ONESIGNAL_APP_ID"), QStringLiteral("app-1"));
        env.insert(QStringLiteral("ORIBEL_ONESIGNAL_REST_API_KEY"), QStringLiteral("key-1"));
        env.insert(QStringLiteral("ORIBEL_ONESIGNAL_API_HOST"), pushHost);
        return env;
    }

    // Returns at once, so several tools can run side by side. /dev/null serves as an empty
    // configuration file, which keeps the settings of the person running the tests out.
    std::unique_ptr<QProcess> start(const QStringList& args, const QString& pushHost = {}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment(pushHost));
        p->start(QStringLiteral(ORIBEL_CLI_PATH),
                 QStringList{QStringLiteral("--config"), QStringLiteral("/dev/null"),
                             QStringLiteral("--database"), database()} +
                     args);
        return p;
    }

    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Waits while the event loop runs, so servers of this process keep answering.
    static Run finish(QProcess& p) {
        // After a minute the tool is killed, and the result is then -1, not the code of a normal
        // exit.
        testsupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    Run run(const QStringList& args, const QByteArray& input = {}) {
        auto p = start(args);
        p->write(input);
        p->closeWriteChannel();
        return finish(*p);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Fewer rounds make creating a user quick. The setting is in this process's memory, so the
        // tools started here do not share it.
        LocalBackend::setPasswordHashIterations(1000);
    }
    void init() { m_savedConfig = AppConfig::current(); }
    // Runs after a failed test as well. The client is dropped before the files go, and the -wal
    // and -shm files go with the database because SQLite keeps part of its state in them.
    void cleanup() {
        SupabaseService::setClient(nullptr);
        AppConfig::setCurrent(m_savedConfig);
        Clock::reset();
        for (const char* f :
             {"oribel.sqlite", "oribel.sqlite-wal", "oribel.sqlite-shm", "oribel.sqlite.cli-session"})
            QFile::remove(m_dir.filePath(QLatin1String(f)));
    }

    // Three timers and a window send the due messages at the same moment: each
    // message reaches the push service once.
    void concurrentSendersPushEachMessageOnce() {
        HttpTestServer push;
        auto backend = std::make_shared<LocalBackend>(database());
        SupabaseService::setClient(backend);
        AppConfig config = AppConfig::current();
        config.database = database();
        config.onesignalAppId = QStringLiteral("app-1");
        config.onesignalRestApiKey = QStringLiteral("key-1");
        config.onesignalApiHost = push.url();
        AppConfig::setCurrent(config);
        // Gives the messages, which are addressed to all, a device to go to.
        await(backend->from("member_accounts")
                  .insert({{"member_id", "m1"}, {"email", "m1@example.com"}, {"onesignal_player_id", "p1"}}));
        NotificationService service(*backend);
        const int messages = 8;
        // The send times lie 60 to 67 seconds in the past, so all eight messages are already due
        // when the senders start.
        for (int i = 0; i < messages; ++i)
            QVERIFY(await(service.scheduleNotification(
                QStringLiteral("msg-%1").arg(i), "m", QDateTime::currentDateTime().addSecs(-60 - i),
                NotificationTargetGroup::all, std::nullopt, std::nullopt)));

        // A slow push service keeps every sender busy while the others start.
        push.hold();
        QTimer slow;
        // Each tick answers the requests waiting now and holds those that come later, so a push
        // can wait up to about 60 ms for its answer.
        connect(&slow, &QTimer::timeout, &push, [&push] {
            push.release();
            push.hold();
        });
        slow.start(60);
        std::vector<std::unique_ptr<QProcess>> timers;
        for (int i = 0; i < 3; ++i)
            timers.push_back(start({QStringLiteral("notify-due")}, push.url()));
        // Goes on only when all three tools are running at the same moment, so that the sender in
        // this process really competes with them.
        testsupport::waitUntil([&] {
            for (auto& t : timers)
                if (t->state() != QProcess::Running)
                    return false;
            return true;
        });
        await(service.processScheduledNotifications());
        for (auto& t : timers)
            QCOMPARE(finish(*t).exitCode, 0);

        // The total alone could hide one message sent twice and another lost, so each title is
        // counted as well. The quotes around it keep "msg-1" from matching a longer number.
        QCOMPARE(push.requestCount(), messages);
        for (int i = 0; i < messages; ++i) {
            int pushes = 0;
            for (const auto& r : push.requests())
                pushes += r.body.contains(QStringLiteral("\"msg-%1\"").arg(i).toUtf8()) ? 1 : 0;
            QCOMPARE(pushes, 1);
        }
        // Sending is not enough: each row must also be marked as sent, or the next timer would
        // pick it up again.
        for (const auto& row : await(backend->from("notifications").select().rows()))
            QVERIFY(AppNotification::fromJson(row).isSent);
    }

    // notify-due exits 0 only when every due message went out.
    void notifyDueSaysWhenAPushDidNotGoOut_data() {
        QTest::addColumn<int>("status"); // the push service's answer
        QTest::addColumn<int>("exitCode");
        QTest::newRow("delivered") << 200 << 0;
        QTest::newRow("refused") << 400 << 1;
        // With a gateway's error page nobody knows whether the push went through. The run reports
        // failure and, as the request count below shows, does not try a second time.
        QTest::newRow("a gateway's page: outcome unknown") << 502 << 1;
    }
    void notifyDueSaysWhenAPushDidNotGoOut() {
        QFETCH(int, status);
        QFETCH(int, exitCode);
        HttpTestServer push;
        push.setDefaultResponse({status, "{}"});
        {
            // The inner block destroys this backend before the tool starts. The message was due a
            // minute ago, so notify-due has exactly one to send.
            LocalBackend backend(database());
            await(backend.from("member_accounts")
                      .insert(
                          {{"member_id", "m1"}, {"email", "m1@example.com"}, {"onesignal_player_id", "p1"}}));
            await(backend.from("notifications")
                      .insert({{"id", "1"},
                               {"title", "t"},
                               {"message", "m"},
                               {"target_group", "all"},
                               {"is_sent", false},
                               {"send_date",
                                QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate)}}));
        }
        // The process object is a temporary that lives until the end of this statement, long
        // enough for finish() to read its output.
        const Run run = finish(*start({QStringLiteral("notify-due")}, push.url()));
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(push.requestCount(), 1);
        // The count on stderr must agree with the exit code: 1 for the answer 200, and 0 for 400
        // and 502.
        QVERIFY2(run.err.contains(QStringLiteral("sent: %1").arg(status == 200 ? 1 : 0)),
                 qPrintable(run.err));
    }

    void signInKeepsItsOwnPrivateSessionAndNeverTakesThePassword() {
        {
            LocalBackend seed(database());
            seed.adminCreateUser(QStringLiteral("boss@example.com"), QStringLiteral("secret123"),
                                 {{"full_name", "المدير"}, {"role", "admin"}});
        }
        // No password on the command line: an argument after the e-mail is refused.
        QCOMPARE(run({"sign-in", "--email", "boss@example.com", "secret123"}).exitCode, 2);
        // The refused command must not have signed anybody in.
        QCOMPARE(run({"whoami"}).exitCode, 1);

        // The password comes on stdin. A wrong one gives exit code 1, unlike the 2 for wrong
        // arguments, and must not be repeated in the error.
        const Run wrong = run({"sign-in", "--email", "boss@example.com"}, "nope\n");
        QCOMPARE(wrong.exitCode, 1);
        QVERIFY(!wrong.err.contains("nope"));

        const Run ok = run({"sign-in", "--email", "boss@example.com"}, "secret123\n");
        QCOMPARE(ok.exitCode, 0);
        QVERIFY(!ok.out.contains("secret123") && !ok.err.contains("secret123"));
        const QString session = database() + QStringLiteral(".cli-session");
        QVERIFY(QFile::exists(session));
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(session).constData(), &st), 0);
        // The mask leaves only the permission bits: the owner may read and write, and nobody else
        // has access to the saved session.
        QCOMPARE(st.st_mode & 0777, 0600u);
        // The window's session is another file: the tool's sign-in does not touch it.
        QVERIFY(!QFile::exists(database() + QStringLiteral(".session")));

        const Run who = run({"whoami"});
        QCOMPARE(who.exitCode, 0);
        QVERIFY(who.out.contains("boss@example.com"));
        QVERIFY(who.out.contains("admin"));

        // Signing out deletes the session file, and whoami fails again as it did before the
        // sign-in.
        QCOMPARE(run({"sign-out"}).exitCode, 0);
        QVERIFY(!QFile::exists(session));
        QCOMPARE(run({"whoami"}).exitCode, 1);
    }
};

ORIBEL_TEST(CliJobsTest)
#include "cli_jobs_test.moc"
