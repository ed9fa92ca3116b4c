#include "kit/custom_button.h"
#include "kit/custom_card.h"
#include "kit/custom_text_field.h"
#include "kit/user_avatar.h"
#include "kit/welcome_overlay.h"
#include "providers/auth_provider.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/member_import_screen.h"
#include "screens/reports_screen.h"
#include "screens_admin/admin_harness.h"
#include "screens_home/screen_fixture.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QComboBox>
#include <QLabel>
#include <QLineF>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

void signIn(ScreenFixture& f, const QString& role) {
    f.db.signInAs(role);
    auto& auth = OribelApp::store<AuthProvider>();
    QVERIFY(testsupport::waitUntil([&] { return auth.currentUser().has_value(); }));
}

// Lets posted layout requests and resizes run.
void settle() {
    QTest::qWait(50);
}

// True when all of `w` shows: it lies inside each of its parents up to the window.
bool fullyShown(const QWidget* w) {
    if (!w->isVisible())
        return false;
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        const QRect inParent(w->mapTo(p, QPoint(0, 0)), w->size());
        if (!p->rect().contains(inParent))
            return false;
    }
    return true;
}

QList<QRect> geometries(const QList<CustomCard*>& cards) {
    QList<QRect> out;
    for (CustomCard* c : cards)
        out << c->geometry();
    return out;
}

} // namespace

// Pieces of screens that must stay whole when the window changes size.
class LayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void homeTilesFollowResizesMadeWhileCovered_data() {
        QTest::addColumn<QSize>("wide");
        QTest::addColumn<QSize>("narrow");
        QTest::newRow("1280 → 700") << QSize(1280, 800) << QSize(700, 800);
        QTest::newRow("1366 → 900") << QSize(1366, 768) << QSize(900, 768);
    }

    // The dashboard's tiles after the window was narrowed and widened while another
    // screen covered it are those of a dashboard that never left.
    void homeTilesFollowResizesMadeWhileCovered() {
        QFETCH(QSize, wide);
        QFETCH(QSize, narrow);
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        f.window->resize(wide);
        auto* home = new HomeScreen;
        f.show(home);
        if (home->welcomeOverlay())
            home->welcomeOverlay()->hide();
        settle();
        const QList<QRect> before = geometries(home->menuCards());
        QCOMPARE(before.size(), 10);

        f.pages()->push(new QWidget, PageStack::Transition::None);
        settle();
        f.window->resize(narrow);
        settle();
        f.window->resize(wide);
        settle();
        f.pages()->pop();
        settle();
        QCOMPARE(geometries(home->menuCards()), before);

        // And the other way: narrowed while covered, the tiles are those of the narrow window.
        f.window->resize(narrow);
        settle();
        const QList<QRect> narrowTiles = geometries(home->menuCards());
        f.window->resize(wide);
        settle();
        f.pages()->push(new QWidget, PageStack::Transition::None);
        settle();
        f.window->resize(narrow);
        settle();
        f.pages()->pop();
        settle();
        QCOMPARE(geometries(home->menuCards()), narrowTiles);
    }

    void avatarInitialsFitTheCircle_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("name");
        QTest::newRow("narrow window, Arabic") << 700 << 40 << QStringLiteral("أحمد بن علي");
        QTest::newRow("narrow window, one word") << 700 << 40 << QStringLiteral("عبد");
        QTest::newRow("wide window, Arabic") << 1366 << 44 << QStringLiteral("أحمد بن علي");
        QTest::newRow("wide window, wide Latin") << 1366 << 44 << QStringLiteral("Wm Mw");
    }

    // The dashboard bar's initials are drawn whole and centred inside the circle.
    void avatarInitialsFitTheCircle() {
        QFETCH(int, width);
        QFETCH(int, size);
        QFETCH(QString, name);
        ScreenFixture f;
        f.db.createUser(QStringLiteral("u@oribel.test"), QStringLiteral("secret123"), name,
                        QStringLiteral("viewer"));
        f.window->resize(width, 768);
        // Signed in through the login screen, as a user does.
        auto* login = new LoginScreen;
        f.show(login);
        QVERIFY(testsupport::waitUntil([&] { return login->isFormSettled(); }));
        login->emailField()->setText(QStringLiteral("u@oribel.test"));
        login->passwordField()->setText(QStringLiteral("secret123"));
        login->_login();
        QVERIFY(testsupport::waitUntil([&] { return f.top<HomeScreen>() != nullptr; }));
        auto* home = f.top<HomeScreen>();
        if (home->welcomeOverlay())
            home->welcomeOverlay()->hide();
        settle();
        auto* avatar = home->findChild<UserAvatar*>();
        auto* circle = avatar->findChild<QWidget*>(QStringLiteral("AvatarCircle"));
        auto* initials = avatar->findChild<QLabel*>(QStringLiteral("AvatarInitials"));
        QVERIFY(initials->isVisible());
        QCOMPARE(circle->size(), QSize(size, size));
        // The letters are the pixels near the initials' colour; the camera badge is
        // hidden so that only they remain.
        QRectF badge;
        for (QLabel* child : circle->findChildren<QLabel*>())
            if (child != initials && child->isVisible()) {
                badge = child->geometry();
                child->hide();
            }
        QVERIFY(!badge.isEmpty());
        const QImage image = circle->grab().toImage();
        const QColor ink = AppTheme::primaryColor();
        QRect letters;
        double farthest = 0;
        double underBadge = size; // how far the letters stay from the camera badge's disc
        const QPointF centre(size / 2.0, size / 2.0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const int distance =
                    qAbs(c.red() - ink.red()) + qAbs(c.green() - ink.green()) + qAbs(c.blue() - ink.blue());
                if (distance > 60)
                    continue;
                letters |= QRect(x, y, 1, 1);
                underBadge = qMin(underBadge, QLineF(badge.center(), QPointF(x + 0.5, y + 0.5)).length() -
                                                  badge.width() / 2);
                farthest = qMax(farthest, QLineF(centre, QPointF(x + 0.5, y + 0.5)).length());
            }
        const QString where = QStringLiteral("letters %1,%2 %3x%4 in a circle of %5")
                                  .arg(letters.x())
                                  .arg(letters.y())
                                  .arg(letters.width())
                                  .arg(letters.height())
                                  .arg(size);
        QVERIFY2(letters.height() >= size / 5, qPrintable(where));
        // Whole, inside the ring, clear of the badge, and centred across.
        QVERIFY2(farthest <= size / 2.0 - 2, qPrintable(where));
        QVERIFY2(underBadge >= 1,
                 qPrintable(where + QStringLiteral(", %1 px from the badge").arg(underBadge)));
        QVERIFY2(qAbs(letters.center().x() - centre.x()) <= 2.5, qPrintable(where));
    }

    void firstAdministratorButtonStaysReachable_data() {
        QTest::addColumn<QSize>("window");
        QTest::newRow("1366×768") << QSize(1366, 768);
        QTest::newRow("1280×800") << QSize(1280, 800);
        QTest::newRow("700×800") << QSize(700, 800);
        QTest::newRow("1024×600") << QSize(1024, 600);
        QTest::newRow("1366×500") << QSize(1366, 500);
    }

    // With every field's message showing, the card stays inside the window (its
    // fields scroll) and its button stays in view.
    void firstAdministratorButtonStaysReachable() {
        QFETCH(QSize, window);
        ScreenFixture f; // no user yet: the first-run form
        f.window->resize(window);
        auto* login = new LoginScreen;
        f.show(login);
        QVERIFY(testsupport::waitUntil([&] { return login->showsFirstRunForm(); }));
        auto* create = login->findChild<CustomButton*>(QStringLiteral("CreateAdminButton"));
        create->click();
        settle();
        int messages = 0;
        for (QLabel* error : login->findChildren<QLabel*>(QStringLiteral("FieldError")))
            messages += error->isVisibleTo(login) ? 1 : 0;
        QCOMPARE(messages, 4);
        QVERIFY(fullyShown(create));
        QVERIFY(fullyShown(login->findChild<QWidget*>(QStringLiteral("LoginCard"))));
        QCOMPARE(f.window->size(), window);
        // The last field can still be reached.
        auto* confirm = login->findChild<QWidget*>(QStringLiteral("AdminConfirmField"));
        login->findChild<QScrollArea*>(QStringLiteral("FirstRunScroll"))->ensureWidgetVisible(confirm);
        settle();
        QVERIFY(fullyShown(confirm));
    }

    void reportOptionsAndButtonsInView_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("option"); // the option only this type has
        QTest::newRow("1366×768, member report") << QSize(1366, 768) << 0 << "memberSearchField";
        QTest::newRow("1366×768, monthly report") << QSize(1366, 768) << 1 << "monthCombo";
        QTest::newRow("1280×800, monthly report") << QSize(1280, 800) << 1 << "monthCombo";
        QTest::newRow("700×800, member report") << QSize(700, 800) << 0 << "memberSearchField";
    }

    // Every option of the chosen report and the three buttons are in view
    // without scrolling.
    void reportOptionsAndButtonsInView() {
        QFETCH(QSize, window);
        QFETCH(int, type);
        QFETCH(QString, option);
        ScreenFixture f;
        f.window->resize(window);
        auto* reports = new ReportsScreen;
        f.show(reports);
        reports->selectType(type);
        settle();
        QStringList names{option, QStringLiteral("yearCombo"), QStringLiteral("printButton"),
                          QStringLiteral("shareButton"), QStringLiteral("exportButton")};
        for (const QString& name : names) {
            auto* w = reports->findChild<QWidget*>(name);
            QVERIFY2(w, qPrintable(name));
            QVERIFY2(fullyShown(w), qPrintable(name));
        }
    }

    void memberImportFitsTheWindow_data() {
        QTest::addColumn<QSize>("window");
        QTest::newRow("700×800") << QSize(700, 800);
        QTest::newRow("1366×768") << QSize(1366, 768);
    }

    // With a file of six columns read, nothing is wider than the page and every
    // column's choice is in view.
    void memberImportFitsTheWindow() {
        QFETCH(QSize, window);
        admintest::Harness h;
        h.signInAs(QStringLiteral("editor"));
        h.window->resize(window);
        const QString file =
            h.writeFile(QStringLiteral("members.csv"),
                        QStringLiteral("الاسم,الهاتف,العنوان,تاريخ الانخراط,الرصيد,ملاحظات\n"
                                       "علي بن أحمد,0611223344,حي السلام,2023-01-05,100,قديم\n")
                            .toUtf8());
        auto* screen = h.open<MemberImportScreen>();
        h.files->files = {file};
        testsupport::await(screen->_chooseFile());
        settle();
        auto* scroll = screen->findChild<QScrollArea*>();
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
        for (int c = 0; c < 6; ++c) {
            auto* choice = screen->findChild<QComboBox*>(QStringLiteral("mapColumn%1").arg(c));
            QVERIFY2(choice && fullyShown(choice), qPrintable(QString::number(c)));
        }
    }
};

ORIBEL_TEST(LayoutTest)
#include "layout_test.moc"
