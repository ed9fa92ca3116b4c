/*
 * Exercises the administrator's member accounts screen against a local backend whose rows the
 * tests seed and read back. Each test body builds its own Harness, signs in as admin, inserts
 * members and accounts, then gets the screen from openLoaded, which waits for the exact row
 * counts; seeding must therefore come first. Actions go through the screen's own methods or
 * through clicks, while h.dialogs supplies answers, runs a callback on modal dialogs and records
 * messages. Results are checked in up to three places: the recorded messages, the widgets on the
 * screen and the stored rows.
 */
#include "admin_harness.h"
#include "backend/local/local_backend.h"
#include "config/app_config.h"
#include "kit/custom_text_field.h"
#include "kit/member_picker.h"
#include "providers/member_accounts_provider.h"
#include "providers/members_provider.h"
#include "screens/member_accounts_screen.h"
#include "services/member_account_service.h"
#include "support/test_registry.h"

#include <QDialog>
#include <QJsonArray>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

using admintest::Harness;
using testsupport::await;

namespace {

// Leaves the phone key out of the row when none is given, so a member without a phone has no value
// there instead of an empty string.
void addMember(testsupport::LocalFixture& f, const QString& id, const QString& name,
               const QString& phone = {}) {
    QJsonObject row{{"id", id}, {"full_name", name}, {"join_date", "2024-01-01"}, {"balance", 0.0}};
    if (!phone.isEmpty())
        row.insert(QStringLiteral("phone"), phone);
    f.insertRow(QStringLiteral("members"), row);
}

// Returns the id of the stored row, which tests append to "accountCard_" to find that account's
// card. The row gets no password_hash, and memberId need not belong to a member: the search test
// passes "gone" to get an account whose member no longer exists.
QString addAccount(testsupport::LocalFixture& f, const QString& memberId, const QString& email,
                   const QJsonValue& lastLogin = QJsonValue::Null) {
    return f
        .insertRow(
            QStringLiteral("member_accounts"),
            {{"member_id", memberId}, {"email", email}, {"is_active", true}, {"last_login_at", lastLogin}})
        .value(QStringLiteral("id"))
        .toString();
}

// Loads the members, opens the screen and waits until both stores hold exactly the given numbers
// of rows. Pass what the test has seeded: 3 accounts and 2 members for the search test. A timeout
// gives only a warning and the screen is still returned, so the failure then appears in the
// caller's own checks. Callers that take accounts().first() depend on the count having been
// reached.
MemberAccountsScreen* openLoaded(Harness& h, int accounts, int members) {
    auto& store = OribelApp::store<MembersProvider>();
    await(store.loadMembers());
    auto* screen = h.open<MemberAccountsScreen>();
    auto& accountsStore = OribelApp::store<MemberAccountsProvider>();
    if (!testsupport::waitUntil([&] {
            return !accountsStore.isLoading() && accountsStore.accounts().size() == accounts &&
                   store.allMembers().size() == members;
        }))
        qWarning("accounts did not load");
    // Runs the event loop briefly so that work queued when the stores changed can reach the
    // widgets before the caller looks at them.
    QTest::qWait(10);
    return screen;
}

// isVisibleTo(screen) asks whether a label would be visible if the screen were, so the answer does
// not depend on the window itself being shown, while labels in a hidden view are left out. The
// result is sorted, so expected lists must be sorted as well.
QStringList shownNames(MemberAccountsScreen* screen) {
    QStringList out;
    for (QLabel* l : screen->findChildren<QLabel*>(QStringLiteral("accountName")))
        if (l->isVisibleTo(screen))
            out << l->text();
    out.sort();
    return out;
}

// Keeps the menu's order, so comparing the whole list also checks where an entry stands. The card
// must exist and have an accountMenu button with a menu set; nothing here checks for null.
QStringList menuEntries(QWidget* card) {
    QStringList entries;
    for (QAction* a : card->findChild<QToolButton*>(QStringLiteral("accountMenu"))->menu()->actions())
        if (!a->isSeparator())
            entries << a->text();
    return entries;
}

// Ten wrong passwords from the members' app.
void lockOut(testsupport::LocalFixture& f, const QString& email) {
    // These sign-ins go straight to the backend without the screen. The replies are dropped, since
    // callers need just the lock that the failures leave on the e-mail.
    for (int i = 0; i < 10; ++i)
        f.backend().rpcNow(QStringLiteral("member_app_sign_in"),
                           {{"email", email}, {"password_hash", QString(64, QLatin1Char('0'))}});
}

} // namespace

// Qt Test runs the private slots. A slot ending in _data fills a table, and the slot of the same
// name without the suffix runs once per row, reading it through QFETCH. The Harness is a local of
// each run, so rows and recorded dialogs do not carry over from one run to the next.
class MemberAccountsScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The one member already has an account, so there is nobody left to create one for. The
    // request must end in an error message, and the modal count of 0 shows that the form was not
    // opened.
    void everyMemberHasAnAccount() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("Ahmed"));
        addAccount(*h.fixture, QStringLiteral("m1"), QStringLiteral("ahmed@x.test"));
        auto* screen = openLoaded(h, 1, 1);
        await(screen->_showCreateAccountDialog());
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")),
                 QStringList{"جميع المنخرطين لديهم حسابات بالفعل"});
        QCOMPARE(h.dialogs->count(QStringLiteral("modal")), 0);
    }

    // The e-mail is the phone (in Western digits, however it was typed) at the
    // configured domain; a member without a phone keeps what was typed.
    void emailMadeFromThePhone_data() {
        // Both rows hold the same number in different digits and share one expected address,
        // 0612345678 at the configured domain.
        QTest::addColumn<QString>("phone");
        QTest::newRow("western digits") << QStringLiteral("0612345678");
        QTest::newRow("arabic-indic digits") << QStringLiteral("٠٦١٢٣٤٥٦٧٨");
    }
    void emailMadeFromThePhone() {
        QFETCH(QString, phone);
        Harness h;
        // The current configuration is shared by the whole process, so a copy is kept to put back
        // after the dialog has run.
        const AppConfig saved = AppConfig::current();
        AppConfig config = saved;
        config.memberEmailDomain = QStringLiteral("zirone-asso.ma");
        AppConfig::setCurrent(config);
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("Ahmed"), phone);
        addMember(*h.fixture, QStringLiteral("m2"), QStringLiteral("Bilal"));
        auto* screen = openLoaded(h, 0, 2);
        // Filled inside the callback and compared after it: a failing QCOMPARE in the lambda would
        // return from the lambda alone and let the rest of the test go on.
        QString afterPhone, afterNoPhone;
        // Runs on the open dialog, while the _showCreateAccountDialog call awaited below is still
        // in progress.
        h.dialogs->onModal = [&](QDialog* d) {
            auto* picker = d->findChild<MemberPicker*>();
            auto* email = d->findChild<CustomTextField*>(QStringLiteral("emailField"));
            // Text is already in the field when m1 is picked, which shows that a member's phone
            // replaces what was typed.
            email->setText(QStringLiteral("typed@x.test"));
            picker->choose(*OribelApp::store<MembersProvider>().getMemberById(QStringLiteral("m1")));
            afterPhone = email->text();
            // Differs from the address made for m1, so the later check can tell text that was kept
            // from an address left over from the previous choice.
            email->setText(QStringLiteral("kept@x.test"));
            picker->choose(
                *OribelApp::store<MembersProvider>().getMemberById(QStringLiteral("m2"))); // no phone
            afterNoPhone = email->text();
            d->findChild<CustomTextField*>(QStringLiteral("passwordField"))
                ->setText(QStringLiteral("secret1"));
            // Submits with m2 as the last choice, so the account goes to Bilal under the typed
            // address, as the success message and the stored row confirm.
            d->findChild<QAbstractButton*>(QStringLiteral("createButton"))->click();
        };
        await(screen->_showCreateAccountDialog());
        // Restored before the first QCOMPARE, because a failing check returns from the test and
        // would leave the changed domain in place for the tests that follow.
        AppConfig::setCurrent(saved);
        QCOMPARE(afterPhone, QStringLiteral("0612345678@zirone-asso.ma"));
        QCOMPARE(afterNoPhone, QStringLiteral("kept@x.test"));
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم إنشاء حساب Bilal بنجاح"});
        const auto rows = h.fixture->rows(QStringLiteral("member_accounts"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(QStringLiteral("email")).toString(), QStringLiteral("kept@x.test"));
        // The new card may appear some time after the dialog has finished, so the name is polled
        // for, not read once.
        QVERIFY(testsupport::waitUntil([&] { return shownNames(screen) == QStringList{"Bilal"}; }));
    }

    // Deleting an account: only a confirmed question deletes; a failed delete says so.
    void deletingAnAccount_data() {
        // confirm is the answer given to the question, fails makes the backend refuse the delete,
        // and left is the number of account rows expected afterwards. An empty success or error
        // text means that no message of that kind may appear.
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("left");
        QTest::newRow("confirmed") << true << false << "تم حذف الحساب"
                                   << "" << 0;
        QTest::newRow("cancelled") << false << false << ""
                                   << "" << 1;
        QTest::newRow("refused by the backend") << true << true << ""
                                                << "تعذر حذف الحساب" << 1;
    }
    void deletingAnAccount() {
        QFETCH(bool, confirm);
        QFETCH(bool, fails);
        QFETCH(QString, success);
        QFETCH(QString, error);
        QFETCH(int, left);
        Harness h(testsupport::Faults::Armable);
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("Ahmed"));
        addAccount(*h.fixture, QStringLiteral("m1"), QStringLiteral("ahmed@x.test"));
        auto* screen = openLoaded(h, 1, 1);
        // Copied by value, because a successful delete changes the store's list and a reference
        // into it could be left dangling.
        const MemberAccount account = OribelApp::store<MemberAccountsProvider>().accounts().first();
        // Armed after the screen has loaded and limited to deletes on this table, so the failure
        // meets the delete under test and not a read.
        if (fails)
            h.fixture->failNext(QStringLiteral("member_accounts"), QueryKind::Delete);
        h.dialogs->answers = {confirm};
        await(screen->_handleMenuAction(QStringLiteral("delete"), account,
                                        OribelApp::store<MembersProvider>().getMemberById("m1")));
        // The question is asked in all three cases; what differs is what follows the answer.
        QCOMPARE(h.dialogs->count(QStringLiteral("question")), 1);
        // An empty expected text has to become an empty list: a QStringList holding one empty
        // string has size 1 and would not equal a list of no messages.
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")),
                 success.isEmpty() ? QStringList{} : QStringList{success});
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")),
                 error.isEmpty() ? QStringList{} : QStringList{error});
        QCOMPARE(h.fixture->rows(QStringLiteral("member_accounts")).size(), left);
    }

    void resettingAPasswordChangesTheStoredDigest() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("Ahmed"));
        addAccount(*h.fixture, QStringLiteral("m1"), QStringLiteral("ahmed@x.test"));
        auto* screen = openLoaded(h, 1, 1);
        const MemberAccount account = OribelApp::store<MemberAccountsProvider>().accounts().first();
        // Reads the stored row anew on every call, so the same lambda gives the digest before and
        // after the reset.
        const auto digest = [&] {
            return h.fixture->rows(QStringLiteral("member_accounts"))
                .first()
                .value("password_hash")
                .toString();
        };
        const QString before = digest();
        h.dialogs->onModal = [](QDialog* d) {
            d->findChild<CustomTextField*>(QStringLiteral("passwordField"))
                ->setText(QStringLiteral("newpass7"));
            d->findChild<QAbstractButton*>(QStringLiteral("changeButton"))->click();
        };
        // Passes no member, so the reset has to work from the account alone.
        await(screen->_showResetPasswordDialog(account, std::nullopt));
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم تغيير كلمة المرور بنجاح"});
        const QString after = digest();
        QVERIFY(!after.isEmpty());
        QVERIFY(after != before);
        // A changed digest alone could come from any text. Comparing it with the hash of
        // "newpass7" ties the stored value to the password that was typed.
        QCOMPARE(after, MemberAccountService::_hashPassword(QStringLiteral("newpass7")));
    }

    // "zz9" occurs only in Karim's e-mail, and "SAMIR" matches Samir whatever the case. The
    // account without a member is listed under a placeholder name: "ghost" finds it through its
    // e-mail, but a word from the placeholder finds nothing, since that text is not a real name.
    // The empty query lists all three accounts.
    void searchByEmailPartAndNameInOtherCase_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("part of an e-mail") << "zz9" << QStringList{"Karim"};
        QTest::newRow("name in other case") << "SAMIR" << QStringList{"Samir"};
        QTest::newRow("deleted member by e-mail") << "ghost" << QStringList{"منخرط غير معروف"};
        QTest::newRow("deleted member not by name") << "منخرط" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{"Karim", "Samir", "منخرط غير معروف"};
    }
    void searchByEmailPartAndNameInOtherCase() {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("Karim"));
        addMember(*h.fixture, QStringLiteral("m2"), QStringLiteral("Samir"));
        addAccount(*h.fixture, QStringLiteral("m1"), QStringLiteral("user.zz9@x.test"));
        addAccount(*h.fixture, QStringLiteral("m2"), QStringLiteral("s@x.test"));
        // No member "gone" is inserted, which is why openLoaded is told to expect 3 accounts but 2
        // members.
        addAccount(*h.fixture, QStringLiteral("gone"), QStringLiteral("ghost@x.test"));
        auto* screen = openLoaded(h, 3, 2);
        screen->setSearchQuery(query);
        QTest::qWait(10);
        // Put in the same order as the result of shownNames. QFETCH made a local copy, so the
        // table row stays as it was.
        names.sort();
        QCOMPARE(shownNames(screen), names);
        // An empty list must be explained to the user by the no-results text, not left as a blank
        // screen.
        if (names.isEmpty())
            QVERIFY(admintest::visibleTexts(screen).contains(QStringLiteral("لا توجد نتائج للبحث")));
    }

    // addAccount stores the account as active, so toggle_status has to disable it. The change is
    // then looked for in the message, the card's tag, its menu and the stored row.
    void disablingChangesTagAndMenuWithoutReload() {
        Harness h(testsupport::Faults::Armable);
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("Ahmed"));
        const QString id = addAccount(*h.fixture, QStringLiteral("m1"), QStringLiteral("ahmed@x.test"));
        auto* screen = openLoaded(h, 1, 1);
        auto& store = OribelApp::store<MemberAccountsProvider>();
        const MemberAccount account = store.accounts().first();
        h.fixture->setUnavailable(false);
        await(screen->_handleMenuAction(
            QStringLiteral("toggle_status"), account,
            OribelApp::store<MembersProvider>().getMemberById(QStringLiteral("m1"))));
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم تعطيل الحساب"});
        QTest::qWait(10);
        // Looked up after the action, as the screen may have replaced the card while updating.
        QWidget* card = screen->findChild<QWidget*>(QStringLiteral("accountCard_") + id);
        QVERIFY(card);
        QCOMPARE(card->findChild<QLabel*>(QStringLiteral("statusTag"))->text(), QStringLiteral("معطل"));
        QStringList entries;
        for (QAction* a : card->findChild<QToolButton*>(QStringLiteral("accountMenu"))->menu()->actions())
            if (!a->isSeparator())
                entries << a->text();
        // The second entry now offers to enable the account, where an active one offers to disable
        // it; the other entries stay in place.
        QCOMPARE(entries, (QStringList{"إعادة تعيين كلمة المرور", "تفعيل الحساب", "حذف الحساب"}));
        QVERIFY(!h.fixture->rows(QStringLiteral("member_accounts")).first().value("is_active").toBool());
    }

    // The stored 2024-03-05T10:20:00 must read 5/3/2024: day first, no leading zeros and no time
    // of day.
    void lastLoginShownAsDayMonthYear() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("Ahmed"));
        const QString id = addAccount(*h.fixture, QStringLiteral("m1"), QStringLiteral("ahmed@x.test"),
                                      QStringLiteral("2024-03-05T10:20:00"));
        auto* screen = openLoaded(h, 1, 1);
        QWidget* card = screen->findChild<QWidget*>(QStringLiteral("accountCard_") + id);
        QCOMPARE(card->findChild<QLabel*>(QStringLiteral("lastLogin"))->text(),
                 QStringLiteral("آخر دخول: 5/3/2024"));
    }

    // "12345" has five characters, one short of the minimum of six. The refusal must appear on the
    // field with the dialog still open, so that the administrator can correct the text.
    void shortResetPasswordKeepsTheDialog() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("Ahmed"));
        addAccount(*h.fixture, QStringLiteral("m1"), QStringLiteral("ahmed@x.test"));
        auto* screen = openLoaded(h, 1, 1);
        const MemberAccount account = OribelApp::store<MemberAccountsProvider>().accounts().first();
        bool stayed = false;
        QString error;
        h.dialogs->onModal = [&](QDialog* d) {
            auto* field = d->findChild<CustomTextField*>(QStringLiteral("passwordField"));
            field->setText(QStringLiteral("12345"));
            d->findChild<QAbstractButton*>(QStringLiteral("changeButton"))->click();
            // Visibility and error text are read here, while the dialog is sure to exist; after
            // the awaited call it may be gone.
            stayed = d->isVisible();
            error = field->errorText();
            // The refused click left the dialog open, so it is closed by hand to let the awaited
            // call finish.
            d->reject();
        };
        await(screen->_showResetPasswordDialog(account, std::nullopt));
        QVERIFY(stayed);
        QCOMPARE(error, QStringLiteral("كلمة المرور يجب أن تكون 6 أحرف على الأقل"));
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 0);
    }

    // action is matched against the data of the card's menu entries. The second row shows that
    // setting a new password also lifts the lock. unlockFails doubles as the expected end state:
    // the account is still locked exactly when the unlock was refused.
    void aLockedAccountIsShownAndUnlocked_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("unlockFails");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("error");
        QTest::newRow("unlock") << "unlock" << false << "تم إلغاء قفل الحساب"
                                << "";
        QTest::newRow("new password") << "reset_password" << false << "تم تغيير كلمة المرور بنجاح"
                                      << "";
        QTest::newRow("unlock refused") << "unlock" << true << ""
                                        << "تعذر إلغاء قفل الحساب";
    }
    void aLockedAccountIsShownAndUnlocked() {
        QFETCH(QString, action);
        QFETCH(bool, unlockFails);
        QFETCH(QString, success);
        QFETCH(QString, error);
        Harness h(testsupport::Faults::Armable);
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("Ahmed"));
        const QString id = addAccount(*h.fixture, QStringLiteral("m1"), QStringLiteral("ahmed@x.test"));
        // Locked before the screen opens, so that the lock is already there when the screen first
        // reads its data.
        lockOut(*h.fixture, QStringLiteral("ahmed@x.test"));
        auto* screen = openLoaded(h, 1, 1);
        // A lambda and not a stored pointer: the screen may rebuild its cards after a change, and
        // each call finds the current one.
        auto card = [&] { return screen->findChild<QWidget*>(QStringLiteral("accountCard_") + id); };
        // openLoaded waits for members and accounts but not for locks, so the tag needs a wait of
        // its own.
        QVERIFY(testsupport::waitUntil([&] { return card() && card()->findChild<QLabel*>("lockTag"); }));
        QCOMPARE(card()->findChild<QLabel*>(QStringLiteral("lockTag"))->text(),
                 QStringLiteral("مقفل حتى 12:15"));
        // While the account is locked, the unlock entry stands second, before the one that
        // disables the account.
        QCOMPARE(menuEntries(card()),
                 (QStringList{"إعادة تعيين كلمة المرور", "إلغاء القفل", "تعطيل الحساب", "حذف الحساب"}));

        // Serves the reset_password row, whose dialog needs a password typed and confirmed.
        h.dialogs->onModal = [](QDialog* d) {
            d->findChild<CustomTextField*>(QStringLiteral("passwordField"))
                ->setText(QStringLiteral("new-pass1"));
            d->findChild<QAbstractButton*>(QStringLiteral("changeButton"))->click();
        };
        // Armed once the lock is on screen, so the failure does not hit the calls that loaded it.
        if (unlockFails)
            h.fixture->faults().injectOperationFailure(QStringLiteral("rpc"));
        // Chosen from the card's menu, as the administrator does.
        for (QAction* a : card()->findChild<QToolButton*>(QStringLiteral("accountMenu"))->menu()->actions())
            if (a->data().toString() == action)
                a->trigger();
        // Triggering a menu entry returns nothing to await, so the end of the action is recognised
        // by a message of either kind.
        QVERIFY(testsupport::waitUntil([&] {
            return h.dialogs->count(QStringLiteral("success")) + h.dialogs->count(QStringLiteral("error")) >
                   0;
        }));
        // Joining turns an empty list into an empty string, which matches the empty cells of the
        // table. A second, unexpected message would be appended and make the comparison fail.
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")).join(QString()), success);
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")).join(QString()), error);
        QTest::qWait(10);
        // Asks the backend itself, so the result does not rest on what the screen shows. The
        // fixture has a single account, so any lock in the list is its own.
        const bool locked =
            !h.fixture->backend().rpcNow(QStringLiteral("admin_member_app_locks"), {}).toArray().isEmpty();
        QCOMPARE(locked, unlockFails);
        QCOMPARE(card()->findChild<QLabel*>(QStringLiteral("lockTag")) != nullptr, unlockFails);
        QCOMPARE(menuEntries(card()).contains(QStringLiteral("إلغاء القفل")), unlockFails);
    }

    // The members a push does not reach: listed by name with their phone, searchable,
    // each with its own "create account" that picks the member already.
    void membersWithoutAnAccount() {
        // Of three members only Karim has an account, which leaves two to be listed. Zineb is
        // inserted before Amine, so the expected order Amine, Zineb cannot be mere insertion
        // order.
        Harness h;
        addMember(*h.fixture, "m1", "Zineb", "0612345678");
        addMember(*h.fixture, "m2", "Amine");
        addMember(*h.fixture, "m3", "Karim", "0700000000");
        addAccount(*h.fixture, "m3", "karim@oribel.local");
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h, 1, 3);
        screen->findChild<QPushButton*>(QStringLiteral("withoutAccountChip"))->click();
        QVERIFY(screen->isShowingWithoutAccount());
        QVERIFY(testsupport::waitUntil([&] { return screen->shownWithoutAccount().size() == 2; }));
        QTest::qWait(10);
        // Left unsorted, unlike the result of shownNames, because the order is part of the check.
        // Names and phones are compared position by position: Amine, who has no phone, must come
        // with the placeholder text.
        QStringList names, phones;
        for (QLabel* l : screen->findChildren<QLabel*>(QStringLiteral("withoutAccountName")))
            if (l->isVisibleTo(screen))
                names << l->text();
        for (QLabel* l : screen->findChildren<QLabel*>(QStringLiteral("withoutAccountPhone")))
            if (l->isVisibleTo(screen))
                phones << l->text();
        QCOMPARE(names, (QStringList{"Amine", "Zineb"}));
        QCOMPARE(phones, (QStringList{"بدون رقم هاتف", "0612345678"}));
        QCOMPARE(screen->findChild<QPushButton*>(QStringLiteral("withoutAccountChip"))->text(),
                 QStringLiteral("بدون حساب في التطبيق (2)"));
        // Matches Zineb in another case and drops Amine. The filtered list is checked at once,
        // while the widgets get a short wait before the button is searched for.
        screen->setSearchQuery(QStringLiteral("zin"));
        QCOMPARE(screen->shownWithoutAccount().size(), 1);
        QTest::qWait(10);

        h.dialogs->onModal = [](QDialog* d) {
            auto* picker = d->findChild<MemberPicker*>();
            // The dialog was opened from Zineb's row, so the picker must already hold m1 without
            // any choice being made here.
            QVERIFY(picker && picker->selectedMember());
            QCOMPARE(picker->selectedMember()->id, QStringLiteral("m1"));
            d->reject();
        };
        // The filter leaves one member listed. Hidden buttons are skipped, since clicking one of
        // those could open the dialog for somebody else.
        QPushButton* create = nullptr;
        for (auto* b : screen->findChildren<QPushButton*>(QStringLiteral("createForMemberButton")))
            if (b->isVisibleTo(screen))
                create = b;
        QVERIFY(create);
        create->click();
        QVERIFY(testsupport::waitUntil([&] { return h.dialogs->count(QStringLiteral("modal")) == 1; }));

        // Back to the accounts.
        screen->findChild<QPushButton*>(QStringLiteral("accountsViewChip"))->click();
        // Karim does not match "zin", so the search is cleared before the account names are read.
        screen->setSearchQuery(QString());
        QTest::qWait(10);
        QCOMPARE(shownNames(screen), QStringList{"Karim"});
    }

    // Accounts that cannot be read list nobody as without one: the screen says so.
    void withoutAccountWhenTheAccountsCannotBeRead() {
        // The screen first loads normally with no accounts, and the failure is armed afterwards,
        // so it strikes the read made when the view without accounts is opened. Taking that failed
        // read for an empty result would list Zineb as having no account, though nobody knows
        // whether she has one.
        Harness h(testsupport::Faults::Armable);
        addMember(*h.fixture, "m1", "Zineb");
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h, 0, 1);
        h.fixture->failNext(QStringLiteral("member_accounts"), QueryKind::Select, 1,
                            "permission denied for table member_accounts");
        screen->showWithoutAccount(true);
        QVERIFY(testsupport::waitUntil(
            [&] { return screen->findChild<QWidget*>(QStringLiteral("withoutAccountEmpty")) != nullptr; }));
        QVERIFY(screen->shownWithoutAccount().isEmpty());
        QStringList texts;
        for (QLabel* l :
             screen->findChild<QWidget*>(QStringLiteral("withoutAccountEmpty"))->findChildren<QLabel*>())
            texts << l->text();
        const QString all = texts.join(' ');
        // The notice must say that the accounts could not be read, without passing on the
        // backend's own "permission denied" text. On failure the collected texts are printed.
        QVERIFY2(all.contains(QStringLiteral("تعذرت قراءة الحسابات")) && !all.contains("permission"),
                 qPrintable(all));
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in this .cpp,
// so its generated meta-object code has to be compiled here too.
ORIBEL_TEST(MemberAccountsScreenTest)
#include "member_accounts_screen_test.moc"
