/*
 * Checks the users page: who may see the list, what each card offers, and the dialogs that add,
 * rename and delete users or change their role and password. A test puts its extra accounts into
 * the fixture, signs in, opens the page with openLoaded and calls the screen's dialog method
 * directly. The user's part is scripted beforehand, through onModal for dialogs with fields and
 * through the queued answers for yes-or-no questions. Outcomes are read from the recorded dialogs,
 * the users table and the cards.
 */
#include "admin_harness.h"
#include "backend/local/local_backend.h"
#include "kit/custom_text_field.h"
#include "kit/floating_action_button.h"
#include "screens/login_screen.h"
#include "screens/users_screen.h"
#include "support/test_registry.h"

#include <QDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QToolButton>

using admintest::Harness;
using testsupport::await;

namespace {

// Accounts a test wants on the list must exist before this call. A load that never ends only
// prints a warning and the screen is still returned, so the test goes on to fail at its own
// checks. The final wait gives queued events a turn before cards are looked up.
UsersScreen* openLoaded(Harness& h) {
    auto* screen = h.open<UsersScreen>();
    if (!testsupport::waitUntil([&] { return !screen->isLoading(); }))
        qWarning("users did not load");
    QTest::qWait(0);
    return screen;
}

// Returns null when the user has no card, which the tests also use to wait for one to appear.
QWidget* cardOf(UsersScreen* screen, const QString& userId) {
    return screen->findChild<QWidget*>(QStringLiteral("userCard_") + userId);
}

// Reads the actions straight from the button's menu, so no popup has to be opened. The order is
// kept, and the tests compare it.
QStringList menuEntries(QWidget* card) {
    QStringList out;
    auto* button = card->findChild<QToolButton*>(QStringLiteral("userMenu"));
    for (QAction* a : button->menu()->actions())
        out << a->text();
    return out;
}

// value(0) gives an empty default when no row matches, so an unknown id yields an empty string and
// not an access past the end of the list.
QString roleOf(testsupport::LocalFixture& f, const QString& id) {
    return f.rows(QStringLiteral("users"), QStringLiteral("id"), id)
        .value(0)
        .value(QStringLiteral("role"))
        .toString();
}

// The search starts at the dialog, so a field of the same name elsewhere on the page is not
// touched.
void setField(QWidget* dialog, const char* name, const QString& text) {
    dialog->findChild<CustomTextField*>(QString::fromLatin1(name))->setText(text);
}

} // namespace

class UsersScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyAdministratorsSeeTheList_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("viewer") << "viewer";
        QTest::newRow("editor") << "editor";
    }
    // Editors are turned away just like viewers: the page replaces the list by one sentence and
    // hides both ways of adding a user.
    void onlyAdministratorsSeeTheList() {
        QFETCH(QString, role);
        Harness h;
        h.signInAs(role);
        auto* screen = openLoaded(h);
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("noPermission")));
        QStringList texts = admintest::visibleTexts(screen);
        // With the title gone the rest must equal the one sentence exactly, so a user's name or
        // e-mail showing anywhere would fail the comparison.
        texts.removeAll(QStringLiteral("المستخدمين")); // the bar's title
        QCOMPARE(texts, QStringList{"ليس لديك صلاحية للوصول لهذه الصفحة"});
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("addUserAction"))->isVisibleTo(screen));
        QVERIFY(!screen->findChild<FloatingActionButton*>()->isVisibleTo(screen));
        // findChildren also returns hidden widgets, so this demands that no card was built at all,
        // not merely that none is shown.
        QVERIFY(screen->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^userCard_"))).isEmpty());
    }

    void ownCardHasYouAndTwoEntries() {
        Harness h;
        // The name is left empty on purpose: the card is expected to show the Arabic text for "no
        // name" in its place.
        const QString other = h.fixture->createUser(QStringLiteral("b@x.test"), QStringLiteral("secret123"),
                                                    QString(), QStringLiteral("editor"));
        h.signInAs(QStringLiteral("admin"));
        const QString me = OribelApp::store<AuthProvider>().currentUser()->id;
        auto* screen = openLoaded(h);
        // Two users: the signed-in administrator and the editor created above.
        QCOMPARE(screen->users().size(), 2);
        QWidget* own = cardOf(screen, me);
        QVERIFY(own && own->findChild<QLabel*>(QStringLiteral("youTag")));
        // Administrators can neither change their own role nor delete themselves, so those two
        // entries are missing from their own card and present on the other.
        QCOMPARE(menuEntries(own), (QStringList{"تعديل الاسم", "تغيير كلمة المرور"}));
        QWidget* theirs = cardOf(screen, other);
        QVERIFY(!theirs->findChild<QLabel*>(QStringLiteral("youTag")));
        QCOMPARE(theirs->findChild<QLabel*>(QStringLiteral("userName"))->text(), QStringLiteral("بدون اسم"));
        QCOMPARE(theirs->findChild<QLabel*>(QStringLiteral("roleTag"))->text(), QStringLiteral("محرر"));
        QCOMPARE(menuEntries(theirs),
                 (QStringList{"تعديل الاسم", "تغيير كلمة المرور", "تغيير الصلاحية", "حذف"}));

        // Called directly, past the menu that does not offer it, to show that the method itself
        // also refuses the signed-in user, with a warning instead of a question.
        await(screen->_confirmDeleteUser(*OribelApp::store<AuthProvider>().currentUser()));
        QCOMPARE(h.dialogs->messages(QStringLiteral("warning")), QStringList{"لا يمكنك حذف حسابك"});
    }

    // The switch has two targets only: whoever is not an administrator becomes one, and an
    // administrator becomes a viewer. The editor here goes to admin and then to viewer, never back
    // to editor.
    void switchGoesBetweenAdministratorAndViewer() {
        Harness h;
        const QString editor = h.fixture->createUser(QStringLiteral("e@x.test"), QStringLiteral("secret123"),
                                                     QStringLiteral("Sara"), QStringLiteral("editor"));
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        // Looks the user up afresh for each step because the role it carries decides the next
        // question. A copy kept from the start would still say editor and ask about admin a second
        // time.
        auto userWithId = [&](const QString& id) {
            for (const AppUser& u : screen->users())
                if (u.id == id)
                    return u;
            return AppUser{};
        };
        // One answer is queued per question, before the call that asks it.
        h.dialogs->answers << true;
        await(screen->_showChangeRoleDialog(userWithId(editor)));
        // The question names the target role, so it shows which way the switch is about to go
        // before the table confirms it.
        QCOMPARE(h.dialogs->shown.last().message, QStringLiteral("تغيير صلاحية \"Sara\" إلى مدير؟"));
        QCOMPARE(roleOf(*h.fixture, editor), QStringLiteral("admin"));
        QCOMPARE(userWithId(editor).role, QStringLiteral("admin"));

        h.dialogs->answers << true;
        await(screen->_showChangeRoleDialog(userWithId(editor)));
        QCOMPARE(h.dialogs->shown.last().message, QStringLiteral("تغيير صلاحية \"Sara\" إلى مشاهد؟"));
        QCOMPARE(roleOf(*h.fixture, editor), QStringLiteral("viewer"));
        // The cards are refreshed after the call has returned, so the tag is read only after a
        // short wait.
        QTest::qWait(10);
        QCOMPARE(cardOf(screen, editor)->findChild<QLabel*>(QStringLiteral("roleTag"))->text(),
                 QStringLiteral("مشاهد"));

        h.dialogs->answers << false; // refused: nothing changes
        await(screen->_showChangeRoleDialog(userWithId(editor)));
        QCOMPARE(roleOf(*h.fixture, editor), QStringLiteral("viewer"));
    }

    void addDialogOpensWithViewer() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        QString description;
        bool viewerChecked = false;
        QStringList tiles;
        // The labels and tiles are read while the dialog is open and copied into locals. Capturing
        // those by reference works because the awaited call ends before they go out of scope.
        h.dialogs->onModal = [&](QDialog* d) {
            description = d->findChild<QLabel*>(QStringLiteral("roleDescription"))->text();
            for (const char* role : {"viewer", "editor", "admin"}) {
                auto* tile =
                    d->findChild<QAbstractButton*>(QStringLiteral("roleTile_") + QLatin1String(role));
                tiles << tile->text();
                // A checked tile later in the loop overwrites the result, so viewerChecked ends up
                // true only when viewer is the only one checked.
                if (tile->isChecked())
                    viewerChecked = QLatin1String(role) == QLatin1String("viewer");
            }
            d->reject();
        };
        await(screen->_showAddUserDialog());
        QCOMPARE(description, QStringLiteral("عرض البيانات وتسجيل الدفعات"));
        QVERIFY(viewerChecked);
        QCOMPARE(tiles, (QStringList{"مشاهد", "محرر", "مدير"}));
    }

    // What each role may do, the same in the add dialog and on the list's role tag.
    void roleDescriptionsSayWhatTheRoleMayDo_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("description");
        QTest::newRow("viewer records fees") << "viewer"
                                             << "عرض البيانات وتسجيل الدفعات";
        QTest::newRow("editor") << "editor"
                                << "إضافة المنخرطين والدفع والرصيد والمصاريف والمساهمات والدعم";
        QTest::newRow("admin") << "admin"
                               << "تحكم كامل في النظام (إضافة + تعديل + حذف + إعدادات)";
    }
    void roleDescriptionsSayWhatTheRoleMayDo() {
        QFETCH(QString, role);
        QFETCH(QString, description);
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        // The second account has the role under test, so its card gives the list's wording to
        // compare with the dialog's.
        const QString id = h.fixture->createUser(role + QStringLiteral("2@oribel.test"),
                                                 QStringLiteral("secret123"), QStringLiteral("Other"), role);
        auto* screen = openLoaded(h);
        QString shown;
        h.dialogs->onModal = [&](QDialog* d) {
            // The description follows the chosen tile, so the click has to come before the text is
            // read.
            d->findChild<QAbstractButton*>(QStringLiteral("roleTile_") + role)->click();
            shown = d->findChild<QLabel*>(QStringLiteral("roleDescription"))->text();
            d->reject();
        };
        await(screen->_showAddUserDialog());
        QCOMPARE(shown, description);
        QCOMPARE(cardOf(screen, id)->findChild<QLabel*>(QStringLiteral("roleTag"))->toolTip(), description);
    }

    // Creating an account must not replace the session of the administrator who creates it. The
    // identity is therefore compared before and after, in the provider and in the backend.
    void addingKeepsTheAdministratorSignedIn() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        const QString adminId = OribelApp::store<AuthProvider>().currentUser()->id;
        auto* screen = openLoaded(h);
        // QPointer turns null if the page is destroyed, which is how a rebuild of the page during
        // the call would be noticed.
        QPointer<UsersScreen> guard(screen);
        QStringList modals;
        // Records the name of each modal, so the check below also proves that no second dialog
        // came up, for example to ask the administrator to sign in again.
        h.dialogs->onModal = [&](QDialog* d) {
            modals << d->objectName();
            setField(d, "nameField", QStringLiteral("Nadia"));
            // The spaces around the address must be trimmed: the row is looked up below by the
            // bare address.
            setField(d, "emailField", QStringLiteral("  nadia@x.test "));
            setField(d, "passwordField", QStringLiteral("secret99"));
            d->findChild<QAbstractButton*>(QStringLiteral("roleTile_editor"))->click();
            d->findChild<QAbstractButton*>(QStringLiteral("addButton"))->click();
        };
        await(screen->_showAddUserDialog());
        QCOMPARE(modals, QStringList{"addUserDialog"});
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم إضافة المستخدم بنجاح"});
        const auto rows =
            h.fixture->rows(QStringLiteral("users"), QStringLiteral("email"), QStringLiteral("nadia@x.test"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(QStringLiteral("role")).toString(), QStringLiteral("editor"));
        // Same administrator, same page, and the new account in its list.
        QCOMPARE(OribelApp::store<AuthProvider>().currentUser()->id, adminId);
        QCOMPARE(h.fixture->backend().currentUser()->id, adminId);
        QVERIFY(OribelApp::store<AuthProvider>().isAdmin());
        QVERIFY(!guard.isNull());
        QCOMPARE(h.window->pages()->top(), screen);
        const QString nadia = rows.first().value(QStringLiteral("id")).toString();
        // The list may be reloaded after the awaited call, so the card is polled for and not
        // expected at once.
        QTRY_VERIFY(cardOf(screen, nadia));
        QCOMPARE(cardOf(screen, nadia)->findChild<QLabel*>(QStringLiteral("roleTag"))->text(),
                 QStringLiteral("محرر"));
    }

    void emptyFieldsKeepTheAddDialog() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        h.dialogs->onModal = [&](QDialog* d) {
            // Only the name is filled in; e-mail and password stay empty.
            setField(d, "nameField", QStringLiteral("Nadia"));
            d->findChild<QAbstractButton*>(QStringLiteral("addButton"))->click();
            // The dialog must survive the warning so that what was typed is not lost. The test
            // then closes it itself, or the awaited call would not end.
            QVERIFY(d->isVisible());
            d->reject();
        };
        await(screen->_showAddUserDialog());
        QCOMPARE(h.dialogs->messages(QStringLiteral("warning")), QStringList{"الرجاء ملء جميع الحقول"});
        // The one row is the administrator's own, so no account was created.
        QCOMPARE(h.fixture->rows(QStringLiteral("users")).size(), 1);
    }

    void passwordChecksComeBeforeAnyCall_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("warning");
        // Each row breaks one rule only. Here the two entries match and are one character short of
        // six; in the last row both have six characters and differ in the last one.
        QTest::newRow("five characters") << "12345"
                                         << "12345"
                                         << "كلمة المرور يجب أن تكون 6 أحرف على الأقل";
        QTest::newRow("empty confirmation") << "123456"
                                            << ""
                                            << "الرجاء ملء جميع الحقول";
        QTest::newRow("different") << "123456"
                                   << "123457"
                                   << "كلمة المرور الجديدة غير متطابقة";
    }
    void passwordChecksComeBeforeAnyCall() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, warning);
        Harness h(testsupport::Faults::Armable);
        const QString other = h.fixture->createUser(QStringLiteral("v@x.test"), QStringLiteral("secret123"),
                                                    QStringLiteral("Omar"), QStringLiteral("viewer"));
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        // The list holds two users in an order the test does not rely on, so the target is picked
        // by id.
        AppUser target =
            screen->users().first().id == other ? screen->users().first() : screen->users().last();
        // Switched on only after the list has loaded, since that load would fail as well.
        h.fixture->setUnavailable(true); // any call would fail with an error dialog
        bool stayed = false;
        h.dialogs->onModal = [&](QDialog* d) {
            setField(d, "newPasswordField", first);
            setField(d, "confirmPasswordField", second);
            d->findChild<QAbstractButton*>(QStringLiteral("changeButton"))->click();
            // Noted before the reject below, which would close the dialog in any case.
            stayed = d->isVisible();
            d->reject();
        };
        await(screen->_showChangePasswordForUserDialog(target));
        // Restored before the first check because a failing QVERIFY leaves the function at once.
        h.fixture->setUnavailable(false);
        QVERIFY(stayed);
        QCOMPARE(h.dialogs->messages(QStringLiteral("warning")), QStringList{warning});
        // With the backend unavailable a request would have ended in an error dialog, so a count
        // of zero shows that the checks came first.
        QCOMPARE(h.dialogs->count(QStringLiteral("error")), 0);
    }

    // Six is the shortest length accepted, the counterpart of the refused five above. The handler
    // does not close the dialog, so a successful change has to do that.
    void sixCharactersAreSent() {
        Harness h;
        const QString other = h.fixture->createUser(QStringLiteral("v@x.test"), QStringLiteral("secret123"),
                                                    QStringLiteral("Omar"), QStringLiteral("viewer"));
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        AppUser target =
            screen->users().first().id == other ? screen->users().first() : screen->users().last();
        h.dialogs->onModal = [&](QDialog* d) {
            setField(d, "newPasswordField", QStringLiteral("aaaaaa"));
            setField(d, "confirmPasswordField", QStringLiteral("aaaaaa"));
            d->findChild<QAbstractButton*>(QStringLiteral("changeButton"))->click();
        };
        await(screen->_showChangePasswordForUserDialog(target));
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم تغيير كلمة المرور بنجاح"});
    }

    // What the authentication service refuses reaches the screen in Arabic.
    void refusedNewUserIsExplainedInArabic_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("malformed e-mail") << "nadia.x.test"
                                          << "secret99"
                                          << "البريد الإلكتروني غير صالح";
        // Five characters pass the dialog's own check for empty fields, so the refusal comes from
        // the call that creates the account. Its wording differs from that of the password dialog.
        QTest::newRow("short password") << "nadia@x.test"
                                        << "12345"
                                        << "كلمة المرور يجب أن تتكون من 6 أحرف على الأقل";
    }
    void refusedNewUserIsExplainedInArabic() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        h.dialogs->onModal = [&](QDialog* d) {
            // The handler may also be called for other modals, which do not have these fields, so
            // only the add dialog is filled in.
            if (d->objectName() != QLatin1String("addUserDialog"))
                return;
            setField(d, "nameField", QStringLiteral("Nadia"));
            setField(d, "emailField", email);
            setField(d, "passwordField", password);
            d->findChild<QAbstractButton*>(QStringLiteral("addButton"))->click();
        };
        // Not awaited yet: the add dialog stays open after the refusal, so waiting for the call
        // here would not end. The test waits for the error instead, closes what is open and only
        // then awaits the result.
        auto shown = screen->_showAddUserDialog();
        QVERIFY(testsupport::waitUntil([&] { return h.dialogs->count(QStringLiteral("error")) > 0; }));
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")), QStringList{error});
        for (QDialog* d : h.dialogs->openModals())
            d->reject();
        await(std::move(shown));
        // Only the administrator's row remains, so a refused account leaves no user row behind.
        QCOMPARE(h.fixture->rows(QStringLiteral("users")).size(), 1);
    }

    // Deleting another user: only a confirmed question deletes; a refusal by the
    // backend is reported in Arabic and the user stays.
    void deletingAUser_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("stays");
        QTest::newRow("confirmed") << true << ""
                                   << "تم حذف المستخدم بنجاح"
                                   << "" << false;
        QTest::newRow("cancelled") << false << ""
                                   << ""
                                   << "" << true;
        // The question is confirmed, yet the backend refuses. The user must stay, and the error
        // must carry its own prefix and the Arabic reason in place of the English text.
        QTest::newRow("refused by row security")
            << true << "permission denied for table users"
            << ""
            << "فشل حذف المستخدم: ليست لديك صلاحية للقيام بهذه العملية" << true;
    }
    void deletingAUser() {
        QFETCH(bool, confirm);
        QFETCH(QString, failure);
        QFETCH(QString, success);
        QFETCH(QString, error);
        QFETCH(bool, stays);
        Harness h(testsupport::Faults::Armable);
        const QString other = h.fixture->createUser(QStringLiteral("v@x.test"), QStringLiteral("secret1"),
                                                    QStringLiteral("Viewer"), QStringLiteral("viewer"));
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        // Armed after the list has loaded and for deletes only, so neither the load nor the row
        // read below is affected.
        if (!failure.isEmpty())
            h.fixture->failNext(QStringLiteral("users"), QueryKind::Delete, 1, failure);
        h.dialogs->answers = {confirm};
        const AppUser user = AppUser::fromJson(h.fixture->rows(QStringLiteral("users"), "id", other).first());
        await(screen->_confirmDeleteUser(user));
        // The question is asked exactly once in each case, also when the answer is no or the
        // deletion then fails.
        QCOMPARE(h.dialogs->count(QStringLiteral("question")), 1);
        // An empty expected text stands for no dialog of that kind, so it is turned into an empty
        // list and not into a list with one empty string.
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")),
                 success.isEmpty() ? QStringList{} : QStringList{success});
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")),
                 error.isEmpty() ? QStringList{} : QStringList{error});
        QCOMPARE(h.fixture->rows(QStringLiteral("users"), QStringLiteral("id"), other).size(), stays ? 1 : 0);
    }

    // Three spaces count as no name. The dialog must warn and stay open, and the stored name must
    // still be the old one after it is closed.
    void renameToSpacesOnlyIsRefused() {
        Harness h;
        const QString other = h.fixture->createUser(QStringLiteral("v@x.test"), QStringLiteral("secret1"),
                                                    QStringLiteral("Viewer"), QStringLiteral("viewer"));
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        bool stayed = false;
        h.dialogs->onModal = [&](QDialog* d) {
            setField(d, "nameField", QStringLiteral("   "));
            d->findChild<QAbstractButton*>(QStringLiteral("saveButton"))->click();
            // Read before the reject, so it tells whether the save button closed the dialog.
            stayed = d->isVisible();
            d->reject();
        };
        const AppUser user = AppUser::fromJson(h.fixture->rows(QStringLiteral("users"), "id", other).first());
        await(screen->_showEditNameDialog(user));
        QVERIFY(stayed);
        QCOMPARE(h.dialogs->messages(QStringLiteral("warning")), QStringList{"الرجاء إدخال الاسم"});
        QCOMPARE(h.fixture->rows(QStringLiteral("users"), QStringLiteral("id"), other)
                     .first()
                     .value(QStringLiteral("full_name"))
                     .toString(),
                 QStringLiteral("Viewer"));
    }
};

ORIBEL_TEST(UsersScreenTest)
#include "users_screen_test.moc"
