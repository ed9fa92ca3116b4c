/*
 * Drives the page stack of a real main window: pushing, popping and replacing pages, the sliding
 * transition, closing by back button or Escape, screens built by name, and a wrapper that swaps
 * its child for a message when the window is narrow. Tests that use the stack put a first page on
 * it without a transition, then mostly act through calls that take a widget already on show and
 * work on the stack holding it. The motion switch and the screen registry are static, so they are
 * shared beyond a single test.
 */
#include "kit/app_bar.h"
#include "kit/motion.h"
#include "shell/desktop_window_wrapper.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/screen_registry.h"
#include "support/test_registry.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

class NavigationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pushPopAndReplace() {
        MainWindow window;
        window.resize(1000, 700);
        window.show();
        PageStack* stack = window.pages();
        auto* home = new QWidget;
        stack->push(home, PageStack::Transition::None);
        auto* page = new QWidget;
        Navigator::push(home, page);
        QCOMPARE(stack->top(), page);
        QCOMPARE(stack->depth(), 2);

        QPointer<QWidget> watch(page);
        bool closed = false;
        // With home as the context object, the connection ends if home is destroyed first.
        connect(page, &QObject::destroyed, home, [&] { closed = true; });
        Navigator::pop(home); // a covered page cannot close the top one
        QCOMPARE(stack->top(), page);
        Navigator::pop(page);
        QCOMPARE(stack->top(), home);
        // The page leaves the top at once, but its destruction may need the event loop, hence the
        // wait.
        QVERIFY(QTest::qWaitFor([&] { return closed; }));

        auto* login = new QWidget;
        Navigator::replace(home, login);
        // Replacing swaps the page in place, so the depth stays 1 where a push would make it 2.
        QCOMPARE(stack->depth(), 1);
        QCOMPARE(stack->top(), login);
        stack->pop(); // the last page stays
        QCOMPARE(stack->top(), login);
    }

    void slidingInCoversTheNewPageUntilItMovesAndLeavesNothing() {
        Motion::setEnabled(true);
        MainWindow window;
        window.resize(1000, 700);
        window.show();
        PageStack* stack = window.pages();
        auto* home = new QWidget;
        stack->push(home, PageStack::Transition::None);
        // Counts the pictures laid over the stack during a slide, which are labels parented
        // directly to it. The pages in this test are plain widgets and so do not add to the count.
        const auto covers = [&] {
            return stack->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size();
        };
        auto* page = new QWidget;
        Navigator::push(home, page);
        QCOMPARE(stack->top(), page);
        QCOMPARE(covers(), 1); // the old page's picture, until the new one is taken
        // The count goes 1, 2, 0. Waiting for 2 first proves that the slide ran, since a wait for
        // 0 alone would also pass if the first cover were simply dropped.
        QVERIFY(QTest::qWaitFor([&] { return covers() == 2; }));
        QVERIFY(QTest::qWaitFor([&] { return covers() == 0; }));
        QCOMPARE(stack->top(), page);
        QVERIFY(page->isVisible());

        // Closed before it slides in: the cover goes and nothing slides.
        auto* brief = new QWidget;
        Navigator::push(page, brief);
        // Popped without returning to the event loop, so the slide has had no chance to start.
        stack->pop();
        QVERIFY(QTest::qWaitFor([&] { return covers() == 0; }));
        QCOMPARE(stack->top(), page);
        // Switched off again because the setting outlives this window.
        Motion::setEnabled(false);
    }

    void backButtonAndEscapeClosePushedPages() {
        MainWindow window;
        window.resize(1000, 700);
        window.show();
        auto* home = new QWidget;
        window.pages()->push(home, PageStack::Transition::None);
        // No factory is registered under this name, yet open() still pushes a page whose bar
        // carries the given title.
        QWidget* page =
            ScreenRegistry::open(QStringLiteral("no_such_screen"), home, QStringLiteral("الإشعارات"));
        QCOMPARE(window.pages()->top(), page);
        auto* bar = page->findChild<AppBar*>();
        QVERIFY(bar);
        QCOMPARE(bar->title(), QStringLiteral("الإشعارات"));
        bar->backButton()->click();
        QCOMPARE(window.pages()->top(), home);

        ScreenRegistry::open(QStringLiteral("no_such_screen"), home, QStringLiteral("x"));
        // The key is sent to the window, not to the page, so closing does not depend on a widget
        // inside the page handling it.
        QTest::keyClick(&window, Qt::Key_Escape);
        QCOMPARE(window.pages()->top(), home);
    }

    void registeredFactoriesAreUsed() {
        ScreenRegistry::add(QStringLiteral("test_screen"), [] {
            auto* w = new QLabel(QStringLiteral("registered"));
            w->setObjectName(QStringLiteral("RegisteredPage"));
            return w;
        });
        QVERIFY(ScreenRegistry::has(QStringLiteral("test_screen")));
        // This page never joins a stack that would own it, so the test has to delete it.
        std::unique_ptr<QWidget> page(ScreenRegistry::create(QStringLiteral("test_screen")));
        // Only the factory above sets this object name, so a match shows that it built the page.
        QCOMPARE(page->objectName(), QStringLiteral("RegisteredPage"));
    }

    void widthGuard_data() {
        // The two rows sit on either side of the limit: 899 is the last width that shows the
        // message, 900 the first that shows the splash.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("message");
        QTest::newRow("899") << 899 << true;
        QTest::newRow("900") << 900 << false;
    }

    void widthGuard() {
        QFETCH(int, width);
        QFETCH(bool, message);
        // Declared before the window so that it outlives the wrapper, whose builder counts into it
        // by reference.
        int made = 0;
        MainWindow window;
        auto* wrapper = new DesktopWindowWrapper([&]() -> QWidget* {
            ++made;
            return new QLabel(QStringLiteral("splash"));
        });
        window.pages()->push(wrapper, PageStack::Transition::None);
        // Sized before it is shown. A wider first size could run the builder and spoil the
        // expected count of 0 at 899.
        window.resize(width, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The wrapper fills the window's width, so the table's widths are the ones the guard
        // judges.
        QCOMPARE(wrapper->width(), width);
        QCOMPARE(wrapper->showsMessage(), message);
        QCOMPARE(wrapper->child() == nullptr, message); // no splash behind the message
        QCOMPARE(made, message ? 0 : 1);
    }

    void narrowingDropsTheSplashAndWideningStartsANewOne() {
        int made = 0;
        MainWindow window;
        auto* wrapper = new DesktopWindowWrapper([&]() -> QWidget* {
            ++made;
            return new QLabel(QStringLiteral("splash"));
        });
        window.pages()->push(wrapper, PageStack::Transition::None);
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A QPointer turns null when its widget is destroyed, so the wait below tells a deleted
        // splash from one that is only hidden.
        QPointer<QWidget> first = wrapper->child();
        QVERIFY(first);
        window.resize(700, 700);
        QVERIFY(wrapper->showsMessage());
        QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }));
        window.resize(950, 700);
        QVERIFY(!wrapper->showsMessage());
        // Width 1000 built the first splash, 700 built none and 950 built the second.
        QCOMPARE(made, 2);
    }

    void noMessageOnceTheSplashHasGone() {
        MainWindow window;
        QWidget* splash = nullptr;
        // The builder also keeps the pointer, since the test needs the splash itself to navigate
        // from.
        auto* wrapper = new DesktopWindowWrapper(
            [&]() -> QWidget* { return splash = new QLabel(QStringLiteral("splash")); });
        window.pages()->push(wrapper, PageStack::Transition::None);
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* login = new QLabel(QStringLiteral("login"));
        // The splash lies inside the wrapper and is not a page of the stack itself, yet replacing
        // from it puts the login page in the wrapper's place.
        Navigator::replace(splash, login);
        window.resize(700, 700);
        QCoreApplication::processEvents();
        QCOMPARE(window.pages()->top(), login);
        QVERIFY(login->isVisible());
        // The wrapper may still be awaiting deletion here, so being hidden is accepted as well as
        // being gone.
        QVERIFY(window.findChildren<DesktopWindowWrapper*>().isEmpty() ||
                !window.findChild<DesktopWindowWrapper*>()->isVisible());
    }
};

ORIBEL_TEST(NavigationTest)
#include "navigation_test.moc"
