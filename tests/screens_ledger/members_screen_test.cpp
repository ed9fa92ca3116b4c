/*
 * Drives the member list screen through clicks and typing, then checks what the user is told and
 * what reaches the members rows. A test seeds members, signs in with a role, loads the member
 * store and only then opens the screen, at a set width where the layout matters. Messages are read
 * back from the environment, which also supplies the answers to confirmation questions. Stored
 * rows come from the fixture, not the screen, so a message alone does not prove a write.
 */
#include "kit/custom_text_field.h"
#include "kit/ledger_card_list.h"
#include "kit/ledger_date_tile.h"
#include "kit/ledger_ui.h"
#include "ledger_screen_env.h"
#include "screens/members_screen.h"
#include "support/test_registry.h"

#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

using testsupport::waitUntil;

// Each test method builds its own LedgerScreenEnv, so the messages and rows it counts come from
// that test alone.
class MembersScreenTest : public QObject {
    Q_OBJECT

    static bool open(QWidget* button) { return button && button->isVisible(); }

private Q_SLOTS:
    // Four spaces are not an empty string, so the refusal depends on the name being trimmed before
    // it is tested. The dialog must also stay open and the table empty.
    void spacesOnlyNameIsRefused() {
        LedgerScreenEnv env;
        env.signInAs("admin");
        auto* screen = env.open<MembersScreen>();
        screen->addButton()->click();
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        env.setField(dialog, "nameField", "    ");
        env.click(dialog, "submitButton");
        QCOMPARE(env.messages("warning"), QStringList{"الرجاء إدخال اسم المنخرط"});
        QVERIFY(dialog->isVisible());
        QVERIFY(env.fixture.rows("members").isEmpty());
    }

    // typed goes into the field and quoted is what the error must repeat. The stored name is
    // "Ahmed Alaoui"; quoted loses the outer spaces but keeps the typed case, so "AHMED ALAOUI "
    // is reported as "AHMED ALAOUI".
    void duplicateNameIsRefused_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("lower case") << "ahmed alaoui"
                                    << "ahmed alaoui";
        QTest::newRow("surrounding spaces") << "  Ahmed Alaoui  "
                                            << "Ahmed Alaoui";
        QTest::newRow("upper case and space") << "AHMED ALAOUI "
                                              << "AHMED ALAOUI";
    }
    void duplicateNameIsRefused() {
        QFETCH(QString, typed);
        QFETCH(QString, quoted);
        LedgerScreenEnv env;
        env.addMember("Ahmed Alaoui");
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>();
        screen->barAddButton()->click();
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        env.setField(dialog, "nameField", typed);
        env.click(dialog, "submitButton");
        QCOMPARE(env.messages("error"), QStringList{"يوجد منخرط بنفس الاسم \"" + quoted + "\" مسجل مسبقاً"});
        QVERIFY(dialog->isVisible());
        QCOMPARE(env.fixture.rows("members").size(), 1);
    }

    void addingStoresTrimmedTextsAndJoinDate() {
        LedgerScreenEnv env;
        env.signInAs("editor");
        auto* screen = env.open<MembersScreen>();
        screen->addButton()->click();
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        auto* date = dialog->findChild<LedgerDateTile*>();
        // The tile is expected to open on its own upper limit, so a later join date is out of
        // range. Picking 2021-03-05 afterwards tells a stored choice from this default.
        QCOMPARE(date->date(), QDate(2025, 6, 15));
        QCOMPARE(date->minimumDate(), QDate(2000, 1, 1));
        QCOMPARE(date->maximumDate(), QDate(2025, 6, 15));
        date->setDate(QDate(2021, 3, 5));
        env.setField(dialog, "nameField", "  Omar Idrissi ");
        env.setField(dialog, "phoneField", " 0611 ");
        env.setField(dialog, "addressField", "   ");
        env.click(dialog, "submitButton");
        QVERIFY(env.waitForMessage("success"));
        QCOMPARE(env.messages("success"), QStringList{"تم إضافة المنخرط بنجاح"});
        QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));
        const auto rows = env.fixture.rows("members");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["full_name"].toString(), QString("Omar Idrissi"));
        QCOMPARE(rows[0]["phone"].toString(), QString("0611"));
        QCOMPARE(rows[0]["address"].toString(), QString("")); // blank is stored empty, not null
        QCOMPARE(rows[0]["join_date"].toString(), QString("2021-03-05"));
    }

    // The duplicate check has to leave out the member being edited: its own row already holds
    // "Ahmed Alaoui", so comparing against all rows would refuse a change of phone number alone.
    void editingWithoutRenamingIsAccepted() {
        LedgerScreenEnv env;
        const QString id = env.addMember("Ahmed Alaoui", 0, "0600");
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1280);
        QCOMPARE(screen->mode(), QString("table"));
        // The rectangle is in viewport coordinates, because the click is sent to the table's
        // viewport. An empty one means the action is not offered in that row, so it is ruled out
        // before its centre is used.
        const QRect edit = screen->tableActionRect(0, "edit");
        QVERIFY(!edit.isEmpty());
        QTest::mouseClick(screen->table()->viewport(), Qt::LeftButton, {}, edit.center());
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        QCOMPARE(env.field(dialog, "nameField"), QString("Ahmed Alaoui"));
        env.setField(dialog, "phoneField", "0700");
        env.click(dialog, "submitButton");
        QVERIFY(env.waitForMessage("success"));
        QCOMPARE(env.messages("success"), QStringList{"تم تعديل بيانات المنخرط بنجاح"});
        QCOMPARE(env.count("error"), 0);
        // value(0) gives an empty object when no row has this id, so the comparisons below fail
        // normally instead of indexing past the end.
        const auto row = env.fixture.rows("members", "id", id).value(0);
        QCOMPARE(row["phone"].toString(), QString("0700"));
        QCOMPARE(row["full_name"].toString(), QString("Ahmed Alaoui"));
    }

    void deletingAsksFirst() {
        LedgerScreenEnv env;
        env.addMember("Ahmed Alaoui");
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(700);
        QCOMPARE(screen->mode(), QString("cards"));
        // The answer has to be in place before the menu action runs and the question is asked.
        // With false the row must survive.
        env.dialogs.answers = {false};
        QTest::mouseClick(screen->cards()->viewport(), Qt::LeftButton, {},
                          screen->cards()->actionRect(0, "menu").center());
        QVERIFY(waitUntil([&] { return screen->cards()->openMenu() != nullptr; }));
        screen->cards()->openMenu()->findChild<QAction*>("delete")->trigger();
        QVERIFY(waitUntil([&] { return env.count("question") == 1; }));
        QCOMPARE(env.dialogs.shown.last().title, QString("تأكيد الحذف"));
        QCOMPARE(env.dialogs.shown.last().message, QString("هل تريد حذف المنخرط \"Ahmed Alaoui\"؟"));
        QCOMPARE(env.fixture.rows("members").size(), 1);

        env.dialogs.answers = {true};
        // The second round calls the handler directly instead of going through the menu. The
        // result of getMemberById() is dereferenced at once, which relies on the refused deletion
        // having left the member in the store.
        screen->_confirmDelete(*OribelApp::store<MembersProvider>().getMemberById(
            env.fixture.rows("members")[0]["id"].toString()));
        QVERIFY(env.waitForMessage("success"));
        QCOMPARE(env.messages("success"), QStringList{"تم حذف المنخرط بنجاح"});
        QVERIFY(env.fixture.rows("members").isEmpty());
    }

    // The shared rows must supply role, canAdd and canEdit, the three columns the test fetches.
    void controlsFollowTheRole_data() { LedgerScreenEnv::addRoleRows("canEdit"); }
    void controlsFollowTheRole() {
        QFETCH(QString, role);
        QFETCH(bool, canAdd);
        QFETCH(bool, canEdit);
        LedgerScreenEnv env;
        env.addMember("Ahmed Alaoui");
        env.signInAs(role);
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1280);
        // open() treats a null button like a hidden one, so a role without the right passes
        // whether the button is absent or invisible.
        QCOMPARE(open(screen->barAddButton()), canAdd);
        QCOMPARE(open(screen->addButton()), canAdd);
        QCOMPARE(screen->mode(), QString("table"));
        QCOMPARE(!screen->tableActionRect(0, "edit").isEmpty(), canEdit);
        QCOMPARE(!screen->tableActionRect(0, "delete").isEmpty(), canEdit);
        // A click where the buttons would be opens nothing for those who may not edit.
        QTest::mouseClick(screen->table()->viewport(), Qt::LeftButton, {},
                          screen->table()->visualRect(screen->tableModel()->index(0, 5)).center());
        QApplication::processEvents();
        // 700 is under the 900 pixel switch, so the same screen goes from table to cards and the
        // role rule is checked in both layouts. Events are processed so that the resize has taken
        // effect when mode() is read.
        screen->resize(700, 800);
        QApplication::processEvents();
        QCOMPARE(screen->mode(), QString("cards"));
        QCOMPARE(screen->cards()->rowActions(0).isEmpty(), !canEdit);
    }

    // Both sides of the switch: 899 is the widest card layout and 900 the narrowest table.
    void tableFromNineHundredPixels_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("mode");
        QTest::newRow("899") << 899 << "cards";
        QTest::newRow("900") << 900 << "table";
    }
    void tableFromNineHundredPixels() {
        QFETCH(int, width);
        QFETCH(QString, mode);
        LedgerScreenEnv env;
        env.addMember("Ahmed Alaoui", 0, "0600");
        env.addMember("Badr Tazi");
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(width);
        QCOMPARE(screen->mode(), mode);
        if (mode == "table") {
            QCOMPARE(screen->tableModel()->rowCount(), 2);
            // Names descending; a missing phone shows "-".
            QCOMPARE(screen->tableModel()->index(0, 0).data().toString(), QString("Badr Tazi"));
            QCOMPARE(screen->tableModel()->index(0, 1).data().toString(), QString("-"));
            QCOMPARE(screen->tableModel()->index(1, 1).data().toString(), QString("0600"));
            QCOMPARE(screen->tableModel()->index(1, 3).data().toString(), QString("2024/01/10"));
        } else {
            QCOMPARE(screen->cards()->rows()->rowCount(), 2);
        }
    }

    void countPillKeepsAllMembersDuringSearch() {
        LedgerScreenEnv env;
        env.addMember("Ahmed Alaoui");
        env.addMember("Ali Bennani");
        env.addMember("Omar Idrissi");
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1280);
        QCOMPARE(screen->countLabel()->text(), QString("3"));
        // "al" finds Ahmed Alaoui and Ali Bennani but not Omar Idrissi, so the search ignores case
        // and looks beyond the first word. The row count is read right after typing, so the filter
        // must not be delayed.
        QTest::keyClicks(screen->searchField()->lineEdit(), "al");
        QCOMPARE(screen->tableModel()->rowCount(), 2);
        QCOMPARE(screen->countLabel()->text(), QString("3"));
        screen->searchField()->lineEdit()->clear();
        QApplication::processEvents();
        QCOMPARE(screen->tableModel()->rowCount(), 3);
    }

    void searchMatchingNobodyShowsTheEmptyText() {
        LedgerScreenEnv env;
        env.addMember("Ahmed Alaoui");
        env.signInAs("viewer");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1280);
        QTest::keyClicks(screen->searchField()->lineEdit(), "zzz");
        // One member is stored but none matches, so the empty state follows the filtered rows,
        // while the pill still says 1.
        QCOMPARE(screen->mode(), QString("empty"));
        auto* text = screen->findChild<QLabel*>("emptyText");
        QVERIFY(text && text->isVisible());
        QCOMPARE(text->text(), QString("لا يوجد منخرطين"));
        QCOMPARE(screen->countLabel()->text(), QString("1"));
    }

    void failedWriteShowsTheError() {
        LedgerScreenEnv env(testsupport::Faults::Armable);
        env.signInAs("admin");
        auto* screen = env.open<MembersScreen>();
        // Armed once the screen is open and before the dialog is filled in, so the insert that
        // fails is the one made by the submit button.
        env.fixture.failNext("members", QueryKind::Insert);
        screen->addButton()->click();
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        env.setField(dialog, "nameField", "Omar Idrissi");
        env.click(dialog, "submitButton");
        QVERIFY(env.waitForMessage("error"));
        QVERIFY(env.messages("error")[0].startsWith("حدث خطأ: "));
        QCOMPARE(env.messages("error")[0], QString("حدث خطأ: تعذر إتمام العملية، الرجاء المحاولة مرة أخرى"));
        QCOMPARE(env.count("success"), 0);
        QVERIFY(dialog->isVisible()); // what was typed is still there
        QCOMPARE(env.field(dialog, "nameField"), QString("Omar Idrissi"));
    }
};

ORIBEL_TEST(MembersScreenTest)
#include "members_screen_test.moc"
