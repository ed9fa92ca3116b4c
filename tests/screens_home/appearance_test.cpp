#include "kit/app_bar.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "kit/welcome_overlay.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "screen_fixture.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "shell/oribel_app.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QJsonObject>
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
};

ORIBEL_TEST(AppearanceTest)
#include "appearance_test.moc"
