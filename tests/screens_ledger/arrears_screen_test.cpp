/*
 * Checks the list of members who are behind: who is on it, how many months and how much each owes,
 * in what order and in which layout. Tests seed members and, where needed, settings and payments
 * into a LedgerScreenEnv, sign in with a role, open the screen and wait for the loaded list or an
 * error message before they read anything. The expected figures follow from the fixed date
 * 2025-06-15, the arrears_start month and the payments inserted. Sorting is driven by the order
 * box and by the headings, which have to agree.
 */
#include "ledger_screen_env.h"
#include "screens/arrears_screen.h"
#include "screens/members_screen.h"
#include "shell/navigator.h"
#include "support/test_registry.h"

#include "kit/kit.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>

using testsupport::waitUntil;

namespace {

// Writes the row straight into the table, past the payment service. remaining_amount is 0 and the
// type is full even for a part payment: 50 entered for March against a fee of 100 is still
// expected to show 50 as owed, so the shortfall has to come from the fee and the amount, not from
// these two columns.
void addPayment(LedgerScreenEnv& env, const QString& memberId, int year, int month, double amount) {
    env.fixture.insertRow("payments", {{"id", Ids::next()},
                                       {"member_id", memberId},
                                       {"member_name", QJsonValue()},
                                       {"amount", amount},
                                       {"remaining_amount", 0.0},
                                       {"year", year},
                                       {"month", month},
                                       {"payment_type", "full"},
                                       {"used_balance", false},
                                       {"balance_used", 0.0}});
}

// The names down the table, and the months column of each.
QStringList namesInTable(QWidget* screen) {
    // Joins each name and count as shown, such as Amine:4, so one comparison covers the order, the
    // counts and the number of rows.
    auto* table = screen->findChild<QTableWidget*>("arrearsTable");
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << table->item(r, 0)->text() + ":" + table->item(r, 1)->text();
    return out;
}

} // namespace

class ArrearsScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Administrators, editors and viewers all reach the list from the members screen.
    void reachedFromTheMembersScreen_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("viewer") << "viewer";
        QTest::newRow("editor") << "editor";
        QTest::newRow("admin") << "admin";
    }
    void reachedFromTheMembersScreen() {
        QFETCH(QString, role);
        LedgerScreenEnv env;
        // From May 2025 to the fixed date in June is two months, and no payment is inserted, hence
        // Ahmed:2 below.
        env.fixture.insertRow("settings", {{"id", "main"}, {"arrears_start", "2025-05"}});
        env.addMember("Ahmed");
        env.signInAs(role);
        PageStack stack;
        stack.resize(1280, 800);
        auto* members = new MembersScreen;
        stack.push(members, PageStack::Transition::None);
        stack.show();
        auto* button = members->findChild<QToolButton*>("arrearsButton");
        QVERIFY(button);
        QVERIFY(button->isVisibleTo(members));
        button->click();
        auto* arrears = qobject_cast<ArrearsScreen*>(stack.top());
        QVERIFY(arrears);
        // The page is on the stack as soon as the click returns, but its list may still be
        // loading, so the rows are waited for.
        QVERIFY(waitUntil([&] { return arrears->arrears().members.size() == 1; }));
        QCOMPARE(namesInTable(arrears), QStringList{"Ahmed:2"});
    }

    // The order box and the months heading sort by months owed; ties by amount, then name.
    void sortedByMonthsOwed() {
        LedgerScreenEnv env; // 2025-06-15, joined 2024-01-10
        // annual_fee is the amount due for one month here. From January to June, Zakaria pays
        // nothing and owes 600; Amine owes 50 for March and 100 for each of April, May and June,
        // together 350; Badr owes 100 for June. Karim has paid all six months and must not be
        // listed.
        env.fixture.insertRow("settings",
                              {{"id", "main"}, {"annual_fee", 100}, {"arrears_start", "2025-01"}});
        const QString few = env.addMember("Badr");
        const QString many = env.addMember("Zakaria");
        const QString middle = env.addMember("Amine");
        const QString paid = env.addMember("Karim");
        for (int m = 1; m <= 5; ++m)
            addPayment(env, few, 2025, m, 100);
        addPayment(env, middle, 2025, 1, 100);
        addPayment(env, middle, 2025, 2, 100);
        addPayment(env, middle, 2025, 3, 50);
        for (int m = 1; m <= 6; ++m)
            addPayment(env, paid, 2025, m, 100);
        env.signInAs("viewer");
        auto* screen = env.open<ArrearsScreen>();
        QVERIFY(waitUntil([&] { return screen->arrears().members.size() == 3; }));

        QCOMPARE(namesInTable(screen), (QStringList{"Zakaria:6", "Amine:4", "Badr:1"}));
        auto* summary = screen->findChild<QLabel*>("arrearsSummary");
        // The totals follow from the three rows: 6 + 4 + 1 = 11 months, and 600 + 350 + 100 =
        // 1050.
        QVERIFY(summary->text().contains("3 منخرط متأخر"));
        QVERIFY(summary->text().contains("11 شهر"));
        QVERIFY(summary->text().contains(Kit::money(Money::fromDirhams(1050))));

        screen->findChild<QComboBox*>("arrearsOrder")
            ->setCurrentIndex(int(ArrearsScreen::Order::FewestMonthsFirst));
        QCOMPARE(namesInTable(screen), (QStringList{"Badr:1", "Amine:4", "Zakaria:6"}));
        screen->findChild<QComboBox*>("arrearsOrder")->setCurrentIndex(int(ArrearsScreen::Order::ByName));
        QCOMPARE(namesInTable(screen), (QStringList{"Amine:4", "Badr:1", "Zakaria:6"}));
        auto* table = screen->findChild<QTableWidget*>("arrearsTable");
        // Emitting the header's signal reaches the same slots as a click without depending on
        // pixel positions. Coming from the name order, the first click puts the most months first
        // and the second turns the order round.
        emit table->horizontalHeader()->sectionClicked(1);
        QCOMPARE(namesInTable(screen), (QStringList{"Zakaria:6", "Amine:4", "Badr:1"}));
        emit table->horizontalHeader()->sectionClicked(1);
        QCOMPARE(namesInTable(screen), (QStringList{"Badr:1", "Amine:4", "Zakaria:6"}));
        // Row 1 is Amine. The part-paid month stands alone with what is left of it, and the unpaid
        // months after it are joined into one range.
        QCOMPARE(table->item(1, 2)->text(), QStringLiteral("03/2025 (باقي 50.00)، من 04/2025 إلى 06/2025"));
    }

    // Names, counts, amounts and headings fit their columns on one line; the months'
    // list takes what is left, and a click on the amount's heading sorts by it.
    void columnsFitTheirText_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("1366x768") << 1366 << 768;
        QTest::newRow("1280x720") << 1280 << 720;
        QTest::newRow("700x800") << 700 << 800;
    }
    void columnsFitTheirText() {
        QFETCH(int, width);
        QFETCH(int, height);
        LedgerScreenEnv env;
        // February 2024 to June 2025 is 17 months. The long name pays 60 in months 3, 5, 7, 9 and
        // 11, which leaves 17 times 120.50 less 300; Ali pays one month in full, which leaves 16
        // times 120.50.
        env.fixture.insertRow("settings",
                              {{"id", "main"}, {"annual_fee", 120.5}, {"arrears_start", "2024-02"}});
        const QString longName = env.addMember("عبد الله بن محمد الإدريسي العلوي", 0, "0612345678");
        const QString shortName = env.addMember("Ali");
        for (int m = 3; m <= 11; m += 2)
            addPayment(env, longName, 2024, m, 60);
        addPayment(env, shortName, 2025, 1, 120.5);
        env.signInAs("viewer");
        auto* screen = env.open<ArrearsScreen>(width, height);
        QVERIFY(waitUntil([&] { return screen->arrears().members.size() == 2; }));
        QApplication::processEvents();
        QTableWidget* table = screen->table();
        QHeaderView* header = table->horizontalHeader();
        for (int c : {int(ArrearsScreen::NameColumn), int(ArrearsScreen::MonthsCountColumn),
                      int(ArrearsScreen::OwedColumn), int(ArrearsScreen::PhoneColumn)}) {
            // A hidden column has a width of 0 and would fail the width checks below.
            if (table->isColumnHidden(c))
                continue;
            QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c),
                     qPrintable(QStringLiteral("heading %1 cut").arg(c)));
            for (int r = 0; r < table->rowCount(); ++r) {
                const QString text = table->item(r, c)->text();
                const int needed = QFontMetrics(table->font()).horizontalAdvance(text);
                QVERIFY2(header->sectionSize(c) > needed,
                         qPrintable(QStringLiteral("column %1 cuts \"%2\"").arg(c).arg(text)));
            }
        }
        // The phone gives its room to the months on a narrow window.
        QCOMPARE(table->isColumnHidden(ArrearsScreen::PhoneColumn), width < 900);
        // Everything fits the window's width.
        QVERIFY(header->length() <= table->viewport()->width() + 1);
        QVERIFY(header->sectionSize(ArrearsScreen::MonthsColumn) >= 120);

        // Ali owes 16 whole months (1928.00); the other 17 months, five of them half paid (1748.50).
        emit header->sectionClicked(ArrearsScreen::OwedColumn);
        // Ali owes more money than the other member but for one month fewer, so the order by
        // amount cannot be mistaken here for the order by months.
        QCOMPARE(screen->order(), ArrearsScreen::Order::MostOwedFirst);
        QCOMPARE(table->item(0, 0)->text(), QString("Ali"));
        emit header->sectionClicked(ArrearsScreen::OwedColumn);
        QCOMPARE(screen->order(), ArrearsScreen::Order::LeastOwedFirst);
        QCOMPARE(table->item(0, 0)->text(), QString("عبد الله بن محمد الإدريسي العلوي"));
        QCOMPARE(table->item(0, ArrearsScreen::OwedColumn)->text(), Kit::money(Money::fromCents(174850)));
        emit header->sectionClicked(ArrearsScreen::NameColumn);
        QCOMPARE(screen->order(), ArrearsScreen::Order::ByName);
        QCOMPARE(header->sortIndicatorSection(), int(ArrearsScreen::NameColumn));
    }

    void failedReadShowsArabicMessage() {
        LedgerScreenEnv env(testsupport::Faults::Armable);
        env.addMember("Ahmed");
        env.signInAs("editor");
        // Only the next read of payments fails, so the refresh further down succeeds. The text is
        // worded like a raw database error, which lets the check for the word relation show that
        // such details are kept from the user.
        env.fixture.failNext("payments", QueryKind::Select, 1, "relation \"payments\" does not exist");
        auto* screen = env.open<ArrearsScreen>();
        QVERIFY(env.waitForMessage("error"));
        const QString message = env.messages("error").first();
        QVERIFY2(message.startsWith("حدث خطأ: "), qPrintable(message));
        QVERIFY2(!message.contains("relation"), qPrintable(message));
        QVERIFY(screen->arrears().members.isEmpty());

        // After the failure the same screen object has to be able to load again and fill its list.
        screen->refresh();
        QVERIFY(waitUntil([&] { return screen->arrears().members.size() == 1; }));
    }
};

ORIBEL_TEST(ArrearsScreenTest)
#include "arrears_screen_test.moc"
