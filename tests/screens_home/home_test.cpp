/*
 * Tests the home screen against a real database: its menu by role, greeting, yearly summary,
 * monthly deduction, low balance alerts, reloading and logout. A typical test builds a
 * ScreenFixture, at a fixed date where the date matters, adds rows, signs in and then opens the
 * screen, because the first load must already find the rows and the profile. Results are read from
 * the screen, from the database, from the dialogs the fixture recorded and from captured console
 * lines. The screen works asynchronously, so most outcomes are waited for. The deduction notice
 * and the low balance alert are both recorded as "custom" dialogs, and the order in which they may
 * appear matters to several tests.
 */
#include "backend/local/sqlite_connection.h"
#include "kit/busy_indicator.h"
#include "kit/custom_card.h"
#include "kit/welcome_overlay.h"
#include "providers/auth_provider.h"
#include "screen_fixture.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "support/async.h"
#include "support/test_registry.h"
#include "utils/console_log.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Signs in with `role` and waits until the auth store knows the profile.
void signIn(ScreenFixture& f, const QString& role) {
    // Signing in only starts the work; the profile reaches the store later. Opening the screen
    // before then would give a page without a greeting, as noGreetingOrAlertsWithoutProfile()
    // shows.
    f.db.signInAs(role);
    auto& auth = OribelApp::store<AuthProvider>();
    QVERIFY(testsupport::waitUntil([&] { return auth.currentUser().has_value(); }));
}

// The balance may be zero or negative, and several tests depend on how such members are treated.
void addMember(ScreenFixture& f, const QString& id, const QString& name, double balance) {
    f.db.insertRow(QStringLiteral("members"), {{"id", id},
                                               {"full_name", name},
                                               {"join_date", "2024-01-01"},
                                               {"balance", balance},
                                               {"created_at", "2024-01-01T10:00:00.000"}});
}

// `cash` and `fromBalance` are separate parts of one payment and are stored in separate columns,
// so the amount paid is their sum. The member's own balance row is not touched here; a test that
// needs a lowered balance sets it in addMember().
void addPayment(ScreenFixture& f, const QString& id, const QString& memberId, int year, int month,
                double cash, double fromBalance = 0) {
    // The member id also serves as the member name. The month is padded to two digits to keep the
    // timestamp in ISO form: year 2025 and month 2 give 2025-02-05T10:00:00.000.
    f.db.insertRow(QStringLiteral("payments"),
                   {{"id", id},
                    {"member_id", memberId},
                    {"member_name", memberId},
                    {"amount", cash},
                    {"remaining_amount", 0.0},
                    {"year", year},
                    {"month", month},
                    {"payment_type", "full"},
                    {"used_balance", fromBalance > 0},
                    {"balance_used", fromBalance},
                    {"created_at",
                     QStringLiteral("%1-%2-05T10:00:00.000").arg(year).arg(month, 2, 10, QLatin1Char('0'))}});
}

// A donation, support or expense row of `amount` on `date`.
void addEntry(ScreenFixture& f, const QString& table, const QString& id, const QString& date, double amount) {
    // The three tables share these columns and differ only in the one that describes the entry,
    // which is added below.
    QJsonObject row{{"id", id}, {"amount", amount}, {"date", date}, {"created_at", date + "T09:00:00.000"}};
    if (table == QLatin1String("donations"))
        row.insert("donor_name", "Donor");
    else if (table == QLatin1String("supports"))
        row.insert("source", "Commune");
    else
        row.insert("title", "Electricity");
    f.db.insertRow(table, row);
}

// Reads the stored row rather than a provider's copy, so the deduction tests see what was really
// saved.
double balanceOf(ScreenFixture& f, const QString& id) {
    return f.db.rows(QStringLiteral("members"), QStringLiteral("id"), id)
        .value(0)
        .value("balance")
        .toDouble();
}

// Starts `clock` when `widget` is first shown.
class ShowClock : public QObject {
public:
    // The clock is borrowed and must outlive this object. The filter has to be installed before
    // the widget is shown, or the first show event is missed.
    ShowClock(QWidget* widget, QElapsedTimer* clock) : m_clock(clock) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        // A default QElapsedTimer is invalid until started, so this check keeps the first show as
        // the starting point even if the widget is shown again.
        if (event->type() == QEvent::Show && !m_clock->isValid())
            m_clock->start();
        // Returning false lets the event go on to the widget, which still has to be shown
        // normally.
        return false;
    }

private:
    QElapsedTimer* m_clock;
};

// Opens the dashboard and waits for its first load. Tests that must act before or during that load
// create the screen themselves instead.
HomeScreen* openHome(ScreenFixture& f) {
    auto* home = new HomeScreen;
    // The signal is connected before the screen is shown, so a load that finishes quickly cannot
    // be missed.
    bool loaded = false;
    // Disconnected before `loaded` goes out of scope: later reloads must not write to it.
    const auto connection = QObject::connect(home, &HomeScreen::loaded, [&] { loaded = true; });
    f.show(home);
    testsupport::waitUntil([&] { return loaded; });
    QObject::disconnect(connection);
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
        // The four extra admin entries are the fifth, sixth, ninth and tenth, not simply a block
        // at the end, so the whole order is compared.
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
        // The cards enter one after another, 100 ms apart starting from zero: the last of six
        // waits 500 ms and the last of ten 900 ms.
        QCOMPARE(home->menuCards().last()->entranceDelayMs(), (titles.size() - 1) * 100);
    }

    void menuOpensAPageAndReturningReloads() {
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        HomeScreen* home = openHome(f);
        int loads = 0;
        // Connected after openHome(), so the first load is not counted and one means exactly the
        // reload on return.
        connect(home, &HomeScreen::loaded, [&] { ++loads; });
        home->menuCards().last()->clicked(); // notifications
        // The dashboard stays on the stack under the opened page, which is why going back finds
        // the same HomeScreen object below.
        QCOMPARE(f.pages()->depth(), 2);
        Navigator::pop(f.pages()->top());
        QCOMPARE(f.top<HomeScreen>(), home);
        QVERIFY(testsupport::waitUntil([&] { return loads == 1; }));
    }

    void f5AndTheRefreshButtonReload() {
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        HomeScreen* home = openHome(f);
        // Key shortcuts need an active window, so this comes before F5 is sent.
        f.window->activateWindow();
        int loads = 0;
        connect(home, &HomeScreen::loaded, [&] { ++loads; });
        // The click is invoked by name, so the test needs no knowledge of the button's class
        // beyond its object name.
        QMetaObject::invokeMethod(home->findChild<QWidget*>(QStringLiteral("RefreshButton")), "click");
        QVERIFY(testsupport::waitUntil([&] { return loads == 1; }));
        QTest::keyClick(f.window.get(), Qt::Key_F5);
        QVERIFY(testsupport::waitUntil([&] { return loads == 2; }));
        // Covered by a menu screen, the dashboard leaves F5 alone.
        home->menuCards().first()->clicked();
        QTest::keyClick(f.window.get(), Qt::Key_F5);
        // Nothing can be waited for when no reload is expected, so a short pause gives a wrong one
        // time to be counted.
        QTest::qWait(100);
        QCOMPARE(loads, 2);
    }

    void greetingByTime_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("greeting");
        // The greeting changes exactly at noon, so the rows stand on both sides of it; the 20:00
        // row shows that the evening has no greeting of its own.
        QTest::newRow("11:59") << QTime(11, 59) << "صباح الخير";
        QTest::newRow("12:00") << QTime(12, 0) << "مساء الخير";
        QTest::newRow("20:00") << QTime(20, 0) << "مساء الخير";
    }

    void greetingByTime() {
        QFETCH(QTime, time);
        QFETCH(QString, greeting);
        // The fixture's clock sets the hour, so the result does not depend on when the tests run.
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
        // setSink() hands back the previous sink. It must be restored before `lines` goes out of
        // scope, because the lambda writes to it by reference.
        auto old = ConsoleLog::setSink([&](const QString& l) { lines << l; });
        HomeScreen* home = openHome(f);
        QVERIFY(!home->showsWelcome());
        // Long enough for alerts that wrongly started without a greeting to show up in the log or
        // as a dialog.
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
        // A click on the overlay dismisses the greeting at once, which is what starts the alerts.
        QTest::mouseClick(home->welcomeOverlay(), Qt::LeftButton);
        QVERIFY(!home->showsWelcome());
        // The line ends with the number of alerts, so it is matched by its beginning; a size of
        // one also shows that the alerts were not run twice.
        QVERIFY(testsupport::waitUntil(
            [&] { return lines.filter(QStringLiteral("Low balance alerts count")).size() == 1; }));
        ConsoleLog::setSink(old);
        QCOMPARE(lines.count(QStringLiteral("Showing low balance alerts after welcome...")), 1);
    }

    // Left alone, the greeting goes after five seconds and the alerts follow. The
    // seconds count from the moment the greeting shows, which on a busy machine can
    // be well before the page has finished loading: the times are taken from there.
    void greetingLeavesByItselfThenTheAlerts() {
        ScreenFixture f;
        signIn(f, QStringLiteral("admin"));
        const QString leaving = QStringLiteral("Showing low balance alerts after welcome...");
        QElapsedTimer sinceShown;
        qint64 leftAfter = -1;
        QStringList lines;
        auto old = ConsoleLog::setSink([&](const QString& l) {
            lines << l;
            // Only the first occurrence is timed. Had the greeting never been shown, the time
            // would be 0 and fail the lower limit below.
            if (l == leaving && leftAfter < 0)
                leftAfter = sinceShown.isValid() ? sinceShown.elapsed() : 0;
        });
        // openHome() is not used here, since the clock must be attached to the overlay before the
        // screen is shown.
        auto* home = new HomeScreen;
        QVERIFY(home->welcomeOverlay());
        ShowClock clock(home->welcomeOverlay(), &sinceShown);
        f.show(home);
        QVERIFY(testsupport::waitUntil([&] { return sinceShown.isValid(); }));
        // The limit leaves room beyond the five seconds for a slow machine.
        QVERIFY(testsupport::waitUntil([&] { return !home->showsWelcome(); }, 9000));
        // The lower limit is 800 ms short of five seconds, which tolerates timer inaccuracy but
        // still fails a greeting that leaves clearly too early.
        QVERIFY2(leftAfter >= 4200, qPrintable(QString::number(leftAfter)));
        QVERIFY(testsupport::waitUntil(
            [&] { return lines.filter(QStringLiteral("Low balance alerts count")).size() == 1; }));
        ConsoleLog::setSink(old);
        QCOMPARE(lines.count(leaving), 1);
    }

    // The association's name heads the bar in the bar title's size and weight.
    void associationNameIsTheBarsTitle() {
        ScreenFixture f;
        signIn(f, QStringLiteral("viewer"));
        HomeScreen* home = openHome(f);
        QLabel* name = nullptr;
        // More than one label can carry this object name, so the visible one is taken.
        for (QLabel* title : home->findChildren<QLabel*>(QStringLiteral("AppBarTitle")))
            if (title->isVisible())
                name = title;
        QVERIFY(name);
        QVERIFY(!name->text().isEmpty());
        QCOMPARE(name->font().pixelSize(), 20);
        QCOMPARE(int(name->font().weight()), 700);
    }

    void summaryCardsAddTheYearAndTodaysBalances() {
        ScreenFixture f;
        addMember(f, "m1", "Amina", 200);
        addMember(f, "m2", "Badr", 50);
        // A negative balance must not reduce the total: today's balances count as 200 + 50 = 250,
        // not 240.
        addMember(f, "m3", "Chama", -10);
        addPayment(f, "p1", "m1", 2025, 2, 200, 100); // cash and balance parts both count
        addPayment(f, "p2", "m2", 2024, 11, 40);
        addEntry(f, "donations", "d1", "2025-03-01", 100);
        addEntry(f, "donations", "d2", "2024-03-01", 30);
        addEntry(f, "supports", "s1", "2025-04-10", 50);
        addEntry(f, "expenses", "e1", "2025-05-02", 120);
        addEntry(f, "expenses", "e2", "2024-05-02", 15);
        signIn(f, QStringLiteral("viewer"));
        HomeScreen* home = openHome(f);
        // In order: income total, donations, supports, expenses and what remains. For 2025 the
        // total is 300 from payments + 100 + 50 + 250 of balances = 700, and 700 - 120 leaves 580.
        QCOMPARE(home->summaryTexts(),
                 (QStringList{"700.00 د.م", "100.00 د.م", "50.00 د.م", "120.00 د.م", "580.00 د.م"}));

        // The year before: that year's ledger, today's balances (250) still added.
        home->previousYear();
        QCOMPARE(home->selectedYear(), 2024);
        // For 2024 the total is 40 + 30 + 0 + 250 = 320, and 320 - 15 leaves 305.
        const QStringList before{"320.00 د.م", "30.00 د.م", "0.00 د.م", "15.00 د.م", "305.00 د.م"};
        // The selected year changes at once, but its figures arrive later, so only the texts are
        // waited for.
        QVERIFY(testsupport::waitUntil([&] { return home->summaryTexts() == before; }));
    }

    void noDeductionOnThe19th() {
        ScreenFixture f(QDateTime(QDate(2025, 6, 19), QTime(10, 0)));
        // The balance would cover the fee of 100, so the date alone holds the deduction back.
        addMember(f, "m1", "Amina", 150);
        signIn(f, QStringLiteral("admin"));
        openHome(f);
        QCOMPARE(f.dialogs.count(QStringLiteral("custom")), 0);
        QCOMPARE(balanceOf(f, "m1"), 150.0);
        QVERIFY(f.db.rows(QStringLiteral("payments")).isEmpty());
    }

    void deductionOnThe20thShowsItsDialogOnce() {
        ScreenFixture f(QDateTime(QDate(2025, 6, 20), QTime(10, 0)));
        addMember(f, "m1", "Amina", 150); // covered
        addMember(f, "m2", "Badr", 100);  // covered, exactly the fee
        addMember(f, "m3", "Chama", 150); // already paid June
        addMember(f, "m4", "Driss", 50);  // below the fee
        addPayment(f, "p1", "m3", 2025, 6, 100);
        signIn(f, QStringLiteral("admin"));
        HomeScreen* home = openHome(f);

        // The greeting is left up on purpose. Driss's 50 would otherwise bring a low balance
        // alert, which is recorded as "custom" too and would spoil this count.
        QCOMPARE(f.dialogs.count(QStringLiteral("custom")), 1);
        const ShownDialog dialog = f.dialogs.shown.last();
        QCOMPARE(dialog.title, QStringLiteral("اقتطاع تلقائي"));
        // Two members are charged, Amina and Badr: Chama has paid June and Driss cannot cover the
        // fee.
        QVERIFY(dialog.message.contains(QStringLiteral("تم اقتطاع الشرط تلقائياً لـ 2 منخرط:")));
        QVERIFY(dialog.message.contains(QStringLiteral("Amina")));
        QVERIFY(dialog.message.contains(QStringLiteral("Badr")));
        QVERIFY(!dialog.message.contains(QStringLiteral("Chama")));
        QVERIFY(dialog.message.contains(QStringLiteral("تم اقتطاع 100.00 د.م")));
        QVERIFY(dialog.message.contains(QStringLiteral("الرصيد: 50.00 د.م")));
        // Only the charged members lose 100: 150 becomes 50 and exactly 100 becomes 0, while the
        // other two stay as they were.
        QCOMPARE(balanceOf(f, "m1"), 50.0);
        QCOMPARE(balanceOf(f, "m2"), 0.0);
        QCOMPARE(balanceOf(f, "m3"), 150.0);
        QCOMPARE(balanceOf(f, "m4"), 50.0);

        // Back from a menu screen the same day: the run finds nobody left to charge.
        int loads = 0;
        connect(home, &HomeScreen::loaded, [&] { ++loads; });
        home->menuCards().first()->clicked();
        QCOMPARE(f.pages()->depth(), 2);
        Navigator::pop(f.pages()->top());
        QVERIFY(testsupport::waitUntil([&] { return loads == 1; }));
        QCOMPARE(f.dialogs.count(QStringLiteral("custom")), 1);
        // The payment added above plus one for each of the two charged members; a second charge
        // would add more rows.
        QCOMPARE(f.db.rows(QStringLiteral("payments")).size(), 3);
    }

    void deductionShowsItsProgressWhileItRuns() {
        // Declared before the fixture, so the directory is removed only after the fixture is
        // destroyed. A file is needed because a second connection must open the same database.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("oribel.sqlite"));
        ScreenFixture f(QDateTime(QDate(2025, 6, 20), QTime(10, 0)), file);
        addMember(f, "m1", "Amina", 150);
        signIn(f, QStringLiteral("admin"));
        // Another program holds the database's write lock: the deduction waits for it.
        localdb::SqliteConnection other;
        other.open(file);
        // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. Reading
        // stays possible, so the balance can still be checked below. The member and the sign-in
        // are written beforehand, as they would otherwise have to wait too.
        other.exec(QStringLiteral("BEGIN IMMEDIATE"));
        auto* home = new HomeScreen;
        // Shown without openHome(), because the page has to be looked at while the deduction is
        // still waiting.
        f.show(home);
        BusyIndicator* busy = nullptr;
        QVERIFY(testsupport::waitUntil([&] {
            busy = home->findChild<BusyIndicator*>();
            return busy && busy->isVisible();
        }));
        QCOMPARE(busy->text(), HomeScreen::deductionBusyText());
        QCOMPARE(f.dialogs.count(QStringLiteral("custom")), 0);
        QCOMPARE(balanceOf(f, "m1"), 150.0);

        // Nothing was written by this connection; the commit only releases the lock so that the
        // deduction can go on.
        other.exec(QStringLiteral("COMMIT"));
        QVERIFY(testsupport::waitUntil([&] { return f.dialogs.count(QStringLiteral("custom")) == 1; }));
        // The indicator must be gone from the page, not merely hidden, since findChild() finds
        // hidden widgets too.
        QVERIFY(!home->findChild<BusyIndicator*>());
        QCOMPARE(balanceOf(f, "m1"), 50.0);
        QVERIFY(f.dialogs.shown.last().message.contains(QStringLiteral("Amina")));
    }

    void lowBalanceAlertsAfterTheGreeting_data() {
        QTest::addColumn<bool>("someLow");
        QTest::newRow("none low or depleted") << false;
        QTest::newRow("low and depleted") << true;
    }

    void lowBalanceAlertsAfterTheGreeting() {
        QFETCH(bool, someLow);
        ScreenFixture f;
        // Exactly 100 is not below the limit, so this member must not be listed.
        addMember(f, "m1", "Full member", 100);
        addMember(f, "m2", "Zero never used", 0); // never paid from a balance: no alert
        if (someLow) {
            addMember(f, "m3", "Low member", 50);
            addMember(f, "m4", "Gone member", 0);
            // A payment of no cash and 100 from the balance marks this member as one whose balance
            // ran out. That is the only difference from the other member at zero, who gets no
            // alert.
            addPayment(f, "p1", "m4", 2025, 5, 0, 100);
        }
        signIn(f, QStringLiteral("editor"));
        QStringList lines;
        auto old = ConsoleLog::setSink([&](const QString& l) { lines << l; });
        HomeScreen* home = openHome(f);
        // The alerts must wait for the greeting however long the page has been ready, so time is
        // given for an early one to appear.
        QTest::qWait(600);
        QCOMPARE(f.dialogs.count(QStringLiteral("custom")), 0); // not while greeting
        QTest::mouseClick(home->welcomeOverlay(), Qt::LeftButton);
        QVERIFY(testsupport::waitUntil(
            [&] { return !lines.filter(QStringLiteral("Low balance alerts count")).isEmpty(); }));
        ConsoleLog::setSink(old);
        if (!someLow) {
            // The check runs and logs its count even when there is nobody to list; only the dialog
            // is left out.
            QVERIFY(lines.contains(QStringLiteral("Low balance alerts count: 0")));
            QCOMPARE(f.dialogs.count(QStringLiteral("custom")), 0);
            return;
        }
        QVERIFY(lines.contains(QStringLiteral("Low balance alerts count: 2")));
        QVERIFY(testsupport::waitUntil([&] { return f.dialogs.count(QStringLiteral("custom")) == 1; }));
        const ShownDialog dialog = f.dialogs.shown.last();
        QCOMPARE(dialog.title, QStringLiteral("تنبيه الرصيد"));
        // The message is a heading followed by two lines per member, the name and then the state
        // of the balance.
        const QStringList texts = dialog.message.split(QLatin1Char('\n'));
        QCOMPARE(texts.value(0), QStringLiteral("المنخرطون التالية أسماؤهم رصيدهم أقل من 100.00 د.م أو نفد:"));
        // Member order (names descending): the low one first, then the depleted one.
        const int low = texts.indexOf(QStringLiteral("Low member"));
        const int gone = texts.indexOf(QStringLiteral("Gone member"));
        // indexOf() gives -1 for a missing name, so this proves both that the names are present
        // and that they are in order.
        QVERIFY(low > 0 && gone > low);
        QCOMPARE(texts.value(low + 1), QStringLiteral("الرصيد: 50.00 د.م"));
        QCOMPARE(texts.value(gone + 1), QStringLiteral("نفد الرصيد"));
        QVERIFY(!dialog.message.contains(QStringLiteral("Zero never used")));
        QVERIFY(!dialog.message.contains(QStringLiteral("Full member")));
    }

    // Many alerts: every one reaches the dialog, in member order.
    void manyLowBalanceAlertsAllReachTheDialog() {
        ScreenFixture f;
        // Balances run from 10.00 to 84.50 in steps of a half, so all 150 members are below 100.
        // The numbers are padded to three digits so that sorting by name follows the number;
        // unpadded, "Member 10" would come before "Member 2".
        for (int i = 0; i < 150; ++i)
            addMember(f, QStringLiteral("m%1").arg(i),
                      QStringLiteral("Member %1").arg(i, 3, 10, QLatin1Char('0')), 10.0 + i / 2.0);
        signIn(f, QStringLiteral("viewer"));
        HomeScreen* home = openHome(f);
        QTest::mouseClick(home->welcomeOverlay(), Qt::LeftButton);
        QVERIFY(testsupport::waitUntil([&] { return f.dialogs.count(QStringLiteral("custom")) == 1; }));
        const QStringList texts = f.dialogs.shown.last().message.split(QLatin1Char('\n'));
        QStringList expected{QStringLiteral("المنخرطون التالية أسماؤهم رصيدهم أقل من 100.00 د.م أو نفد:")};
        // Names are listed in descending order, so the first pair is Member 149 with 84.50 and the
        // last is Member 000 with 10.00. With the heading that makes 301 lines, compared whole so
        // that a dropped, doubled or shortened entry fails.
        for (int i = 149; i >= 0; --i)
            expected << QStringLiteral("Member %1").arg(i, 3, 10, QLatin1Char('0'))
                     << QStringLiteral("الرصيد: ") + QString::number(10.0 + i / 2.0, 'f', 2) +
                            QStringLiteral(" د.م");
        QCOMPARE(texts, expected);
    }

    void logoutAsksAndReturnsToLogin() {
        ScreenFixture f;
        signIn(f, QStringLiteral("viewer"));
        HomeScreen* home = openHome(f);
        // The answer is queued before the click, ready for the question that the click raises.
        f.dialogs.answers << false;
        home->findChild<QWidget*>(QStringLiteral("LogoutButton"))
            ->metaObject()
            ->invokeMethod(home->findChild<QWidget*>(QStringLiteral("LogoutButton")), "click");
        // Refusing must change nothing, so a short pause lets a wrong page change happen before
        // the check.
        QTest::qWait(50);
        QCOMPARE(f.top<HomeScreen>(), home);
        f.dialogs.answers << true;
        QMetaObject::invokeMethod(home->findChild<QWidget*>(QStringLiteral("LogoutButton")), "click");
        QVERIFY(testsupport::waitUntil([&] { return f.top<LoginScreen>() != nullptr; }));
        QCOMPARE(f.dialogs.shown.last().title, QStringLiteral("تسجيل الخروج"));
        // Returning to the login page is not enough: the store must have forgotten the user as
        // well.
        QVERIFY(!OribelApp::store<AuthProvider>().currentUser());
    }
};

ORIBEL_TEST(HomeTest)
#include "home_test.moc"
