/*
 * Checks that a saved settings change reaches widgets already on screen. Each test sets up a
 * ScreenFixture and an OribelApp, calls followSettings(), shows a page, then saves a changed copy
 * of the settings and runs the event loop before looking again. Colours are read from grabbed
 * widgets and icon pixmaps with a small tolerance, while window titles are compared exactly.
 */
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

#include "kit/kit.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Samples the middle column at row 4, close to the top edge, so that vertically centred text does
// not get in the way of the background colour.
QColor centre(QWidget* w) {
    const QImage image = w->grab().toImage();
    return image.pixelColor(image.width() / 2, 4);
}
// Each channel may differ by at most 11, so a red of 0x2E (46) accepts 35 to 57.
bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12;
}
// The mean colour of a picture's opaque pixels (an icon's ink).
QColor ink(const QPixmap& picture) {
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    qint64 r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pixels on smoothed edges are partly transparent and would blur the mean, so they are
            // left out.
            if (c.alpha() < 250)
                continue;
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    // With no opaque pixel the result is an invalid QColor, which reads as 0, 0, 0 and so does not
    // pass for the green used below.
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// The string is taken by reference. The callers await the task in the same expression, which keeps
// their temporary alive until the save is done.
QCoro::Task<WriteResult> saveName(const QString& name) {
    // Starts from a copy of the current settings, so that saving changes the name and nothing
    // else.
    AppSettings renamed = OribelApp::store<SettingsProvider>().settings();
    renamed.associationName = name;
    co_return co_await OribelApp::store<SettingsProvider>().saveSettings(renamed);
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
        // Reading the default colour first shows that the later green comes from the save.
        QVERIFY(near(centre(bar), QColor::fromRgba(AppTheme::defaultPrimaryColor)));

        AppSettings green = OribelApp::store<SettingsProvider>().settings();
        // The leading FF is full opacity; the remaining bytes are the 2E, 7D, 32 expected below.
        green.primaryColor = 0xFF2E7D32;
        const WriteResult saved =
            testsupport::await(OribelApp::store<SettingsProvider>().saveSettings(green));
        QVERIFY(saved.ok);
        // Lets queued events and repaints run before the widgets are grabbed.
        QCoreApplication::processEvents();
        QVERIFY(near(centre(bar), QColor(0x2E, 0x7D, 0x32)));
        QVERIFY(near(centre(button), QColor(0x2E, 0x7D, 0x32)));
    }

    // Section and card icons take a new primary colour with the rest of the page.
    void newPrimaryColourRedrawsIcons() {
        ScreenFixture f;
        OribelApp root;
        root.followSettings();
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        QVBoxLayout* body = nullptr;
        auto* section = Kit::sectionCard(QStringLiteral("الشعار"), QStringLiteral("image"), &body, page);
        layout->addWidget(section);
        auto* circle = Kit::circleIcon(QStringLiteral("person"), Kit::Tone::Primary, 48);
        layout->addWidget(circle);
        auto* button = Kit::iconButton(QStringLiteral("edit"), Kit::Tone::Primary, QStringLiteral("تعديل"));
        layout->addWidget(button);
        f.show(page);
        QLabel* sectionIcon = nullptr;
        // The card holds text labels too, so the icon is found as the label that carries a pixmap.
        for (QLabel* label : section->findChildren<QLabel*>())
            if (!label->pixmap().isNull())
                sectionIcon = label;
        QVERIFY(sectionIcon);
        QVERIFY(near(ink(sectionIcon->pixmap()), QColor::fromRgba(AppTheme::defaultPrimaryColor)));

        AppSettings green = OribelApp::store<SettingsProvider>().settings();
        green.primaryColor = 0xFF2E7D32;
        QVERIFY(testsupport::await(OribelApp::store<SettingsProvider>().saveSettings(green)).ok);
        QCoreApplication::processEvents();
        const QColor expected(0x2E, 0x7D, 0x32);
        // The pointer found before the save is used again, so the icon has to be redrawn in the
        // same label.
        QVERIFY(near(ink(sectionIcon->pixmap()), expected));
        QVERIFY(near(ink(circle->pixmap()), expected));
        QVERIFY(near(ink(button->icon().pixmap(22)), expected));
    }

    // The window is named after the association, and renamed with it.
    void windowTitleFollowsTheAssociationName() {
        ScreenFixture f;
        OribelApp root;
        root.followSettings();
        f.show(new QWidget);
        QVERIFY(testsupport::await(saveName(QStringLiteral("جمعية النور"))).ok);
        QCoreApplication::processEvents();
        QCOMPARE(f.window->windowTitle(), QStringLiteral("جمعية النور"));
        // A second rename shows that the title keeps following the settings after the first
        // change.
        QVERIFY(testsupport::await(saveName(QStringLiteral("جمعية الفلاح"))).ok);
        QCoreApplication::processEvents();
        QCOMPARE(f.window->windowTitle(), QStringLiteral("جمعية الفلاح"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("جمعية الفلاح"));
    }
};

ORIBEL_TEST(AppearanceTest)
#include "appearance_test.moc"
