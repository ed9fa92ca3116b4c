/*
 * Tests the donations screen, with its donations and supports panes, and the expenses screen, with
 * its single pane. Existing entries are written to the fixture before sign-in, and the tests then
 * step through years, use the row menus and fill in the entry dialogs. Totals and lists load
 * asynchronously and separately, so tests wait for a total's text or a pane's state before they
 * compare. Writes are checked in the stored rows as well as in the messages.
 */
#include "kit/ledger_card_list.h"
#include "kit/ledger_date_tile.h"
#include "kit/ledger_entries_pane.h"
#include "kit/ledger_ui.h"
#include "ledger_screen_env.h"
#include "screens/donations_screen.h"
#include "screens/expenses_screen.h"
#include "support/test_registry.h"

#include "kit/ledger_ui.h"
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <QToolButton>

using testsupport::waitUntil;

namespace {

// The three tables differ only in the column that holds the name: donor_name, source or title. The
// fixed user name "Old Editor" matches no signed-in user's entry, so a test can tell whether an
// edit replaces the author. Returns the new row's id.
QString insertEntry(LedgerScreenEnv& env, const QString& table, const QString& nameColumn,
                    const QString& name, double amount, const QString& date,
                    const QJsonValue& note = QJsonValue::Null) {
    const QString id = Ids::next();
    env.fixture.insertRow(table, QJsonObject{{"id", id},
                                             {nameColumn, name},
                                             {"amount", amount},
                                             {"date", date},
                                             {"note", note},
                                             {"user_id", "someone"},
                                             {"user_name", "Old Editor"},
                                             {"created_at", "2025-01-05T10:00:00.000"}});
    return id;
}

// Returns a marker when the label is missing, so a comparison fails with a readable value instead
// of a null dereference. The search goes through all descendants; pass a pane as root to read the
// label of that pane alone.
QString text(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// True for any state other than loading, so an empty year counts as loaded. Tests that need a row
// wait for "list" instead.
bool loaded(LedgerEntriesPane* pane) {
    return pane->state() != "loading";
}

// Opens the row's menu and picks an entry, as a person would.
void rowMenu(LedgerCardList* list, int row, const char* entry) {
    // The menu does not have to exist as soon as the click returns, hence the wait. The entry is
    // found by object name, such as "edit" or "delete", and not by its Arabic text.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->actionRect(row, "menu").center());
    QVERIFY(waitUntil([&] { return list->openMenu() != nullptr; }));
    QAction* action = list->openMenu()->findChild<QAction*>(QString::fromLatin1(entry));
    QVERIFY(action);
    action->trigger();
}

} // namespace

// None of these tests sets a clock; they rely on the environment's default day, 15 June 2025,
// which the date tile check confirms.
class DonationsScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // For 2025, 100 + 50.5 gives donations of 150.50, and the support of 30 brings the grand total
    // to 180.50. The entry dated 31 December counts although the current day is in June: the whole
    // calendar year is summed. The 70 from 2024 shows up after stepping back.
    void opensOnTheCurrentYearWithItsTotals() {
        LedgerScreenEnv env;
        insertEntry(env, "donations", "donor_name", "Hajj Ahmed", 100, "2025-03-01");
        insertEntry(env, "donations", "donor_name", "Fatima", 50.5, "2025-12-31", "Ramadan");
        insertEntry(env, "donations", "donor_name", "Old donor", 70, "2024-05-01");
        insertEntry(env, "supports", "source", "Commune", 30, "2025-02-02");
        env.signInAs("viewer");
        auto* screen = env.open<DonationsScreen>();
        QVERIFY(waitUntil([&] { return text(screen, "grandTotal") == "180.50 د.م"; }));
        QVERIFY(waitUntil([&] { return loaded(screen->donationsPane()) && loaded(screen->supportsPane()); }));
        QCOMPARE(text(screen, "yearLabel"), QString("2025"));
        QCOMPARE(text(screen, "donationsTotal"), QString("150.50 د.م"));
        QCOMPARE(text(screen, "supportsTotal"), QString("30.00 د.م"));
        QStandardItemModel* rows = screen->donationsPane()->list()->rows();
        QCOMPARE(rows->rowCount(), 2);
        QCOMPARE(screen->supportsPane()->list()->rows()->rowCount(), 1);

        screen->yearStepper()->previousButton()->click();
        // The panes are already loaded before the click, so their state alone could pass on the
        // old year. Waiting first for a total that only 2024 has rules that out.
        QVERIFY(waitUntil([&] { return text(screen, "donationsTotal") == "70.00 د.م"; }));
        QVERIFY(waitUntil([&] { return loaded(screen->donationsPane()) && loaded(screen->supportsPane()); }));
        QCOMPARE(text(screen, "yearLabel"), QString("2024"));
        QCOMPARE(text(screen, "supportsTotal"), QString("0.00 د.م"));
        QCOMPARE(text(screen, "grandTotal"), QString("70.00 د.م"));
        QCOMPARE(screen->donationsPane()->list()->rows()->rowCount(), 1);
        QCOMPARE(screen->supportsPane()->state(), QString("empty"));
        // Looked up inside the supports pane, so that the text of the other pane cannot be
        // returned.
        QCOMPARE(text(screen->supportsPane(), "emptyText"), QString("لا يوجد دعم لهذه السنة"));
    }

    void controlsFollowTheRole_data() { LedgerScreenEnv::addRoleRows("canEdit"); }
    // Adding and editing are separate rights: canAdd governs the add button, canEdit the actions
    // on a row. One button serves both tabs, so its text must follow the tab while its visibility
    // stays the same.
    void controlsFollowTheRole() {
        QFETCH(QString, role);
        QFETCH(bool, canAdd);
        QFETCH(bool, canEdit);
        LedgerScreenEnv env;
        insertEntry(env, "donations", "donor_name", "Hajj Ahmed", 100, "2025-03-01");
        env.signInAs(role);
        auto* screen = env.open<DonationsScreen>();
        QVERIFY(waitUntil([&] { return screen->donationsPane()->state() == "list"; }));
        QCOMPARE(screen->addButton()->isVisible(), canAdd);
        QCOMPARE(screen->addButton()->text().trimmed(), QString("إضافة مساهمة"));
        QCOMPARE(!screen->donationsPane()->list()->rowActions(0).isEmpty(), canEdit);
        screen->tabs()->setCurrentIndex(1);
        QCOMPARE(screen->addButton()->isVisible(), canAdd);
        QCOMPARE(screen->addButton()->text().trimmed(), QString("إضافة دعم"));
    }

    // Submits the same dialog four times, mending one thing at a time. Each refusal leaves it
    // open, and warnings pile up in the environment, so later checks read the last one.
    void addingWithAnEmptyNoteStoresNone() {
        LedgerScreenEnv env;
        env.signInAs("editor");
        auto* screen = env.open<DonationsScreen>();
        QVERIFY(waitUntil([&] { return loaded(screen->donationsPane()); }));
        screen->addButton()->click();
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        auto* date = dialog->findChild<LedgerDateTile*>();
        // A new entry starts on the current day, which is also the latest day allowed; the
        // earliest is 1 January 2020.
        QCOMPARE(date->date(), QDate(2025, 6, 15));
        QCOMPARE(date->minimumDate(), QDate(2020, 1, 1));
        QCOMPARE(date->maximumDate(), QDate(2025, 6, 15));
        env.click(dialog, "submitButton");
        // Name and amount are both empty here and only the name is complained about, so the name
        // is checked first.
        QCOMPARE(env.messages("warning"), QStringList{"الرجاء إدخال اسم المساهم"});
        // The amount is valid this time, which shows that a name of blanks alone counts as
        // missing.
        env.setField(dialog, "nameField", "   ");
        env.setField(dialog, "amountField", "150");
        env.click(dialog, "submitButton");
        QCOMPARE(env.messages("warning").size(), 2);
        QCOMPARE(env.messages("warning").last(), QString("الرجاء إدخال اسم المساهم"));
        // The spaces around the name must not reach the database: the stored donor_name is
        // expected without them.
        env.setField(dialog, "nameField", " Hajj Ahmed ");
        env.setField(dialog, "amountField", "abc");
        env.click(dialog, "submitButton");
        QCOMPARE(env.messages("warning").last(),
                 QString("الرجاء إدخال مبلغ صحيح\nاكتب المبلغ بالأرقام فقط (مثل 120 أو 120.50)"));
        env.setField(dialog, "amountField", "150.5");
        env.setField(dialog, "noteField", "");
        env.click(dialog, "submitButton");
        QVERIFY(env.waitForMessage("success"));
        QCOMPARE(env.messages("success"), QStringList{"تم إضافة المساهمة بنجاح"});
        QVERIFY(!dialog->isVisible());
        const auto rows = env.fixture.rows("donations");
        QCOMPARE(rows.size(), 1);
        // An empty note is stored as null rather than as an empty string, yet the list's note role
        // still reads as an empty string.
        QVERIFY(rows[0]["note"].isNull());
        QCOMPARE(rows[0]["donor_name"].toString(), QString("Hajj Ahmed"));
        QCOMPARE(rows[0]["amount"].toDouble(), 150.5);
        QCOMPARE(rows[0]["user_name"].toString(), QString("Editor User"));
        // The total is reloaded after the write, so it may follow the success message and has to
        // be waited for.
        QVERIFY(waitUntil([&] { return text(screen, "donationsTotal") == "150.50 د.م"; }));
        QCOMPARE(screen->donationsPane()->list()->rows()->rowCount(), 1);
        QCOMPARE(
            screen->donationsPane()->list()->rows()->index(0, 0).data(LedgerEntriesPane::NoteRole).toString(),
            QString());
    }

    // Saving an edit without touching a field must leave the row as it was. 250.75 has to survive
    // the way into the text field and back, and the author stays "Old Editor" although the admin
    // saved it.
    void unchangedEditStoresTheSameAmount() {
        LedgerScreenEnv env;
        const QString id = insertEntry(env, "supports", "source", "Commune", 250.75, "2025-02-02", "Grant");
        env.signInAs("admin");
        auto* screen = env.open<DonationsScreen>();
        screen->tabs()->setCurrentIndex(1);
        QVERIFY(waitUntil([&] { return screen->supportsPane()->state() == "list"; }));
        rowMenu(screen->supportsPane()->list(), 0, "edit");
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        QCOMPARE(env.field(dialog, "amountField"), QString("250.75"));
        QCOMPARE(env.field(dialog, "nameField"), QString("Commune"));
        QCOMPARE(dialog->findChild<LedgerDateTile*>()->date(), QDate(2025, 2, 2));
        env.click(dialog, "submitButton");
        QVERIFY(env.waitForMessage("success"));
        QCOMPARE(env.messages("success"), QStringList{"تم تعديل الدعم بنجاح"});
        const auto row = env.fixture.rows("supports", "id", id).value(0);
        QCOMPARE(row["amount"].toDouble(), 250.75);
        QCOMPARE(row["note"].toString(), QString("Grant"));
        QCOMPARE(row["user_name"].toString(), QString("Old Editor"));
        QCOMPARE(row["date"].toString(), QString("2025-02-02"));
    }

    void deletingAsksAndReloadsTheYear() {
        LedgerScreenEnv env;
        insertEntry(env, "donations", "donor_name", "Hajj Ahmed", 100, "2025-03-01");
        env.signInAs("admin");
        auto* screen = env.open<DonationsScreen>();
        QVERIFY(waitUntil([&] { return screen->donationsPane()->state() == "list"; }));
        // The answer is queued before the menu is used, because the question comes up as part of
        // the delete action.
        env.dialogs.answers = {true};
        rowMenu(screen->donationsPane()->list(), 0, "delete");
        QVERIFY(env.waitForMessage("success"));
        QCOMPARE(env.messages("question"), QStringList{"هل تريد حذف مساهمة \"Hajj Ahmed\"؟"});
        QCOMPARE(env.messages("success"), QStringList{"تم حذف المساهمة بنجاح"});
        // The deleted row was the only one of the year, so the reloaded pane turns to its empty
        // state and the total to 0.00.
        QVERIFY(waitUntil([&] { return screen->donationsPane()->state() == "empty"; }));
        QCOMPARE(text(screen, "donationsTotal"), QString("0.00 د.م"));
    }

    void failedWriteShowsTheError() {
        LedgerScreenEnv env(testsupport::Faults::Armable);
        env.signInAs("admin");
        auto* screen = env.open<DonationsScreen>();
        QVERIFY(waitUntil([&] { return loaded(screen->donationsPane()); }));
        // Armed for inserts into this one table and after the first load, so the fault hits the
        // submit and not the reading of the year.
        env.fixture.failNext("donations", QueryKind::Insert);
        screen->addButton()->click();
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        env.setField(dialog, "nameField", "Hajj Ahmed");
        env.setField(dialog, "amountField", "100");
        env.click(dialog, "submitButton");
        QVERIFY(env.waitForMessage("error"));
        QVERIFY(env.messages("error")[0].startsWith("حدث خطأ: "));
        QCOMPARE(env.messages("error")[0], QString("حدث خطأ: تعذر إتمام العملية، الرجاء المحاولة مرة أخرى"));
        QCOMPARE(env.count("success"), 0);
        // The dialog stays open after a failed write, so what was typed is not lost, and nothing
        // may have been stored.
        QVERIFY(dialog->isVisible());
        QVERIFY(env.fixture.rows("donations").isEmpty());
    }
};

// Expenses have one pane and a second add button in the bar. Unlike donations, a saved expense
// gives no success message.
class ExpensesScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // 320.4 + 80 gives 400.40 for 2025, and 2024 holds 500. Each step waits for the total to
    // change before the pane's state is trusted, and stepping forward again must bring back the
    // first figures.
    void opensOnTheCurrentYearAndStepsBack() {
        LedgerScreenEnv env;
        insertEntry(env, "expenses", "title", "Electricity", 320.4, "2025-04-01");
        insertEntry(env, "expenses", "title", "Water", 80, "2025-05-01");
        insertEntry(env, "expenses", "title", "Paint", 500, "2024-09-01");
        env.signInAs("viewer");
        auto* screen = env.open<ExpensesScreen>();
        QVERIFY(waitUntil([&] { return text(screen, "expensesTotal") == "400.40 د.م"; }));
        QVERIFY(waitUntil([&] { return loaded(screen->pane()); }));
        QCOMPARE(text(screen, "yearLabel"), QString("2025"));
        QCOMPARE(screen->pane()->list()->rows()->rowCount(), 2);
        screen->yearStepper()->previousButton()->click();
        QVERIFY(waitUntil([&] { return text(screen, "expensesTotal") == "500.00 د.م"; }));
        QVERIFY(waitUntil([&] { return loaded(screen->pane()); }));
        QCOMPARE(screen->pane()->list()->rows()->rowCount(), 1);
        screen->yearStepper()->nextButton()->click();
        QVERIFY(waitUntil([&] { return text(screen, "expensesTotal") == "400.40 د.م"; }));
        QVERIFY(waitUntil([&] { return loaded(screen->pane()); }));
        QCOMPARE(screen->pane()->list()->rows()->rowCount(), 2);
    }

    void controlsFollowTheRole_data() { LedgerScreenEnv::addRoleRows("canEdit"); }
    void controlsFollowTheRole() {
        QFETCH(QString, role);
        QFETCH(bool, canAdd);
        QFETCH(bool, canEdit);
        LedgerScreenEnv env;
        insertEntry(env, "expenses", "title", "Electricity", 320.4, "2025-04-01");
        env.signInAs(role);
        auto* screen = env.open<ExpensesScreen>();
        QVERIFY(waitUntil([&] { return screen->pane()->state() == "list"; }));
        QCOMPARE(screen->addButton()->isVisible(), canAdd);
        QCOMPARE(screen->barAddButton()->isVisible(), canAdd);
        QCOMPARE(!screen->pane()->list()->rowActions(0).isEmpty(), canEdit);
    }

    // With no success message to wait for, the closing of the dialog is the sign that a save has
    // ended.
    void editsAndAddsEndWithoutASuccessMessage() {
        LedgerScreenEnv env;
        const QString id = insertEntry(env, "expenses", "title", "Electricity", 99.6, "2025-04-01");
        env.signInAs("admin");
        auto* screen = env.open<ExpensesScreen>();
        QVERIFY(waitUntil([&] { return screen->pane()->state() == "list"; }));
        rowMenu(screen->pane()->list(), 0, "edit");
        QVERIFY(env.waitForDialog());
        QDialog* dialog = env.openDialog();
        // The field shows the amount as 99.6, without padding it to two decimals as the totals do.
        QCOMPARE(env.field(dialog, "amountField"), QString("99.6"));
        env.click(dialog, "submitButton");
        QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));
        QCOMPARE(env.fixture.rows("expenses", "id", id)[0]["amount"].toDouble(), 99.6);

        screen->barAddButton()->click();
        QVERIFY(env.waitForDialog());
        dialog = env.openDialog();
        env.click(dialog, "submitButton");
        QCOMPARE(env.messages("warning"), QStringList{"الرجاء إدخال عنوان المصروف"});
        env.setField(dialog, "nameField", "Water");
        // Arabic-Indic digits for 80. With the unchanged 99.6 the year comes to 179.60.
        env.setField(dialog, "amountField", QString::fromUtf8("٨٠"));
        env.click(dialog, "submitButton");
        QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));
        QVERIFY(waitUntil([&] { return text(screen, "expensesTotal") == "179.60 د.م"; }));
        const auto rows = env.fixture.rows("expenses");
        QCOMPARE(rows.size(), 2);
        // The second row is the one just added; its note field was never touched, which must store
        // null as well.
        QVERIFY(rows[1]["note"].isNull());
        QCOMPARE(env.count("success"), 0);
        QCOMPARE(env.count("error"), 0);
    }

    // A delete that fails after the user has confirmed it: the question appears as usual, the
    // error follows, and the row is still stored.
    void failedWriteShowsTheError() {
        LedgerScreenEnv env(testsupport::Faults::Armable);
        insertEntry(env, "expenses", "title", "Electricity", 99.6, "2025-04-01");
        env.signInAs("admin");
        auto* screen = env.open<ExpensesScreen>();
        QVERIFY(waitUntil([&] { return screen->pane()->state() == "list"; }));
        env.fixture.failNext("expenses", QueryKind::Delete);
        env.dialogs.answers = {true};
        rowMenu(screen->pane()->list(), 0, "delete");
        QVERIFY(env.waitForMessage("error"));
        QCOMPARE(env.messages("question"), QStringList{"هل تريد حذف المصروف \"Electricity\"؟"});
        QVERIFY(env.messages("error")[0].startsWith("حدث خطأ: "));
        QCOMPARE(env.fixture.rows("expenses").size(), 1);
    }
};

// One moc include below serves both classes, since they are declared in the same .cpp file.
ORIBEL_TEST(DonationsScreenTest)
ORIBEL_TEST(ExpensesScreenTest)
#include "donations_expenses_screen_test.moc"
