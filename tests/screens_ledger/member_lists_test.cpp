/*
 * Drives the members' list through its real widgets, and the balance and expenses screens too
 * where the floating button is concerned. A test puts its rows into a fresh backend, signs in,
 * loads the members store and only then opens the screen, so the list is built from data already
 * there. What a sort or filter left is mostly read back through names(), which also holds the
 * table's text against the screen's own list. The environment is local to each run of a test, so
 * no rows pass from one data row to the next.
 */
#include "kit/floating_action_button.h"
#include "kit/ledger_card_list.h"
#include "kit/ledger_entries_pane.h"
#include "ledger_screen_env.h"
#include "screens/balance_screen.h"
#include "screens/expenses_screen.h"
#include "screens/member_accounts_screen.h"
#include "screens/members_screen.h"
#include "support/test_registry.h"

#include "kit/kit.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>

using testsupport::waitUntil;

namespace {

// Clicks the heading of `column` as a user would.
void clickHeading(QTableView* table, int column) {
    QHeaderView* header = table->horizontalHeader();
    // The section's position already allows for scrolling, so this is the middle of the heading as
    // drawn now: a section at 200 that is 100 wide is clicked at x 250.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    // A header is a scroll area whose mouse events arrive at its viewport, so the click goes there
    // and not to the header itself.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
}

// The full names in the order shown. In table mode the first column's text must agree; if it does
// not, the result is one marker string holding the table's names, so the caller's comparison fails
// and prints what the table held. In the other modes only the screen's own list is read.
QStringList names(MembersScreen* screen) {
    QStringList out;
    for (const Member& m : screen->shownMembers())
        out << m.fullName;
    if (screen->mode() == QLatin1String("table")) {
        QStringList table;
        for (int r = 0; r < screen->tableModel()->rowCount(); ++r)
            table << screen->tableModel()->index(r, 0).data().toString();
        if (table != out)
            return {QStringLiteral("table differs: ") + table.join(',')};
    }
    return out;
}

// Puts in a payment made wholly in cash, with nothing left over and nothing taken from the
// balance. Year and month name the month paid for, which is what decides whether a member counts
// as late.
void addPayment(LedgerScreenEnv& env, const QString& memberId, int year, int month, double amount) {
    env.fixture.insertRow("payments", {{"id", Ids::next()},
                                       {"member_id", memberId},
                                       {"amount", amount},
                                       {"remaining_amount", 0.0},
                                       {"year", year},
                                       {"month", month},
                                       {"payment_type", "full"},
                                       {"used_balance", false},
                                       {"balance_used", 0.0}});
}

// Three members with different names, join dates and balances.
struct Three {
    // The ids, kept so that a test can tie a payment or an account to one of the three.
    QString amina, badr, karim;
    explicit Three(LedgerScreenEnv& env) {
        amina = add(env, "Amina", "2023-03-01", 120.5);
        badr = add(env, "Badr", "2024-01-10", 0);
        karim = add(env, "Karim", "2025-02-01", 300);
    }
    // The creation time is taken from the join date, so ordering by either, newest first, gives
    // the same Karim, Badr, Amina. No two members share a date or a balance, which leaves no ties
    // for a sort to settle.
    static QString add(LedgerScreenEnv& env, const QString& name, const QString& joined, double balance) {
        const QString id = Ids::next();
        env.fixture.insertRow("members", {{"id", id},
                                          {"full_name", name},
                                          {"join_date", joined},
                                          {"balance", balance},
                                          {"created_at", joined + "T10:00:00.000"}});
        return id;
    }
};

} // namespace

// The members' lists: sorting by a heading, the filters, the controls a role sees,
// and room under the last row for the floating button.
class MemberListsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sortedByClickingAHeading_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        // Names first from A; join dates and balances first from the newest and the largest.
        QTest::newRow("name") << 0 << QStringList{"Amina", "Badr", "Karim"}
                              << QStringList{"Karim", "Badr", "Amina"};
        // The first click on this column leaves the names where the store had put them; the second
        // is the one that moves them.
        QTest::newRow("join date") << 3 << QStringList{"Karim", "Badr", "Amina"}
                                   << QStringList{"Amina", "Badr", "Karim"};
        // Largest first is 300, 120.50, 0, an order that neither the names nor the dates give.
        QTest::newRow("balance") << 4 << QStringList{"Karim", "Amina", "Badr"}
                                 << QStringList{"Badr", "Amina", "Karim"};
    }
    void sortedByClickingAHeading() {
        QFETCH(int, column);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        LedgerScreenEnv env;
        Three three(env);
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1280);
        // The starting point is pinned down first, so that a later order is known to come from the
        // clicks.
        QCOMPARE(names(screen), (QStringList{"Karim", "Badr", "Amina"})); // the store's order
        clickHeading(screen->table(), column);
        QCOMPARE(names(screen), first);
        clickHeading(screen->table(), column);
        QCOMPARE(names(screen), second);
        // A heading that does not sort leaves the order alone.
        clickHeading(screen->table(), 1);
        QCOMPARE(names(screen), second);
        // The header keeps its own sort section, apart from the order of the rows, so a click on
        // column 1 could move the arrow while the names stay put. Both are checked.
        QCOMPARE(screen->table()->horizontalHeader()->sortIndicatorSection(), column);
        // The cards of a narrow window keep the order chosen.
        screen->resize(700, 800);
        // Lets the resize and the layout that follows it take effect before the cards are read.
        QApplication::processEvents();
        QStringList cards;
        for (int r = 0; r < screen->cards()->rows()->rowCount(); ++r)
            cards << screen->cards()->rows()->item(r)->text();
        QCOMPARE(cards, second);
    }

    // Expected names stay in the store's order. Karim has 300, no account and has paid; Badr has
    // nothing, no account and owes; Amina has 120.50, an account and owes.
    void filters_data() {
        QTest::addColumn<QList<int>>("on");
        QTest::addColumn<QStringList>("shown");
        using F = MembersScreen::Filter;
        QTest::newRow("with balance") << QList<int>{int(F::WithBalance)} << QStringList{"Karim", "Amina"};
        QTest::newRow("late") << QList<int>{int(F::Late)} << QStringList{"Badr", "Amina"};
        QTest::newRow("without account")
            << QList<int>{int(F::WithoutAppAccount)} << QStringList{"Karim", "Badr"};
        // Filters narrow each other: late gives Badr and Amina, with balance gives Karim and
        // Amina, and only Amina is in both.
        QTest::newRow("late with balance")
            << QList<int>{int(F::Late), int(F::WithBalance)} << QStringList{"Amina"};
        // Amina is the one left by the first two filters, and she has an account, so the third
        // leaves nobody.
        QTest::newRow("all three") << QList<int>{int(F::Late), int(F::WithBalance), int(F::WithoutAppAccount)}
                                   << QStringList{};
    }
    void filters() {
        QFETCH(QList<int>, on);
        QFETCH(QStringList, shown);
        LedgerScreenEnv env;
        // Counting starts in the month where the fixed clock stands, so June 2025 is the only
        // month that can be owed and one payment of 100 clears Karim.
        env.fixture.insertRow("settings",
                              {{"id", "main"}, {"annual_fee", 100}, {"arrears_start", "2025-06"}});
        Three three(env);
        addPayment(env, three.karim, 2025, 6, 100); // Karim paid June; Amina and Badr owe it
        env.fixture.insertRow("member_accounts", {{"id", "6f1c2a8e-0000-4000-8000-000000000001"},
                                                  {"member_id", three.amina},
                                                  {"email", "amina@members.test"},
                                                  {"is_active", true},
                                                  {"created_at", "2025-01-01T10:00:00.000"}});
        // Only an administrator is shown the account filter, which some of the data rows click.
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1280);
        for (int f : on) {
            int applied = 0;
            // Connected before the click, so a signal sent during the click itself is counted too.
            connect(screen, &MembersScreen::filtersApplied, this, [&] { ++applied; });
            screen->filterChip(MembersScreen::Filter(f))->click();
            QVERIFY(waitUntil([&] { return applied == 1; }));
            // The counter lives for one turn of the loop and is captured by reference; left
            // connected, a later signal would write to a variable that is gone.
            disconnect(screen, &MembersScreen::filtersApplied, this, nullptr);
            QVERIFY(screen->filterChip(MembersScreen::Filter(f))->isChecked());
        }
        QCOMPARE(names(screen), shown);
        // With nobody left the screen changes to its empty state instead of showing a table
        // without rows.
        QCOMPARE(screen->mode(), shown.isEmpty() ? QString("empty") : QString("table"));
        QCOMPARE(screen->countLabel()->text(), QString("3")); // all members, whatever is shown
        // Turned off again, every member is back.
        for (int f : on)
            screen->filterChip(MembersScreen::Filter(f))->click();
        // When table and list disagree names() returns a single string, so this wait also passes
        // over a moment when only one of them has been refreshed.
        QVERIFY(waitUntil([&] { return names(screen).size() == 3; }));
    }

    // A list that cannot be read filters nothing: the filter goes off and says why.
    void unreadableLateListTurnsItsFilterOff() {
        LedgerScreenEnv env(testsupport::Faults::Armable);
        Three three(env);
        env.signInAs("editor");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1280);
        // Armed after signing in, loading and opening, so the failure meets the read of payments
        // started by the click below and not an earlier query.
        env.fixture.failNext("payments", QueryKind::Select, 1, "relation \"payments\" does not exist");
        screen->filterChip(MembersScreen::Filter::Late)->click();
        QVERIFY(env.waitForMessage("error"));
        QVERIFY(env.messages("error")[0].startsWith("حدث خطأ: "));
        // The database's own wording must not reach the user; only the screen's prefix and a
        // message without the table's details may.
        QVERIFY(!env.messages("error")[0].contains("relation"));
        // The filter's state and the chip's look are checked separately, since a chip toggles
        // itself when clicked and has to be set back.
        QVERIFY(!screen->isFilterOn(MembersScreen::Filter::Late));
        QVERIFY(!screen->filterChip(MembersScreen::Filter::Late)->isChecked());
        QCOMPARE(names(screen).size(), 3);
    }

    // Who holds an app account is read by administrators only; the others do not get the filter.
    void accountFilterFollowsTheRole_data() { LedgerScreenEnv::addRoleRows("admin"); }
    void accountFilterFollowsTheRole() {
        QFETCH(QString, role);
        QFETCH(bool, admin);
        LedgerScreenEnv env;
        env.addMember("Amina");
        env.signInAs(role);
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1280);
        // isVisible() is true only when the parents are shown as well, so this works because
        // open() has already shown the screen.
        QCOMPARE(screen->filterChip(MembersScreen::Filter::WithoutAppAccount)->isVisible(), admin);
        QVERIFY(screen->filterChip(MembersScreen::Filter::WithBalance)->isVisible());
        QVERIFY(screen->filterChip(MembersScreen::Filter::Late)->isVisible());
    }

    // The actions column shows only to those who may edit; a viewer's would be empty.
    void actionsColumnFollowsTheRole_data() { LedgerScreenEnv::addRoleRows("canEdit"); }
    // The right is true for administrators alone, so an editor, who may add, still has the column
    // hidden.
    void actionsColumnFollowsTheRole() {
        QFETCH(QString, role);
        QFETCH(bool, canEdit);
        LedgerScreenEnv env;
        env.addMember("Amina");
        env.signInAs(role);
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1280);
        QCOMPARE(screen->table()->isColumnHidden(5), !canEdit);
    }

    // A narrow window's cards show each member's balance, as the table does.
    void cardsShowTheBalance() {
        LedgerScreenEnv env;
        Three three(env);
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(700);
        QCOMPARE(screen->mode(), QString("cards"));
        QStringList shown;
        // The card's plain text holds the name alone; name and balance together are read from the
        // accessible text.
        for (int r = 0; r < screen->cards()->rows()->rowCount(); ++r)
            shown << screen->cards()->rows()->item(r)->data(Qt::AccessibleTextRole).toString();
        // A balance of zero is still spelled out, as Badr's card shows, and Amina's 120.5 from the
        // database comes back as 12050 cents.
        QCOMPARE(shown, (QStringList{"Karim - الرصيد: " + Kit::money(Money::fromDirhams(300)),
                                     "Badr - الرصيد: " + Kit::money(Money()),
                                     "Amina - الرصيد: " + Kit::money(Money::fromCents(12050))}));
        // The balance is drawn: the end of a card differs between a member with and without one.
        const QImage picture = screen->cards()->viewport()->grab().toImage();
        const QRect karim = screen->cards()->visualRect(screen->cards()->rows()->index(0, 0));
        const QRect badr = screen->cards()->visualRect(screen->cards()->rows()->index(1, 0));
        const int x = karim.left() + 60; // the end side in a right-to-left card
        // Both pixels lie at the same x and at half the height of their card, so a difference
        // comes from what is drawn there: 300 for Karim, nothing owned by Badr.
        QVERIFY(picture.pixelColor(x, karim.center().y()) != picture.pixelColor(x, badr.center().y()));
    }

    // Scrolled to the end, the last row (and its buttons) is clear of the floating
    // add button, on every screen that has one over a list.
    void lastRowClearOfTheFloatingButton_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("members table 1366") << "members" << 1366 << 768;
        QTest::newRow("members table 1280x720") << "members" << 1280 << 720;
        QTest::newRow("members cards 700") << "members" << 700 << 800;
        QTest::newRow("balance 1366") << "balance" << 1366 << 768;
        QTest::newRow("expenses 1366") << "expenses" << 1366 << 768;
        QTest::newRow("expenses 700") << "expenses" << 700 << 800;
    }
    // Opens one of three screens, scrolls its list to the end and compares two rectangles, the
    // last row's and the button's, in the page's coordinates.
    void lastRowClearOfTheFloatingButton() {
        QFETCH(QString, screen);
        QFETCH(int, width);
        QFETCH(int, height);
        LedgerScreenEnv env;
        for (int i = 0; i < 30; ++i) {
            // Two digits keep the order of the names equal to that of the numbers, with "Member
            // 09" before "Member 10". The balances run from 10 to 39, so none is zero.
            env.addMember(QStringLiteral("Member %1").arg(i, 2, 10, QLatin1Char('0')), 10 + i);
            if (screen == "expenses")
                env.fixture.insertRow("expenses", {{"id", Ids::next()},
                                                   {"title", QStringLiteral("Expense %1").arg(i)},
                                                   {"amount", 10.0 + i},
                                                   {"date", "2025-05-01"},
                                                   {"created_at", "2025-05-01T10:00:00.000"}});
        }
        env.signInAs("admin");
        env.loadMembers();
        QWidget* page = nullptr;
        // The common base class of the table and the card lists, so that scrolling and measuring
        // are written once for all the screens.
        QAbstractItemView* view = nullptr;
        FloatingActionButton* fab = nullptr;
        QRect lastRow; // in the view's viewport
        if (screen == "members") {
            auto* s = env.open<MembersScreen>(width, height);
            page = s;
            fab = s->addButton();
            view = s->mode() == "table" ? static_cast<QAbstractItemView*>(s->table()) : s->cards();
        } else if (screen == "balance") {
            auto* s = env.open<BalanceScreen>(width, height);
            page = s;
            fab = s->addButton();
            view = s->cards();
        } else {
            auto* s = env.open<ExpensesScreen>(width, height);
            // The members were loaded before, but the expenses are read by the screen itself, so
            // its list has to be waited for.
            QVERIFY(waitUntil([&] { return s->pane()->state() == "list"; }));
            page = s;
            fab = s->addButton();
            view = s->pane()->list();
        }
        QApplication::processEvents();
        // Makes sure that all rows have arrived, so that the last index is 29 and really the end
        // of the list.
        QCOMPARE(view->model()->rowCount(), 30);
        view->scrollToBottom();
        QApplication::processEvents();
        const int last = view->model()->rowCount() - 1;
        // In a table it is the delete action's rectangle that must stay clear; in a card list it
        // is the whole card inside its item.
        if (auto* members = qobject_cast<MembersScreen*>(page); members && members->mode() == "table")
            lastRow = members->tableActionRect(last, "delete");
        else
            lastRow = LedgerCardDelegate::cardRect(view->visualRect(view->model()->index(last, 0)));
        // An empty rectangle would meet no button, so without this check a row that could not be
        // found would pass the test below.
        QVERIFY(!lastRow.isEmpty());
        // The row is measured in the viewport and the button in its parent, so the row is moved to
        // the page before the two are compared.
        const QRect inPage(view->viewport()->mapTo(page, lastRow.topLeft()), lastRow.size());
        QVERIFY(fab->isVisible());
        QVERIFY2(!fab->geometry().intersects(inPage),
                 qPrintable(QStringLiteral("button %1,%2 %3x%4, last row %5,%6 %7x%8")
                                .arg(fab->x())
                                .arg(fab->y())
                                .arg(fab->width())
                                .arg(fab->height())
                                .arg(inPage.x())
                                .arg(inPage.y())
                                .arg(inPage.width())
                                .arg(inPage.height())));
        // And the row is on screen, above the button.
        QVERIFY(view->viewport()->rect().contains(lastRow));
    }
};

// The class has Q_OBJECT and is defined in a .cpp, so the .moc include below is needed; QtTest
// finds the slots through it and pairs a test with its _data function by name.
ORIBEL_TEST(MemberListsTest)
#include "member_lists_test.moc"
