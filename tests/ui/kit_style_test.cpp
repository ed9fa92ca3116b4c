/*
 * Checks that the look of the interface comes from one place. Some tests build widgets, show them
 * and read back fonts, palettes or grabbed pixels; others scan the source tree for style strings
 * and for colour or font literals. The changeable colours and the application's style are shared
 * by the whole process, so both are reset around each test. A new colour reaches the widgets in
 * two steps, first set in AppTheme and then brought in by AppStyle::refresh. The pattern behind
 * the literal scan has its own table of snippets, which a change to it must still satisfy.
 */
#include "config/app_theme.h"
#include "kit/app_bar.h"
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
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

namespace {
// Renders the whole widget to read one point, given in the widget's own coordinates; code that
// needs many pixels should grab once and loop over the image.
QColor pixel(QWidget* w, QPoint at) {
    return w->grab().toImage().pixelColor(at);
}
// Allows a difference of up to 5 per channel, enough for rounding in blended colours: 46 and 51
// are near, 46 and 52 are not. Alpha is not compared, so a caller that cares must check it too.
bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) < 6 && qAbs(a.green() - b.green()) < 6 && qAbs(a.blue() - b.blue()) < 6;
}

// A line without its `//` comment (a `//` inside a string, as in an address, stays).
QString withoutComment(const QString& line) {
    // Each quote flips this state, so the slashes of an address are passed over and the line is
    // cut at the first pair outside a string. The state starts afresh with each line.
    bool inString = false;
    // Stops one short of the end because each step also looks at the next character; a line of one
    // character or none is returned unchanged.
    for (int i = 0; i + 1 < line.size(); ++i) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        if (line[i] == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (line[i] == QLatin1Char('"'))
            inString = !inString;
        else if (!inString && line[i] == QLatin1Char('/') && line[i + 1] == QLatin1Char('/'))
            return line.left(i);
    }
    return line;
}

// The colour, size and weight literals a view could write instead of taking a tone,
// a text role or a named colour of AppStyle. Transparent is no colour and may stay.
const QRegularExpression& styleLiteral() {
    // Built once and reused, as it is matched against each scanned line. The raw strings join into
    // one pattern: colour calls with a literal argument; hex numbers, hex text and colour
    // constants; named Qt colours; font setters and weight constants; sized QFonts, CSS font
    // properties and pixel sizes. From the second on, each starts with a bar, without which its
    // first alternative would be glued to the last one before it.
    static const QRegularExpression pattern(QStringLiteral(
        R"(QColor\s*\(\s*([0-9]|0x|Qt::|")|QColor::fromRgba?\s*\(\s*[0-9]|\bqRgba?\s*\()"
        R"(|\b0x[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?\b|"#[0-9A-Fa-f]{3,8}\b|QColorConstants::)"
        R"(|Qt::(white|black|red|green|blue|cyan|magenta|yellow|gray|darkGray|lightGray|dark[A-Z][a-z]+|color[01])\b)"
        R"(|\bset(PixelSize|PointSizeF?|Bold|Weight)\s*\(|QFont::(Thin|ExtraLight|Light|Normal|Medium|DemiBold|Bold|ExtraBold|Black)\b)"
        R"(|\bQFont(\s+\w+)?\s*[({][^;]*,\s*[0-9]|font-(size|weight)|[0-9]px\b)"));
    return pattern;
}

// "line: text" for every line of `code` that writes a style literal.
QStringList styleLiterals(const QString& code) {
    QStringList found;
    const QStringList lines = code.split(QLatin1Char('\n'));
    // Matching is done on the line without its comment, but the report shows the full line,
    // numbered from 1 as editors do.
    for (int i = 0; i < lines.size(); ++i)
        if (styleLiteral().match(withoutComment(lines[i])).hasMatch())
            found << QStringLiteral("%1: %2").arg(i + 1).arg(lines[i].trimmed());
    return found;
}
} // namespace

// The kit's views carry roles only; the one stylesheet of AppStyle gives them their look.
class KitStyleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        // Reset first, so that the style is applied with the default colours and not with those a
        // previous test had set.
        AppTheme::resetChangeableColors();
        AppStyle::apply(*qApp);
    }
    void cleanup() {
        // Same order as before the test: the colours go back first, then the refresh brings them
        // into the style, so no tint is carried into the next test.
        AppTheme::resetChangeableColors();
        AppStyle::refresh();
    }

    // Each role reaches the label's font through the stylesheet, also when the
    // role changes after the label is shown.
    void textRolesSetSizeAndWeight_data() {
        // The role is stored as an int and cast back in the test; QFETCH has to name the same type
        // as the column.
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::newRow("display") << int(Kit::TextRole::Display) << 28 << 700;
        QTest::newRow("money") << int(Kit::TextRole::Money) << 20 << 700;
        QTest::newRow("label") << int(Kit::TextRole::Label) << 14 << 600;
        QTest::newRow("caption") << int(Kit::TextRole::Caption) << 13 << 400;
        QTest::newRow("error") << int(Kit::TextRole::Error) << 12 << 400;
        QTest::newRow("bar title") << int(Kit::TextRole::BarTitle) << 20 << 700;
        QTest::newRow("initial") << int(Kit::TextRole::Initial) << 19 << 700;
        QTest::newRow("tab") << int(Kit::TextRole::Tab) << 15 << 500;
        QTest::newRow("chart label") << int(Kit::TextRole::ChartLabel) << 10 << 400;
    }
    void textRolesSetSizeAndWeight() {
        QFETCH(int, role);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        QLabel* label = Kit::text(Kit::TextRole(role), QStringLiteral("نص"));
        // Style sheet fonts are settled when a widget is polished, which showing it brings about;
        // read earlier, the font might not have its role's size yet.
        label->show();
        QCOMPARE(label->font().pixelSize(), pixelSize);
        QCOMPARE(int(label->font().weight()), weight);

        // The label is already visible, so the new role has to restyle it at once: a display label
        // drops from 28 pixels to 14 with no event processing in between.
        Kit::setTextRole(label, Kit::TextRole::Body);
        QCOMPARE(label->font().pixelSize(), 14);
        delete label;
    }

    // The application bar's title takes its size from its role, in the bar's white.
    void appBarTitleTakesItsRole() {
        AppBar bar(QStringLiteral("المنخرطين"));
        bar.resize(600, 56);
        bar.show();
        auto* title = bar.findChild<QLabel*>(QStringLiteral("AppBarTitle"));
        QVERIFY(title);
        QCOMPARE(title->font().pixelSize(), 20);
        QCOMPARE(int(title->font().weight()), 700);
        QCOMPARE(title->palette().color(QPalette::WindowText), AppStyle::onPrimary());
    }

    // A card's heading follows the window's width class: 0.9, 1 and 1.1 times its role.
    void sectionHeadingFollowsTheWindowWidth_data() {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("pixelSize");
        // The role's own size is 18 pixels: the narrow window gives 18 * 0.9 = 16.2, rounded to
        // 16, and the wide one 18 * 1.1 = 19.8, rounded to 20.
        QTest::newRow("narrow") << 500 << 16;
        QTest::newRow("medium") << 700 << 18;
        QTest::newRow("wide") << 1280 << 20;
    }
    void sectionHeadingFollowsTheWindowWidth() {
        QFETCH(int, windowWidth);
        QFETCH(int, pixelSize);
        QWidget window;
        // Sized before the card is made and not shown at all, so the heading must get its size
        // from the width the window already has.
        window.resize(windowWidth, 600);
        QVBoxLayout* body = nullptr;
        Kit::sectionCard(QStringLiteral("الإعدادات"), QStringLiteral("settings"), &body, &window);
        auto* heading = window.findChild<QLabel*>(QStringLiteral("SectionTitle"));
        QVERIFY(heading);
        QCOMPARE(heading->font().pixelSize(), pixelSize);
        QCOMPARE(int(heading->font().weight()), 700);
    }

    // A tone colours a label's text; every tone has its colour in the sheet.
    void tonesColourText() {
        // Walks the tones by number, which relies on their values having no gaps and on Violet
        // being the last; a tone added after it needs a new upper bound here.
        for (int t = 0; t <= int(Kit::Tone::Violet); ++t) {
            const auto tone = Kit::Tone(t);
            QLabel* label = Kit::text(Kit::TextRole::Body, QStringLiteral("x"), tone);
            label->show();
            const QColor shown = label->palette().color(QPalette::WindowText);
            // The alpha is compared exactly because near leaves it out, and the tone's name is the
            // failure message since the loop has no data rows to tell tones apart.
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
        // Gives the box a sizeable area, so that its centre is a point of plain tint well away
        // from the edges.
        box->setMinimumSize(120, 80);
        QLabel* pill = Kit::pill(QStringLiteral("١٢"), Kit::Tone::Primary);
        column->addWidget(box);
        column->addWidget(pill);
        page.show();
        // The box has its final place only once the page is laid out and on screen; its centre is
        // read after that.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QPoint inside = box->geometry().center();
        const QColor before = pixel(&page, inside);

        // Three colours are set together, so the current secondary and accent are passed back to
        // leave them as they were. The new primary is opaque: FF is the alpha, followed by red,
        // green and blue.
        AppTheme::setChangeableColors(0xFF2E7D32, AppTheme::secondaryColor().rgba(),
                                      AppTheme::accentColor().rgba());
        AppStyle::refresh();
        // Lets the refreshed widgets handle their pending updates before the same point is sampled
        // again.
        QCoreApplication::processEvents();
        const QColor after = pixel(&page, inside);
        QVERIFY(!near(before, after));
        // 10 % of the new green over the page.
        const QColor under = page.palette().color(QPalette::Window);
        const QColor green(0x2E, 0x7D, 0x32);
        // The weights add up to 255, 26 being a tenth of it rounded up. For red over white: (255 *
        // 229 + 46 * 26) / 255 = 233 in whole numbers; near absorbs the rounding.
        auto blend = [](int below, int above) { return (below * 229 + above * 26) / 255; };
        QVERIFY(near(after, QColor(blend(under.red(), green.red()), blend(under.green(), green.green()),
                                   blend(under.blue(), green.blue()))));
        // The pill's text is a darker shade of the tone: 115 divides the brightness by 1.15. The
        // palette holds the colour unblended, so an exact comparison works here.
        QCOMPARE(pill->palette().color(QPalette::WindowText).rgba(),
                 QColor(0x2E, 0x7D, 0x32).darker(115).rgba());
    }

    // The painted avatar takes the association's colour at its next paint.
    void avatarFollowsANewPrimaryColour() {
        ScreenFixture f;
        // The account has to exist before the sign-in can succeed, and the user is signed in
        // before the avatar is built.
        f.db.createUser(QStringLiteral("u@oribel.test"), QStringLiteral("secret123"), QStringLiteral("Omar"),
                        QStringLiteral("viewer"));
        QVERIFY(testsupport::await(OribelApp::store<AuthProvider>().signIn(QStringLiteral("u@oribel.test"),
                                                                           QStringLiteral("secret123"))));
        auto* page = new QWidget;
        auto* avatar = new UserAvatar(44, page);
        f.show(page);
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QWidget* circle = avatar->findChild<QWidget*>(QStringLiteral("AvatarCircle"));
        // Counts pixels over the whole circle because where the letter's strokes fall depends on
        // the font. Each call grabs the circle again, so it sees the colours in force at that
        // moment.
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
        // Without this the last check would prove little, since the green might have been there
        // before the change.
        QCOMPARE(countNear(green), 0);
        AppTheme::setChangeableColors(green.rgba(), AppTheme::secondaryColor().rgba(),
                                      AppTheme::accentColor().rgba());
        AppStyle::refresh();
        QCoreApplication::processEvents();
        // More than 10 pixels are asked for, so a few stray ones at blended edges do not pass for
        // a recoloured avatar.
        QVERIFY(countNear(green) > 10);
    }

    // The look stays in the stylesheet: no view or screen writes a style string of its own.
    void noStyleStringsOutsideTheStylesheet() {
        // The macro is a string literal joined to the path at compile time, so the test reads the
        // source tree and needs it present at run time.
        QDirIterator files(QStringLiteral(ORIBEL_SOURCE_DIR "/src/ui"), {QStringLiteral("*.cpp")},
                           QDir::Files, QDirIterator::Subdirectories);
        QStringList writers;
        while (files.hasNext()) {
            const QString path = files.next();
            // The one file that may set a style sheet.
            if (path.endsWith(QLatin1String("style/app_style.cpp")))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // A plain text search, so a mention in a comment counts as well. Hits are listed by
            // their path from src/ui/ on, which is the same on any machine.
            if (file.readAll().contains("setStyleSheet("))
                writers << path.mid(path.indexOf(QLatin1String("src/ui/")));
        }
        QCOMPARE(writers, QStringList());
    }

    // What the source scan below takes for a literal, and what it lets through.
    void styleLiteralsAreRecognised_data() {
        // Rows marked true must be caught and rows marked false let through; a new alternative in
        // the pattern deserves a row of each sort.
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("literal");
        QTest::newRow("rgb colour") << "p.fillPath(shadow, QColor(0, 0, 0, 6));" << true;
        QTest::newRow("named colour") << "ring->setColor(Qt::white);" << true;
        QTest::newRow("dark named colour") << "p.setPen(Qt::darkGray);" << true;
        QTest::newRow("colour from a global") << "QColor c(QColor(Qt::black));" << true;
        QTest::newRow("hex number") << "list << QColor::fromRgba(0xFF1E88E5);" << true;
        QTest::newRow("hex text") << R"(QColor c("#1E88E5");)" << true;
        QTest::newRow("qRgb") << "const QRgb v = qRgb(30, 136, 229);" << true;
        QTest::newRow("pixel size") << "f.setPixelSize(13);" << true;
        QTest::newRow("point size") << "f.setPointSizeF(9.5);" << true;
        QTest::newRow("bold") << "f.setBold(true);" << true;
        QTest::newRow("weight") << "f.setWeight(QFont::DemiBold);" << true;
        QTest::newRow("weight constant") << "const auto w = QFont::Medium;" << true;
        QTest::newRow("font with a size") << R"(QFont f("Cairo", 12);)" << true;
        QTest::newRow("css size") << R"(label->setProperty("css", "font-size: 15px");)" << true;
        QTest::newRow("pixels in text") << R"(const char* s = "border: 1px solid";)" << true;
        // Only the comment is cut away; the colour before it is still code and must be caught.
        QTest::newRow("literal before a comment") << "p.setPen(Qt::black); // the ring" << true;
        QTest::newRow("tone") << "p.setPen(Kit::color(Kit::Tone::Muted));" << false;
        QTest::newRow("named AppStyle colour") << "p.fillRect(rect(), AppStyle::surface());" << false;
        QTest::newRow("role font") << "p->setFont(AppStyle::font(Kit::TextRole::Heading));" << false;
        // Let through because sizedFont is not a QFont, and what follows the comma is a variable,
        // not a digit.
        QTest::newRow("sized role") << "label->setFont(AppStyle::sizedFont(TextRole::Initial, size * 2 / 5));"
                                    << false;
        QTest::newRow("transparent") << "letters.fill(Qt::transparent);" << false;
        QTest::newRow("no pen") << "p.setPen(Qt::NoPen);" << false;
        // Let through because the pattern wants a digit right after the bracket, and here a
        // variable stands there.
        QTest::newRow("a colour kept as data") << "QColor::fromRgba(current.primaryColor)" << false;
        // Ends in a number after a comma, as a sized font would, but the pattern wants a bracket
        // or a separate variable name after QFont, so QFontMetrics does not match.
        QTest::newRow("font metrics") << "QFontMetrics(font).elidedText(t, Qt::ElideRight, 200)" << false;
        QTest::newRow("comment") << "// 20px titles, Qt::white icons" << false;
        // The slashes in the address do not start a comment, while the second pair does and takes
        // the 12px away with it.
        QTest::newRow("address with slashes") << R"(QUrl u("https://x.test/a"); // 12px)" << false;
    }
    void styleLiteralsAreRecognised() {
        QFETCH(QString, code);
        QFETCH(bool, literal);
        // Goes through styleLiterals and not the bare pattern, so the removal of comments is
        // tested along with it.
        QCOMPARE(!styleLiterals(code).isEmpty(), literal);
    }

    // Screens, views and the shell take every colour from a tone or a named colour of
    // AppStyle and every font from a text role: the look stays in src/ui/style.
    void noColourOrFontLiteralsOutsideTheStyle() {
        QDirIterator files(QStringLiteral(ORIBEL_SOURCE_DIR "/src/ui"),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        QStringList found;
        int scanned = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            // Literals belong in the style folder, so its files are left out and do not count as
            // scanned either.
            if (path.contains(QLatin1String("/src/ui/style/")))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++scanned;
            const QString name = path.mid(path.indexOf(QLatin1String("src/ui/")));
            // A hit already carries its line number and text, so an entry reads like
            // src/ui/page.cpp:12: p.setPen(Qt::black);
            for (const QString& hit : styleLiterals(QString::fromUtf8(file.readAll())))
                found << name + QLatin1Char(':') + hit;
        }
        // Guards against passing on nothing: with a wrong source path no file would be read and
        // the list of hits would be empty too.
        QVERIFY(scanned > 50);
        QCOMPARE(found, QStringList());
    }

    // Colours kept as data (report types) find their tone; others fall back to primary.
    void toneForKnownAndUnknownColours() {
        // The first two are exact matches for a tone's colour; the third is near none of the tones
        // and shows the fallback.
        QCOMPARE(Kit::toneFor(QColor(0xE5, 0x3E, 0x3E)), Kit::Tone::Danger);
        QCOMPARE(Kit::toneFor(QColor(0x80, 0x5A, 0xD5)), Kit::Tone::Violet);
        QCOMPARE(Kit::toneFor(QColor(1, 2, 3)), Kit::Tone::Primary);
    }
};

ORIBEL_TEST(KitStyleTest)
#include "kit_style_test.moc"
