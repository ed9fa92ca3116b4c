/*
 * Checks a member's page: the table of the year, the balance and debt above it, its receipts and
 * its actions, and the ways into it from the members' list, the arrears view and the screen
 * registry. Most tests insert Amina's rows, sign in, load the members store and put the page on a
 * PageStack with openPage(). Actions are then followed either to the new top of the stack or to
 * the dialog the environment recorded. The page reads asynchronously, so the tests end with
 * settle(), which lets those reads finish while the backend still exists.
 */
#include "kit/member_picker.h"
#include "kit/movement_list.h"
#include "kit/row_action_column.h"
#include "ledger_screen_env.h"
#include "screens/arrears_screen.h"
#include "screens/balance_screen.h"
#include "screens/member_actions.h"
#include "screens/member_page_screen.h"
#include "screens/members_screen.h"
#include "screens/payment_screen.h"
#include "shell/navigator.h"
#include "shell/screen_registry.h"
#include "support/test_registry.h"

#include "kit/kit.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

using testsupport::waitUntil;

namespace {

// Returns the id, by which the receipt number can be looked up later. Each row is marked full with
// nothing remaining, even February's 60, so the 40 shown as left must come from the fee of 100
// less the amount paid and not from the row.
QString addPayment(LedgerScreenEnv& env, const QString& memberId, int month, double cash, double fromBalance,
                   const QString& recorded) {
    const QString id = Ids::next();
    env.fixture.insertRow("payments", {{"id", id},
                                       {"member_id", memberId},
                                       {"member_name", "Amina"},
                                       {"amount", cash},
                                       {"remaining_amount", 0.0},
                                       {"year", 2025},
                                       {"month", month},
                                       {"payment_type", "full"},
                                       {"used_balance", fromBalance > 0},
                                       {"balance_used", fromBalance},
                                       {"user_name", "Admin User"},
                                       {"created_at", recorded}});
    return id;
}

// The receipt number the database gave a payment, as printed.
QString receiptNumber(LedgerScreenEnv& env, const QString& paymentId) {
    // With no such payment this is an empty object, and the result would read "2025/0000".
    const QJsonObject row = env.fixture.rows("payments", "id", paymentId).value(0);
    // The number is padded to four digits: receipt 7 is printed as "2025/0007".
    return QStringLiteral("2025/%1").arg(row.value("receipt_number").toInt(), 4, 10, QLatin1Char('0'));
}

// Amina (fee 100, counted from January 2025): January paid, February part-paid,
// March from her balance; April to June owed on 15 June 2025.
struct Amina {
    // The member's id, and those of her three payments by the month they are for.
    QString id, january, february, march;
    explicit Amina(LedgerScreenEnv& env) {
        env.fixture.insertRow("settings",
                              {{"id", "main"}, {"annual_fee", 100}, {"arrears_start", "2025-01"}});
        // The balance of 40 is simply stored. March's payment row, put in below, does not lower
        // it, so a later top-up of 50 makes 90.
        id = env.addMember("Amina", 40, "0611");
        january = addPayment(env, id, 1, 100, 0, "2025-01-05T10:00:00.000");
        february = addPayment(env, id, 2, 60, 0, "2025-02-05T10:00:00.000");
        // No cash and 100 from the balance, which also sets used_balance: the month is paid in
        // full although its amount is zero.
        march = addPayment(env, id, 3, 0, 100, "2025-03-20T10:00:00.000");
    }
};

// Waits until every member page in the stack has finished reading (the backend goes with the test).
void settle(PageStack& stack) {
    // Gives reads that are still queued the time to begin; a page that has not started yet would
    // otherwise look finished.
    QTest::qWait(20);
    testsupport::waitUntil([&] {
        for (auto* page : stack.findChildren<MemberPageScreen*>())
            if (page->isLoading())
                return false;
        return true;
    });
}

// Opens the page for one member and waits for its first reading. The outcome of the wait is not
// returned, so a test that depends on it checks the page itself.
MemberPageScreen* openPage(PageStack& stack, const QString& id) {
    auto* page = new MemberPageScreen(id);
    int loads = 0;
    // Connected before the push, so that a reading started and finished by the push is not missed.
    QObject::connect(page, &MemberPageScreen::loaded, page, [&] { ++loads; });
    stack.push(page, PageStack::Transition::None);
    stack.show();
    // Both are needed: the signal tells that a reading of the page has ended, and the arrears are
    // a separate value that may still be absent then.
    waitUntil([&] { return loads >= 1 && page->arrears().has_value(); });
    // The counter is a local captured by reference, while the page lives on and will signal again,
    // so the connection must end here.
    QObject::disconnect(page, &MemberPageScreen::loaded, page, nullptr);
    return page;
}

} // namespace

class MemberPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsTheMembersYear() {
        LedgerScreenEnv env;
        Amina amina(env);
        env.signInAs("admin");
        env.loadMembers();
        // Topped up through the store before the page exists, so the page has to read 40 + 50 = 90
        // and one movement when it opens.
        QVERIFY(testsupport::await(OribelApp::store<MembersProvider>().addBalance(
                                       amina.id, Money::fromDirhams(50), std::nullopt, std::nullopt))
                    .ok);
        // Declared after the environment and so destroyed before it, which takes the pages away
        // while the stores and the backend still exist.
        PageStack stack;
        stack.resize(1366, 768);
        MemberPageScreen* page = openPage(stack, amina.id);
        QVERIFY(page->arrears().has_value());
        QCOMPARE(page->balanceLabel()->text(), Kit::money(Money::fromDirhams(90)));
        // February lacks 40, and April, May and June lack 100 each: 40 + 300 = 340.
        QCOMPARE(page->owedLabel()->text(), Kit::money(Money::fromDirhams(340)));
        QVERIFY(page->findChild<QLabel*>("memberDetails")->text().contains("0611"));
        // Four months are owed. The part-paid one is named with what is left of it, and the
        // unbroken run from April to June is joined into one range; March is paid and separates
        // the two.
        QCOMPARE(page->findChild<QLabel*>("memberOwedMonths")->text(),
                 QStringLiteral("4 شهر: 02/2025 (باقي 40.00)، من 04/2025 إلى 06/2025"));
        const QString d100 = Kit::money(Money::fromDirhams(100));
        const QStringList& month = PaymentScreen::monthNames();
        // Each row reads month, state, amount and receipt number, parted by bars. March shows the
        // 100 taken from the balance as its amount, and an unpaid month leaves the last two parts
        // empty.
        QStringList expected{month[0] + "|مدفوع|" + d100 + "|" + receiptNumber(env, amina.january),
                             month[1] + "|جزئي، باقي 40.00|" + Kit::money(Money::fromDirhams(60)) + "|" +
                                 receiptNumber(env, amina.february),
                             month[2] + "|مدفوع (من الرصيد)|" + d100 + "|" + receiptNumber(env, amina.march),
                             month[3] + "|غير مدفوع||",
                             month[4] + "|غير مدفوع||",
                             month[5] + "|غير مدفوع||"};
        // On 15 June the months from July on are not yet due, so they carry a dash and not the
        // word for unpaid.
        for (int m = 6; m < 12; ++m)
            expected << month[m] + QStringLiteral("|—||");
        QCOMPARE(page->rowTexts(), expected);
        // The top-up made before opening is the one movement of the balance.
        QVERIFY(waitUntil([&] { return page->movements()->rowCount() == 1; }));

        // Another year: nothing paid and nothing counted there.
        int loads = 0;
        // A new count for the change of year, since openPage() has cut its own connection; it is
        // made before the click that starts the reading.
        connect(page, &MemberPageScreen::loaded, this, [&] { ++loads; });
        page->findChild<QToolButton*>("previousYearButton")->click();
        QVERIFY(waitUntil([&] { return loads == 1; }));
        QCOMPARE(page->selectedYear(), 2024);
        QCOMPARE(page->rowTexts().size(), 12);
        // Drops the month's name and compares the rest. Counting starts in January 2025, so no
        // month of 2024 is unpaid.
        for (const QString& row : page->rowTexts())
            QCOMPARE(row.section('|', 1), QStringLiteral("—||"));
        settle(stack);
    }

    // The receipt of a month is reprinted from its row.
    void reprintsAReceipt() {
        LedgerScreenEnv env;
        Amina amina(env);
        env.signInAs("viewer");
        env.loadMembers();
        PageStack stack;
        stack.resize(1366, 768);
        MemberPageScreen* page = openPage(stack, amina.id);
        // Rows count from zero, so row 3 is April and row 0 is January. An action that is not
        // offered has an empty rectangle.
        QVERIFY(page->reprintColumn()->actionRect(3, "reprint").isEmpty()); // April: nothing to print
        const QRect button = page->reprintColumn()->actionRect(0, "reprint");
        QVERIFY(!button.isEmpty());
        // The action is reached by its rectangle, which lies in the coordinates of the table's
        // viewport, so the click is sent there.
        QTest::mouseClick(page->paymentsTable()->viewport(), Qt::LeftButton, {}, button.center());
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        QCOMPARE(dialog->objectName(), QString("receiptDialog"));
        // The number is read back from the database, which gave it, so the reprint must carry the
        // stored one and not a new one.
        QVERIFY(
            dialog->findChild<QLabel*>("receiptText")->text().contains(receiptNumber(env, amina.january)));
        dialog->reject();
        settle(stack);
    }

    // The page's actions follow the role: everyone records a fee; top-ups need the
    // right to add; reminders are for administrators.
    void actionsFollowTheRole_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("topUp");
        QTest::addColumn<bool>("remind");
        QTest::newRow("viewer") << "viewer" << false << false;
        QTest::newRow("editor") << "editor" << true << false;
        QTest::newRow("admin") << "admin" << true << true;
    }
    void actionsFollowTheRole() {
        QFETCH(QString, role);
        QFETCH(bool, topUp);
        QFETCH(bool, remind);
        LedgerScreenEnv env;
        Amina amina(env);
        env.signInAs(role);
        env.loadMembers();
        PageStack stack;
        stack.resize(1366, 768);
        MemberPageScreen* page = openPage(stack, amina.id);
        QVERIFY(page->payButton()->isVisible());
        QCOMPARE(page->topUpButton()->isVisible(), topUp);
        QCOMPARE(page->remindButton()->isVisible(), remind);
        // WhatsApp reminders are kept in the history by those who may add.
        QCOMPARE(page->whatsAppButton()->isVisible(), topUp);
        QStringList ids;
        // The list of row actions takes no page or member; it follows whoever is signed in, and
        // must agree with the buttons just checked.
        for (const RowAction& a : MemberActions::rowActions())
            ids << a.id;
        QStringList expected{"open", "pay"};
        if (topUp)
            expected << "topUp"
                     << "whatsapp";
        if (remind)
            expected << "remind";
        // The order counts too: a viewer has open and pay, an editor also topUp and whatsapp, and
        // an administrator has remind at the end.
        QCOMPARE(ids, expected);

        // Record a payment: the payment screen with Amina chosen.
        page->payButton()->click();
        auto* payment = qobject_cast<PaymentScreen*>(stack.top());
        QVERIFY(payment);
        QVERIFY(payment->memberPicker()->selectedMember());
        QCOMPARE(payment->memberPicker()->selectedMember()->id, amina.id);
        QApplication::processEvents();
        // The member is already chosen, so typing should start in the amount. Focus comes only
        // after the screen is shown, hence the wait.
        QVERIFY(waitUntil([&] { return payment->amountField()->lineEdit()->hasFocus(); }));
        stack.pop();
        // Going back must reveal the same page object, not a newly made one.
        QCOMPARE(stack.top(), page);
        settle(stack);
    }

    void topUpOpensTheDialogForTheMember() {
        LedgerScreenEnv env;
        Amina amina(env);
        env.signInAs("editor");
        env.loadMembers();
        PageStack stack;
        stack.resize(1366, 768);
        MemberPageScreen* page = openPage(stack, amina.id);
        page->topUpButton()->click();
        // The balance screen is on top as soon as the click returns, while its dialog may come
        // later and is waited for.
        QVERIFY(qobject_cast<BalanceScreen*>(stack.top()));
        QVERIFY(env.waitForDialog());
        QVERIFY(env.openDialog()->findChildren<QLabel*>().size() > 0);
        // The dialog's heading is looked for by its exact text among all the labels, so the
        // member's name has to be in it.
        bool named = false;
        for (QLabel* l : env.openDialog()->findChildren<QLabel*>())
            named = named || l->text() == QStringLiteral("إضافة رصيد لـ Amina");
        QVERIFY(named);
        env.openDialog()->reject();
        settle(stack);
    }

    // The reminder is prefilled from the template with the months owed, and goes to
    // this member only; without a push service it says so and sends nothing.
    void reminderIsPrefilledAndNeedsThePushService() {
        LedgerScreenEnv env;
        Amina amina(env);
        env.signInAs("admin");
        env.loadMembers();
        PageStack stack;
        stack.resize(1366, 768);
        MemberPageScreen* page = openPage(stack, amina.id);
        page->remindButton()->click();
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        QCOMPARE(dialog->objectName(), QString("reminderDialog"));
        QCOMPARE(env.field(dialog, "reminderTitle"), MemberActions::reminderTitle());
        QCOMPARE(env.field(dialog, "reminderMessage"),
                 MemberActions::reminderMessage("02/2025 (باقي 40.00)، من 04/2025 إلى 06/2025"));
        // The template function alone would agree with itself whatever it returned, so the ending
        // is also compared with the text written out here.
        QVERIFY(env.field(dialog, "reminderMessage")
                    .endsWith("الأشهر المستحقة: 02/2025 (باقي 40.00)، من 04/2025 إلى 06/2025"));
        env.click(dialog, "sendReminderButton");
        QVERIFY(env.waitForMessage("error"));
        QVERIFY(env.messages("error")[0].startsWith("خدمة الإشعارات غير مهيأة"));
        QVERIFY(dialog->isVisible()); // the text stays for a later try
        // A reminder that was not sent must leave no row in the history.
        QVERIFY(env.fixture.rows("notifications").isEmpty());
        dialog->reject();
        settle(stack);
    }

    // The members screen opens a member's page from a row (wide) or a card (narrow).
    void openedFromTheMembersScreen_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("table") << 1280;
        QTest::newRow("cards") << 700;
    }
    void openedFromTheMembersScreen() {
        QFETCH(int, width);
        LedgerScreenEnv env;
        Amina amina(env);
        env.signInAs("viewer");
        env.loadMembers();
        PageStack stack;
        stack.resize(width, 800);
        auto* members = new MembersScreen;
        stack.push(members, PageStack::Transition::None);
        stack.show();
        QApplication::processEvents();
        QRect row;
        QWidget* viewport = nullptr;
        // The two widths lie on either side of 900, 1280 showing the table and 700 the cards.
        // Amina is the only member, so row 0 is hers in both.
        if (width >= 900) {
            viewport = members->table()->viewport();
            row = members->table()->visualRect(members->tableModel()->index(0, 0));
        } else {
            viewport = members->cards()->viewport();
            row = members->cards()->visualRect(members->cards()->rows()->index(0, 0));
        }
        QTest::mouseClick(viewport, Qt::LeftButton, {}, row.center());
        auto* page = qobject_cast<MemberPageScreen*>(stack.top());
        QVERIFY(page);
        QCOMPARE(page->memberId(), amina.id);
        settle(stack);
    }

    // Each row of the arrears view opens the page and offers the page's actions.
    void arrearsRowsOfferTheActions() {
        LedgerScreenEnv env;
        Amina amina(env);
        env.signInAs("admin");
        PageStack stack;
        stack.resize(1366, 768);
        auto* arrears = new ArrearsScreen;
        stack.push(arrears, PageStack::Transition::None);
        stack.show();
        QVERIFY(waitUntil([&] { return arrears->arrears().members.size() == 1; }));
        QTableWidget* table = arrears->table();
        // A failed check inside the lambda leaves only the lambda, not the test; the checks after
        // each call then find that nothing was opened.
        auto clickAction = [&](const QString& id) {
            const QRect r = arrears->actions()->actionRect(0, id);
            QVERIFY2(!r.isEmpty(), qPrintable(id));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
        };
        clickAction("open");
        auto* page = qobject_cast<MemberPageScreen*>(stack.top());
        QVERIFY(page);
        QCOMPARE(page->memberId(), amina.id);
        stack.pop();
        // Lets the arrears view be shown and laid out again before the next action's rectangle is
        // asked for.
        QApplication::processEvents();

        clickAction("pay"); // the member is read first (the store was not loaded)
        QVERIFY(waitUntil([&] { return qobject_cast<PaymentScreen*>(stack.top()) != nullptr; }));
        QCOMPARE(qobject_cast<PaymentScreen*>(stack.top())->memberPicker()->selectedMember()->id, amina.id);
        stack.pop();
        QApplication::processEvents();

        clickAction("remind");
        QVERIFY(env.waitForDialog());
        QCOMPARE(env.openDialog()->objectName(), QString("reminderDialog"));
        // Only the range is looked for here; the whole text is compared in the reminder's own
        // test.
        QVERIFY(env.field(env.openDialog(), "reminderMessage").contains("من 04/2025 إلى 06/2025"));
        env.openDialog()->reject();
        settle(stack);
    }

    void registeredAndAsksForAMember() {
        QVERIFY(ScreenRegistry::has(QStringLiteral("member")));
        LedgerScreenEnv env;
        env.addMember("Amina");
        env.signInAs("viewer");
        env.loadMembers();
        PageStack stack;
        stack.resize(1280, 800);
        // The registry makes the page without a member, which is why it first shows its empty
        // state with a picker.
        auto* page = qobject_cast<MemberPageScreen*>(ScreenRegistry::create(QStringLiteral("member")));
        QVERIFY(page);
        stack.push(page, PageStack::Transition::None);
        stack.show();
        QVERIFY(page->findChild<QWidget*>("memberPageEmpty")->isVisible());
        page->findChild<MemberPicker*>("memberPagePicker")
            ->choose(OribelApp::store<MembersProvider>().allMembers().first());
        // The empty state goes as soon as a member is chosen, without waiting for the reading.
        QVERIFY(!page->findChild<QWidget*>("memberPageEmpty")->isVisible());
        // No fee settings are inserted here, so the wait accepts either outcome: arrears that are
        // present, or a debt shown as zero.
        QVERIFY(waitUntil(
            [&] { return page->arrears().has_value() || page->owedLabel()->text() == Kit::money(Money()); }));
        settle(stack);
    }
};

ORIBEL_TEST(MemberPageTest)
#include "member_page_test.moc"
