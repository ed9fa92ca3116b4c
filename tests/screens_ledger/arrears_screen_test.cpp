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
        QVERIFY(waitUntil([&] { return arrears->arrears().members.size() == 1; }));
        QCOMPARE(namesInTable(arrears), QStringList{"Ahmed:2"});
    }

    // The order box and the months heading sort by months owed; ties by amount, then name.
    void sortedByMonthsOwed() {
        LedgerScreenEnv env; // 2025-06-15, joined 2024-01-10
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
        QVERIFY(summary->text().contains("3 منخرط متأخر"));
        QVERIFY(summary->text().contains("11 شهر"));
        QVERIFY(summary->text().contains(Kit::money(Money::fromDirhams(1050))));

        screen->findChild<QComboBox*>("arrearsOrder")
            ->setCurrentIndex(int(ArrearsScreen::Order::FewestMonthsFirst));
        QCOMPARE(namesInTable(screen), (QStringList{"Badr:1", "Amine:4", "Zakaria:6"}));
        screen->findChild<QComboBox*>("arrearsOrder")->setCurrentIndex(int(ArrearsScreen::Order::ByName));
        QCOMPARE(namesInTable(screen), (QStringList{"Amine:4", "Badr:1", "Zakaria:6"}));
        auto* table = screen->findChild<QTableWidget*>("arrearsTable");
        emit table->horizontalHeader()->sectionClicked(1);
        QCOMPARE(namesInTable(screen), (QStringList{"Zakaria:6", "Amine:4", "Badr:1"}));
        emit table->horizontalHeader()->sectionClicked(1);
        QCOMPARE(namesInTable(screen), (QStringList{"Badr:1", "Amine:4", "Zakaria:6"}));
        QCOMPARE(table->item(1, 2)->text(), QStringLiteral("03/2025 (باقي 50.00)، من 04/2025 إلى 06/2025"));
    }

    void failedReadShowsArabicMessage() {
        LedgerScreenEnv env;
        env.addMember("Ahmed");
        env.signInAs("editor");
        env.fixture.failNext("payments", QueryKind::Select, 1, "relation \"payments\" does not exist");
        auto* screen = env.open<ArrearsScreen>();
        QVERIFY(env.waitForMessage("error"));
        const QString message = env.messages("error").first();
        QVERIFY2(message.startsWith("حدث خطأ: "), qPrintable(message));
        QVERIFY2(!message.contains("relation"), qPrintable(message));
        QVERIFY(screen->arrears().members.isEmpty());

        screen->refresh();
        QVERIFY(waitUntil([&] { return screen->arrears().members.size() == 1; }));
    }
};

ORIBEL_TEST(ArrearsScreenTest)
#include "arrears_screen_test.moc"
