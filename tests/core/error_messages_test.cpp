#include "support/test_registry.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "utils/console_log.h"

#include <QTest>
#include <stdexcept>

class ErrorMessagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What each backend raises (GoTrue, PostgREST, PostgreSQL, the embedded
    // database, the network) against what the user reads.
    void backendErrorsReadInArabic_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown");
        const QString badEmail = QStringLiteral("البريد الإلكتروني غير صالح");
        const QString shortPassword = QStringLiteral("كلمة المرور يجب أن تتكون من 6 أحرف على الأقل");
        const QString denied = QStringLiteral("ليست لديك صلاحية للقيام بهذه العملية");
        const QString duplicate = QStringLiteral("هذا السجل موجود بالفعل");
        const QString unreachable =
            QStringLiteral("تعذر الاتصال بالخادم. تحقق من الاتصال بالإنترنت ثم أعد المحاولة.");
        const QString general = QStringLiteral("تعذر إتمام العملية، الرجاء المحاولة مرة أخرى");
        QTest::newRow("gotrue bad email") << "Unable to validate email address: invalid format"
                                          << "validation_failed" << 400 << badEmail;
        QTest::newRow("gotrue bad email, code") << "Email address \"x@y\" is invalid"
                                                << "email_address_invalid" << 400 << badEmail;
        QTest::newRow("short password, no code") << "Password should be at least 6 characters"
                                                 << "" << 422 << shortPassword;
        QTest::newRow("weak password code") << "Password is known to be weak"
                                            << "weak_password" << 422 << shortPassword;
        QTest::newRow("wrong credentials")
            << "Invalid login credentials"
            << "invalid_credentials" << 400 << "البريد الإلكتروني أو كلمة المرور غير صحيحة";
        QTest::newRow("user exists") << "User already registered"
                                     << "user_already_exists" << 422 << "البريد الإلكتروني مستخدم بالفعل";
        QTest::newRow("unique key") << "duplicate key value violates unique constraint \"members_pkey\""
                                    << "23505" << 409 << duplicate;
        QTest::newRow("row security") << "new row violates row-level security policy for table \"members\""
                                      << "42501" << 403 << denied;
        QTest::newRow("forbidden, no code") << "forbidden"
                                            << "" << 403 << denied;
        QTest::newRow("no single row") << "JSON object requested, multiple (or no) rows returned"
                                       << "PGRST116" << 406 << "السجل المطلوب غير موجود";
        QTest::newRow("expired token") << "JWT expired"
                                       << "PGRST301" << 401 << "انتهت الجلسة، الرجاء تسجيل الدخول من جديد";
        QTest::newRow("busy database") << "The database is busy: database is locked"
                                       << "55P03" << 503 << "قاعدة البيانات مشغولة، الرجاء المحاولة بعد قليل";
        QTest::newRow("embedded unreachable") << "Connection refused"
                                              << "" << 0 << unreachable;
        QTest::newRow("server error") << "upstream crashed"
                                      << "" << 502 << "الخادم غير متاح حاليا، الرجاء المحاولة لاحقا";
        QTest::newRow("unknown") << "something odd"
                                 << "XX000" << 400 << general;
        QTest::newRow("own arabic text kept") << "هذا المنخرط لديه حساب بالفعل"
                                              << "" << 0 << "هذا المنخرط لديه حساب بالفعل";
        QTest::newRow("network, already arabic") << unreachable << "network" << 0 << unreachable;
        QTest::newRow("proxy page in arabic")
            << "<html><head><title>خطأ</title></head><body><h1>الخدمة غير متاحة</h1></body></html>"
            << "" << 502 << "الخادم غير متاح حاليا، الرجاء المحاولة لاحقا";
    }
    void backendErrorsReadInArabic() {
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, shown);
        QCOMPARE(arabicErrorMessage(BackendError(message, code, status)), shown);
    }

    // What follows the Arabic message on a command-line error line and on the
    // console: the server's code and words, but never its web page.
    void technicalDetailNeverShowsAPage_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("expected");
        const QString nginx =
            "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 "
            "Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>";
        QTest::newRow("proxy page") << nginx << "" << 502 << ""
                                    << "HTTP 502, an HTML page: 502 Bad Gateway";
        QTest::newRow("page without a title") << "<!DOCTYPE html><html><body>upstream timed out</body></html>"
                                              << "" << 503 << ""
                                              << "HTTP 503, an HTML page";
        QTest::newRow("server words") << "permission denied for table members"
                                      << "42501" << 403 << ""
                                      << "HTTP 403, code 42501, permission denied for table members";
        QTest::newRow("code only") << "duplicate key value violates unique constraint \"members_pkey\""
                                   << "23505" << 409 << ""
                                   << "HTTP 409, code 23505, duplicate key value violates unique constraint "
                                      "\"members_pkey\"";
        QTest::newRow("own arabic text") << "المنخرط غير موجود"
                                         << "" << 0 << ""
                                         << "";
        QTest::newRow("transport detail")
            << "تعذر الاتصال بالخادم. تحقق من الاتصال بالإنترنت ثم أعد المحاولة."
            << "network" << 0 << "GET /rest/v1/members on 127.0.0.1:9: Connection refused (1)"
            << "GET /rest/v1/members on 127.0.0.1:9: Connection refused (1)";
    }
    void technicalDetailNeverShowsAPage() {
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, detail);
        QFETCH(QString, expected);
        QCOMPARE(technicalDetail(BackendError(message, code, status, detail)), expected);
    }

    void connectionFailuresAreTold_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("connection");
        QTest::newRow("refused") << "network" << 0 << true;
        QTest::newRow("out of time") << "deadline" << 0 << true;
        QTest::newRow("proxy failure") << "" << 502 << true;
        QTest::newRow("wrong password") << "invalid_credentials" << 400 << false;
        QTest::newRow("no right") << "42501" << 403 << false;
    }
    void connectionFailuresAreTold() {
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(bool, connection);
        QCOMPARE(isConnectionFailure(BackendError(QStringLiteral("x"), code, status)), connection);
        QVERIFY(!isConnectionFailure(std::runtime_error("disk full")));
    }

    void originalGoesToTheConsoleOnly() {
        QStringList lines;
        auto previous = ConsoleLog::setSink([&](const QString& line) { lines << line; });
        const QString shown =
            userErrorText(BackendError(QStringLiteral("Unable to validate email address: invalid format"),
                                       QStringLiteral("validation_failed"), 400));
        const QString plain = userErrorText(std::make_exception_ptr(std::runtime_error("disk full")));
        const QString own = userErrorText(BackendError(QStringLiteral("المنخرط غير موجود")));
        ConsoleLog::setSink(previous);

        QCOMPARE(shown, QStringLiteral("البريد الإلكتروني غير صالح"));
        QVERIFY(!shown.contains(QStringLiteral("Unable")));
        QCOMPARE(plain, QStringLiteral("تعذر إتمام العملية، الرجاء المحاولة مرة أخرى"));
        QCOMPARE(own, QStringLiteral("المنخرط غير موجود"));
        QCOMPARE(lines.size(), 2); // the program's own Arabic text is not an error report
        QVERIFY(lines[0].contains(QStringLiteral("validation_failed")));
        QVERIFY(lines[0].contains(QStringLiteral("Unable to validate email address: invalid format")));
        QVERIFY(lines[1].endsWith(QStringLiteral("disk full")));
    }
};

ORIBEL_TEST(ErrorMessagesTest)
#include "error_messages_test.moc"
