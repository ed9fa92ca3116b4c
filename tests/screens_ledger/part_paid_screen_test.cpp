/*
 * Exercises the payment screen when a month is already paid in part or in full, by keyboard, by
 * mouse and over a range of months. Tests that depend on amounts store the yearly settings and a
 * payment row first, then open the screen and compare its proposal, its messages and the rows
 * written. The screen opens on June 2025, which the seeded rows and expected texts rely on. Tests
 * about leaving the screen run it inside a real main window, since Escape needs a page to go back
 * to.
 */
#include "kit/custom_button.h"
#include "kit/ledger_card_list.h"
#include "kit/ledger_ui.h"
#include "kit/member_picker.h"
#include "ledger_screen_env.h"
#include "providers/settings_provider.h"
#include "screens/payment_screen.h"
#include "shell/leave_guard.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "support/test_registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <algorithm>

using testsupport::waitUntil;

namespace {

// Builds a stored payment for 2025, with the member name fixed to the one these tests seed. The
// type compares cash plus balance with the 120.5 fee: 60 + 0 is partial, 0 + 120.5 is full. This
// matches what setFee() stores, so the two figures must change together.
QJsonObject paymentRow(const QString& memberId, double cash, double fromBalance, int month) {
    return QJsonObject{{"id", Ids::next()},
                       {"member_id", memberId},
                       {"member_name", "Ali Bennani"},
                       {"amount", cash},
                       {"remaining_amount", 0.0},
                       {"year", 2025},
                       {"month", month},
                       {"payment_type", cash + fromBalance >= 120.5 ? "full" : "partial"},
                       {"used_balance", fromBalance > 0},
                       {"balance_used", fromBalance},
                       {"user_name", "Admin User"},
                       {"created_at", "2025-06-03T09:15:00.000"}};
}

// Waits until the settings are loaded, so the fee is already in the store when a screen is opened
// afterwards and works out what a month owes.
void setFee(LedgerScreenEnv& env) {
    env.fixture.insertRow("settings", QJsonObject{{"id", "main"}, {"annual_fee", 120.5}});
    testsupport::await(OribelApp::store<SettingsProvider>().loadSettings());
}

// Where a key typed now goes: the proposals while they are open, else the focus.
QWidget* keyTarget() {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    return QApplication::focusWidget();
}

void press(Qt::Key key) {
    QTest::keyClick(keyTarget(), key);
}

// The target is looked up again for each letter, because the proposals may open partway through
// the word and take over the keys. toLatin1() gives 0 for characters outside Latin-1, so the text
// has to stay within that set.
void type(const QString& text) {
    for (const QChar c : text)
        QTest::keyClick(keyTarget(), c.toLatin1());
}

// The offscreen platform leaves the closed proposals list as the active window.
void giveActivationBack(QWidget* window) {
    // The short wait lets the closing of the list be processed first; activation is then set only
    // if it has not come back by itself.
    QTest::qWait(20);
    if (QApplication::activeWindow() != window)
        QApplication::setActiveWindow(window);
}

// Picks the first proposal, so the typed text must put the wanted member on top; the tests here
// seed a single member. The list has to be visible before its first row's rectangle is used for
// the click, and the function waits until the picker reports a selection.
void choose(PaymentScreen* screen, const QString& typed) {
    MemberPicker* picker = screen->memberPicker();
    picker->field()->setFocus();
    QTest::keyClicks(picker->field(), typed);
    QVERIFY(waitUntil([&] { return picker->popupView()->isVisible(); }));
    QListView* popup = picker->popupView();
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                      popup->visualRect(popup->model()->index(0, 0)).center());
    QVERIFY(waitUntil([&] { return picker->selectedMember().has_value(); }));
}

// Turns each payment of one member into "month|cash|from balance|type", such as
// "6|60.50|0.00|full", so that a whole history can be compared at once.
QStringList storedMonths(LedgerScreenEnv& env, const QString& id) {
    QStringList months;
    for (const QJsonObject& row : env.fixture.rows("payments", "member_id", id))
        months << QStringLiteral("%1|%2|%3|%4")
                      .arg(row["month"].toInt())
                      .arg(Money::fromJson(row["amount"])->fixed2(),
                           Money::fromJson(row["balance_used"])->fixed2(), row["payment_type"].toString());
    // Months are compared as numbers, since as text "10" would come before "6".
    std::sort(months.begin(), months.end(), [](const QString& a, const QString& b) {
        return a.section('|', 0, 0).toInt() < b.section('|', 0, 0).toInt();
    });
    return months;
}

// The program's window holding the payment screen over a first page, so that
// Escape and the back button can leave it.
struct WindowWithPaymentScreen {
    // The tests declare the environment before this struct, so the window is destroyed first,
    // while the environment still exists.
    MainWindow window;
    PaymentScreen* screen = new PaymentScreen;

    // Two pages are pushed without a transition, so the depth is 2 at once and leaving the payment
    // screen brings it down to 1. The window is made active because the keyboard tests depend on
    // focus.
    WindowWithPaymentScreen() {
        window.resize(1280, 800);
        window.pages()->push(new QWidget, PageStack::Transition::None);
        window.pages()->push(screen, PageStack::Transition::None);
        window.show();
        QApplication::setActiveWindow(&window);
    }
};

} // namespace

// A month paid in part on the payment screen: shown as such, completed with the
// rest it proposes, never paid over; several months recorded in one action.
class PartPaidScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Name, Down, Enter, Enter: the rest of the month is proposed and recorded.
    void keyboardCompletesAPartPaidMonth() {
        LedgerScreenEnv env;
        setFee(env);
        const QString id = env.addMember("Ali Bennani", 0);
        env.fixture.insertRow("payments", paymentRow(id, 60, 0, 6));
        env.signInAs("viewer");
        env.loadMembers();
        WindowWithPaymentScreen w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        PaymentScreen* screen = w.screen;
        MemberPicker* picker = screen->memberPicker();
        QLineEdit* amount = screen->amountField()->lineEdit();

        // The test sets no focus itself: the screen must put it in the member field when it
        // appears.
        QVERIFY(waitUntil([&] { return QApplication::focusWidget() == picker->field(); }));
        type("Ali");
        QVERIFY(waitUntil([&] { return picker->popupView()->isVisible(); }));
        QTest::qWait(20);
        press(Qt::Key_Down);
        press(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return picker->selectedMember().has_value(); }));
        giveActivationBack(&w.window);
        QVERIFY(waitUntil([&] { return screen->monthState()->isVisible(); }));
        // The fee of 120.5 less the 60 already paid leaves 60.5. The label writes it with two
        // decimals, the amount field without the trailing zero.
        QCOMPARE(screen->monthState()->text(), QString("جزئي، باقي 60.50 د.م (مدفوع 60.00 د.م)"));
        QCOMPARE(amount->text(), QString("60.5"));
        QCOMPARE(QApplication::focusWidget(), amount);
        // The proposal is selected so that typing replaces it, while Enter accepts it as it
        // stands.
        QCOMPARE(amount->selectedText(), QString("60.5"));
        press(Qt::Key_Return);
        QVERIFY2(env.waitForMessage("success"), qPrintable(env.messages("warning").join(",")));
        QCOMPARE(env.messages("success"), QStringList{"تم تسجيل الدفع بنجاح"});
        // The first row stays partial and the new one is marked full with only 60.50 in it, so the
        // type tells whether the month is now complete, not what that single payment covers.
        QCOMPARE(storedMonths(env, id), QStringList({"6|60.00|0.00|partial", "6|60.50|0.00|full"}));

        // Full now: a further payment is refused with the usual words.
        QVERIFY(waitUntil([&] { return !screen->isProcessing(); }));
        choose(screen, "Ali");
        QVERIFY(waitUntil([&] { return screen->monthState()->text().startsWith("مدفوع بالكامل"); }));
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("warning"));
        QCOMPARE(env.messages("warning"), QStringList{"هذا المنخرط دفع بالفعل لشهر يونيو 2025"});
        QCOMPARE(env.fixture.rows("payments").size(), 2);
    }

    void aboveTheRestIsRefused() {
        LedgerScreenEnv env;
        setFee(env);
        const QString id = env.addMember("Ali Bennani", 0);
        env.fixture.insertRow("payments", paymentRow(id, 60, 0, 6));
        env.signInAs("editor");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        choose(screen, "Ali");
        // The proposal must have arrived before 70 is typed over it. 70 is below the fee of 120.5
        // but above the rest of 60.5, so this shows that the limit is the rest.
        QVERIFY(waitUntil([&] { return screen->amountField()->text() == "60.5"; }));
        screen->amountField()->setText("70");
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("warning"));
        QCOMPARE(env.messages("warning"),
                 QStringList{"المبلغ أكبر من الباقي لشهر يونيو 2025، الباقي 60.50 د.م"});
        QCOMPARE(env.fixture.rows("payments").size(), 1);
    }

    // "باقي السنة": the selected month to December, each month what it owes.
    void restOfTheYearInOneAction() {
        LedgerScreenEnv env;
        setFee(env);
        const QString id = env.addMember("Ali Bennani", 0);
        env.fixture.insertRow("payments", paymentRow(id, 60, 0, 6));
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        choose(screen, "Ali");
        QVERIFY(waitUntil([&] { return screen->monthState()->isVisible(); }));
        screen->restOfYearButton()->click();
        QVERIFY(screen->rangeToggle()->isChecked());
        QCOMPARE(screen->chosenMonths(), QList<int>({6, 7, 8, 9, 10, 11, 12}));
        // June owes 60.5 and the six months from July to December 120.5 each: 60.5 + 723 = 783.5.
        // The field is read-only because the sum follows from the chosen months.
        QCOMPARE(screen->amountField()->text(), QString("783.5"));
        QVERIFY(screen->amountField()->lineEdit()->isReadOnly());
        QCOMPARE(screen->monthState()->text(), QString("7 أشهر، المجموع 783.50 د.م"));
        screen->payButton()->click();
        QVERIFY2(env.waitForMessage("success"), qPrintable(env.messages("warning").join(",")));
        QCOMPARE(env.messages("success"), QStringList{"تم تسجيل دفعات 7 أشهر بنجاح"});
        QCOMPARE(storedMonths(env, id),
                 QStringList({"6|60.00|0.00|partial", "6|60.50|0.00|full", "7|120.50|0.00|full",
                              "8|120.50|0.00|full", "9|120.50|0.00|full", "10|120.50|0.00|full",
                              "11|120.50|0.00|full", "12|120.50|0.00|full"}));
        // Seven new payments and the seeded one must carry the numbers 1 to 8 without gap or
        // repeat. They are sorted first, so the order of the rows does not matter.
        QList<int> receipts;
        for (const QJsonObject& row : env.fixture.rows("payments"))
            receipts << row["receipt_number"].toInt();
        std::sort(receipts.begin(), receipts.end());
        QCOMPARE(receipts, QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));
        QVERIFY(!screen->rangeToggle()->isChecked());
    }

    // One month of the range already full: nothing is written, and the month is named.
    void aRangeWithAFullMonthWritesNothing() {
        LedgerScreenEnv env;
        setFee(env);
        const QString id = env.addMember("Ali Bennani", 0);
        env.fixture.insertRow("payments", paymentRow(id, 120.5, 0, 8));
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        choose(screen, "Ali");
        QVERIFY(waitUntil([&] { return screen->amountField()->text() == "120.5"; }));
        screen->rangeToggle()->setChecked(true);
        const int september = screen->rangeTo()->findData(9);
        screen->rangeTo()->setCurrentIndex(september);
        // QComboBox emits activated only when the user picks an entry, not on setCurrentIndex(),
        // so the signal is sent by hand to stand for that choice.
        Q_EMIT screen->rangeTo()->activated(september);
        QVERIFY(waitUntil([&] { return screen->monthState()->text().contains("مدفوع بالكامل: غشت"); }));
        // June, July and September at 120.5 each make 361.5; August is full and adds nothing.
        QCOMPARE(screen->amountField()->text(), QString("361.5"));
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("warning"));
        QCOMPARE(env.messages("warning"), QStringList{"هذا المنخرط دفع بالفعل لشهر غشت 2025"});
        // Only the seeded August row is there: June and July come before it in the range but must
        // not be written either.
        QCOMPARE(env.fixture.rows("payments").size(), 1);
    }

    // Escape closes the open proposals first; leaving with a member chosen or an
    // amount typed asks before anything is thrown away.
    void escapeClosesTheListThenAsksBeforeLeaving() {
        LedgerScreenEnv env;
        env.addMember("Ali Bennani", 0);
        env.signInAs("viewer");
        env.loadMembers();
        WindowWithPaymentScreen w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        PaymentScreen* screen = w.screen;
        MemberPicker* picker = screen->memberPicker();
        QVERIFY(waitUntil([&] { return QApplication::focusWidget() == picker->field(); }));
        type("Ali");
        QVERIFY(waitUntil([&] { return picker->popupView()->isVisible(); }));
        QTest::qWait(20);
        press(Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !picker->popupView()->isVisible(); }));
        // Leaves time for a wrongly forwarded Escape to close the page or raise the question
        // before both are checked.
        QTest::qWait(50);
        QCOMPARE(w.window.pages()->top(), screen);
        QCOMPARE(env.count("question"), 0);

        giveActivationBack(&w.window);
        // keyClicks() adds to what the field holds, so the earlier "Ali" is removed before
        // choose() types it again.
        picker->field()->clear();
        choose(screen, "Ali");
        giveActivationBack(&w.window);
        QVERIFY(screen->hasUnsavedInput());
        // Dismissed: the page and what was typed stay.
        QTest::keyClick(&w.window, Qt::Key_Escape);
        // No answer has been queued at this point, and the test expects that to count as a
        // dismissal.
        QVERIFY(env.waitForMessage("question"));
        QCOMPARE(env.dialogs.shown.last().title, QString("تجاهل التغييرات؟"));
        QTest::qWait(50);
        QCOMPARE(w.window.pages()->top(), screen);
        QVERIFY(screen->memberPicker()->selectedMember().has_value());
        // Confirmed: the page closes.
        env.dialogs.answers = {true};
        QTest::keyClick(&w.window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return w.window.pages()->depth() == 1; }));
        // The count is cumulative: one question for the dismissed attempt and one for the
        // confirmed one.
        QCOMPARE(env.count("question"), 2);
    }

    // The counterpart of the test above: with no member chosen and no amount typed, a single
    // Escape goes back to the first page without a question.
    void nothingTypedLeavesWithoutAsking() {
        LedgerScreenEnv env;
        env.signInAs("viewer");
        WindowWithPaymentScreen w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QVERIFY(!w.screen->hasUnsavedInput());
        QTest::keyClick(&w.window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return w.window.pages()->depth() == 1; }));
        QCOMPARE(env.count("question"), 0);
    }

    // A payment made from the balance gives it back when deleted, and both messages say so.
    void deletingABalanceFundedPaymentSaysTheMoneyReturns() {
        LedgerScreenEnv env;
        setFee(env);
        const QString id = env.addMember("Ali Bennani", 10);
        env.fixture.insertRow("payments", paymentRow(id, 0, 120.5, 6));
        env.signInAs("admin");
        auto* screen = env.open<PaymentScreen>();
        // The list of payments sits on the second tab, so the test waits until it reports "list"
        // before asking for the rectangle of its first row.
        screen->tabs()->setCurrentIndex(1);
        QVERIFY(waitUntil([&] { return screen->monthListState() == "list"; }));
        env.dialogs.answers = {true};
        const QRect button = screen->monthList()->actionRect(0, "delete");
        QTest::mouseClick(screen->monthList()->viewport(), Qt::LeftButton, {}, button.center());
        QVERIFY(env.waitForMessage("success"));
        QCOMPARE(env.messages("confirm"),
                 QStringList{"هل أنت متأكد من حذف دفعة Ali Bennani لشهر يونيو 2025؟\n"
                             "سيُرجع 120.50 د.م إلى رصيد المنخرط."});
        QCOMPARE(env.messages("success"),
                 QStringList{"تم حذف الدفعة بنجاح وأُرجع 120.50 د.م إلى رصيد المنخرط"});
        // The member started with 10 and gets 120.5 back, which makes 130.5. The payment had no
        // cash part, so the whole amount returns.
        QCOMPARE(env.fixture.rows("members").first()["balance"].toDouble(), 130.5);
    }
};

ORIBEL_TEST(PartPaidScreenTest)
#include "part_paid_screen_test.moc"
