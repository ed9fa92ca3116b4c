/*
 * Drives the payment screen along both ways to a payment's receipt: the offer bar that appears
 * once a payment is recorded, and the receipt action on a row of the month list. In both, a modal
 * handler is installed before the click and plays the user's part in the receipt dialog, pressing
 * one named button. The outcome is then read from outside the screen's own state: the fixture's
 * payment row, the recorded file request, the saved file or the text the dialog showed.
 */
#include "kit/custom_button.h"
#include "kit/ledger_card_list.h"
#include "kit/ledger_ui.h"
#include "kit/member_picker.h"
#include "ledger_screen_env.h"
#include "screens/payment_screen.h"
#include "screens/receipt_offer.h"
#include "shell/file_chooser.h"
#include "support/test_registry.h"

#include <QFile>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>

using testsupport::waitUntil;

namespace {

// Picks the first proposal as a user would, so the typed text has to bring the wanted member to
// row 0. With one member added, "ali" is enough to reach Ali Bennani.
void choose(PaymentScreen* screen, const QString& typed) {
    MemberPicker* picker = screen->memberPicker();
    picker->field()->setFocus();
    QTest::keyClicks(picker->field(), typed);
    // The proposals open some time after the keys, and the click below needs a laid-out row to aim
    // at.
    QVERIFY(waitUntil([&] { return picker->popupView()->isVisible(); }));
    QListView* popup = picker->popupView();
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                      popup->visualRect(popup->model()->index(0, 0)).center());
    QVERIFY(waitUntil([&] { return picker->selectedMember().has_value(); }));
}

// Answers the receipt question with the button named `button`; `text` gets what it said.
void answerReceipt(LedgerScreenEnv& env, const char* button, QString* text = nullptr) {
    // The handler outlives this call, so it copies the two pointers; whatever `text` points to
    // must live until the dialog has been answered.
    env.dialogs.onModal = [button, text](QDialog* d) {
        if (d->objectName() != QLatin1String("receiptDialog"))
            return;
        // Read before the click, because the click may close the dialog and take the label with
        // it.
        if (text)
            *text = d->findChild<QLabel*>("receiptText")->text();
        auto* b = d->findChild<QAbstractButton*>(QString::fromLatin1(button));
        QVERIFY(b);
        b->click();
    };
}

} // namespace

// Right after a payment, and later from the month list, the payment screen
// offers the payment's receipt, saved as PDF here.
class ReceiptOfferTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void offeredRightAfterAPayment() {
        LedgerScreenEnv env;
        env.addMember("Ali Bennani", 0);
        env.signInAs("editor");
        env.loadMembers();
        auto* screen = env.open<PaymentScreen>();
        auto* offer = screen->findChild<ReceiptOfferBar*>();
        QVERIFY(offer);
        QVERIFY(!offer->isVisible());
        // The amount is filled in by the screen itself after opening. Paying earlier would submit
        // a field that does not hold the fee of 100 yet.
        QVERIFY(waitUntil([&] { return screen->amountField()->text() == "100"; }));
        choose(screen, "ali");
        screen->payButton()->click();
        QVERIFY(env.waitForMessage("success"));
        QVERIFY(waitUntil([&] { return offer->isVisible(); }));
        QCOMPARE(offer->paymentId(), env.fixture.rows("payments").first().value("id").toString());
        QCOMPARE(offer->findChild<QLabel*>("receiptOfferText")->text(),
                 QStringLiteral("تم تسجيل دفعة Ali Bennani لشهر يونيو 2025"));

        FileChooserRecorder files;
        const QString path = m_dir.filePath("receipt.pdf");
        // Queued before the button is pressed: the recorder answers the save request with this
        // path, and no real file dialog opens.
        files.files = {path};
        answerReceipt(env, "saveReceiptButton");
        offer->findChild<QAbstractButton*>("receiptOfferButton")->click();
        // The payment already gave one success message, so the saved receipt is recognised by the
        // second.
        QVERIFY(env.waitForMessage("success", 2));
        QCOMPARE(files.requests, QStringList{QStringLiteral("save:حفظ الوصل")});
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().startsWith("%PDF"));
    }

    // Every role may hand over the receipt of a payment of the month list.
    void offeredFromTheMonthList_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("viewer") << "viewer";
        QTest::newRow("admin") << "admin";
    }
    void offeredFromTheMonthList() {
        QFETCH(QString, role);
        LedgerScreenEnv env;
        const QString id = env.addMember("Ali Bennani", 0);
        env.fixture.insertRow("payments", {{"id", "p1"},
                                           {"member_id", id},
                                           {"member_name", "Ali Bennani"},
                                           {"amount", 100.0},
                                           {"year", 2025},
                                           {"month", 6},
                                           {"payment_type", "full"},
                                           {"created_at", "2025-06-03T09:15:00.000"}});
        env.signInAs(role);
        auto* screen = env.open<PaymentScreen>();
        screen->tabs()->setCurrentIndex(1);
        QVERIFY(waitUntil([&] { return screen->monthListState() == "list"; }));
        // The receipt action is an area painted in the row, not a child widget, so it is found by
        // its rectangle and clicked through the viewport.
        const QRect button = screen->monthList()->actionRect(0, "receipt");
        QVERIFY(!button.isEmpty());
        QString said;
        answerReceipt(env, "closeReceiptButton", &said);
        QTest::mouseClick(screen->monthList()->viewport(), Qt::LeftButton, {}, button.center());
        // `said` stays empty until the handler has met the receipt dialog, which makes it the sign
        // that the dialog opened.
        QVERIFY(waitUntil([&] { return !said.isEmpty(); }));
        QCOMPARE(said, QStringLiteral("الوصل رقم 2025/0001 جاهز."));
    }
};

ORIBEL_TEST(ReceiptOfferTest)
#include "receipt_offer_test.moc"
