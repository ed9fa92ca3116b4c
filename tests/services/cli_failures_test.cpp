/*
 * Runs the oribel-cli program as a child process and checks its exit code and what it writes to
 * stdout and stderr, mostly when something goes wrong. Each test is a table: a _data slot lists
 * the cases, and the slot of the same name prepares a temporary folder, starts the tool through
 * runCli and hands the result to checkRun. The first table damages or misnames local files and
 * settings. The second points the tool at an HTTP server inside this process that misbehaves in a
 * chosen way. Rows list text that must appear and text that must not, so a new case is usually a
 * new row.
 */
#include "backend/local/local_backend.h"
#include "support/async.h"
#include "support/http_test_server.h"
#include "support/test_registry.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using testsupport::HttpTestServer;

namespace {

struct Run {
    // Stays apart from the codes the rows expect, 0 and 1, so a crash or a kill cannot pass for an
    // ordinary failure.
    int exitCode = -1;
    QString out;
    QString err;
};

// oribel-cli in a private home, as a timer starts it: no XDG_RUNTIME_DIR, no
// ORIBEL_ variables but the ones given. Waits with the event loop running, so
// that a server of this process keeps answering.
Run runCli(const QString& home, const QStringList& args, const QStringList& variables,
           const QByteArray& input = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries does not disturb the loop. Without
    // this, an ORIBEL_ variable from the developer's shell could decide a test's outcome.
    for (const QString& key : env.keys())
        if (key.startsWith(QLatin1String("ORIBEL_")))
            env.remove(key);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    // Splits at the first equals sign only: the name is section 0 and the value is all that
    // follows, so a value may itself contain "=". This comes after the ORIBEL_ variables were
    // cleared, or the row's own would be lost too.
    for (const QString& variable : variables)
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORIBEL_CLI_PATH), args);
    p.write(input);
    // Gives the tool an end of file after the input. With no input it comes at once, so a command
    // that reads a password from stdin sees that there is none and does not wait.
    p.closeWriteChannel();
    testsupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 120000);
    // A tool still running after two minutes is killed. That counts as a crash exit, so the caller
    // gets -1 together with whatever was printed until then.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Replaces any existing content. The file is closed when the function returns, so the bytes are
// written out before the tool is started.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An empty list sets no condition, and pieces match as case-sensitive substrings. A failed check
// ends this helper only: the test is marked as failed, but the caller carries on after the call.
void checkRun(const Run& r, int exitCode, const QStringList& errHas, const QStringList& errHasNot,
              const QStringList& outHas, const QStringList& outHasNot) {
    // Both streams go into every failure message, since the cause of a wrong stdout is often on
    // stderr. The bytes need a name here because the macros are given a bare pointer into them.
    const QByteArray both = ("stdout: " + r.out + "\nstderr: " + r.err).toUtf8();
    QVERIFY2(r.exitCode == exitCode, both.constData());
    for (const QString& piece : errHas)
        QVERIFY2(r.err.contains(piece), both.constData());
    for (const QString& piece : errHasNot)
        QVERIFY2(!r.err.contains(piece), both.constData());
    for (const QString& piece : outHas)
        QVERIFY2(r.out.contains(piece), both.constData());
    for (const QString& piece : outHasNot)
        QVERIFY2(!r.out.contains(piece), both.constData());
    // A timer's log gets no Qt warning about the missing runtime folder.
    QVERIFY2(!r.err.contains(QStringLiteral("XDG_RUNTIME_DIR")), both.constData());
}

// What the fake hosted server does with every request.
enum class Server { Refused, NoProfile, ProxyPage, Malformed, CutOff, Trickles, Silent, WrongPassword };

} // namespace

// Lets the test table keep a Server value in a QVariant, which addColumn and QFETCH rely on. It
// has to stand outside the namespace, and before the class that uses it.
Q_DECLARE_METATYPE(Server)

// A command exits 0 only when it did all it was asked, and says why otherwise:
// in Arabic, with the technical detail after it, never a server's web page.
class CliFailuresTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // On the embedded database and the configuration.
    void localFailuresStopTheJob_data() {
        // Empty means no database file and "garbage" a file that is no database. Any other text
        // gives a database with the member Omar, and "unreadable row" adds a second member to it.
        QTest::addColumn<QString>("setup"); // what is in the folder before the run
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("errHas");
        QTest::addColumn<QStringList>("errHasNot");
        QTest::addColumn<QStringList>("outHas");
        QTest::addColumn<QStringList>("outHasNot");
        const QStringList list{"members", "list"};
        // The Arabic sentence, the English detail and the file's name are all required, so losing
        // any one of them fails the row.
        const QStringList noDatabase{"لا توجد قاعدة بيانات في", "no database at", "typo.sqlite"};

        // The control case: the same setup with nothing wrong lists Omar and exits 0, so the
        // failures below come from what each row changes.
        QTest::newRow("members listed")
            << "database" << list << QStringList{} << QByteArray() << 0 << QStringList{}
            << QStringList{"error"} << QStringList{"Omar"} << QStringList{};
        // The "[" barred from stdout stands for the start of a JSON list. A script reading stdout
        // could take even "[]" for a true answer of no members.
        QTest::newRow("named configuration file missing")
            << "database" << QStringList{"--config", "%DIR%/missing.conf", "members", "list"} << QStringList{}
            << QByteArray() << 1 << QStringList{"ملف الإعدادات", "no configuration file at", "missing.conf"}
            << QStringList{} << QStringList{} << QStringList{"["};
        QTest::newRow("ORIBEL_CONFIG names a missing file")
            << "database" << list << QStringList{"ORIBEL_CONFIG=%DIR%/missing.conf"} << QByteArray() << 1
            << QStringList{"no configuration file at"} << QStringList{} << QStringList{} << QStringList{"["};
        // A misspelled backend must stop the run and be quoted back. Falling back to a default
        // would let the job work on the wrong data.
        QTest::newRow("unknown backend")
            << "database" << list << QStringList{"ORIBEL_BACKEND=supabse"} << QByteArray() << 1
            << QStringList{"unknown backend \"supabse\"", "supabse"} << QStringList{} << QStringList{}
            << QStringList{"["};
        QTest::newRow("deadline that is no number")
            << "database" << list << QStringList{"ORIBEL_JOB_DEADLINE=soon"} << QByteArray() << 1
            << QStringList{"job_deadline must be a positive number of seconds"} << QStringList{}
            << QStringList{} << QStringList{"["};
        // One row per command, named after it, such as "mistyped database: balances check". The
        // path precedes the command words, and because the row brings its own --database the test
        // adds none.
        for (const QStringList& command : {list, QStringList{"deduct"}, QStringList{"balances", "check"},
                                           QStringList{"report", "balances", "--year", "2025", "--json"}})
            QTest::newRow(qPrintable("mistyped database: " + command.join(' ')))
                << "database" << QStringList{"--database", "%DIR%/typo.sqlite"} + command << QStringList{}
                << QByteArray() << 1 << noDatabase << QStringList{} << QStringList{} << QStringList{"["};
        // The input is empty, so no password arrives. The error must say that it is missing; the
        // barred Arabic text, "6 characters", belongs to a complaint about length and would
        // mislead here.
        QTest::newRow("init-admin without a password")
            << "" << QStringList{"init-admin", "--email", "a@oribel.test", "--name", "A"} << QStringList{}
            << QByteArray() << 1 << QStringList{"لم تُعط كلمة مرور", "no password given"}
            << QStringList{"6 أحرف"} << QStringList{} << QStringList{};
        QTest::newRow("damaged database file")
            << "garbage" << list << QStringList{} << QByteArray() << 1 << QStringList{"error: "}
            << QStringList{} << QStringList{} << QStringList{"["};
        // Omar's row beside it is readable, but the command must still fail as a whole and print
        // no partial list.
        QTest::newRow("member row that cannot be read")
            << "unreadable row" << list << QStringList{} << QByteArray() << 1 << QStringList{"error: "}
            << QStringList{} << QStringList{} << QStringList{"["};
        QTest::newRow("help: every report type and the exit codes")
            << "" << QStringList{"--help"} << QStringList{} << QByteArray() << 0 << QStringList{}
            << QStringList{} << QStringList{"arrears", "balances", "member", "Exit status", "0  everything"}
            << QStringList{"seven"};
    }
    void localFailuresStopTheJob() {
        QFETCH(QString, setup);
        QFETCH(QStringList, args);
        QFETCH(QStringList, variables);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QStringList, errHas);
        QFETCH(QStringList, errHasNot);
        QFETCH(QStringList, outHas);
        QFETCH(QStringList, outHasNot);
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("oribel.sqlite"));
        // An empty file is enough as a configuration: the "members listed" row runs with it and
        // exits 0.
        writeFile(dir.filePath(QStringLiteral("oribel.conf")), QByteArray());
        if (setup == QLatin1String("garbage")) {
            // These bytes lack the header that every SQLite file begins with, so the file exists
            // but cannot be read as a database.
            writeFile(database, QByteArray(8192, 'x'));
        } else if (!setup.isEmpty()) {
            // The backend lives only inside this branch, so it is destroyed before the tool opens
            // the same file.
            LocalBackend db(database);
            testsupport::await(
                db.from(QStringLiteral("members"))
                    .insert(QJsonObject{
                        {"id", "1"}, {"full_name", "Omar"}, {"join_date", "2024-01-01"}, {"balance", 10}}));
            if (setup == QLatin1String("unreadable row"))
                testsupport::await(db.from(QStringLiteral("members"))
                                       .insert(QJsonObject{{"id", "2"},
                                                           {"full_name", "Ali"},
                                                           {"join_date", "2024-01-01"},
                                                           {"balance", 1},
                                                           {"created_at", "not a date"}}));
        }
        // The rows are built before this folder exists, so they write %DIR% where its path
        // belongs. It is filled in for arguments and variables alike.
        for (QString& a : args)
            a.replace(QStringLiteral("%DIR%"), dir.path());
        for (QString& v : variables)
            v.replace(QStringLiteral("%DIR%"), dir.path());
        // A named configuration file and database unless the row names its own.
        QStringList all = args;
        // Defaults go in front of the row's words, giving for example: --config D/oribel.conf
        // --database D/oribel.sqlite members list. The help row gets neither, which shows that
        // --help needs no files.
        if (!args.contains(QLatin1String("--help"))) {
            if (!all.contains(QLatin1String("--database")))
                all = QStringList{QStringLiteral("--database"), database} + all;
            // A row that sets ORIBEL_CONFIG gets no --config, so that the variable is what names
            // the file.
            if (!all.contains(QLatin1String("--config")) && !variables.join(' ').contains("ORIBEL_CONFIG"))
                all = QStringList{QStringLiteral("--config"), dir.filePath(QStringLiteral("oribel.conf"))} +
                      all;
        }
        const Run r = runCli(dir.path(), all, variables, input);
        checkRun(r, exitCode, errHas, errHasNot, outHas, outHasNot);
        // A refused path is never created.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("typo.sqlite"))));
    }

    // On a hosted project whose server fails in the ordinary ways.
    void hostedFailuresNameTheirCause_data() {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("errHas");
        QTest::addColumn<QStringList>("errHasNot");
        QTest::addColumn<QStringList>("outHas");
        QTest::addColumn<QStringList>("outHasNot");
        const QStringList whoami{"whoami"};
        const QStringList list{"members", "list"};
        const QStringList signIn{"sign-in", "--email", "a@oribel.test"};
        const QString unreachable = QStringLiteral("تعذر الاتصال بالخادم");
        // The last piece includes the start of a closing tag on purpose: the plain words "502 Bad
        // Gateway" are wanted in the error, and only the markup around them is barred.
        const QStringList noPage{"<html", "<title", "<h1", "Bad Gateway</"};
        const QStringList quick{"ORIBEL_REQUEST_DEADLINE=1"};

        // An unreachable server says nothing about the profile, so stdout must not claim that
        // there is none.
        QTest::newRow("whoami, server down")
            << Server::Refused << whoami << QStringList{} << 1 << QStringList{unreachable, "127.0.0.1:"}
            << QStringList{} << QStringList{} << QStringList{"no user profile"};
        // The counterpart: here the server did answer, with an empty list. The exit code is still
        // 1, but the result is printed on stdout and stderr holds no error.
        QTest::newRow("whoami, the server says there is no profile")
            << Server::NoProfile << whoami << QStringList{} << 1 << QStringList{} << QStringList{"error"}
            << QStringList{"(no user profile)"} << QStringList{};
        // This row and the next use the same slow server but different limits. Each message must
        // name the limit that ran out: first the one on a single request, then the one on the
        // whole job.
        QTest::newRow("whoami, body trickled")
            << Server::Trickles << whoami << quick << 1
            << QStringList{"لم يكمل الخادم", "127.0.0.1:", "within 1 s"} << QStringList{} << QStringList{}
            << QStringList{"no user profile"};
        QTest::newRow("whoami, past the job's deadline")
            << Server::Trickles << whoami << QStringList{"ORIBEL_JOB_DEADLINE=1"} << 1
            << QStringList{"توقفت المهمة لانتهاء مهلتها", "job deadline of 1 s", "127.0.0.1:"}
            << QStringList{} << QStringList{} << QStringList{"no user profile"};
        QTest::newRow("members list, proxy page")
            << Server::ProxyPage << list << QStringList{} << 1
            << QStringList{"الخادم غير متاح", "HTTP 502", "an HTML page: 502 Bad Gateway"} << noPage
            << QStringList{} << QStringList{"["};
        QTest::newRow("members list, malformed answer")
            << Server::Malformed << list << QStringList{} << 1 << QStringList{"تعذرت قراءة جواب الخادم"}
            << QStringList{} << QStringList{} << QStringList{"["};
        QTest::newRow("members list, connection closed mid-answer")
            << Server::CutOff << list << QStringList{} << 1 << QStringList{"error: "} << QStringList{}
            << QStringList{} << QStringList{"["};
        QTest::newRow("members list, no answer at all")
            << Server::Silent << list << quick << 1 << QStringList{"لم يكمل الخادم", "within 1 s"}
            << QStringList{} << QStringList{} << QStringList{"["};
        // The two sign-in rows mirror each other: a dead connection must not be blamed on the
        // password, nor a wrong password on the connection.
        QTest::newRow("sign-in, server down")
            << Server::Refused << signIn << QStringList{} << 1 << QStringList{unreachable}
            << QStringList{"كلمة المرور غير صحيحة", "sign-in refused"} << QStringList{} << QStringList{};
        QTest::newRow("sign-in, wrong password")
            << Server::WrongPassword << signIn << QStringList{} << 1
            << QStringList{"البريد الإلكتروني أو كلمة المرور غير صحيحة"} << QStringList{unreachable}
            << QStringList{} << QStringList{};
    }
    void hostedFailuresNameTheirCause() {
        QFETCH(Server, server);
        QFETCH(QStringList, args);
        QFETCH(QStringList, variables);
        QFETCH(int, exitCode);
        QFETCH(QStringList, errHas);
        QFETCH(QStringList, errHasNot);
        QFETCH(QStringList, outHas);
        QFETCH(QStringList, outHasNot);
        QTemporaryDir dir;
        HttpTestServer http;
        QString url = http.url();
        HttpTestServer::Response answer;
        switch (server) {
        case Server::Refused:
            // The server above is running in this case too, but the tool is sent to a port that
            // refuses connections.
            url = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort());
            break;
        case Server::NoProfile:
            answer = {200, "[]"};
            break;
        case Server::ProxyPage:
            answer = {
                502,
                "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
                "Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
                "text/html"};
            break;
        case Server::Malformed:
            // Status and headers are in order and Content-Range announces one row, but the JSON
            // stops after a key. The failure therefore has to be noticed while parsing.
            answer = {200, "[{\"id\":\"1\",\"full_name\":", "application/json", {{"Content-Range", "0-0/1"}}};
            break;
        case Server::CutOff:
            break;
        case Server::Trickles:
            // Leading spaces are valid in JSON, so the complete body of 100002 bytes would mean an
            // empty list. A tool that waited for all of it would report a missing profile, which
            // these rows forbid.
            answer = {200, QByteArray(100000, ' ') + "[]", "application/json", {}, 1000};
            break;
        case Server::Silent:
            http.hold();
            break;
        case Server::WrongPassword:
            answer = {400,
                      R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"};
            break;
        }
        if (server == Server::CutOff) {
            // The head and part of the body, then the connection closes.
            http.setTakeOver([](QTcpSocket* socket, const QByteArray&) {
                // The head promises 400 bytes and only 26 follow. disconnectFromHost() closes the
                // socket once the pending bytes are written, so the tool does receive this first
                // part.
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Range: 0-1/2\r\n"
                              "Content-Length: 400\r\n\r\n[{\"id\":\"1\",\"full_name\":\"Om");
                socket->disconnectFromHost();
                return true;
            });
        }
        http.setDefaultResponse(answer);
        // A session saved by an earlier sign-in, for the commands that need one.
        const QJsonObject session{
            {"url", url},
            {"access_token", "access-1"},
            {"refresh_token", "refresh-1"},
            {"expires_at", double(QDateTime::currentSecsSinceEpoch() + 3600)},
            {"token_type", "bearer"},
            {"user",
             QJsonObject{{"id", "u1"}, {"email", "a@oribel.test"}, {"user_metadata", QJsonObject()}}}};
        // Written after the switch because the session records the address chosen there. The token
        // expires an hour from now, so it is still current during the run.
        writeFile(dir.filePath(QStringLiteral("supabase-session-cli.json")),
                  QJsonDocument(session).toJson(QJsonDocument::Compact));
        writeFile(dir.filePath(QStringLiteral("oribel.conf")), QByteArray());
        // The row's own variables come last, so they win over these if a name occurs twice.
        const QStringList env = QStringList{QStringLiteral("ORIBEL_BACKEND=supabase"),
                                            QStringLiteral("ORIBEL_SUPABASE_URL=") + url,
                                            QStringLiteral("ORIBEL_SUPABASE_ANON_KEY=anon-key-for-tests")} +
                                variables;
        // Every command gets this line on stdin; the sign-in rows need it as their password.
        const Run r =
            runCli(dir.path(),
                   QStringList{QStringLiteral("--config"), dir.filePath(QStringLiteral("oribel.conf")),
                               QStringLiteral("--database"), dir.filePath(QStringLiteral("oribel.sqlite"))} +
                       args,
                   env, "secret123\n");
        // Ends the hold of the Silent case. Before the tool has exited, this would answer the very
        // request that has to stay open.
        http.release();
        checkRun(r, exitCode, errHas, errHasNot, outHas, outHasNot);
    }
};

// The class is defined in a .cpp file, so the moc output included below supplies the code that
// Q_OBJECT declares.
ORIBEL_TEST(CliFailuresTest)

#include "cli_failures_test.moc"
