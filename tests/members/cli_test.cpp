/*
 * Runs the command line program as a separate process and judges it from outside, by exit code,
 * standard output and standard error. A run gets an environment that points into a temporary
 * directory, and tests that need members add the options naming a database file in that directory.
 * The directory lasts for the whole class, so rows written by one test are still there for the
 * next.
 */
#include "members_test_helpers.h"

#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the built oribel-cli on a private configuration and database.
class CliTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // An exit code of -1 stands for a process that did not end normally, so it cannot be mistaken
    // for one of the codes expected here.
    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };

    Run run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings inherited from the calling shell would change the outcome. The call to keys()
        // returns a list of its own, so removing entries does not disturb the loop.
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("ORIBEL_")))
                env.remove(key);
        // Home, configuration and data move into the temporary directory, which keeps the files of
        // whoever runs the tests out of play.
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORIBEL_CLI_PATH), args);
        // A program that hangs is killed after 60 seconds. The second wait lets the kill take
        // effect, so that the exit status read below is the final one.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    QString database() const { return m_dir.filePath(QStringLiteral("oribel.sqlite")); }
    QStringList onDatabase(QStringList args) const {
        return QStringList{QStringLiteral("--config"), QStringLiteral("/dev/null"),
                           QStringLiteral("--database"), database()} +
               args;
    }

private Q_SLOTS:
    // When this check fails, Qt Test skips the test functions of the class.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outContains");
        QTest::addColumn<QString>("errContains");
        QTest::newRow("version") << QStringList{"--version"} << 0 << "oribel-cli " ORIBEL_VERSION << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "members list"
                              << "";
        // Mistakes in usage end with code 2 and a message on standard error that names the word at
        // fault or shows the usage.
        QTest::newRow("no command") << QStringList{} << 2 << ""
                                    << "Usage:";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << ""
                                         << "unknown command: frobnicate";
        QTest::newRow("unknown option") << QStringList{"--frob"} << 2 << ""
                                        << "unknown option: --frob";
        QTest::newRow("config without value") << QStringList{"--config"} << 2 << ""
                                              << "--config needs a file name";
        // An option is not taken as the missing value: "--database" must not become the name of
        // the configuration file.
        QTest::newRow("config followed by an option")
            << QStringList{"--config", "--database", "x.sqlite", "members", "list"} << 2 << ""
            << "--config needs a file name";
        QTest::newRow("empty database") << QStringList{"--database=", "members", "list"} << 2 << ""
                                        << "--database needs a file name";
    }
    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, outContains);
        QFETCH(QString, errContains);
        // These runs get no database option, so the private environment set up in run() matters
        // here.
        const Run r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.out.contains(outContains), qPrintable(r.out));
        QVERIFY2(r.err.contains(errContains), qPrintable(r.err));
    }

    void membersListPrintsJson() {
        {
            // The block closes this connection before the program opens the same file.
            LocalBackend db(database());
            membertest::insertMember(db, QStringLiteral("1"), QStringLiteral("Ali"), 12.5);
            membertest::insertMember(db, QStringLiteral("2"), QStringLiteral("Omar"));
        }
        const Run r = run(onDatabase({QStringLiteral("members"), QStringLiteral("list")}));
        QCOMPARE(r.exitCode, 0);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
        // The whole of standard output is parsed, so a stray line of text beside the JSON fails
        // here.
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(r.out));
        const QJsonArray rows = doc.array();
        QCOMPARE(rows.size(), 2);
        // Omar was inserted last but is listed first; Ali, with the balance of 12.5, follows.
        QCOMPARE(rows[0].toObject().value("full_name").toString(), QStringLiteral("Omar"));
        QCOMPARE(rows[1].toObject().value("balance").toDouble(), 12.5);
    }

    // The command is complete before the extra word, which must be refused and not silently
    // ignored.
    void membersListRejectsExtraArguments() {
        const Run r =
            run(onDatabase({QStringLiteral("members"), QStringLiteral("list"), QStringLiteral("--all")}));
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(QStringLiteral("unexpected argument: --all")), qPrintable(r.err));
    }
};

ORIBEL_TEST(CliTest)

#include "cli_test.moc"
