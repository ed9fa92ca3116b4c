#include "kit/custom_button.h"
#include "kit/member_picker.h"
#include "ledger_screen_env.h"
#include "screens/payment_screen.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/screen_registry.h"
#include "support/test_registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListView>

using testsupport::waitUntil;

namespace {

// Where a key typed now goes: the proposals while they are open, else the focus.
QWidget* keyTarget() {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    return QApplication::focusWidget();
}

// The offscreen platform leaves the closed proposals list as the active window,
// where a desktop hands activation back to the window the list belongs to.
void giveActivationBack(QWidget* window) {
    QTest::qWait(20);
    if (QApplication::activeWindow() != window)
        QApplication::setActiveWindow(window);
}

void press(Qt::Key key) {
    QTest::keyClick(keyTarget(), key);
}

void type(const QString& text) {
    for (const QChar c : text)
        QTest::keyClick(keyTarget(), c.toLatin1());
}

} // namespace

class PaymentKeyboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A treasurer's pile of fees, with the keyboard alone: name, Down, Enter, (amount,)
    // Enter, and for members with a balance Enter (use it) or Escape (cash).
    void tenPaymentsWithKeysAlone() {
        LedgerScreenEnv env;
        struct Case {
            QString name;
            double balance;
            QString amountTyped; // empty: the fee as proposed
            Qt::Key balanceAnswer;
            double cash;
            double fromBalance;
        };
        const QList<Case> cases{
            {"Member K01", 0, {}, Qt::Key_unknown, 100, 0},
            {"Member K02", 50, {}, Qt::Key_Return, 50, 50},
            {"Member K03", 0, "150", Qt::Key_unknown, 150, 0},
            {"Member K04", 30, {}, Qt::Key_Escape, 100, 0},
            {"Member K05", 0, {}, Qt::Key_unknown, 100, 0},
            {"Member K06", 200, {}, Qt::Key_Return, 0, 100},
            {"Member K07", 0, "80", Qt::Key_unknown, 80, 0},
            {"Member K08", 0, {}, Qt::Key_unknown, 100, 0},
            {"Member K09", 20, "120", Qt::Key_Escape, 120, 0},
            {"Member K10", 0, {}, Qt::Key_unknown, 100, 0},
        };
        QStringList ids;
        for (const Case& c : cases)
            ids << env.addMember(c.name, c.balance);
        env.signInAs("editor");
        env.loadMembers();
        // Inside the program's window, whose keys (Escape above all) are the real ones.
        MainWindow window;
        window.resize(1280, 800);
        auto* screen = new PaymentScreen;
        window.pages()->push(screen, PageStack::Transition::None);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        MemberPicker* picker = screen->memberPicker();
        QLineEdit* amount = screen->amountField()->lineEdit();

        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            giveActivationBack(&window);
            QVERIFY2(waitUntil([&] { return QApplication::focusWidget() == picker->field(); }),
                     qPrintable(c.name));
            QVERIFY(!QApplication::activePopupWidget()); // focus alone opens nothing
            type(c.name.right(3));
            QVERIFY(waitUntil([&] { return picker->popupView()->isVisible(); }));
            QTest::qWait(20); // the list becomes the active window, as on a desktop
            QCOMPARE(picker->popupView()->model()->rowCount(), 1);
            press(Qt::Key_Down);
            press(Qt::Key_Return);
            QVERIFY(waitUntil([&] { return picker->selectedMember().has_value(); }));
            giveActivationBack(&window);
            QCOMPARE(picker->selectedMember()->id, ids[i]);
            QCOMPARE(QApplication::focusWidget(), amount);
            QCOMPARE(amount->selectedText(), QString("100"));
            if (!c.amountTyped.isEmpty())
                type(c.amountTyped);
            press(Qt::Key_Return);
            if (c.balance > 0) {
                QVERIFY(env.waitForDialog());
                QCOMPARE(env.openDialog()->objectName(), QString("balanceDialog"));
                press(c.balanceAnswer);
            }
            QVERIFY2(env.waitForMessage("success", i + 1), qPrintable(env.messages("warning").join(",")));
            QVERIFY(waitUntil([&] { return !screen->isProcessing(); }));
        }
        QVERIFY(waitUntil([&] { return QApplication::focusWidget() == picker->field(); }));

        QCOMPARE(env.count("success"), 10);
        QCOMPARE(env.count("warning") + env.count("error"), 0);
        for (int i = 0; i < cases.size(); ++i) {
            const auto rows = env.fixture.rows("payments", "member_id", ids[i]);
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0]["amount"].toDouble(), cases[i].cash);
            QCOMPARE(rows[0]["balance_used"].toDouble(), cases[i].fromBalance);
            QCOMPARE(rows[0]["used_balance"].toBool(), cases[i].fromBalance > 0);
        }
    }

    // Right to left, top to bottom: member, year, month, the several-months choice,
    // amount, then the button.
    void tabFollowsTheFormInReadingOrder() {
        LedgerScreenEnv env;
        env.signInAs("editor");
        auto* screen = env.open<PaymentScreen>();
        QApplication::setActiveWindow(screen);
        QVERIFY(QTest::qWaitForWindowActive(screen));
        QVERIFY(waitUntil([&] { return QApplication::focusWidget() == screen->memberPicker()->field(); }));
        const QList<QWidget*> order{screen->formYear(), screen->formMonth(), screen->rangeToggle(),
                                    screen->amountField()->lineEdit(), screen->payButton()};
        for (QWidget* next : order) {
            press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }
};

// The window's shortcuts on the real screens: Ctrl+N opens the add form where the
// screen adds, Ctrl+F puts the keyboard in the screen's search.
class ScreenShortcutsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shortcutsReachTheScreens_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected"); // the dialog opened, or the field focused
        QTest::newRow("members add") << "members" << int(Qt::Key_N) << "dialog";
        QTest::newRow("balance add") << "balance" << int(Qt::Key_N) << "dialog";
        QTest::newRow("donations add") << "donations" << int(Qt::Key_N) << "dialog";
        QTest::newRow("expenses add") << "expenses" << int(Qt::Key_N) << "dialog";
        QTest::newRow("members search") << "members" << int(Qt::Key_F) << "memberSearch";
    }
    void shortcutsReachTheScreens() {
        QFETCH(QString, screen);
        QFETCH(int, key);
        QFETCH(QString, expected);
        LedgerScreenEnv env;
        env.addMember("Member S01", 10);
        env.signInAs("admin");
        env.loadMembers();
        MainWindow window;
        window.resize(1280, 800);
        window.pages()->push(new QWidget, PageStack::Transition::None);
        window.pages()->push(ScreenRegistry::create(screen), PageStack::Transition::None);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QApplication::processEvents();

        QTest::keyClick(&window, Qt::Key(key), Qt::ControlModifier);
        if (expected == "dialog") {
            QVERIFY(env.waitForDialog());
            env.openDialog()->reject();
        } else {
            auto* search = window.findChild<QWidget*>(expected);
            QVERIFY(search);
            QVERIFY(waitUntil([&] {
                QWidget* focus = QApplication::focusWidget();
                return focus && (focus == search || search->isAncestorOf(focus));
            }));
        }
    }
};

ORIBEL_TEST(PaymentKeyboardTest)
ORIBEL_TEST(ScreenShortcutsTest)
#include "payment_keyboard_test.moc"
