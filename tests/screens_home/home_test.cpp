#include "providers/auth_provider.h"
#include "screen_fixture.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "support/async.h"
#include "support/test_registry.h"
#include "utils/console_log.h"
#include "widgets/custom_card.h"
#include "widgets/welcome_overlay.h"

#include <QTest>

namespace {
// Signs in with `role` and waits until the auth store knows the profile.
void signIn(ScreenFixture& f, const QString& role) {
    f.db.signInAs(role);
    auto& auth = OribelApp::store<AuthProvider>();
    QVERIFY(testsupport::waitUntil([&] { return auth.currentUser().has_value(); }));
}

HomeScreen* openHome(ScreenFixture& f) {
    auto* home = new HomeScreen;
    bool loaded = false;
    QObject::connect(home, &HomeScreen::loaded, [&] { loaded = true; });
    f.show(home);
    testsupport::waitUntil([&] { return loaded; });
    return home;
}
} // namespace

class HomeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menuByRole_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("titles");
        const QStringList six{"المنخرطين", "الدفع", "الرصيد", "التقارير", "المصاريف", "المساهمات والدعم"};
        QTest::newRow("viewer") << "viewer" << six;
        QTest::newRow("editor") << "editor" << six;
        QTest::newRow("admin") << "admin"
                               << QStringList{"المنخرطين",        "الدفع",     "الرصيد",   "التقارير",
                                              "المستخدمين",       "الإعدادات", "المصاريف", "المساهمات والدعم",
                                              "حسابات المنخرطين", "الإشعارات"};
    }

    void menuByRole() {
        QFETCH(QString, role);
        QFETCH(QStringList, titles);
        ScreenFixture f;
        signIn(f, role);
        HomeScreen* home = openHome(f);
        QStringList shown;
        for (CustomCard* c : home->menuCards())
            shown << c->title();
        QCOMPARE(shown, titles);
        QCOMPARE(home->menuCards().last()->entranceDelayMs(), (titles.size() - 1) * 100);
    }

    void menuOpensAPageAndReturningReloads() {
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        HomeScreen* home = openHome(f);
        int loads = 0;
        connect(home, &HomeScreen::loaded, [&] { ++loads; });
        home->menuCards().last()->clicked(); // notifications
        QCOMPARE(f.pages()->depth(), 2);
        Navigator::pop(f.pages()->top());
        QCOMPARE(f.top<HomeScreen>(), home);
        QVERIFY(testsupport::waitUntil([&] { return loads == 1; }));
    }

    void greetingByTime_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("greeting");
        QTest::newRow("11:59") << QTime(11, 59) << "صباح الخير";
        QTest::newRow("12:00") << QTime(12, 0) << "مساء الخير";
        QTest::newRow("20:00") << QTime(20, 0) << "مساء الخير";
    }

    void greetingByTime() {
        QFETCH(QTime, time);
        QFETCH(QString, greeting);
        ScreenFixture f(QDateTime(QDate(2025, 6, 15), time));
        signIn(f, QStringLiteral("editor"));
        HomeScreen* home = openHome(f);
        QVERIFY(home->showsWelcome());
        QCOMPARE(home->welcomeOverlay()->greeting(), greeting);
        QCOMPARE(WelcomeOverlay::roleLabel(QStringLiteral("editor")), QStringLiteral("محرر"));
    }

    void noGreetingOrAlertsWithoutProfile() {
        ScreenFixture f;
        QStringList lines;
        auto old = ConsoleLog::setSink([&](const QString& l) { lines << l; });
        HomeScreen* home = openHome(f);
        QVERIFY(!home->showsWelcome());
        QTest::qWait(700);
        ConsoleLog::setSink(old);
        QVERIFY(!lines.contains(QStringLiteral("Showing low balance alerts after welcome...")));
        QVERIFY(f.dialogs.shown.isEmpty());
    }

    void alertsComeAfterTheGreetingOnce() {
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        QStringList lines;
        auto old = ConsoleLog::setSink([&](const QString& l) { lines << l; });
        HomeScreen* home = openHome(f);
        QVERIFY(home->showsWelcome());
        QVERIFY(!lines.contains(QStringLiteral("Showing low balance alerts after welcome...")));
        QTest::mouseClick(home->welcomeOverlay(), Qt::LeftButton);
        QVERIFY(!home->showsWelcome());
        QVERIFY(testsupport::waitUntil(
            [&] { return lines.filter(QStringLiteral("Low balance alerts count")).size() == 1; }));
        ConsoleLog::setSink(old);
        QCOMPARE(lines.count(QStringLiteral("Showing low balance alerts after welcome...")), 1);
    }

    void logoutAsksAndReturnsToLogin() {
        ScreenFixture f;
        signIn(f, QStringLiteral("viewer"));
        HomeScreen* home = openHome(f);
        f.dialogs.answers << false;
        home->findChild<QWidget*>(QStringLiteral("LogoutButton"))
            ->metaObject()
            ->invokeMethod(home->findChild<QWidget*>(QStringLiteral("LogoutButton")), "click");
        QTest::qWait(50);
        QCOMPARE(f.top<HomeScreen>(), home);
        f.dialogs.answers << true;
        QMetaObject::invokeMethod(home->findChild<QWidget*>(QStringLiteral("LogoutButton")), "click");
        QVERIFY(testsupport::waitUntil([&] { return f.top<LoginScreen>() != nullptr; }));
        QCOMPARE(f.dialogs.shown.last().title, QStringLiteral("تسجيل الخروج"));
        QVERIFY(!OribelApp::store<AuthProvider>().currentUser());
    }
};

ORIBEL_TEST(HomeTest)
#include "home_test.moc"
