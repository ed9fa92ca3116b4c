/*
 * Drives the payment screen through its widgets and checks three sides of the result: the form and
 * month list, the messages and dialogs counted by the environment, and the rows left in the
 * fixture's tables. Tests seed members or payments first, then sign in, then open the screen.
 * Where a member is to be chosen, loadMembers() also comes before that, since choose() picks from
 * the proposals under the field. Saving and reading are waited for by polling, and a test that
 * expects nothing to be written first waits for the warning or the dialog, then looks at the
 * tables.
 */
#include "kit/custom_button.h"
#include "kit/ledger_card_list.h"
#include "kit/member_picker.h"
#include "ledger_screen_env.h"
#include "providers/payments_provider.h"
#include "providers/settings_provider.h"
#include "screens/payment_screen.h"
#include "support/test_registry.h"

#include "backend/backend_error.h"
#include "kit/ledger_ui.h"
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QStandardItemModel>
#include <QTemporaryDir>

using testsupport::waitUntil;

namespace {

// Makes a payment that is already in the table when the screen opens. The two parts are kept
// apart: amount holds only the cash and balance_used the rest, so 70 and 30 stand for a payment of
// 100. used_balance follows from fromBalance, while payment_type is "full" whatever the amounts
// are. Pass createdAt when the order of the cards or the time they show matters, as the default is
// the same for each row.
QJsonObject paymentRow(const QString& memberId, const QString& name, double cash, double fromBalance,
                       int year, int month, const QString& createdAt = "2025-06-03T09:15:00.000") {
    return QJsonObject{{"id", Ids::next()},
                       {"member_id", memberId},
                       {"member_name", name},
                       {"amount", cash},
                       {"remaining_amount", 0.0},
                       {"year", year},
                       {"month", month},
                       {"payment_type", "full"},
                       {"used_balance", fromBalance > 0},
                       {"balance_used", fromBalance},
                       {"user_name", "Admin User"},
                       {"created_at", createdAt}};
}

// Chooses a member the way a user does, by typing and clicking, so that the picker's own handling
// runs. It takes the first proposal whatever its name, so the typed text must bring the wanted
// member to the top. It returns once the picker reports a selection.
void choose(PaymentScreen* screen, const QString& typed) {
    MemberPicker* picker = screen->memberPicker();
    picker->field()->setFocus();
    QTest::keyClicks(picker->field(), typed);
    QVERIFY(waitUntil([&] { return picker->popupView()->isVisible(); }));
    QListView* popup = picker->popupView();
    // visualRect() gives coordinates within the viewport, so the click is sent to the viewport and
    // not to the list view around it.
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                      popup->visualRect(popup->model()->index(0, 0)).center());
    QVERIFY(waitUntil([&] { return picker->selectedMember().has_value(); }));
}

// Selects by the item's data, a year or a month number, and not by its row. The value must be in
// the combo: findData() gives -1 for one that is not, and that index would clear the selection.
void pick(QComboBox* combo, int value) {
    const int index = combo->findData(value);
    combo->setCurrentIndex(index);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(), so
    // the signal is sent by hand to stand for that choice.
    Q_EMIT combo->activated(index);
}

// Waits for the end of the screen's processing and hands the outcome back, so the caller has to
// check it with QVERIFY. Tests call it after a message has shown and before they look at the form
// or at what was not written.
bool waitIdle(PaymentScreen* screen) {
    return waitUntil([&] { return !screen->isProcessing(); });
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not run as one: it fills the
// table for the slot of the same name, which then runs once per row and reads its columns with
// QFETCH. Each run builds its own LedgerScreenEnv, so the rows seeded for one case belong to that
// run's environment.
class PaymentScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With a balance of 0 there is nothing to offer, so the whole 100 must be stored as cash
    // without a dialog. Year and month are not picked here: 2025 and 6 are what the screen starts
    // with. The row must also carry the name of the signed-in user, and a viewer is allowed to
    // record it.
    void memberWithoutBalanceIsNeverAsked() {
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 0);
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        // The fee is polled for before a member is chosen, so the check after choose() shows that
        // choosing leaves the proposed amount as it was.
        QVERIFY(waitUntil([&] { return screen->amountField()->text() == "100"; }));
        choose(screen, "ali");
        QCOMPARE(screen->amountField()->text(), QString("100"));
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("success"));
        QVERIFY(waitIdle(screen));
        // Counted after the payment is over, so a question asked at any point on the way would
        // show up here.
        QCOMPARE(env.count("modal"), 0);
        QCOMPARE(env.messages("success"), QStringList{"تم تسجيل الدفع بنجاح"});
        const auto rows = env.fixture.rows("payments", "member_id", id);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["amount"].toDouble(), 100.0);
        QCOMPARE(rows[0]["used_balance"].toBool(), false);
        QCOMPARE(rows[0]["year"].toInt(), 2025);
        QCOMPARE(rows[0]["month"].toInt(), 6);
        QCOMPARE(rows[0]["user_name"].toString(), QString("Viewer User"));
        // The form is ready for the next member; the amount stays.
        QVERIFY(!screen->memberPicker()->selectedMember());
        QCOMPARE(screen->memberPicker()->field()->text(), QString());
        QCOMPARE(screen->amountField()->text(), QString("100"));
    }

    // A fee of 100.5 has to reach the field and the row without rounding. The type shows why: an
    // amount cut to 100 would be below the fee, and a payment below the fee is stored as
    // "partial", as the test of the unread fee shows with 80 against 100.
    void feeWithDecimalsIsProposedInFull() {
        LedgerScreenEnv env;
        env.fixture.insertRow("settings", QJsonObject{{"id", "main"}, {"annual_fee", 100.5}});
        // Awaited so that loading the new fee is finished before the screen is opened.
        testsupport::await(OribelApp::store<SettingsProvider>().loadSettings());
        const QString id = env.addMember("Ali Bennani", 0);
        env.signInAs("editor");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        QVERIFY(waitUntil([&] { return screen->amountField()->text() == "100.5"; }));
        choose(screen, "ali");
        QCOMPARE(screen->amountField()->text(), QString("100.5"));
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("success"));
        const auto rows = env.fixture.rows("payments", "member_id", id);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["amount"].toDouble(), 100.5);
        QCOMPARE(rows[0]["payment_type"].toString(), QString("full"));
    }

    // Money moves only by a fee that was read: each way the settings read fails
    // refuses the payment in Arabic and writes nothing; once the fee reads again
    // the same payment goes through at the stored fee.
    void aFeeThatCannotBeReadRecordsNothing_data() {
        // "feed" and "user" start with a fee that was read and then lose it; "never" fails from
        // the first read. Without a stored row the fee is 100 once reading works again, which is
        // why that case expects 100 and not 80.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("stored"); // a settings row holds the fee 80
        QTest::newRow("the feed failed after reading") << "feed" << true;
        QTest::newRow("the read for a new user failed") << "user" << true;
        QTest::newRow("no row in the feed, the direct read failed") << "never" << false;
    }
    // Runs in two halves on one screen: the payment is refused while the fee is unread, then the
    // same form is sent again once reading works. The balance of 200 matters in both, as it would
    // bring up the balance question if the first attempt got that far, and it pays the second.
    void aFeeThatCannotBeReadRecordsNothing() {
        QFETCH(QString, how);
        QFETCH(bool, stored);
        LedgerScreenEnv env(testsupport::Faults::Armable);
        if (stored)
            env.fixture.insertRow("settings", QJsonObject{{"id", "main"}, {"annual_fee", 80}});
        const QString id = env.addMember("Ali Bennani", 200);
        env.signInAs("admin");
        env.loadMembers();
        // Every read of the settings fails while `failing` holds.
        bool failing = how == "never";
        // The hook holds `failing` by reference, so changing the local variable turns the fault on
        // and off. Only selects on the settings table fail; reads of members and payments and all
        // writes still work, so an empty payments table cannot be put down to a failed write.
        env.fixture.faults().setFailureHook([&failing](const QueryRequest& req) {
            if (failing && req.table == "settings" && req.kind == QueryKind::Select)
                throw BackendError("Injected failure");
        });
        auto* screen = env.open<PaymentScreen>();
        auto& settings = OribelApp::store<SettingsProvider>();
        auto* feeLine = screen->findChild<QLabel*>("feeLine");
        if (how != "never") {
            QVERIFY(waitUntil([&] { return feeLine->text() == "مبلغ الشرط الشهري: 80.00 د.م"; }));
            // Set before the feed is broken or the user changes, so that a settings read started
            // by either one fails too.
            failing = true;
        }
        if (how == "feed")
            env.fixture.faults().failStreams("settings", "connection lost");
        if (how == "user")
            env.signInAs("editor");
        // Both the provider and the label must have noticed the failure before the button is
        // pressed. Without these waits the click could come while the earlier fee of 80 still
        // counted as read, and the payment could go through.
        QVERIFY(waitUntil([&] { return !settings.settingsRead(); }));
        QVERIFY(waitUntil([&] { return feeLine->text() == "تعذرت قراءة مبلغ الشرط الشهري من الإعدادات"; }));

        choose(screen, "ali");
        // Typed by hand so that the form has a valid amount and a member. The unread fee is then
        // the only reason left to refuse.
        screen->amountField()->setText("80");
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("warning"));
        QVERIFY(waitIdle(screen));
        QCOMPARE(env.messages("warning"), QStringList{PaymentScreen::feeUnreadMessage()});
        QCOMPARE(env.count("modal"), 0); // not even asked about the balance
        QVERIFY(env.fixture.rows("payments").isEmpty());
        QVERIFY(env.fixture.rows("balance_movements").isEmpty());
        QCOMPARE(env.fixture.rows("members", "id", id)[0]["balance"].toDouble(), 200.0);
        // The refusal keeps the member selected, which is what lets the second attempt below be a
        // click and nothing more.
        QCOMPARE(screen->memberPicker()->selectedMember()->id, id);
        QCOMPARE(env.count("success"), 0);

        // Read again: the payment is recorded as before, by the stored fee.
        failing = false;
        // Must be in place before the click, since it answers the dialog that the click brings up.
        // No handler was needed in the first half, where no dialog may appear.
        env.dialogs.onModal = [&](QDialog* dialog) {
            dialog->findChild<QAbstractButton*>("useBalanceButton")->click();
        };
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("success"));
        // The 80 is compared with the fee: 80 < 80 is false, so the stored fee gives "full", while
        // 80 < 100 gives "partial". The money came from the balance, so the part taken from it
        // counts towards the fee. The balance goes from 200 to 120 in both cases.
        const double fee = stored ? 80.0 : 100.0;
        const auto rows = env.fixture.rows("payments", "member_id", id);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["balance_used"].toDouble(), 80.0);
        QCOMPARE(rows[0]["payment_type"].toString(), QString(80.0 < fee ? "partial" : "full"));
        QCOMPARE(env.fixture.rows("members", "id", id)[0]["balance"].toDouble(), 120.0);
        QCOMPARE(feeLine->text(), QString("مبلغ الشرط الشهري: %1 د.م").arg(fee, 0, 'f', 2));
    }

    // Closing the question without an answer is neither "use it" nor "cash". The payment is
    // dropped without a message, and the member, the amount and the balance stay as they were, so
    // the user can press the button again.
    void dismissingTheBalanceQuestionRecordsNothing() {
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 50);
        env.signInAs("editor");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        choose(screen, "Ali");
        screen->amountField()->setText("100");
        QString question;
        env.dialogs.onModal = [&](QDialog* dialog) {
            // Read inside the handler, while the dialog is open, and compared later in the test.
            question = dialog->findChild<QLabel*>("availableBalance")->text();
            dialog->reject(); // a click outside (Escape answers "cash")
        };
        screen->payButton()->click();
        // No message follows a dismissal, so the dialog count is what the test can wait for. The
        // pending events and the wait for idle then give a late write or message time to show
        // before the checks that there is none.
        QVERIFY(waitUntil([&] { return env.count("modal") == 1; }));
        QApplication::processEvents();
        QVERIFY(waitIdle(screen));
        QCOMPARE(question, QString("50.00 د.م"));
        QVERIFY(env.fixture.rows("payments").isEmpty());
        QCOMPARE(env.count("success"), 0);
        QCOMPARE(env.count("warning"), 0);
        QCOMPARE(screen->memberPicker()->selectedMember()->id, id);
        QCOMPARE(screen->amountField()->text(), QString("100"));
        QCOMPARE(env.fixture.rows("members", "id", id)[0]["balance"].toDouble(), 50.0);
    }

    // The balance of 50 covers half of the proposed 100. Using it splits the payment into 50 cash
    // and 50 from the balance; paying cash leaves the balance out, 100 and 0. The first column is
    // the object name of the button to click.
    void answeringTheBalanceQuestion_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<double>("cash");
        QTest::addColumn<double>("fromBalance");
        QTest::newRow("use the balance") << "useBalanceButton" << 50.0 << 50.0;
        QTest::newRow("pay cash") << "payCashButton" << 100.0 << 0.0;
    }
    void answeringTheBalanceQuestion() {
        QFETCH(QString, button);
        QFETCH(double, cash);
        QFETCH(double, fromBalance);
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 50);
        env.signInAs("editor");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        choose(screen, "Ali");
        env.dialogs.onModal = [&](QDialog* dialog) { dialog->findChild<QAbstractButton*>(button)->click(); };
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("success"));
        const auto rows = env.fixture.rows("payments", "member_id", id);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["amount"].toDouble(), cash);
        QCOMPARE(rows[0]["balance_used"].toDouble(), fromBalance);
    }

    // The 35 shows that the refusal goes by member and month: a payment of another size is not
    // taken as an addition to the 100 already there.
    void secondPaymentForTheMonthIsRefused_data() {
        QTest::addColumn<QString>("amount");
        QTest::newRow("same amount") << "100";
        QTest::newRow("other amount") << "35";
    }
    void secondPaymentForTheMonthIsRefused() {
        QFETCH(QString, amount);
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 0);
        env.fixture.insertRow("payments", paymentRow(id, "Ali Bennani", 100, 0, 2025, 6));
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        choose(screen, "Ali");
        screen->amountField()->setText(amount);
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("warning"));
        QVERIFY(waitIdle(screen));
        QCOMPARE(env.messages("warning"), QStringList{"هذا المنخرط دفع بالفعل لشهر يونيو 2025"});
        QCOMPARE(env.fixture.rows("payments").size(), 1);
        QCOMPARE(env.count("success"), 0);
        // A refusal must give the button back with its usual text and enabled, or the user could
        // not correct the form and try again.
        QCOMPARE(screen->payButton()->text(), QString("تسجيل الدفع"));
        QVERIFY(screen->payButton()->isEnabled());
    }

    // The year and month are one choice shown in two places, so the test changes them from both
    // sides: the year from the form, the month from the list, then the year from the list. The
    // years run from 2020 to 2029, five before the selected 2025 and four after. The seeded
    // payment for April 2023 shows that the list follows: one card there, none for April 2024.
    void bothTabsShareTheYearAndMonth() {
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 0);
        env.fixture.insertRow("payments",
                              paymentRow(id, "Ali Bennani", 100, 0, 2023, 4, "2023-04-02T08:00:00.000"));
        env.signInAs("viewer");
        auto* screen = env.open<PaymentScreen>();
        QCOMPARE(screen->formYear()->currentData().toInt(), 2025);
        QCOMPARE(screen->formYear()->count(), 10);
        QCOMPARE(screen->formYear()->itemData(0).toInt(), 2020);
        QCOMPARE(screen->formYear()->itemData(9).toInt(), 2029);
        QCOMPARE(screen->listMonth()->currentText(), QString("يونيو"));

        pick(screen->formYear(), 2023);
        QCOMPARE(screen->listYear()->currentData().toInt(), 2023);
        screen->tabs()->setCurrentIndex(1);
        pick(screen->listMonth(), 4);
        QCOMPARE(screen->formMonth()->currentData().toInt(), 4);
        QVERIFY(waitUntil([&] { return screen->monthListState() == "list"; }));
        QCOMPARE(screen->monthList()->rows()->rowCount(), 1);
        QCOMPARE(screen->findChild<QLabel*>("monthHeading")->text(), QString("مدفوعات ابريل 2023"));
        QCOMPARE(screen->findChild<QLabel*>("monthCount")->text(), QString("1 دفعة"));

        pick(screen->listYear(), 2024);
        QCOMPARE(screen->formYear()->currentData().toInt(), 2024);
        QVERIFY(waitUntil([&] { return screen->monthListState() == "empty"; }));
        QCOMPARE(screen->selectedYear(), 2024);
        QCOMPARE(screen->selectedMonth(), 4);
    }

    // The second column is the reason given under the common first line; the warning must be the
    // two joined by a line break.
    void invalidAmountsAreRefused_data() {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("why");
        QTest::newRow("zero") << "0"
                              << "المبلغ يجب أن يكون أكبر من صفر";
        QTest::newRow("empty") << ""
                               << "الخانة فارغة، اكتب المبلغ بالأرقام";
        QTest::newRow("letters") << "abc"
                                 << "اكتب المبلغ بالأرقام فقط (مثل 120 أو 120.50)";
    }
    void invalidAmountsAreRefused() {
        QFETCH(QString, amount);
        QFETCH(QString, why);
        LedgerScreenEnv env;
        env.addMember("Ali Bennani", 0);
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        // Pressed with no member chosen to show that the missing member is reported first, and as
        // the only warning.
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("warning"));
        QCOMPARE(env.messages("warning"), QStringList{"الرجاء اختيار منخرط"});
        // The first warning has to be forgotten here. Otherwise the next wait would be met by it
        // at once, and the list of warnings would hold two entries where one is expected.
        env.dialogs.clear();
        choose(screen, "Ali");
        screen->amountField()->setText(amount);
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("warning"));
        QCOMPARE(env.messages("warning"), QStringList{"الرجاء إدخال مبلغ صحيح\n" + why});
        QVERIFY(env.fixture.rows("payments").isEmpty());
    }

    // Covers the three ways a total of 100 can be made up: all balance, all cash, and 70 cash with
    // 30 from the balance. The rows are inserted oldest first, so the cards must come out in the
    // reverse order.
    void cardsShowTheBalanceAndCashParts() {
        LedgerScreenEnv env;
        const QString a = env.addMember("Ali Bennani", 0);
        const QString b = env.addMember("Badr Tazi", 0);
        const QString c = env.addMember("Omar Idrissi", 0);
        env.fixture.insertRow("payments",
                              paymentRow(a, "Ali Bennani", 0, 100, 2025, 6, "2025-06-01T08:00:00.000"));
        env.fixture.insertRow("payments",
                              paymentRow(b, "Badr Tazi", 100, 0, 2025, 6, "2025-06-02T08:00:00.000"));
        env.fixture.insertRow("payments",
                              paymentRow(c, "Omar Idrissi", 70, 30, 2025, 6, "2025-06-03T08:05:00.000"));
        env.signInAs("admin");
        auto* screen = env.open<PaymentScreen>();
        screen->tabs()->setCurrentIndex(1);
        QVERIFY(waitUntil([&] { return screen->monthListState() == "list"; }));
        QStandardItemModel* rows = screen->monthList()->rows();
        QCOMPARE(rows->rowCount(), 3);
        // Newest first.
        QCOMPARE(rows->index(0, 0).data(PaymentScreen::NameRole).toString(), QString("Omar Idrissi"));
        QCOMPARE(rows->index(0, 0).data(PaymentScreen::FromBalanceRole).toString(),
                 QString("من الرصيد: 30.00 د.م"));
        // The cash part is written without decimals, unlike the balance part and the total.
        QCOMPARE(rows->index(0, 0).data(PaymentScreen::CashRole).toString(), QString("نقداً: 70"));
        QCOMPARE(rows->index(0, 0).data(PaymentScreen::TotalRole).toString(), QString("100.00 د.م"));
        QCOMPARE(rows->index(0, 0).data(PaymentScreen::TimeRole).toString(), QString("2025/06/03 - 08:05"));
        // Wholly cash: neither line.
        QCOMPARE(rows->index(1, 0).data(PaymentScreen::FromBalanceRole).toString(), QString());
        QCOMPARE(rows->index(1, 0).data(PaymentScreen::CashRole).toString(), QString());
        // Wholly from the balance: the balance line and no cash line.
        QCOMPARE(rows->index(2, 0).data(PaymentScreen::FromBalanceRole).toString(),
                 QString("من الرصيد: 100.00 د.م"));
        QCOMPARE(rows->index(2, 0).data(PaymentScreen::CashRole).toString(), QString());
        // Positions count from 1, so the card in row 2 shows 3.
        QCOMPARE(rows->index(2, 0).data(PaymentScreen::PosRole).toString(), QString("3"));
        // The month's total takes in the balance parts: 100 for each of the three payments. The
        // cash alone would come to 170.
        QCOMPARE(screen->findChild<QLabel*>("monthTotal")->text(), QString("300.00 د.م"));
    }

    void onlyAdministratorsMayDelete_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("deletable");
        QTest::newRow("viewer") << "viewer" << false;
        QTest::newRow("editor") << "editor" << false;
        QTest::newRow("admin") << "admin" << true;
    }
    // The right to delete is read from the card: an empty rectangle means that it has no delete
    // button. For the other roles the test ends there, and for an administrator it goes on to
    // delete the payment.
    void onlyAdministratorsMayDelete() {
        QFETCH(QString, role);
        QFETCH(bool, deletable);
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 0);
        env.fixture.insertRow("payments", paymentRow(id, "Ali Bennani", 100, 0, 2025, 6));
        env.signInAs(role);
        auto* screen = env.open<PaymentScreen>();
        screen->tabs()->setCurrentIndex(1);
        QVERIFY(waitUntil([&] { return screen->monthListState() == "list"; }));
        const QRect button = screen->monthList()->actionRect(0, "delete");
        QCOMPARE(!button.isEmpty(), deletable);
        if (!deletable)
            return;
        // Queues a yes for the confirmation, and so has to come before the click that asks for it.
        env.dialogs.answers = {true};
        QTest::mouseClick(screen->monthList()->viewport(), Qt::LeftButton, {}, button.center());
        QVERIFY(env.waitForMessage("success"));
        QCOMPARE(env.messages("confirm"),
                 QStringList{"هل أنت متأكد من حذف دفعة Ali Bennani لشهر يونيو 2025؟"});
        QCOMPARE(env.messages("success"), QStringList{"تم حذف الدفعة بنجاح"});
        QVERIFY(env.fixture.rows("payments").isEmpty());
        // Compared at once, without polling, so the list must already have followed the deletion
        // when the message has been seen.
        QCOMPARE(screen->monthListState(), QString("empty"));
    }

    // Both members have a balance of 80, so what sets them apart is the payment for June. That
    // payment came wholly from the balance, with 0 in cash, and still counts as paid. Moving to
    // May, where nobody has paid, must clear the badges.
    void paidBadgesFollowTheMonth() {
        LedgerScreenEnv env;
        const QString paid = env.addMember("Ali Bennani", 80);
        env.addMember("Badr Tazi", 80);
        env.fixture.insertRow("payments", paymentRow(paid, "Ali Bennani", 0, 100, 2025, 6));
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        QVERIFY(waitUntil([&] { return screen->paidMemberIds() == QStringList{paid}; }));
        pick(screen->formMonth(), 5);
        QVERIFY(waitUntil([&] { return screen->paidMemberIds().isEmpty(); }));
    }

    // A month with more payments than the payments store keeps as its newest rows,
    // on a database file (whose long reads run on the worker): the month list and
    // the paid badges hold every one of them.
    void longMonthIsListedWhole() {
        // Declared before the environment because locals are destroyed in reverse order: the
        // directory is then still there while the environment that uses the file is taken down.
        QTemporaryDir dir;
        LedgerScreenEnv env(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), dir.filePath("oribel.db"));
        // Taken from the store's own limit, so the month stays 30 payments too long for it if that
        // limit changes.
        const int count = PaymentsProvider::kNewestRows + 30;
        QStringList paid;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("Member %1").arg(i, 3, 10, QLatin1Char('0'));
            paid << env.addMember(name, 50); // the paid badges mark members with a balance
            // One minute apart, so no two payments share a time: number 0 is at 08:00 and number 5
            // at 08:05.
            const QString at = QDateTime(QDate(2025, 6, 1), QTime(8, 0))
                                   .addSecs(i * 60)
                                   .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
            env.fixture.insertRow("payments", paymentRow(paid.last(), name, 100, 0, 2025, 6, at));
        }
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        screen->tabs()->setCurrentIndex(1);
        QVERIFY(waitUntil([&] { return screen->monthListState() == "list"; }));
        QCOMPARE(screen->monthList()->rows()->rowCount(), count);
        QCOMPARE(screen->findChild<QLabel*>("monthCount")->text(), QString::number(count) + " دفعة");
        // The size is waited for first, then the ids themselves are compared. Both lists are
        // sorted because the test is about which members are marked, not about their order.
        QVERIFY(waitUntil([&] { return screen->paidMemberIds().size() == count; }));
        QStringList shown = screen->paidMemberIds();
        shown.sort();
        paid.sort();
        QCOMPARE(shown, paid);
    }
};

ORIBEL_TEST(PaymentScreenTest)
#include "payment_screen_test.moc"
