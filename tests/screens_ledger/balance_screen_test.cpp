/*
 * Runs the balance screen's top-up dialogs as a user would and checks the result twice: in the
 * messages shown and in the rows left in the fixture. Each test builds its own LedgerScreenEnv, so
 * nothing carries over between data rows. The order is fixed: members and payments go into the
 * fixture first, then sign-in, loadMembers and open, because the screen works from loaded members.
 * Top-ups that get past validation end with the topUpFinished signal, which the tests wait for
 * before they read balances, payments or messages.
 */
#include "kit/kit.h"
#include "kit/ledger_card_list.h"
#include "kit/ledger_ui.h"
#include "kit/member_picker.h"
#include "ledger_screen_env.h"
#include "screens/balance_screen.h"
#include "support/test_registry.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolButton>

using testsupport::waitUntil;

namespace {

// Puts a settled payment straight into the fixture, bypassing the screen, so that a month counts
// as paid before the test starts. Only member, year and month vary; the fee is recorded as an
// amount of 100 with nothing drawn from the balance, unlike the rows the automatic deduction
// writes.
void insertPayment(LedgerScreenEnv& env, const QString& memberId, int year, int month) {
    env.fixture.insertRow("payments", QJsonObject{{"id", Ids::next()},
                                                  {"member_id", memberId},
                                                  {"member_name", "Ali Bennani"},
                                                  {"amount", 100.0},
                                                  {"remaining_amount", 0.0},
                                                  {"year", year},
                                                  {"month", month},
                                                  {"payment_type", "full"},
                                                  {"used_balance", false},
                                                  {"balance_used", 0.0},
                                                  {"user_name", "Admin User"},
                                                  {"created_at", "2025-06-02T09:00:00.000"}});
}

// Reads the stored balance rather than the one on screen. value(0) gives a default row when no
// member has this id, so an unknown id reads as 0.
double balanceOf(LedgerScreenEnv& env, const QString& id) {
    return env.fixture.rows("members", "id", id).value(0)["balance"].toDouble();
}

// Chooses a member in the picker of the open dialog as a person would: typing
// part of the name and clicking the proposal.
void chooseInPicker(QDialog* dialog, const QString& typed) {
    // QVERIFY leaves a function with a bare return, so this helper must return void, and a failure
    // here ends the helper while the calling test runs on.
    auto* picker = dialog->findChild<MemberPicker*>();
    QVERIFY(picker);
    picker->field()->setFocus();
    QTest::keyClicks(picker->field(), typed);
    QVERIFY(waitUntil([&] { return picker->popupView()->isVisible(); }));
    QListView* popup = picker->popupView();
    QVERIFY(popup->model()->rowCount() >= 1);
    // Item views take mouse events on their viewport, and visualRect is in viewport coordinates,
    // so the click must be sent there and not to the popup itself.
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                      popup->visualRect(popup->model()->index(0, 0)).center());
    // The choice has to be registered before returning, since callers read the chosen member's
    // balance label next.
    QVERIFY(waitUntil([&] { return picker->selectedMember().has_value(); }));
}

} // namespace

// Qt Test runs every private slot as a test. A slot ending in _data fills the table for the slot
// of the same name without the suffix, which then runs once per row.
class BalanceScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every refusal says why, the top-up dialog's as the others'.
    void invalidAmountsAreRefused_data() {
        // The first column is typed into the field as it stands. The second is a fragment of the
        // reason, so the full wording may change around it.
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("why"); // on a line after the warning
        QTest::newRow("zero") << "0"
                              << "أكبر من صفر";
        QTest::newRow("arabic-indic zero") << QString::fromUtf8("٠٫٠٠") << "أكبر من صفر";
        QTest::newRow("negative") << "-20"
                                  << "لا يكون سالباً";
        QTest::newRow("arabic-indic negative") << QString::fromUtf8("-٥") << "لا يكون سالباً";
        QTest::newRow("letters") << "abc"
                                 << "بالأرقام فقط";
        QTest::newRow("empty") << ""
                               << "الخانة فارغة";
        // Blanks must give the same reason as an empty field, not the one for text that is no
        // number.
        QTest::newRow("blanks") << "   "
                                << "الخانة فارغة";
        QTest::newRow("two separators") << "1.2.3"
                                        << "بالأرقام فقط";
        // A comma gets a reason of its own instead of the digits-only one, so 1,500 is neither
        // read as 1.5 nor as 1500.
        QTest::newRow("thousands separator") << "1,500"
                                             << "لا تُكتب فواصل الآلاف";
        // Three decimals are refused, not rounded to 1.00 or 1.01.
        QTest::newRow("fraction of a cent") << "1.005"
                                            << "رقمان بعد الفاصلة على الأكثر";
        QTest::newRow("huge") << "10000000000000"
                              << "المبلغ أكبر من المعقول";
    }
    // Opens the dialog from the member's card and submits one bad amount. A refusal must give
    // exactly one warning, keep the dialog open for another try and leave the stored 40 alone.
    void invalidAmountsAreRefused() {
        QFETCH(QString, amount);
        QFETCH(QString, why);
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 40);
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        QCOMPARE(screen->mode(), QString("list"));
        // The card's button is found by its rectangle in the list, not as a child widget, so the
        // click goes to the list's viewport at that rectangle's centre.
        const QRect topUp = screen->cards()->actionRect(0, "topUp");
        QTest::mouseClick(screen->cards()->viewport(), Qt::LeftButton, {}, topUp.center());
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        QCOMPARE(dialog->findChild<QLabel*>("currentBalance")->text(), QString("40.00 د.م"));
        env.setField(dialog, "amountField", amount);
        env.click(dialog, "submitButton");
        const QStringList warnings = env.messages("warning");
        QCOMPARE(warnings.size(), 1);
        // The warning's first line is the same for every row; what follows the first line break
        // holds the reason.
        QCOMPARE(warnings.first().section(QLatin1Char('\n'), 0, 0), QString("الرجاء إدخال مبلغ صحيح"));
        QVERIFY2(warnings.first().section(QLatin1Char('\n'), 1).contains(why), qPrintable(warnings.first()));
        // Every string contains the empty string, so a data row without a reason would pass the
        // check above unnoticed.
        QVERIFY(!why.isEmpty());
        QVERIFY(dialog->isVisible());
        QCOMPARE(balanceOf(env, id), 40.0);
    }

    // The typed digits read 12.5 with the Arabic decimal separator. The message shows two
    // decimals, 12.50, and the stored balance goes from 40 to 52.5, which is below the fee of 100,
    // so no deduction blurs the result.
    void arabicDigitsAreRead() {
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 40);
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        QSignalSpy finished(screen, &BalanceScreen::topUpFinished);
        // Skips the picker by handing the dialog its member. The lookup result is dereferenced at
        // once, so loadMembers must have run before.
        screen->_showAddBalanceDialog(*OribelApp::store<MembersProvider>().getMemberById(id));
        QVERIFY(env.waitForDialog());
        env.setField(env.openDialog(), "amountField", QString::fromUtf8("١٢٫٥"));
        env.click(env.openDialog(), "submitButton");
        QVERIFY(waitUntil([&] { return finished.count() == 1; }));
        QCOMPARE(env.messages("success"), QStringList{"تمت إضافة 12.50 د.م لرصيد Ali Bennani"});
        QCOMPARE(balanceOf(env, id), 52.5);
    }

    // Each row gives a day in June 2025, a starting balance and a top-up. The fee of 100 is taken
    // when three things hold: the day is the 20th or later, June is unpaid and the new balance
    // covers the fee.
    void deductionAfterTopUp_data() {
        QTest::addColumn<int>("day");
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("alreadyPaid");
        QTest::addColumn<QString>("successText");
        QTest::addColumn<QString>("taken"); // empty: no deduction dialog
        QTest::addColumn<QString>("remaining");
        QTest::addColumn<double>("finalBalance");
        // 200 would cover the fee, but the 10th is too early, so the whole amount stays.
        QTest::newRow("10th, 200") << 10 << 0.0 << "200" << false << "تمت إضافة 200.00 د.م لرصيد Ali Bennani"
                                   << ""
                                   << "" << 200.0;
        // 0 + 150 covers the fee, and 150 - 100 leaves 50.
        QTest::newRow("25th, 150 from 0")
            << 25 << 0.0 << "150" << false << "تمت إضافة 150.00 د.م لرصيد Ali Bennani"
            << "المبلغ المقتطع: 100.00 د.م"
            << "الرصيد المتبقي: 50.00 د.م" << 50.0;
        // The deduction day is the 20th: the 19th takes nothing, the 20th takes the fee.
        QTest::newRow("19th, 150 from 0")
            << 19 << 0.0 << "150" << false << "تمت إضافة 150.00 د.م لرصيد Ali Bennani"
            << ""
            << "" << 150.0;
        QTest::newRow("20th, 150 from 0")
            << 20 << 0.0 << "150" << false << "تمت إضافة 150.00 د.م لرصيد Ali Bennani"
            << "المبلغ المقتطع: 100.00 د.م"
            << "الرصيد المتبقي: 50.00 د.م" << 50.0;
        QTest::newRow("25th, already paid")
            << 25 << 0.0 << "150" << true << "تمت إضافة 150.00 د.م لرصيد Ali Bennani"
            << ""
            << "" << 150.0;
        // 60 is less than the fee, so nothing is taken: there is no partial deduction.
        QTest::newRow("25th, 60 from 0")
            << 25 << 0.0 << "60" << false << "تمت إضافة 60.00 د.م لرصيد Ali Bennani"
            << ""
            << "" << 60.0;
        // 0.1 + 64.1 + 35.8 is exactly the fee, though not in binary floating point.
        QTest::newRow("25th, 35.8 onto 0.1 + 64.1")
            << 25 << 0.1 + 64.1 << "35.8" << false << "تمت إضافة 35.80 د.م لرصيد Ali Bennani"
            << "المبلغ المقتطع: 100.00 د.م"
            << "الرصيد المتبقي: 0.00 د.م" << 0.0;
    }
    // Tops up through the picker dialog, then checks either that nothing was deducted or that the
    // deduction dialog, the payment row and the balance agree.
    void deductionAfterTopUp() {
        QFETCH(int, day);
        QFETCH(double, start);
        QFETCH(QString, amount);
        QFETCH(bool, alreadyPaid);
        QFETCH(QString, successText);
        QFETCH(QString, taken);
        QFETCH(QString, remaining);
        QFETCH(double, finalBalance);
        LedgerScreenEnv env(QDateTime(QDate(2025, 6, day), QTime(10, 0)));
        const QString id = env.addMember("Ali Bennani", start);
        // A second member gives the picker somebody to leave out, so typing the name has to find
        // the right one.
        env.addMember("Omar Idrissi", 10);
        if (alreadyPaid)
            insertPayment(env, id, 2025, 6);
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        QSignalSpy finished(screen, &BalanceScreen::topUpFinished);
        screen->addButton()->click();
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        chooseInPicker(dialog, "Ali");
        QCOMPARE(dialog->findChild<QLabel*>("chosenBalance")->text(),
                 "الرصيد الحالي: " + Kit::money(Money::fromDouble(start)));
        env.setField(dialog, "amountField", amount);
        env.click(dialog, "submitButton");
        QVERIFY(waitUntil([&] { return finished.count() == 1; }));
        QCOMPARE(env.messages("success"), QStringList{successText});
        const int paymentsBefore = alreadyPaid ? 1 : 0;
        // An empty text in the data row means no deduction: no custom dialog, and no payment
        // beyond the one inserted beforehand.
        if (taken.isEmpty()) {
            QCOMPARE(env.count("custom"), 0);
            QCOMPARE(env.fixture.rows("payments").size(), paymentsBefore);
        } else {
            QCOMPARE(env.count("custom"), 1);
            const ShownDialog shown = env.dialogs.shown.last();
            QCOMPARE(shown.title, QString("اقتطاع تلقائي"));
            QVERIFY2(shown.message.contains(taken), qPrintable(shown.message));
            QVERIFY2(shown.message.contains(remaining), qPrintable(shown.message));
            QVERIFY(shown.message.contains("تم اقتطاع الشرط تلقائياً"));
            const auto payments = env.fixture.rows("payments", "member_id", id);
            QCOMPARE(payments.size(), 1);
            // A deducted fee is recorded wholly as balance used, 100, with an amount of 0.
            QCOMPARE(payments[0]["balance_used"].toDouble(), 100.0);
            QCOMPARE(payments[0]["amount"].toDouble(), 0.0);
            QCOMPARE(payments[0]["month"].toInt(), 6);
        }
        // QCOMPARE allows doubles a relative tolerance, which vanishes when the expected value is
        // zero. The 35.8 row therefore needs a stored balance of exactly 0, with no floating point
        // residue.
        QCOMPARE(balanceOf(env, id), finalBalance);
        QVERIFY(!dialog->isVisible());
    }

    // A top-up that the backend does not take: the error dialog in Arabic, the
    // balance unchanged, the dialog still open with its button usable again.
    void failedTopUpKeepsTheDialog() {
        // On the 25th, 40 + 150 would cover the fee, so the empty payments table below also proves
        // that a failed top-up triggers no deduction.
        LedgerScreenEnv env(testsupport::Faults::Armable, QDateTime(QDate(2025, 6, 25), QTime(10, 0)));
        const QString id = env.addMember("Ali Bennani", 40);
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        QSignalSpy finished(screen, &BalanceScreen::topUpFinished);
        screen->addButton()->click();
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        chooseInPicker(dialog, "Ali");
        env.setField(dialog, "amountField", "150");
        // The backend goes away only once the form is filled, so loading and picking still work
        // and the submit is what fails.
        env.fixture.setUnavailable(true);
        env.click(dialog, "submitButton");
        // topUpFinished is emitted after a failure too, so it marks the end of the attempt, not
        // its success.
        QVERIFY(waitUntil([&] { return finished.count() == 1; }));
        env.fixture.setUnavailable(false);
        QCOMPARE(env.messages("success"), QStringList{});
        QCOMPARE(env.messages("error"),
                 QStringList{"حدث خطأ: تعذر الاتصال بالخادم. تحقق من الاتصال بالإنترنت ثم أعد المحاولة."});
        QCOMPARE(balanceOf(env, id), 40.0);
        QVERIFY(env.fixture.rows("payments").isEmpty());
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->findChild<QPushButton*>("submitButton")->isEnabled());
    }

    // Twelve members, "Member 00" to "Member 11", are two more than the picker proposes at once.
    // Focus alone opens the list, before anything is typed.
    void pickerProposesTenWhileEmpty() {
        LedgerScreenEnv env;
        for (int i = 0; i < 12; ++i)
            env.addMember(QStringLiteral("Member %1").arg(i, 2, 10, QLatin1Char('0')));
        env.signInAs("editor");
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        screen->barAddButton()->click();
        QVERIFY(env.waitForDialog());
        auto* picker = env.openDialog()->findChild<MemberPicker*>();
        picker->field()->setFocus();
        QVERIFY(waitUntil([&] { return picker->popupView()->isVisible(); }));
        QCOMPARE(picker->proposalModel()->rowCount(), 10);
        QCOMPARE(picker->proposalModel()->index(0, 0).data().toString(), QString("Member 11"));
        // The match ignores case. "member 0" fits 00 to 09, which is ten, and the 5 typed next
        // makes it "member 05", which fits one.
        QTest::keyClicks(picker->field(), "member 0");
        QCOMPARE(picker->proposalModel()->rowCount(), 10); // 00..09 contain the text
        QTest::keyClicks(picker->field(), "5");
        QCOMPARE(picker->proposalModel()->rowCount(), 1);
        // Adding without choosing anybody is refused.
        picker->field()->clear();
        // The amount is valid, so the missing member is the sole reason left for a refusal.
        env.setField(env.openDialog(), "amountField", "50");
        env.click(env.openDialog(), "submitButton");
        QCOMPARE(env.messages("warning"), QStringList{"الرجاء اختيار منخرط"});
    }

    void controlsFollowTheRole_data() { LedgerScreenEnv::addRoleRows("cardButton"); }
    // Checks the add buttons and the card action for each role, then figures that must be the same
    // for all roles. The member with balance 0 gets no card and is not counted, so two cards
    // remain and 120.5 + 30 gives 150.50.
    void controlsFollowTheRole() {
        QFETCH(QString, role);
        QFETCH(bool, canAdd);
        QFETCH(bool, cardButton);
        LedgerScreenEnv env;
        env.addMember("Ali Bennani", 120.5);
        env.addMember("Omar Idrissi", 30);
        env.addMember("Badr Tazi", 0);
        env.signInAs(role);
        env.loadMembers();
        auto* screen = env.open<BalanceScreen>();
        QCOMPARE(screen->barAddButton()->isVisible(), canAdd);
        QCOMPARE(screen->addButton()->isVisible(), canAdd);
        QCOMPARE(screen->cards()->rows()->rowCount(), 2);
        // An action the role may not use has an empty rectangle.
        QCOMPARE(!screen->cards()->actionRect(0, "topUp").isEmpty(), cardButton);
        QCOMPARE(screen->totalLabel()->text(), QString("150.50 د.م"));
        QCOMPARE(screen->countLabel()->text(), QString("2"));
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included below for
// Q_OBJECT to link.
ORIBEL_TEST(BalanceScreenTest)
#include "balance_screen_test.moc"
