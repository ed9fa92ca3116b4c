#include "config/app_theme.h"
#include "kit/kit.h"
#include "kit/user_avatar.h"
#include "providers/auth_provider.h"
#include "screens_home/screen_fixture.h"
#include "style/app_style.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

namespace {
QColor pixel(QWidget* w, QPoint at) {
    return w->grab().toImage().pixelColor(at);
}
bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) < 6 && qAbs(a.green() - b.green()) < 6 && qAbs(a.blue() - b.blue()) < 6;
}
} // namespace

// The kit's views carry roles only; the one stylesheet of AppStyle gives them their look.
class KitStyleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        AppTheme::resetChangeableColors();
        AppStyle::apply(*qApp);
    }
    void cleanup() {
        AppTheme::resetChangeableColors();
        AppStyle::refresh();
    }

    // Each role reaches the label's font through the stylesheet, also when the
    // role changes after the label is shown.
    void textRolesSetSizeAndWeight_data() {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::newRow("display") << int(Kit::TextRole::Display) << 28 << 700;
        QTest::newRow("money") << int(Kit::TextRole::Money) << 20 << 700;
        QTest::newRow("label") << int(Kit::TextRole::Label) << 14 << 600;
        QTest::newRow("caption") << int(Kit::TextRole::Caption) << 13 << 400;
        QTest::newRow("error") << int(Kit::TextRole::Error) << 12 << 400;
    }
    void textRolesSetSizeAndWeight() {
        QFETCH(int, role);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        QLabel* label = Kit::text(Kit::TextRole(role), QStringLiteral("نص"));
        label->show();
        QCOMPARE(label->font().pixelSize(), pixelSize);
        QCOMPARE(int(label->font().weight()), weight);

        Kit::setTextRole(label, Kit::TextRole::Body);
        QCOMPARE(label->font().pixelSize(), 14);
        delete label;
    }

    // A tone colours a label's text; every tone has its colour in the sheet.
    void tonesColourText() {
        for (int t = 0; t <= int(Kit::Tone::Violet); ++t) {
            const auto tone = Kit::Tone(t);
            QLabel* label = Kit::text(Kit::TextRole::Body, QStringLiteral("x"), tone);
            label->show();
            const QColor shown = label->palette().color(QPalette::WindowText);
            QVERIFY2(near(shown, Kit::color(tone)) && shown.alpha() == Kit::color(tone).alpha(),
                     qPrintable(Kit::toneName(tone)));
            delete label;
        }
    }

    // The association's colour changes every tinted view in one call.
    void newPrimaryColourRecoloursKitViews() {
        QWidget page;
        page.resize(300, 200);
        auto* column = new QHBoxLayout(&page);
        QFrame* box = Kit::tintedBox(Kit::Tone::Primary, nullptr);
        box->setMinimumSize(120, 80);
        QLabel* pill = Kit::pill(QStringLiteral("١٢"), Kit::Tone::Primary);
        column->addWidget(box);
        column->addWidget(pill);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QPoint inside = box->geometry().center();
        const QColor before = pixel(&page, inside);

        AppTheme::setChangeableColors(0xFF2E7D32, AppTheme::secondaryColor().rgba(),
                                      AppTheme::accentColor().rgba());
        AppStyle::refresh();
        QCoreApplication::processEvents();
        const QColor after = pixel(&page, inside);
        QVERIFY(!near(before, after));
        // 10 % of the new green over the page.
        const QColor under = page.palette().color(QPalette::Window);
        const QColor green(0x2E, 0x7D, 0x32);
        auto blend = [](int below, int above) { return (below * 229 + above * 26) / 255; };
        QVERIFY(near(after, QColor(blend(under.red(), green.red()), blend(under.green(), green.green()),
                                   blend(under.blue(), green.blue()))));
        QCOMPARE(pill->palette().color(QPalette::WindowText).rgba(),
                 QColor(0x2E, 0x7D, 0x32).darker(115).rgba());
    }

    // The painted avatar takes the association's colour at its next paint.
    void avatarFollowsANewPrimaryColour() {
        ScreenFixture f;
        f.db.createUser(QStringLiteral("u@oribel.test"), QStringLiteral("secret123"), QStringLiteral("Omar"),
                        QStringLiteral("viewer"));
        QVERIFY(testsupport::await(OribelApp::store<AuthProvider>().signIn(QStringLiteral("u@oribel.test"),
                                                                           QStringLiteral("secret123"))));
        auto* page = new QWidget;
        auto* avatar = new UserAvatar(44, page);
        f.show(page);
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QWidget* circle = avatar->findChild<QWidget*>(QStringLiteral("AvatarCircle"));
        auto countNear = [&](const QColor& colour) {
            const QImage image = circle->grab().toImage();
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    count += near(image.pixelColor(x, y), colour) ? 1 : 0;
            return count;
        };
        const QColor green(0x2E, 0x7D, 0x32);
        QVERIFY(countNear(AppTheme::primaryColor()) > 10); // the letter and the badge
        QCOMPARE(countNear(green), 0);
        AppTheme::setChangeableColors(green.rgba(), AppTheme::secondaryColor().rgba(),
                                      AppTheme::accentColor().rgba());
        AppStyle::refresh();
        QCoreApplication::processEvents();
        QVERIFY(countNear(green) > 10);
    }

    // The look stays in the stylesheet: no view or screen writes a style string of its own.
    void noStyleStringsOutsideTheStylesheet() {
        QDirIterator files(QStringLiteral(ORIBEL_SOURCE_DIR "/src/ui"), {QStringLiteral("*.cpp")},
                           QDir::Files, QDirIterator::Subdirectories);
        QStringList writers;
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.endsWith(QLatin1String("style/app_style.cpp")))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            if (file.readAll().contains("setStyleSheet("))
                writers << path.mid(path.indexOf(QLatin1String("src/ui/")));
        }
        QCOMPARE(writers, QStringList());
    }

    // Colours kept as data (report types) find their tone; others fall back to primary.
    void toneForKnownAndUnknownColours() {
        QCOMPARE(Kit::toneFor(QColor(0xE5, 0x3E, 0x3E)), Kit::Tone::Danger);
        QCOMPARE(Kit::toneFor(QColor(0x80, 0x5A, 0xD5)), Kit::Tone::Violet);
        QCOMPARE(Kit::toneFor(QColor(1, 2, 3)), Kit::Tone::Primary);
    }
};

ORIBEL_TEST(KitStyleTest)
#include "kit_style_test.moc"
