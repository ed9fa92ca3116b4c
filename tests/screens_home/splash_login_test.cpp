/*
 * Drives start-up and sign-in through the real window, from the splash to the login or first-run
 * form and on to the home page. Each test builds its own ScreenFixture, puts a page on the stack
 * and reads the outcome from the page on top, the fields' error texts and the recorded dialogs.
 * Field errors can be read right after a click, while anything that reaches a backend has to be
 * waited for. Two tests replace the fixture's backend: one with a database file that holds a saved
 * session, the other with a Supabase client talking to a local HTTP server.
 */
#include "backend/local/local_backend.h"
#include "backend/supabase/supabase_backend.h"
#include "config/app_config.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "providers/auth_provider.h"
#include "screen_fixture.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "services/supabase_service.h"
#include "support/async.h"
#include "support/http_test_server.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Which form the page offers depends on whether a user exists, and the page needs a moment to find
// out, so tests call this before they touch a field. After 3000 ms it gives up and returns false,
// which the caller's QVERIFY turns into a failure.
bool settled(LoginScreen* login) {
    return testsupport::waitUntil([&] { return login->isFormSettled(); }, 3000);
}
} // namespace

class SplashLoginTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splashLeadsToLoginWithoutUser() {
        ScreenFixture f;
        f.db.createUser(QStringLiteral("a@oribel.test"), QStringLiteral("secret123"), QStringLiteral("A"),
                        "admin");
        f.show(OribelApp::makeFirstPage());
        QVERIFY(testsupport::waitUntil([&] { return f.top<LoginScreen>() != nullptr; }));
        QCOMPARE(f.pages()->depth(), 1); // no way back to the splash
    }

    void splashLeadsHomeWhenTheUserSignedInThisRun() {
        ScreenFixture f;
        f.db.createUser(QStringLiteral("e@oribel.test"), QStringLiteral("secret123"), QStringLiteral("E"),
                        "editor");
        auto& auth = OribelApp::store<AuthProvider>();
        // Signing in through the provider before the first page is made leaves a user from this
        // run and not a restored one, which is what lets the splash pass on to the home page.
        QVERIFY(
            testsupport::await(auth.signIn(QStringLiteral("e@oribel.test"), QStringLiteral("secret123"))));
        f.show(OribelApp::makeFirstPage());
        QVERIFY(testsupport::waitUntil([&] { return f.top<HomeScreen>() != nullptr; }));
    }

    // An administrator's session saved by an earlier run on this computer does
    // not let the next person straight in.
    void savedSessionStillShowsTheLoginScreen() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("oribel.sqlite"));
        {
            // The inner block ends this backend before the same file is opened again, so the
            // session found later comes from the file and not from an object still in memory.
            LocalBackend earlierRun(file);
            earlierRun.adminCreateUser(QStringLiteral("boss@oribel.test"), QStringLiteral("secret123"),
                                       QJsonObject{{"full_name", "Boss"}, {"role", "admin"}});
            QVERIFY(testsupport::await(earlierRun.signInWithPassword(QStringLiteral("boss@oribel.test"),
                                                                     QStringLiteral("secret123"))));
        }
        ScreenFixture f;
        auto restored = std::make_shared<LocalBackend>(file);
        QVERIFY(restored->currentSession().has_value()); // the fixture starts from a saved session
        // Takes the place of the fixture's in-memory backend before this test looks up the
        // AuthProvider, which is then expected to report the user from the file.
        SupabaseService::setClient(restored);
        auto& auth = OribelApp::store<AuthProvider>();
        QVERIFY(testsupport::waitUntil([&] { return auth.currentUser().has_value(); }));
        QVERIFY(auth.sessionRestored());
        f.show(OribelApp::makeFirstPage());
        QVERIFY(testsupport::waitUntil([&] { return f.top<LoginScreen>() != nullptr; }));
        // The user is already set, so a late jump to the home page is what could go wrong. Another
        // 50 ms of event loop gives such a jump time to happen before the page is checked again.
        QTest::qWait(50);
        QVERIFY(f.top<LoginScreen>() != nullptr);
        QVERIFY(!f.top<HomeScreen>());
        OribelApp::disposeStores();
    }

    void emptyFieldsShowBothMessagesAndCallNothing() {
        ScreenFixture f;
        f.db.createUser(QStringLiteral("a@oribel.test"), QStringLiteral("secret123"), QStringLiteral("A"),
                        "admin");
        auto* login = new LoginScreen;
        f.show(login);
        QVERIFY(settled(login));
        login->loginButton()->click();
        QCOMPARE(login->emailField()->errorText(), QStringLiteral("الرجاء إدخال البريد الإلكتروني"));
        QCOMPARE(login->passwordField()->errorText(), QStringLiteral("الرجاء إدخال كلمة المرور"));
        QVERIFY(!OribelApp::store<AuthProvider>().error().has_value());
        QVERIFY(f.dialogs.shown.isEmpty());
    }

    void fieldChecks_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        QTest::addColumn<bool>("sent");
        QTest::newRow("no at") << "admin.oribel.test"
                               << "secret123"
                               << "البريد الإلكتروني غير صالح"
                               << "" << false;
        // Five and six characters stand on either side of the length limit: 12345 is stopped at
        // the field, 123456 goes through to the backend.
        QTest::newRow("five characters") << "a@oribel.test"
                                         << "12345"
                                         << ""
                                         << "كلمة المرور يجب أن تكون 6 أحرف على الأقل" << false;
        QTest::newRow("six characters") << "a@oribel.test"
                                        << "123456"
                                        << ""
                                        << "" << true;
    }

    void fieldChecks() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        QFETCH(bool, sent);
        ScreenFixture f;
        f.db.createUser(QStringLiteral("a@oribel.test"), QStringLiteral("secret123"), QStringLiteral("A"),
                        "admin");
        auto* login = new LoginScreen;
        f.show(login);
        QVERIFY(settled(login));
        login->emailField()->setText(email);
        login->passwordField()->setText(password);
        login->loginButton()->click();
        QCOMPARE(login->emailField()->errorText(), emailError);
        QCOMPARE(login->passwordField()->errorText(), passwordError);
        if (sent) // a wrong password reaches the backend and is refused
            QVERIFY(testsupport::waitUntil([&] { return f.dialogs.count(QStringLiteral("error")) == 1; }));
        else
            QVERIFY(f.dialogs.shown.isEmpty());
    }

    void failuresShowTheSameMessage_data() {
        QTest::addColumn<bool>("deleteProfile");
        QTest::newRow("wrong password") << false;
        QTest::newRow("deleted profile") << true;
    }

    void failuresShowTheSameMessage() {
        QFETCH(bool, deleteProfile);
        ScreenFixture f;
        const QString id = f.db.createUser(QStringLiteral("a@oribel.test"), QStringLiteral("secret123"),
                                           QStringLiteral("A"), "admin");
        // The second user keeps the users table filled after the first profile is removed. With no
        // user at all the page offers the first-run form, and the fields filled in below would not
        // be the ones on show.
        f.db.createUser(QStringLiteral("b@oribel.test"), QStringLiteral("secret123"), QStringLiteral("B"),
                        "admin");
        if (deleteProfile)
            testsupport::await(
                f.db.backend().from(QStringLiteral("users")).eq(QStringLiteral("id"), id).remove());
        auto* login = new LoginScreen;
        f.show(login);
        QVERIFY(settled(login));
        login->emailField()->setText(QStringLiteral("a@oribel.test"));
        // With the profile removed the password is the right one, so the failure comes from the
        // profile; in the other row the profile is intact and only the password is wrong.
        login->passwordField()->setText(deleteProfile ? QStringLiteral("secret123")
                                                      : QStringLiteral("wrong-one"));
        login->_login();
        QVERIFY(testsupport::waitUntil([&] { return f.dialogs.count(QStringLiteral("error")) == 1; }));
        QCOMPARE(f.dialogs.shown[0].message, QStringLiteral("فشل تسجيل الدخول. تحقق من البيانات"));
        QCOMPARE(f.top<LoginScreen>(), login);
        QCOMPARE(login->emailField()->text(), QStringLiteral("a@oribel.test")); // typed values stay
    }

    // A server out of reach or out of order is no reason to doubt the password,
    // and its own page never reaches the screen.
    void serverFailuresAreNotBlamedOnTheCredentials_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unreachable") << "refused"
                                     << "تعذر الاتصال بالخادم. تحقق من الاتصال بالإنترنت ثم أعد المحاولة.";
        QTest::newRow("proxy page") << "proxy page"
                                    << "الخادم غير متاح حاليا، الرجاء المحاولة لاحقا";
        // This row gives only a part of the message, which is why the test looks for the text
        // inside the message instead of comparing the whole.
        QTest::newRow("answer trickled") << "trickle"
                                         << "لم يكمل الخادم";
        QTest::newRow("wrong password") << "wrong password"
                                        << "فشل تسجيل الدخول. تحقق من البيانات";
    }
    void serverFailuresAreNotBlamedOnTheCredentials() {
        QFETCH(QString, server);
        QFETCH(QString, shown);
        ScreenFixture f;
        QTemporaryDir dir;
        testsupport::HttpTestServer http;
        QString url = http.url();
        // The row's word picks what the server does. With a refused port the connection itself
        // fails. The proxy page is a 502 with HTML where JSON is expected. The trickled body is
        // 1000 spaces followed by {}, valid JSON once complete, so an error there shows that the
        // client gave up on the rest. The last branch answers 400, the refusal of wrong
        // credentials, and must still lead to the credentials message.
        if (server == QLatin1String("refused"))
            url = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort());
        else if (server == QLatin1String("proxy page"))
            http.setDefaultResponse({502,
                                     "<html><head><title>502 Bad Gateway</title></head><body><h1>الخدمة غير "
                                     "متاحة</h1></body></html>",
                                     "text/html"});
        else if (server == QLatin1String("trickle"))
            http.setDefaultResponse({200, QByteArray(1000, ' ') + "{}", "application/json", {}, 1000});
        else
            http.setDefaultResponse(
                {400,
                 R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"});
        // The current configuration is shared by the whole process, so the old value is kept and
        // put back before the last checks.
        const AppConfig saved = AppConfig::current();
        AppConfig config;
        config.backend = QStringLiteral("supabase");
        config.supabaseUrl = url;
        config.supabaseAnonKey = QStringLiteral("anon-key-for-tests");
        config.database = dir.filePath(QStringLiteral("oribel.sqlite"));
        config.requestDeadline = QStringLiteral("1");
        AppConfig::setCurrent(config);
        SupabaseService::setClient(std::make_shared<SupabaseBackend>(config));
        auto* login = new LoginScreen;
        f.show(login);
        QVERIFY(settled(login));
        login->emailField()->setText(QStringLiteral("a@oribel.test"));
        login->passwordField()->setText(QStringLiteral("secret123"));
        login->_login();
        // The result is kept instead of verified at once, because a failed QVERIFY returns from
        // the function and would skip the line that restores the configuration.
        const bool told =
            testsupport::waitUntil([&] { return f.dialogs.count(QStringLiteral("error")) == 1; }, 20000);
        AppConfig::setCurrent(saved);
        QVERIFY(told);
        const QString message = f.dialogs.shown[0].message;
        QVERIFY2(message.contains(shown), qPrintable(message));
        // No angle bracket may appear, so the proxy's HTML cannot have been passed on to the user.
        QVERIFY2(!message.contains(QLatin1Char('<')), qPrintable(message));
        QCOMPARE(f.top<LoginScreen>(), login);
        // The HTTP server is declared after the fixture and so destroyed before it. Disposing of
        // the stores here ends them while the server still exists, instead of leaving that to the
        // fixture's destructor.
        OribelApp::disposeStores();
    }

    void successReplacesThePageWithTrimmedEmail() {
        ScreenFixture f;
        f.db.createUser(QStringLiteral("a@oribel.test"), QStringLiteral("secret123"), QStringLiteral("A"),
                        "admin");
        auto* login = new LoginScreen;
        f.show(login);
        QVERIFY(settled(login));
        // The account's email has no spaces around it, so reaching the home page shows that they
        // are removed before the credentials are compared.
        login->emailField()->setText(QStringLiteral("  a@oribel.test  "));
        login->passwordField()->setText(QStringLiteral("secret123"));
        QTest::keyClick(login->passwordField()->lineEdit(), Qt::Key_Return); // Enter submits
        QVERIFY(testsupport::waitUntil([&] { return f.top<HomeScreen>() != nullptr; }));
        QCOMPARE(f.pages()->depth(), 1);
        QVERIFY(f.dialogs.count(QStringLiteral("error")) == 0);
    }

    void typingGoesToTheFirstFieldAtOnce_data() {
        QTest::addColumn<bool>("anyUser");
        QTest::addColumn<QString>("typedInto");
        QTest::newRow("login") << true << "EmailField";
        QTest::newRow("first run") << false << "AdminNameField";
    }
    void typingGoesToTheFirstFieldAtOnce() {
        QFETCH(bool, anyUser);
        QFETCH(QString, typedInto);
        ScreenFixture f;
        if (anyUser)
            f.db.createUser(QStringLiteral("a@oribel.test"), QStringLiteral("secret123"), QStringLiteral("A"),
                            "admin");
        // Through the splash, as at start-up.
        f.show(OribelApp::makeFirstPage());
        // Focus belongs to the active window; without this call QApplication::focusWidget() may
        // stay null and the wait for the focus would run out.
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(testsupport::waitUntil([&] { return f.top<LoginScreen>() != nullptr; }));
        LoginScreen* login = f.top<LoginScreen>();
        QVERIFY(settled(login));
        auto* field = login->findChild<CustomTextField*>(typedInto);
        QVERIFY(field);
        QVERIFY(testsupport::waitUntil([&] { return field->isAncestorOf(QApplication::focusWidget()); }));
        // The keys go to whatever holds the focus and not to the field by name, so the text found
        // in the field proves that a user can type without clicking first.
        QTest::keyClicks(QApplication::focusWidget(), "boss");
        QCOMPARE(field->text(), QString("boss"));
    }

    void firstRunFormCreatesTheAdministrator() {
        ScreenFixture f;
        auto* login = new LoginScreen;
        f.show(login);
        QVERIFY(settled(login));
        QVERIFY(login->showsFirstRunForm());
        auto field = [&](const char* name) {
            return login->findChild<CustomTextField*>(QLatin1String(name));
        };
        field("AdminNameField")->setText(QStringLiteral("مدير الجمعية"));
        field("AdminEmailField")->setText(QStringLiteral("boss@oribel.test"));
        field("AdminPasswordField")->setText(QStringLiteral("12345"));
        field("AdminConfirmField")->setText(QStringLiteral("12345"));
        auto* create = login->findChild<CustomButton*>(QStringLiteral("CreateAdminButton"));
        // Both entries match here, so only the length is at fault: five characters, one below the
        // limit.
        create->click();
        QCOMPARE(field("AdminPasswordField")->errorText(),
                 QStringLiteral("كلمة المرور يجب أن تكون 6 أحرف على الأقل"));
        field("AdminPasswordField")->setText(QStringLiteral("123456"));
        field("AdminConfirmField")->setText(QStringLiteral("654321"));
        // Now the length is right and the two entries differ, so the error belongs to the
        // confirmation field. No account has been created so far, and the same form can be
        // submitted a third time.
        create->click();
        QCOMPARE(field("AdminConfirmField")->errorText(), QStringLiteral("كلمتا المرور غير متطابقتين"));
        field("AdminConfirmField")->setText(QStringLiteral("123456"));
        create->click();
        // Creating the administrator also signs them in: the home page follows without a second
        // form.
        QVERIFY(testsupport::waitUntil([&] { return f.top<HomeScreen>() != nullptr; }));
        auto& auth = OribelApp::store<AuthProvider>();
        QVERIFY(auth.currentUser());
        QVERIFY(auth.isAdmin());
    }
};

ORIBEL_TEST(SplashLoginTest)
#include "splash_login_test.moc"
