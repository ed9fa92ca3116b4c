/*
 * Tests the avatar of the signed-in user and the rows of the activity list. The avatar tests sign
 * in through the fixture and wait for the user to arrive before they read labels or pixels.
 * Picking a photo runs against a recorder that supplies the chosen file, and the outcome is read
 * from the recorded dialogs and the current user. The activity tests need no sign-in: they call
 * static lookups for icon and colour, and build single items from a hand-made log entry.
 */
#include "backend/local/local_backend.h"
#include "kit/activity_item.h"
#include "kit/app_bar.h"
#include "kit/kit.h"
#include "kit/user_avatar.h"
#include "models/activity_log.h"
#include "providers/auth_provider.h"
#include "screen_fixture.h"
#include "screens/home_screen.h"
#include "shell/file_chooser.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {
AuthProvider& auth() {
    return OribelApp::store<AuthProvider>();
}

// Waits until the auth store has a user, since the sign-in may finish after signInAs() returns. A
// QVERIFY that fails here records the failure and returns from this helper only.
void signIn(ScreenFixture& f, const QString& role) {
    f.db.signInAs(role);
    QVERIFY(testsupport::waitUntil([&] { return auth().currentUser().has_value(); }));
}

// The file is closed, and its bytes flushed, when the QFile goes out of scope. The path is valid
// only as long as the caller keeps the temporary directory.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}
} // namespace

class UserAvatarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        // The letters come from the first two words, not the first and last: "ahmed ben ali" gives
        // AB rather than AA.
        QTest::newRow("three words") << "ahmed ben ali"
                                     << "AB";
        QTest::newRow("two words") << "mohamed ali"
                                   << "MA";
        QTest::newRow("one word") << "karim"
                                  << "K";
        QTest::newRow("empty") << ""
                               << "?";
        // An address has no space, so it counts as one word and gives one letter.
        QTest::newRow("e-mail") << "viewer@oribel.test"
                                << "V";
        QTest::newRow("arabic") << "أحمد بن علي"
                                << "أب";
    }

    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(UserAvatar::_getInitials(name), initials);
    }

    // Double, leading and lone spaces can leave empty pieces when a name is split into words. The
    // exact letters are left open here; the result just must not be empty.
    void oddSpacingStillGivesInitials() {
        for (const QString& name :
             {QStringLiteral("ahmed  ali"), QStringLiteral("  karim "), QStringLiteral("   ")})
            QVERIFY2(!UserAvatar::_getInitials(name).isEmpty(), qPrintable(name));
    }

    void takesNoSpaceUntilSignedIn() {
        ScreenFixture f;
        auto* page = new QWidget;
        auto* avatar = new UserAvatar(40, page);
        f.show(page);
        // Before sign-in the widget has no size at all, so it leaves no gap in a layout.
        QCOMPARE(avatar->size(), QSize(0, 0));
        QVERIFY(avatar->nameText().isEmpty());
        signIn(f, QStringLiteral("editor"));
        // Waits for the avatar itself, because the store can hold the user before the widget has
        // updated.
        QVERIFY(testsupport::waitUntil([&] { return !avatar->nameText().isEmpty(); }));
        QCOMPARE(avatar->nameText(), QStringLiteral("Editor User"));
        QCOMPARE(avatar->height(), 40);
    }

    void profileWithoutNameShowsUserAndTheEmailInitial() {
        ScreenFixture f;
        const QString id = f.db.createUser(QStringLiteral("karim@oribel.test"), QStringLiteral("secret123"),
                                           QStringLiteral("Karim"), QStringLiteral("viewer"));
        // The name is set to null before the sign-in, so the profile that is loaded already lacks
        // it.
        testsupport::await(f.db.backend()
                               .from(QStringLiteral("users"))
                               .eq(QStringLiteral("id"), id)
                               .update(QJsonObject{{"full_name", QJsonValue::Null}}));
        QVERIFY(testsupport::await(
            auth().signIn(QStringLiteral("karim@oribel.test"), QStringLiteral("secret123"))));
        // Built after the sign-in and read at once, so the constructor has to pick up the current
        // user without waiting for a change signal.
        UserAvatar avatar(32);
        QCOMPARE(avatar.nameText(), QStringLiteral("مستخدم"));
        // K is the first letter of the e-mail address; the fallback name shown beside it would
        // give a different one.
        QCOMPARE(avatar.findChild<QLabel*>(QStringLiteral("AvatarInitials"))->text(), QStringLiteral("K"));
    }

    // The circle stands out from the primary-coloured bar of the dashboard.
    void circleIsVisibleOnTheDashboardBar() {
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        auto* home = new HomeScreen;
        f.show(home);
        auto* avatar = home->findChild<UserAvatar*>();
        QVERIFY(avatar);
        QVERIFY(testsupport::waitUntil([&] { return avatar->isVisible() && avatar->width() > 0; }));
        QCOMPARE(avatar->avatarSize(), 44); // wide window
        auto* bar = home->findChild<AppBar*>();
        QWidget* circle = avatar->findChild<QWidget*>(QStringLiteral("AvatarCircle"));
        QVERIFY(circle->isVisible());
        const QImage image = bar->grab().toImage();
        // A pixel near the bar's corner serves as its background colour.
        const QColor barColour = image.pixelColor(2, 2);
        // Inside the circle, left of the initials.
        const QPoint inside = circle->mapTo(bar, QPoint(6, circle->height() / 2));
        const QColor fill = image.pixelColor(inside);
        // Adds up the differences of the three channels, 765 at most. White on the green 2E7D32,
        // for instance, gives 209 + 130 + 205 = 544, well over the 150 asked for.
        const int distance = qAbs(fill.red() - barColour.red()) + qAbs(fill.green() - barColour.green()) +
                             qAbs(fill.blue() - barColour.blue());
        QVERIFY2(distance > 150, qPrintable(fill.name() + QLatin1String(" on ") + barColour.name()));
        // The initials themselves are drawn on that light fill.
        QCOMPARE(avatar->findChild<QLabel*>(QStringLiteral("AvatarInitials"))->text(), QStringLiteral("AU"));
    }

    // A new primary colour redraws the avatar in it, its letters and name as bold as before.
    void newPrimaryColourKeepsTheAvatarsLetters() {
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        auto* page = new QWidget;
        auto* bar = new AppBar(QStringLiteral("الرئيسية"), page);
        bar->resize(700, 64);
        auto* avatar = new UserAvatar(44);
        bar->addLeading(avatar);
        f.show(page);
        QVERIFY(testsupport::waitUntil([&] { return avatar->isVisible() && avatar->width() > 0; }));
        auto* initials = avatar->findChild<QLabel*>(QStringLiteral("AvatarInitials"));
        auto* name = avatar->findChild<QLabel*>(QStringLiteral("AvatarName"));
        // How many pixels of a picture are drawn in `colour`.
        auto ink = [](const QImage& picture, const QColor& colour) {
            int n = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    // The comparison is evaluated before the addition to n, so each pixel adds 1
                    // when its summed channel difference is below 40 and 0 otherwise.
                    n += qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                             qAbs(c.blue() - colour.blue()) <
                         40;
                }
            return n;
        };
        // The name as it should be: 38 % of the circle, semi-bold, in white on the bar's colour.
        auto expectedName = [&] {
            // The reference has the label's size and the current primary colour as background, so
            // both pixel counts cover the same area.
            QImage reference(name->size(), QImage::Format_ARGB32);
            reference.fill(AppTheme::primaryColor());
            QPainter p(&reference);
            p.setPen(Qt::white);
            // For a 44 pixel circle this asks for a size of 16.72.
            p.setFont(AppStyle::sizedFont(Kit::TextRole::Emphasis, 44 * 0.38));
            p.drawText(reference.rect(), int(Qt::AlignVCenter | Qt::AlignLeading), name->text());
            // Painting has to end before the image is read.
            p.end();
            return ink(reference, Qt::white);
        };
        // Grabs the bar instead of the label, so that the bar's colour lies behind the letters.
        // The label's rectangle is in its parent's coordinates and is shifted into the bar's: a
        // label at (50, 10) in its parent and (70, 12) in the bar moves by (20, 2).
        auto nameInk = [&] {
            return ink(
                bar->grab(name->geometry().translated(name->mapTo(bar, QPoint()) - name->pos())).toImage(),
                Qt::white);
        };
        const int letters = ink(initials->grab().toImage(), AppTheme::primaryColor());
        // Makes sure there are letters to compare; an empty circle would make the later check
        // meaningless.
        QVERIFY(letters > 30);
        // Allows a difference of less than a fifth: with 200 expected pixels, the count may be off
        // by up to 39. An expected count of 0 fails.
        QVERIFY2(qAbs(nameInk() - expectedName()) * 5 < expectedName(),
                 qPrintable(QStringLiteral("%1 for %2").arg(nameInk()).arg(expectedName())));

        // Changes the theme directly instead of saving settings. The secondary and accent colours
        // are passed back as they are, so only the primary one changes.
        AppTheme::setChangeableColors(0xFF2E7D32, AppTheme::secondaryColor().rgba(),
                                      AppTheme::accentColor().rgba());
        AppStyle::refresh();
        QCoreApplication::processEvents();
        // The letters are now counted in the new green. A lighter weight or smaller size would
        // lower the count, a bolder one would raise it.
        const int after = ink(initials->grab().toImage(), QColor(0x2E, 0x7D, 0x32));
        QVERIFY2(qAbs(after - letters) * 5 < letters,
                 qPrintable(QStringLiteral("%1 then %2").arg(letters).arg(after)));
        // expectedName() reads the primary colour on each call, so this reference is painted on
        // the new green.
        QVERIFY2(qAbs(nameInk() - expectedName()) * 5 < expectedName(),
                 qPrintable(QStringLiteral("%1 for %2").arg(nameInk()).arg(expectedName())));
    }

    void pickingAPhoto_data() {
        QTest::addColumn<QString>("file"); // "" cancel, "text" not an image, "png" an image
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // An empty kind means that no dialog may appear.
        QTest::newRow("cancelled") << ""
                                   << ""
                                   << "";
        QTest::newRow("not an image") << "text"
                                      << "error"
                                      << "الملف المختار ليس صورة";
        QTest::newRow("image") << "png"
                               << "success"
                               << "تم تحديث الصورة بنجاح";
        // The system's own reason is English: it stays in the console.
        QTest::newRow("unreadable") << "missing"
                                    << "error"
                                    << "تعذرت قراءة الملف المختار";
    }

    void pickingAPhoto() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        ScreenFixture f;
        signIn(f, QStringLiteral("viewer"));
        // Has to outlive the await below, since the chosen files are deleted with it.
        QTemporaryDir dir;
        FileChooserRecorder chooser;
        if (file == QLatin1String("text")) {
            // The name ends in .png but the bytes are text, so the content has to decide, not the
            // extension.
            chooser.files << writeFile(dir, QStringLiteral("photo.png"), "not a picture at all");
        } else if (file == QLatin1String("png")) {
            QImage image(16, 16, QImage::Format_RGB32);
            image.fill(Qt::red);
            const QString path = dir.filePath(QStringLiteral("me.png"));
            QVERIFY(image.save(path));
            chooser.files << path;
        } else if (file == QLatin1String("missing")) {
            // This path is handed over without a file being created, so reading it fails.
            chooser.files << dir.filePath(QStringLiteral("gone.png"));
        }
        auto* page = new QWidget;
        auto* avatar = new UserAvatar(40, page);
        f.show(page);
        testsupport::await(avatar->_pickPhoto());
        // The chooser is opened exactly once in every case, cancelling included.
        QCOMPARE(chooser.requests.size(), 1);
        if (kind.isEmpty()) {
            QVERIFY(f.dialogs.shown.isEmpty());
            return;
        }
        QCOMPARE(f.dialogs.shown.size(), 1);
        QCOMPARE(f.dialogs.shown[0].kind, kind);
        QCOMPARE(f.dialogs.shown[0].message, message);
        // The photo address may be set after a success only; both error rows must leave the user
        // without one.
        QCOMPARE(auth().currentUser()->photoUrl.has_value(), kind == QLatin1String("success"));
    }
};

ORIBEL_TEST(UserAvatarTest)

class ActivityItemTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void iconAndColourByType_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("payment") << "payment"
                                 << "payments" << QColor(0x48, 0xBB, 0x78);
        QTest::newRow("member_delete") << "member_delete"
                                       << "person_remove" << QColor(0xFC, 0x81, 0x81);
        QTest::newRow("donation") << "donation"
                                  << "volunteer_activism" << QColor(0xED, 0x89, 0x36);
        QTest::newRow("support") << "support"
                                 << "handshake" << QColor(0x38, 0xB2, 0xAC);
        // A type with no entry of its own falls back to the info icon and grey.
        QTest::newRow("unknown") << "something_else"
                                 << "info" << QColor(0x9E, 0x9E, 0x9E);
    }

    void iconAndColourByType() {
        QFETCH(QString, type);
        QFETCH(QString, icon);
        QFETCH(QColor, colour);
        QCOMPARE(ActivityItem::iconFor(type), icon);
        QCOMPARE(ActivityItem::colorFor(type), colour);
    }

    void changeableColoursFollowTheTheme() {
        // The theme colours are static and shared between tests, and an avatar test changes them,
        // so this one starts from the defaults.
        AppTheme::resetChangeableColors();
        // These types are compared with the theme's getters instead of fixed values, because their
        // colours change with the settings.
        QCOMPARE(ActivityItem::colorFor(QStringLiteral("auto_deduction")), AppTheme::accentColor());
        QCOMPARE(ActivityItem::colorFor(QStringLiteral("balance_add")), AppTheme::secondaryColor());
        QCOMPARE(ActivityItem::colorFor(QStringLiteral("member_add")), AppTheme::primaryColor());
    }

    void optionalParts_data() {
        QTest::addColumn<bool>("withAmount");
        QTest::addColumn<bool>("withUser");
        QTest::newRow("both") << true << true;
        QTest::newRow("no amount") << false << true;
        QTest::newRow("time only") << false << false;
    }

    void optionalParts() {
        QFETCH(bool, withAmount);
        QFETCH(bool, withUser);
        ActivityLog log;
        log.id = QStringLiteral("1");
        log.actionType = QStringLiteral("payment");
        log.description = QStringLiteral("دفع الشرط");
        log.createdAt = QDateTime(QDate(2025, 3, 5), QTime(14, 7));
        if (withAmount)
            log.amount = Money::fromCents(123450);
        if (withUser)
            log.userName = QStringLiteral("Admin User");
        ActivityItem item(log);
        auto* amount = item.findChild<QLabel*>(QStringLiteral("ActivityAmount"));
        auto* user = item.findChild<QLabel*>(QStringLiteral("ActivityUser"));
        auto* time = item.findChild<QLabel*>(QStringLiteral("ActivityTime"));
        // A missing amount or user must leave out the label altogether, not show an empty one.
        QCOMPARE(amount != nullptr, withAmount);
        QCOMPARE(user != nullptr, withUser);
        QVERIFY(time);
        // The expected text is built with the Moroccan Arabic locale, so its digits follow that
        // locale: year, month and day, then the 24-hour time.
        QCOMPARE(time->text(), QLocale(QLocale::Arabic, QLocale::Morocco)
                                   .toString(log.createdAt, QStringLiteral("yyyy/MM/dd - HH:mm")));
        // The label exists only with an amount, so it is read only then. 123450 cents become
        // 1234.50, with two decimals and no thousands separator.
        if (withAmount)
            QCOMPARE(amount->text(), QStringLiteral("1234.50 د.م"));
    }
};

ORIBEL_TEST(ActivityItemTest)
#include "avatar_activity_test.moc"
