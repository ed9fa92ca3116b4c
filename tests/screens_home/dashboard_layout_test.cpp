#include "kit/custom_card.h"
#include "kit/ledger_ui.h"
#include "kit/welcome_overlay.h"
#include "providers/auth_provider.h"
#include "providers/members_provider.h"
#include "screen_fixture.h"
#include "screens/donations_screen.h"
#include "screens/expenses_screen.h"
#include "screens/home_screen.h"
#include "screens/member_page_screen.h"
#include "style/responsive.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

void signIn(ScreenFixture& f, const QString& role) {
    f.db.signInAs(role);
    auto& auth = OribelApp::store<AuthProvider>();
    QVERIFY(testsupport::waitUntil([&] { return auth.currentUser().has_value(); }));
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

// Whether the arrow drawn on a button points right: its arms spread at the left,
// its tip is at the right. Read from the button as drawn (its corner is the background).
bool pointsRight(QToolButton* button) {
    QWidget* window = button->window();
    const QImage image = window->grab(QRect(button->mapTo(window, QPoint()), button->size())).toImage();
    const QColor background = image.pixelColor(1, 1);
    auto ink = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return qAbs(c.red() - background.red()) + qAbs(c.green() - background.green()) +
                   qAbs(c.blue() - background.blue()) >
               200;
    };
    auto spread = [&](int x) {
        int top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            if (ink(x, y)) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        return top < 0 ? -1 : bottom - top;
    };
    int left = 0, right = image.width() - 1;
    while (left < right && spread(left) < 0)
        ++left;
    while (right > left && spread(right) < 0)
        --right;
    return spread(left) > spread(right);
}

HomeScreen* openHome(ScreenFixture& f, const QSize& size) {
    f.window->resize(size);
    auto* home = new HomeScreen;
    bool loaded = false;
    const auto connection = QObject::connect(home, &HomeScreen::loaded, [&] { loaded = true; });
    f.show(home);
    testsupport::waitUntil([&] { return loaded; });
    QObject::disconnect(connection);
    if (home->welcomeOverlay())
        home->welcomeOverlay()->hide();
    QTest::qWait(50);
    return home;
}

} // namespace

class DashboardLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // On a laptop screen the year's totals show as the dashboard opens, beside the
    // menu's rail; a narrow window keeps the menu's grid over the figures.
    void totalsShowWithoutScrolling_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("rail");
        QTest::newRow("1366x768") << QSize(1366, 768) << true;
        QTest::newRow("1280x720") << QSize(1280, 720) << true;
        QTest::newRow("700x800") << QSize(700, 800) << false;
    }
    void totalsShowWithoutScrolling() {
        QFETCH(QSize, size);
        QFETCH(bool, rail);
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        HomeScreen* home = openHome(f, size);
        QCOMPARE(home->menuInRail(), rail);
        QCOMPARE(home->figuresArea()->verticalScrollBar()->value(), 0);
        const QList<CustomCard*> cards = home->menuCards();
        QCOMPARE(cards.size(), 10);
        if (rail) {
            for (QLabel* value : home->summaryValueLabels())
                QVERIFY2(fullyShown(value), qPrintable(value->objectName()));
            QVERIFY(fullyShown(home->findChild<QToolButton*>(QStringLiteral("PreviousYear"))));
            // Every entry of the rail shows too, in the menu's order, one under the other.
            for (int i = 0; i < cards.size(); ++i) {
                QVERIFY2(fullyShown(cards[i]), qPrintable(cards[i]->title()));
                QVERIFY(cards[i]->isCompact());
                if (i > 0)
                    QVERIFY(cards[i]->mapTo(home, QPoint()).y() > cards[i - 1]->mapTo(home, QPoint()).y());
            }
            // The rail is at the start side (the right in a right-to-left window).
            const QWidget* figures = home->figuresArea();
            QVERIFY(cards[0]->mapTo(home, QPoint()).x() > figures->mapTo(home, QPoint()).x());
        } else {
            // The grid of large tiles over the figures, as before.
            const int columns = Responsive::gridColumns(size.width());
            QVERIFY(!cards[0]->isCompact());
            for (int i = 1; i < columns; ++i)
                QCOMPARE(cards[i]->y(), cards[0]->y());
            QVERIFY(cards[columns]->y() > cards[0]->y());
            QVERIFY(cards[0]->mapTo(home, QPoint()).y() <
                    home->summaryValueLabels()[0]->mapTo(home, QPoint()).y());
        }
        // Going the other way keeps the same entries working.
        f.window->resize(rail ? QSize(700, 800) : QSize(1366, 768));
        QTest::qWait(50);
        QCOMPARE(home->menuInRail(), !rail);
        QCOMPARE(home->menuCards().size(), 10);
        for (CustomCard* c : home->menuCards())
            QVERIFY(c->isVisible());
    }

    // One convention for the year arrows: in a right-to-left window the arrow on the
    // right goes back in time, the one on the left forward.
    void yearArrowsAgree_data() {
        QTest::addColumn<QString>("screen");
        QTest::newRow("dashboard") << "home";
        QTest::newRow("donations") << "donations";
        QTest::newRow("expenses") << "expenses";
        QTest::newRow("member page") << "member";
    }
    void yearArrowsAgree() {
        QFETCH(QString, screen);
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        f.window->resize(1366, 768);
        QToolButton* previous = nullptr;
        QToolButton* next = nullptr;
        std::function<int()> year;
        if (screen == "home") {
            HomeScreen* home = openHome(f, QSize(1366, 768));
            previous = home->findChild<QToolButton*>(QStringLiteral("PreviousYear"));
            next = home->findChild<QToolButton*>(QStringLiteral("NextYear"));
            year = [home] { return home->selectedYear(); };
        } else if (screen == "donations" || screen == "expenses") {
            LedgerYearStepper* stepper = nullptr;
            if (screen == "donations") {
                auto* s = new DonationsScreen;
                f.show(s);
                stepper = s->yearStepper();
            } else {
                auto* s = new ExpensesScreen;
                f.show(s);
                stepper = s->yearStepper();
            }
            previous = stepper->previousButton();
            next = stepper->nextButton();
            year = [stepper] { return stepper->year(); };
        } else {
            f.db.insertRow(QStringLiteral("members"), {{"id", "m1"},
                                                       {"full_name", "Amina"},
                                                       {"join_date", "2024-01-01"},
                                                       {"balance", 0},
                                                       {"created_at", "2024-01-01T10:00:00.000"}});
            testsupport::await(OribelApp::store<MembersProvider>().loadMembers());
            auto* s = new MemberPageScreen(QStringLiteral("m1"));
            f.show(s);
            previous = s->findChild<QToolButton*>(QStringLiteral("previousYearButton"));
            next = s->findChild<QToolButton*>(QStringLiteral("nextYearButton"));
            year = [s] { return s->selectedYear(); };
        }
        QTest::qWait(50);
        QVERIFY(previous && next);
        QCOMPARE(previous->toolTip(), QStringLiteral("السنة السابقة"));
        QCOMPARE(next->toolTip(), QStringLiteral("السنة التالية"));
        const int previousX = previous->mapTo(f.window.get(), QPoint()).x();
        const int nextX = next->mapTo(f.window.get(), QPoint()).x();
        QVERIFY2(previousX > nextX, qPrintable(QStringLiteral("%1 %2").arg(previousX).arg(nextX)));
        // The arrows point outwards, each towards where it moves.
        QVERIFY(pointsRight(previous));
        QVERIFY(!pointsRight(next));
        const int before = year();
        QTest::mouseClick(previous, Qt::LeftButton);
        QCOMPARE(year(), before - 1);
        QTest::mouseClick(next, Qt::LeftButton);
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(year(), before + 1);
    }
};

ORIBEL_TEST(DashboardLayoutTest)
#include "dashboard_layout_test.moc"
