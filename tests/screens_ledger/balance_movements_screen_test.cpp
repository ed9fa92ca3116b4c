/*
 * Checks how a member's balance is explained and corrected on the balance screen. The tests write
 * a balance with the member, or bring it about by a top-up and a payment that leave movements
 * behind, then load the members, open the screen and work its dialogs. The screen's movementsShown
 * and correctionFinished signals tell when the work behind a dialog is done, so the spies are
 * attached before the click that starts it. Results are read from the labels, the recorded
 * messages and the stored rows.
 */
#include "backend/local/local_backend.h"
#include "kit/ledger_card_list.h"
#include "kit/member_picker.h"
#include "kit/movement_list.h"
#include "ledger_screen_env.h"
#include "screens/balance_screen.h"
#include "services/balance_movement_service.h"
#include "services/payment_service.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolButton>

using testsupport::await;
using testsupport::waitUntil;

namespace {

// Reads the stored row and not the provider's copy, so a balance changed only on the screen would
// not pass.
Money balanceOf(LedgerScreenEnv& env, const QString& id) {
    return Money::fromJson(env.fixture.rows("members", "id", id).value(0)["balance"]).value();
}

// The labels' texts as read, without the marks that keep a signed number whole.
QStringList texts(QWidget* parent, const QString& objectName) {
    // The marks are the Unicode isolates U+2066 and U+2069; text() returns a copy, so the label
    // itself keeps them. The result has the order of findChildren, which the tests take as the
    // order of the movements.
    QStringList out;
    for (QLabel* label : parent->findChildren<QLabel*>(objectName))
        out << label->text().remove(QChar(0x2066)).remove(QChar(0x2069));
    return out;
}

// Goes through the provider so that a movement is recorded along with the new balance. QVERIFY
// returns only from this helper: a refused top-up marks the test as failed while the calling test
// runs on.
void topUp(const QString& id, Money amount) {
    QVERIFY(
        await(OribelApp::store<MembersProvider>().addBalance(id, amount, QString(), QString("Admin User")))
            .ok);
}

} // namespace

// The balance screen explains a balance line by line and lets administrators
// correct it with a reason.
class BalanceMovementsScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void historyForEveryoneCorrectionsForAdministrators_data() { LedgerScreenEnv::addRoleRows("correct"); }
    void historyForEveryoneCorrectionsForAdministrators() {
        QFETCH(QString, role);
        QFETCH(bool, correct);
        LedgerScreenEnv env;
        env.addMember("Ali Bennani", 120.5);
        env.signInAs(role);
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        QVERIFY(screen->barHistoryButton()->isVisible());
        // An action not offered to the role has an empty rectangle. The history must be there for
        // each role, the correction only where the role's row says so.
        QVERIFY(!screen->cards()->actionRect(0, "history").isEmpty());
        QCOMPARE(!screen->cards()->actionRect(0, "correct").isEmpty(), correct);
    }

    void movementsNewestFirstWithTheRunningBalance() {
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 0);
        env.signInAs("viewer");
        env.loadMembers();
        topUp(id, 125.75_dh);
        // The payment is made on the next day, so the two movements have different times and
        // newest first has one possible answer: 125.75 added, then 100 taken, leaving 25.75.
        env.fixture.setNow(QDateTime(QDate(2025, 6, 16), QTime(9, 30)));
        await(PaymentService(env.fixture.backend())
                  .makePayment(id, "Ali Bennani", 2025, 6, 100_dh, 100_dh, true, "", "Viewer User"));
        // The payment goes through a service of its own and not through the members' store, so the
        // store is reloaded before the screen opens.
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        QSignalSpy shown(screen, &BalanceScreen::movementsShown);
        QTest::mouseClick(screen->cards()->viewport(), Qt::LeftButton, {},
                          screen->cards()->actionRect(0, "history").center());
        QVERIFY(env.waitForDialog());
        // An open dialog does not yet mean that its movements are in, so the signal is waited for
        // as well before the labels are read.
        QVERIFY(waitUntil([&] { return shown.count() == 1; }));
        QDialog* dialog = env.openDialog();
        QCOMPARE(dialog->findChild<MovementList*>()->rowCount(), 2);
        QCOMPARE(texts(dialog, "movementKind"), (QStringList{"دفع من الرصيد", "إضافة رصيد"}));
        QCOMPARE(texts(dialog, "movementAmount"), (QStringList{"-100.00 د.م", "+125.75 د.م"}));
        QCOMPARE(texts(dialog, "movementBalance"), (QStringList{"الرصيد: 25.75 د.م", "الرصيد: 125.75 د.م"}));
        QCOMPARE(dialog->findChild<QLabel*>("currentBalance")->text(), QString("25.75 د.م"));
        LedgerScreenEnv::shoot(dialog, "balance_movements");
    }

    // A balance spent to zero leaves the list of balances, not its history.
    void aSpentBalanceIsFoundThroughThePicker() {
        LedgerScreenEnv env;
        const QString id = env.addMember("Badr Tazi", 0);
        env.signInAs("admin");
        env.loadMembers();
        topUp(id, 50_dh);
        await(PaymentService(env.fixture.backend())
                  .makePayment(id, "Badr Tazi", 2025, 6, 50_dh, 50_dh, true, "", "Admin User"));
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        // 50 added and 50 spent leaves 0, and a member with no balance has no card to click, so
        // the history is reached from the button in the bar.
        QCOMPARE(screen->mode(), QString("empty"));
        QSignalSpy shown(screen, &BalanceScreen::movementsShown);
        screen->barHistoryButton()->click();
        QVERIFY(env.waitForDialog());
        auto* picker = env.openDialog()->findChild<MemberPicker*>();
        picker->field()->setFocus();
        QTest::keyClicks(picker->field(), "Badr");
        QVERIFY(waitUntil([&] { return picker->popupView()->isVisible(); }));
        QListView* popup = picker->popupView();
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                          popup->visualRect(popup->model()->index(0, 0)).center());
        QVERIFY(waitUntil([&] { return picker->selectedMember().has_value(); }));
        env.click(env.openDialog(), "submitButton");
        QVERIFY(waitUntil([&] { return shown.count() == 1; }));
        // The dialog for picking a member has given way to the history, so the open dialog is
        // looked up again instead of reusing an earlier pointer.
        QCOMPARE(env.openDialog()->objectName(), QString("movementsDialog"));
        QCOMPARE(texts(env.openDialog(), "movementBalance"),
                 (QStringList{"الرصيد: 0.00 د.م", "الرصيد: 50.00 د.م"}));
    }

    void correctionsFromTheDialog_data() {
        QTest::addColumn<int>("direction"); // 0 adds, 1 lowers
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Money>("balanceAfter");
        // Each row starts from 120.50: lowering by 20.25 gives 100.25, and raising by 9.75 in the
        // next row gives 130.25.
        QTest::newRow("lowered") << 1 << "20.25"
                                 << "خطأ في الإدخال"
                                 << ""
                                 << "" << 100.25_dh;
        QTest::newRow("raised") << 0 << "9.75"
                                << "رصيد منسي"
                                << ""
                                << "" << 130.25_dh;
        QTest::newRow("no reason") << 0 << "10"
                                   << "  " << BalanceMovementService::emptyReasonMessage() << "" << 120.5_dh;
        QTest::newRow("zero") << 1 << "0"
                              << "سبب" << BalanceMovementService::zeroAmountMessage() << "" << 120.5_dh;
        // One hundredth more than the balance of 120.50. The dialog's own checks let it pass and
        // the correction is refused when it is carried out, hence an error with its prefix and not
        // a warning.
        QTest::newRow("below zero") << 1 << "120.51"
                                    << "سبب"
                                    << ""
                                    << "حدث خطأ: " + BalanceMovementService::belowZeroMessage() << 120.5_dh;
    }
    void correctionsFromTheDialog() {
        QFETCH(int, direction);
        QFETCH(QString, amount);
        QFETCH(QString, reason);
        QFETCH(QString, warning);
        QFETCH(QString, error);
        QFETCH(Money, balanceAfter);
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 120.5);
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        QSignalSpy finished(screen, &BalanceScreen::correctionFinished);
        QTest::mouseClick(screen->cards()->viewport(), Qt::LeftButton, {},
                          screen->cards()->actionRect(0, "correct").center());
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        QCOMPARE(dialog->objectName(), QString("correctionDialog"));
        dialog->findChild<QComboBox*>("directionBox")->setCurrentIndex(direction);
        env.setField(dialog, "amountField", amount);
        env.setField(dialog, "reasonField", reason);
        env.click(dialog, "submitButton");
        // A warning comes before any correction starts, so there is no signal to wait for. In the
        // other rows the signal arrives whether the correction succeeded or not. The dialog stays
        // open after both kinds of refusal.
        if (!warning.isEmpty()) {
            QCOMPARE(env.messages("warning"), QStringList{warning});
            QVERIFY(dialog->isVisible());
        } else {
            QVERIFY(waitUntil([&] { return finished.count() == 1; }));
            if (error.isEmpty()) {
                QCOMPARE(env.messages("success"), QStringList{"تم تصحيح رصيد Ali Bennani"});
                // One row, for the correction alone: the opening balance was written with the
                // member and has no movement.
                QCOMPARE(env.fixture.rows("balance_movements").size(), 1);
            } else {
                QCOMPARE(env.messages("error"), QStringList{error});
                QVERIFY(dialog->isVisible());
            }
        }
        // Checked for each row of the table, so a refused correction is also shown to have left
        // the stored balance at 120.50.
        QCOMPARE(balanceOf(env, id), balanceAfter);
    }
};

ORIBEL_TEST(BalanceMovementsScreenTest)
#include "balance_movements_screen_test.moc"
