#include "support/test_registry.h"

#include "utils/console_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Lines go nowhere on the console while a test writes many of them.
struct QuietConsole {
    QuietConsole() {
        previous = ConsoleLog::setSink([](const QString&) {});
    }
    ~QuietConsole() { ConsoleLog::setSink(previous); }
    ConsoleLog::Sink previous;
};

} // namespace

class ConsoleLogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { ConsoleLog::closeLogFile(); }

    void secretsNeverReachTheLog_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("kept");
        const QString jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl";
        QTest::newRow("json password") << R"(POST /auth/v1/signup {"email":"a@b.ma","password":"hunter22"})"
                                       << "hunter22"
                                       << "a@b.ma";
        QTest::newRow("bearer token") << "Authorization: Bearer " + jwt << "c2lnbmF0dXJl"
                                      << "Authorization";
        QTest::newRow("bare jwt") << "session " + jwt + " expired" << jwt << "expired";
        QTest::newRow("query token") << "GET /verify?access_token=abc123xyz&type=recovery"
                                     << "abc123xyz"
                                     << "type=recovery";
        QTest::newRow("api key header") << "apikey: sb_publishable_0123"
                                        << "sb_publishable_0123"
                                        << "apikey";
        QTest::newRow("basic key") << "Authorization: Basic OGE3ZDlmNjMtYmQ"
                                   << "OGE3ZDlmNjMtYmQ"
                                   << "Authorization";
        QTest::newRow("password digest")
            << "member_app_sign_in(0612345678@oribel.local, "
               "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8)"
            << "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8"
            << "0612345678@oribel.local";
        QTest::newRow("registered key") << "push failed for key registered-rest-key-99 (401)"
                                        << "registered-rest-key-99"
                                        << "push failed";
        // The words around a secret stay, Arabic ones too.
        QTest::newRow("field named, arabic words after") << "Push refused: invalid token: انتهت صلاحية الجلسة"
                                                         << QString() << "invalid token: انتهت صلاحية الجلسة";
        QTest::newRow("key, then arabic") << "apikey=sb_secret_123 تم رفض الطلب"
                                          << "sb_secret_123"
                                          << "apikey=*** تم رفض الطلب";
        QTest::newRow("password glued to arabic") << "password=hunter22،ثم توقف الإرسال"
                                                  << "hunter22"
                                                  << "password=***،ثم توقف الإرسال";
        QTest::newRow("arabic on both sides")
            << "فشل الإرسال Authorization: Basic OGE3ZDlmNjMtYmQ بعد المحاولة"
            << "OGE3ZDlmNjMtYmQ"
            << "*** بعد المحاولة";
        QTest::newRow("ordinary line") << "Error loading paid members: 1734000000000 not found" << QString()
                                       << "Error loading paid members: 1734000000000 not found";
    }
    void secretsNeverReachTheLog() {
        QFETCH(QString, line);
        QFETCH(QString, secret);
        QFETCH(QString, kept);
        ConsoleLog::addSecret("registered-rest-key-99");
        QTemporaryDir dir;
        QVERIFY(ConsoleLog::openLogFile(dir.path()));
        QStringList console;
        const auto previous = ConsoleLog::setSink([&](const QString& l) { console << l; });
        consoleLog(line);
        ConsoleLog::setSink(previous);
        const QString written = readAll(dir.filePath("oribel.log"));
        QCOMPARE(console.size(), 1);
        QCOMPARE(written, console.first() + "\n");
        if (!secret.isEmpty())
            QVERIFY2(!written.contains(secret), qPrintable(written));
        QVERIFY2(written.contains(kept), qPrintable(written));
    }

    void filesRotateAtTheirSizeAndKeepTheNewest() {
        QTemporaryDir dir;
        QuietConsole quiet;
        QVERIFY(ConsoleLog::openLogFile(dir.path(), 400, 3));
        QCOMPARE(ConsoleLog::logFilePath(), dir.filePath("oribel.log"));
        for (int i = 1; i <= 100; ++i)
            consoleLog(QStringLiteral("line %1 of the payments log").arg(i, 3, 10, QLatin1Char('0')));
        const QString log = dir.filePath("oribel.log");
        for (const QString& file : {log, log + ".1", log + ".2"}) {
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            QVERIFY(QFileInfo(file).size() <= 400);
        }
        QVERIFY(!QFileInfo::exists(log + ".3"));
        QVERIFY(readAll(log).endsWith("line 100 of the payments log\n"));
        QVERIFY(readAll(log + ".1").contains("line 0"));
        // Names and amounts are for the user only.
        QCOMPARE(QFileInfo(log).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void qtMessagesGoToTheLogToo() {
        QTemporaryDir dir;
        QuietConsole quiet;
        QVERIFY(ConsoleLog::openLogFile(dir.path()));
        qWarning("QFont: cannot load %s", "Cairo-Regular.ttf");
        QVERIFY(readAll(dir.filePath("oribel.log")).contains("QFont: cannot load Cairo-Regular.ttf"));
        ConsoleLog::closeLogFile();
        consoleLog("after closing");
        QVERIFY(!readAll(dir.filePath("oribel.log")).contains("after closing"));
        QVERIFY(ConsoleLog::logFilePath().isEmpty());
    }
};

ORIBEL_TEST(ConsoleLogTest)
#include "console_log_test.moc"
