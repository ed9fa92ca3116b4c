/*
 * Runs the real command-line program as a child process against servers that live in the test
 * process, and judges it by exit code, output and the rows it leaves. A helper gives the program
 * its own environment and folder, in which a sign-in lasts from one run to the next. The deduction
 * tests use the PostgreSQL gateway to check rights and that concurrent runs charge a member once.
 * The notification test uses a scripted server that can be told to fail. Accounts must exist on
 * the server before the program signs in.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/supabase_test_server.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "services/auto_deduction_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using testsupport::await;
using testsupport::GatewayFixture;

namespace {

// oribel-cli on the gateway's project, with its own session beside `database`.
class Cli {
public:
    // Two ways in: the gateway fixture for the deduction tests, or a bare address and key for the
    // scripted server of the notification test.
    Cli(GatewayFixture& f, const QString& folder) : Cli(f.gateway.url(), f.gateway.anonKey(), folder) {}
    Cli(const QString& url, const QString& anonKey, const QString& folder) : m_folder(folder) {
        m_env = QProcessEnvironment::systemEnvironment();
        // Settings from the developer's own shell must not reach the program. keys() returns a
        // separate list, so removing entries inside the loop does not disturb it.
        for (const QString& key : m_env.keys())
            if (key.startsWith(QLatin1String("ORIBEL_")))
                m_env.remove(key);
        // Home, configuration and data all point into the test's folder. Runs that share the
        // folder share the session, and the real user's files are left alone.
        m_env.insert("HOME", folder);
        m_env.insert("XDG_CONFIG_HOME", folder + "/config");
        m_env.insert("XDG_DATA_HOME", folder + "/data");
        m_env.insert("ORIBEL_BACKEND", "supabase");
        m_env.insert("ORIBEL_SUPABASE_URL", url);
        m_env.insert("ORIBEL_SUPABASE_ANON_KEY", anonKey);
    }

    // Returns at once with the program started, so a caller can do other work beside it. Closing
    // the write channel gives the program an end of input; without it, a read from standard input
    // could wait forever.
    std::unique_ptr<QProcess> start(const QStringList& args, const QByteArray& input = {}) const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(m_env);
        // An empty configuration file leaves only the environment and these arguments to decide
        // the settings.
        p->start(QString::fromUtf8(ORIBEL_CLI_PATH),
                 QStringList{"--config", "/dev/null", "--database", m_folder + "/oribel.sqlite"} + args);
        p->write(input);
        p->closeWriteChannel();
        return p;
    }

    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Waits with the event loop running: the gateway answers from this process.
    static Run finish(QProcess& p) {
        testsupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000);
        // A program still running at the time limit is killed. That counts as a crash exit, so the
        // result below is -1 and cannot be mistaken for a code the program returned.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    Run run(const QStringList& args, const QByteArray& input = {}) const {
        // The temporary process object lives until the end of this full expression, so it is still
        // valid while finish waits and reads its output.
        return finish(*start(args, input));
    }

    // The password goes in through standard input, with the newline that ends the line. The
    // account must already exist under this role's address.
    bool signIn(const QString& role) const {
        return run({"sign-in", "--email", role + "@oribel.test"}, "secret123\n").exitCode == 0;
    }

private:
    QString m_folder;
    QProcessEnvironment m_env;
};

QString count(GatewayFixture& f, const QString& table, const QString& where = "true") {
    return f.gateway.value("select count(*) from public." + table + " where " + where);
}

} // namespace

// The scheduled deduction from the command line of a hosted project: its own
// session, the account's rights, and each member charged once whoever runs it.
class HostedCliDeductionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Goes through the states in turn with one folder: without a session and as a viewer the
    // command exits 1 and takes nothing; as an editor it takes the fee of 100 from 250 and leaves
    // 150. A second run has nothing to charge and still exits 0.
    void theDeductionNeedsAnEditorOrAnAdministrator() {
        // The tool reads the real clock: the fixture's is set to the same moment.
        GatewayFixture f(QDateTime::currentDateTime());
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        QTemporaryDir dir;
        f.insertRow("settings", {{"id", "main"}, {"annual_fee", 100}});
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 250}});
        f.staff("viewer");
        f.staff("editor");
        const Cli cli(f, dir.path());

        QCOMPARE(cli.run({"deduct"}).exitCode, 1); // no session yet
        QVERIFY(cli.signIn("viewer"));
        const Cli::Run refused = cli.run({"deduct"});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("may not do this"), qPrintable(refused.err));
        QCOMPARE(count(f, "payments"), QString("0"));
        QCOMPARE(f.gateway.value("select trim_scale(balance)::text from public.members"), QString("250"));

        // Signing in again in the same folder replaces the viewer's session for the runs that
        // follow.
        QVERIFY(cli.signIn("editor"));
        const Cli::Run done = cli.run({"deduct"});
        QCOMPARE(done.exitCode, 0);
        const QJsonArray results = QJsonDocument::fromJson(done.out.toUtf8()).array();
        QCOMPARE(results.size(), 1);
        QCOMPARE(f.gateway.value("select trim_scale(balance)::text from public.members"), QString("150"));
        // Run again the same month: nothing more.
        QCOMPARE(cli.run({"deduct"}).exitCode, 0);
        QCOMPARE(count(f, "payments"), QString("1"));
    }

    // Of 40 members, the 10 whose index divides by 4 hold 60, less than the fee of 100, and the
    // other 30 hold 300. However the three runs share the work, exactly 30 charges must result.
    void twoWorkstationsAndTheCommandLineChargeEachMemberOnce() {
        const QDateTime now = QDateTime::currentDateTime();
        GatewayFixture f(now);
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        QTemporaryDir dir;
        f.insertRow("settings", {{"id", "main"}, {"annual_fee", 100}});
        for (int i = 0; i < 40; ++i)
            f.insertRow("members", {{"id", QString("m%1").arg(i)},
                                    {"full_name", QString("منخرط %1").arg(i, 2, 10, QChar('0'))},
                                    {"balance", i % 4 == 0 ? 60 : 300}});
        f.staff("editor");
        const Cli cli(f, dir.path());
        QVERIFY(cli.signIn("editor"));
        auto first = f.signedIn("admin");
        // A client of its own, so that the two windows hold separate sessions.
        auto second = f.client("second");
        await(second->signInWithPassword("editor@oribel.test", "secret123"));

        // The timer and two windows on the 20th, all at once.
        auto timer = cli.start({"deduct"});
        AutoDeductionService one(*first);
        AutoDeductionService two(*second);
        // Both deductions are started before either is awaited. Awaiting the first one here would
        // run them one after the other and the test would no longer cover the overlap.
        auto fromOne = one.processAutoDeductions();
        auto fromTwo = two.processAutoDeductions();
        const auto resultsOne = await(std::move(fromOne));
        const auto resultsTwo = await(std::move(fromTwo));
        const Cli::Run fromTimer = Cli::finish(*timer);
        QCOMPARE(fromTimer.exitCode, 0);

        // The split between the three runs depends on timing, so only the sum is checked. A charge
        // reported by two runs would push it above 30.
        int charged = int(QJsonDocument::fromJson(fromTimer.out.toUtf8()).array().size());
        for (const auto& results : {resultsOne, resultsTwo})
            for (const auto& r : results) {
                // A run that finds a member already charged by another must not report that as a
                // failed deduction.
                QVERIFY(r.success);
                ++charged;
            }
        QCOMPARE(charged, 30);
        const QString month =
            QString("year = %1 and month = %2").arg(now.date().year()).arg(now.date().month());
        QCOMPARE(count(f, "payments", month), QString("30"));
        // The total alone could hide one member charged twice and another missed, so members with
        // more than one payment are looked for as well.
        QCOMPARE(f.gateway.value("select count(*) from (select member_id from public.payments where " +
                                 month + " group by member_id having count(*) > 1) d"),
                 QString("0"));
        // One fee leaves 200 of 300; a second would leave 100. The members with 60 must be
        // untouched.
        QCOMPARE(count(f, "members", "balance = 200"), QString("30"));
        QCOMPARE(count(f, "members", "balance = 60"), QString("10"));
        QCOMPARE(count(f, "activity_logs", "action_type = 'auto_deduction'"), QString("30"));
    }
};

// notify-due on a hosted project exits 1 whenever the due messages could not
// even be asked for: a gateway's page, a garbled answer, a dropped connection.
class HostedCliNotifyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFailingServerIsAFailure_data() {
        QTest::addColumn<int>("status"); // 0: the connection drops without an answer
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("502 page") << 502 << QByteArray("<html><body>Bad Gateway</body></html>");
        QTest::newRow("garbled answer") << 200 << QByteArray("{\"rows\":");
        QTest::newRow("connection dropped") << 0 << QByteArray();
    }
    // First shows that the command succeeds against a healthy server, so the later exit code 1 can
    // only come from the failure set up after it.
    void aFailingServerIsAFailure() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        testsupport::SupabaseTestServer server;
        QVERIFY(server.start());
        server.createUser("viewer@oribel.test", "secret123", {{"full_name", "Viewer"}, {"role", "viewer"}});
        // The healthy answer is an empty list, meaning nothing is due, which is a success.
        server.setProcedure("claim_due_notifications", [](const QJsonObject&, const QString&) {
            return qMakePair(200, QJsonValue(QJsonArray()));
        });
        QTemporaryDir dir;
        const Cli cli(server.url(), server.anonKey(), dir.path());
        QVERIFY(cli.signIn("viewer"));
        QCOMPARE(cli.run({"notify-due"}).exitCode, 0); // nothing due

        // The network layer sends a request again by itself when the connection drops.
        for (int i = 0; i < 3; ++i)
            server.failNext("POST", "/rest/v1/rpc/claim_due_notifications", status, body);
        // The failure was queued three times so that a repeated request also fails instead of
        // reaching the healthy answer and ending with 0.
        const Cli::Run run = cli.run({"notify-due"});
        QCOMPARE(run.exitCode, 1);
        // The reason must be told on the error stream, not only through the exit code.
        QVERIFY2(run.err.contains(QStringLiteral("تعذر جلب الإشعارات المستحقة")), qPrintable(run.err));
    }
};

ORIBEL_TEST(HostedCliDeductionTest)
ORIBEL_TEST(HostedCliNotifyTest)
#include "cli_deduction_test.moc"
