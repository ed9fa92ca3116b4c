#include "app/oribel_app.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "screen_fixture.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "support/async.h"
#include "support/test_registry.h"
#include "widgets/app_bar.h"
#include "widgets/custom_button.h"
#include "widgets/custom_text_field.h"
#include "widgets/welcome_overlay.h"

#include <QDir>
#include <QTest>

namespace {
QColor centre(QWidget* w) {
    const QImage image = w->grab().toImage();
    return image.pixelColor(image.width() / 2, 4);
}
bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12;
}
} // namespace

class AppearanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedPrimaryColourRecoloursOpenPages() {
        ScreenFixture f;
        OribelApp root;
        root.followSettings();
        auto* page = new QWidget;
        auto* bar = new AppBar(QStringLiteral("المنخرطين"), page);
        bar->resize(600, 60);
        auto* button = new CustomButton(QStringLiteral("حفظ"), {}, page);
        button->setGeometry(0, 80, 200, 54);
        f.show(page);
        QVERIFY(near(centre(bar), QColor::fromRgba(AppTheme::defaultPrimaryColor)));

        AppSettings green = OribelApp::store<SettingsProvider>().settings();
        green.primaryColor = 0xFF2E7D32;
        const WriteResult saved =
            testsupport::await(OribelApp::store<SettingsProvider>().saveSettings(green));
        QVERIFY(saved.ok);
        QCoreApplication::processEvents();
        QVERIFY(near(centre(bar), QColor(0x2E, 0x7D, 0x32)));
        QVERIFY(near(centre(button), QColor(0x2E, 0x7D, 0x32)));
    }

    // Writes PNGs of the main pages when ORIBEL_SCREENSHOT_DIR is set (for a look by eye).
    void screenshots() {
        const QString dir = qEnvironmentVariable("ORIBEL_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("ORIBEL_SCREENSHOT_DIR not set");
        QDir().mkpath(dir);
        for (int width : {1280, 700}) {
            ScreenFixture f;
            f.window->resize(width, 800);
            f.db.createUser(QStringLiteral("a@oribel.test"), QStringLiteral("secret123"),
                            QStringLiteral("أحمد بن علي"), QStringLiteral("admin"));
            auto* login = new LoginScreen;
            f.show(login);
            QTest::qWait(200);
            f.window->grab().save(QStringLiteral("%1/login_%2.png").arg(dir).arg(width));
            login->emailField()->setText(QStringLiteral("a@oribel.test"));
            login->passwordField()->setText(QStringLiteral("secret123"));
            login->_login();
            QVERIFY(testsupport::waitUntil([&] { return f.top<HomeScreen>() != nullptr; }));
            QTest::qWait(300);
            f.window->grab().save(QStringLiteral("%1/welcome_%2.png").arg(dir).arg(width));
            auto* home = f.top<HomeScreen>();
            if (home->welcomeOverlay())
                home->welcomeOverlay()->hide();
            QTest::qWait(300);
            f.window->grab().save(QStringLiteral("%1/home_%2.png").arg(dir).arg(width));
        }
    }
};

ORIBEL_TEST(AppearanceTest)
#include "appearance_test.moc"
