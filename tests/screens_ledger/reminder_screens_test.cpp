/*
 * Follows a payment reminder from the arrears list to the stored row, through three channels of
 * work: a single WhatsApp chat, a round over the shown members, and printed letters. The tests
 * share one set of owing members, whose phone numbers decide who can be reached by chat. A
 * recorder takes the links that would go to the desktop, and the fixture's member_reminders and
 * activity_logs tables show what was kept. Rows and armed faults must be in place before the
 * screen loads them, and a round's pending task can be awaited only after its dialog has been
 * closed.
 */
#include "kit/row_action_column.h"
#include "ledger_screen_env.h"
#include "screens/arrears_screen.h"
#include "screens/member_actions.h"
#include "screens/member_page_screen.h"
#include "screens/reminder_round_dialog.h"
#include "services/reminder_round.h"
#include "shell/desktop_links.h"
#include "shell/file_chooser.h"
#include "shell/navigator.h"
#include "support/test_registry.h"
#include "utils/bidi.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrlQuery>

using testsupport::waitUntil;

namespace {

// Everyone joined 2024-01-10 and owes from 2025-05 (two months at 100 on 2025-06-15).
struct Owing {
    // Member ids as the fixture gave them, used to build the expected "id:channel" entries.
    QString amine, badr, chama;
    // The three numbers cover the cases the link builder meets. Amine's local "06 12 34 56 78"
    // becomes 212612345678, Badr's "12-34" cannot be read, and Chama's "+33 6 12 34 56 78" keeps
    // its own country code as 33612345678. The short template puts name, amount and association in
    // one line, so the tests can compare the whole message.
    explicit Owing(LedgerScreenEnv& env) {
        env.fixture.insertRow("settings", {{"id", "main"},
                                           {"annual_fee", 100},
                                           {"arrears_start", "2025-05"},
                                           {"association_name", "جمعية النور"},
                                           {"reminder_template", "{الاسم}: {المبلغ} ({الجمعية})"}});
        amine = env.addMember("Amine", 0, "06 12 34 56 78");
        badr = env.addMember("Badr", 0, "12-34");
        chama = env.addMember("Chama", 0, "+33 6 12 34 56 78");
    }
};

// FullyDecoded undoes the percent-encoding, so the Arabic text can be compared with a plain
// literal.
QString decodedText(const QUrl& url) {
    return QUrlQuery(url).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded);
}

// member:channel of every reminder kept, oldest first.
QStringList kept(LedgerScreenEnv& env) {
    QStringList out;
    for (const QJsonObject& row : env.fixture.rows("member_reminders"))
        out << row.value("member_id").toString() + ":" + row.value("channel").toString();
    return out;
}

// The arrears arrive after the screen is shown, so this waits until they hold `count` members.
// Pass the number of all who owe, before any hiding: 3 for Owing alone, one more for each member a
// test adds.
ArrearsScreen* openArrears(LedgerScreenEnv& env, PageStack& stack, int count) {
    auto* screen = new ArrearsScreen;
    stack.push(screen, PageStack::Transition::None);
    stack.show();
    waitUntil([&] { return screen->arrears().members.size() == count; });
    return screen;
}

// A label's text without the marks that set its direction.
QString plain(QWidget* dialog, const char* name) {
    // Only U+200F is taken out. Marks around a left-to-right number stay, so such texts must be
    // compared with one built by Bidi::leftToRight. A label that is not found gives "<missing>",
    // which fails the comparison with a readable text instead of a null dereference.
    auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text().remove(QChar(0x200F)) : QStringLiteral("<missing>");
}

// Rows follow the current order of the list, so tests look a member up by name and do so again
// after anything that may refill the table. Returns -1 when the name is not shown.
int rowOf(ArrearsScreen* screen, const QString& name) {
    for (int r = 0; r < screen->table()->rowCount(); ++r)
        if (screen->rowMember(r)->memberName == name)
            return r;
    return -1;
}

// Keeps the order of the list, so a comparison checks the sorting as well as who is hidden.
QStringList shownNames(ArrearsScreen* screen) {
    QStringList out;
    for (const MemberArrears& m : screen->shownMembers())
        out << m.memberName;
    return out;
}

} // namespace

// Each test makes its own environment and its own Owing, so exact counts, such as one link or two
// errors, speak of that test alone.
class ReminderScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Who may remind: the WhatsApp row button, the round and the letters are for
    // administrators and editors (who may keep reminders), not viewers.
    void rightsByRole_data() { LedgerScreenEnv::addRoleRows("admin"); }
    void rightsByRole() {
        QFETCH(QString, role);
        QFETCH(bool, canAdd);
        LedgerScreenEnv env;
        Owing owing(env);
        env.signInAs(role);
        PageStack stack;
        stack.resize(1366, 768);
        ArrearsScreen* screen = openArrears(env, stack, 3);
        // isVisibleTo() asks whether the button itself was hidden within the screen, whether or
        // not the window is on display.
        QCOMPARE(screen->roundButton()->isVisibleTo(screen), canAdd);
        QCOMPARE(screen->lettersButton()->isVisibleTo(screen), canAdd);
        QStringList ids;
        // rowActions() is given no screen and no role, so its answer follows the signed-in user;
        // the sign-in above has to come first.
        for (const RowAction& a : MemberActions::rowActions())
            ids << a.id;
        QCOMPARE(ids.contains(QString::fromLatin1(MemberActions::kWhatsApp)), canAdd);
    }

    // The row's WhatsApp button opens the chat with the filled message and keeps
    // the reminder; the list then shows it as the member's last reminder.
    void whatsAppFromARow() {
        LedgerScreenEnv env;
        Owing owing(env);
        env.signInAs("editor");
        // Must exist before the action runs: it collects the links in `opened`, in the order they
        // were asked for.
        DesktopLinks::Recorder links;
        PageStack stack;
        stack.resize(1366, 768);
        ArrearsScreen* screen = openArrears(env, stack, 3);
        const int row = rowOf(screen, "Amine");
        // A dash stands for "no reminder yet". It differs from the question mark shown when the
        // history could not be read.
        QCOMPARE(screen->table()->item(row, ArrearsScreen::LastReminderColumn)->text(), QStringLiteral("—"));
        // Calling the row action directly gives a task to wait for, so the link and the stored
        // reminder are both settled when the checks start.
        testsupport::await(screen->_onRowAction(row, QString::fromLatin1(MemberActions::kWhatsApp)));
        QCOMPARE(links.opened.size(), 1);
        QCOMPARE(links.opened.first().host(), QStringLiteral("wa.me"));
        QCOMPARE(links.opened.first().path(), QStringLiteral("/212612345678"));
        // 200.00 is the two unpaid months, May and June 2025, at 100 each.
        QCOMPARE(decodedText(links.opened.first()), QStringLiteral("Amine: 200.00 (جمعية النور)"));
        QCOMPARE(kept(env), QStringList{owing.amine + ":whatsapp"});
        // The stored row comes first and the screen's own map follows later, so the cell is read
        // only after the map knows the member.
        QVERIFY(waitUntil([&] { return screen->lastReminders().contains(owing.amine); }));
        QCOMPARE(screen->table()->item(rowOf(screen, "Amine"), ArrearsScreen::LastReminderColumn)->text(),
                 QStringLiteral("2025/06/15 · واتساب"));
        QCOMPARE(env.count("error"), 0);
    }

    // A number that cannot be read is said so: no link, no reminder kept. A link
    // the desktop refuses keeps no reminder either.
    void nothingKeptWhenNothingOpened() {
        LedgerScreenEnv env;
        Owing owing(env);
        env.signInAs("admin");
        DesktopLinks::Recorder links;
        PageStack stack;
        stack.resize(1366, 768);
        ArrearsScreen* screen = openArrears(env, stack, 3);
        testsupport::await(
            screen->_onRowAction(rowOf(screen, "Badr"), QString::fromLatin1(MemberActions::kWhatsApp)));
        // Badr's number fails before any link is built, so the recorder has nothing at all, not
        // even a refused link.
        QVERIFY(links.opened.isEmpty());
        QCOMPARE(env.messages("error"),
                 QStringList{QString("لا يمكن فتح واتساب لـ Badr: رقم الهاتف غير مقروء: ") +
                             Bidi::leftToRight("12-34") + ". صحح الرقم في بيانات المنخرط."});

        // From here the recorder refuses what it is asked to open. It still notes the link, which
        // is why one entry is expected below although no chat opened.
        links.answer = false;
        testsupport::await(
            screen->_onRowAction(rowOf(screen, "Chama"), QString::fromLatin1(MemberActions::kWhatsApp)));
        QCOMPARE(links.opened.size(), 1);
        QCOMPARE(links.opened.first().path(), QStringLiteral("/33612345678"));
        // The count runs over the whole test: one error for Badr's number and one for Chama's
        // refused link.
        QCOMPARE(env.count("error"), 2);
        QVERIFY(env.messages("error").last().startsWith("تعذر فتح واتساب"));
        QVERIFY(kept(env).isEmpty());
    }

    // Members reminded in the last N days can be left out; older reminders do not hide anyone.
    void hidesMembersRemindedLately() {
        LedgerScreenEnv env;
        Owing owing(env);
        env.signInAs("editor");
        // Today is 2025-06-15 here, so Amine's reminder is 3 days old and Chama's, from
        // 2025-05-20, is 26 days old. A limit of 7 days hides only Amine, and one of 30 days hides
        // both.
        env.fixture.insertRow("member_reminders", {{"id", "r1"},
                                                   {"member_id", owing.amine},
                                                   {"channel", "letter"},
                                                   {"created_at", "2025-06-12T09:00:00.000"}});
        env.fixture.insertRow("member_reminders", {{"id", "r2"},
                                                   {"member_id", owing.chama},
                                                   {"channel", "whatsapp"},
                                                   {"created_at", "2025-05-20T09:00:00.000"}});
        PageStack stack;
        stack.resize(1366, 768);
        ArrearsScreen* screen = openArrears(env, stack, 3);
        // A fixed order makes the name lists comparable and puts Amine in row 0 for the cell
        // check.
        screen->setOrder(ArrearsScreen::Order::ByName);
        QCOMPARE(shownNames(screen), (QStringList{"Amine", "Badr", "Chama"}));
        QCOMPARE(screen->table()->item(0, ArrearsScreen::LastReminderColumn)->text(),
                 QStringLiteral("2025/06/12 · رسالة مطبوعة"));
        screen->setHideRemindedDays(7);
        QCOMPARE(shownNames(screen), (QStringList{"Badr", "Chama"}));
        // The summary tells how many are left out, so a shorter list is not mistaken for fewer
        // debts.
        QVERIFY(screen->findChild<QLabel*>("arrearsSummary")->text().contains("1 مخفي"));
        screen->setHideRemindedDays(30);
        QCOMPARE(shownNames(screen), QStringList{"Badr"});
        // Zero turns the filter off; it does not mean "reminded today".
        screen->setHideRemindedDays(0);
        QCOMPARE(shownNames(screen).size(), 3);
    }

    // The history cannot be read: the arrears still show, the column says it does
    // not know, and nobody is hidden on a guess.
    void anUnreadableHistoryHidesNobody() {
        LedgerScreenEnv env(testsupport::Faults::Armable);
        Owing owing(env);
        env.signInAs("editor");
        // Armed before the screen opens, because the history is read while it loads. Only one
        // Select on this table fails; the arrears come from other tables and still load.
        env.fixture.failNext("member_reminders", QueryKind::Select, 1, "no such table: member_reminders");
        PageStack stack;
        stack.resize(1366, 768);
        ArrearsScreen* screen = openArrears(env, stack, 3);
        screen->setHideRemindedDays(30);
        QCOMPARE(shownNames(screen).size(), 3);
        QCOMPARE(screen->table()->item(0, ArrearsScreen::LastReminderColumn)->text(), QStringLiteral("؟"));
        const QString summary = screen->findChild<QLabel*>("arrearsSummary")->text();
        // The user is told that the history could not be read, while the database's own wording
        // must not reach the label.
        QVERIFY2(summary.contains("تعذرت قراءة سجل التذكيرات") && !summary.contains("no such table"),
                 qPrintable(summary));
    }

    // The round: unreadable numbers listed and left out; a member is marked only
    // after the chat was opened; skip moves on; the activity log records the round.
    void aRoundStepsThroughTheShownMembers() {
        LedgerScreenEnv env;
        Owing owing(env);
        // A fourth member who owes the same two months, so that three readable numbers remain once
        // Badr is left out, enough to mark, skip and mark again.
        const QString dounia = env.addMember("Dounia", 0, "0712345678");
        env.signInAs("editor");
        DesktopLinks::Recorder links;
        PageStack stack;
        stack.resize(1366, 768);
        ArrearsScreen* screen = openArrears(env, stack, 4);
        screen->setOrder(ArrearsScreen::Order::ByName);

        // The task finishes only when the round's dialog closes. It is held here and awaited at
        // the end; awaiting it now would wait for a dialog that nobody answers.
        auto running = screen->_startRound();
        QVERIFY(env.waitForDialog());
        auto* dialog = qobject_cast<ReminderRoundDialog*>(env.openDialog());
        QVERIFY(dialog);
        QCOMPARE(plain(dialog, "roundUnreadableNames"),
                 QString("• Badr: رقم الهاتف غير مقروء: ") + Bidi::leftToRight("12-34"));
        // The total counts only the members who can be reached: four are shown, Badr is listed as
        // unreadable, and 3 remain.
        QCOMPARE(plain(dialog, "roundProgress"), QStringLiteral("المنخرط 1 من 3"));
        QCOMPARE(plain(dialog, "roundName"), QStringLiteral("Amine"));
        auto* mark = dialog->findChild<QPushButton*>("roundMarkButton");
        // Marking is locked until a chat was opened for this member, so a reminder cannot be
        // recorded for a message that was never started.
        QVERIFY(!mark->isEnabled());

        LedgerScreenEnv::click(dialog, "roundOpenButton");
        QCOMPARE(links.opened.size(), 1);
        QVERIFY(mark->isEnabled());
        mark->click();
        // Marking stores the reminder first and moves on afterwards, hence the wait. Skipping
        // stores nothing, and the next name can be checked at once.
        QVERIFY(waitUntil([&] { return dialog->round().position() == 1; }));
        QCOMPARE(plain(dialog, "roundName"), QStringLiteral("Chama"));
        LedgerScreenEnv::click(dialog, "roundSkipButton");
        QCOMPARE(plain(dialog, "roundName"), QStringLiteral("Dounia"));
        LedgerScreenEnv::click(dialog, "roundOpenButton");
        // The second link belongs to Dounia, since Chama was skipped without opening one.
        QCOMPARE(decodedText(links.opened.last()), QStringLiteral("Dounia: 200.00 (جمعية النور)"));
        dialog->findChild<QPushButton*>("roundMarkButton")->click();
        QVERIFY(waitUntil([&] { return dialog->round().isDone(); }));
        QCOMPARE(plain(dialog, "roundDone"), QStringLiteral("انتهت الجولة: تم تذكير 2، وتخطي 1."));
        LedgerScreenEnv::shoot(dialog->window(), "reminder_round_done");
        LedgerScreenEnv::click(dialog, "roundCloseButton");
        // Once the task is done the round has also written its activity row, so the tables can be
        // read from here on.
        testsupport::await(std::move(running));

        // Chama was skipped and Badr was never in the round, so neither has an entry.
        QCOMPARE(kept(env), (QStringList{owing.amine + ":whatsapp", dounia + ":whatsapp"}));
        const auto logs = env.fixture.rows("activity_logs");
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.first().value("action_type").toString(), QStringLiteral("reminder_round"));
        QCOMPARE(logs.first().value("description").toString(),
                 QStringLiteral("جولة تذكير: 2 منخرط عبر واتساب"));
        // The screen picks up the new reminders by itself after the round: two members, Amine and
        // Dounia.
        QVERIFY(waitUntil([&] { return screen->lastReminders().size() == 2; }));
    }

    // A round ended at once keeps nothing and logs nothing; one whose reminder
    // cannot be kept stays on that member and says so.
    void aRoundThatKeepsNothing() {
        LedgerScreenEnv env(testsupport::Faults::Armable);
        Owing owing(env);
        env.signInAs("admin");
        DesktopLinks::Recorder links;
        PageStack stack;
        stack.resize(1366, 768);
        ArrearsScreen* screen = openArrears(env, stack, 3);
        screen->setOrder(ArrearsScreen::Order::ByName);
        auto running = screen->_startRound();
        QVERIFY(env.waitForDialog());
        auto* dialog = qobject_cast<ReminderRoundDialog*>(env.openDialog());
        LedgerScreenEnv::click(dialog, "roundOpenButton");
        // Armed just before marking, so the failure hits the insert of this reminder and nothing
        // earlier.
        env.fixture.failNext("member_reminders", QueryKind::Insert, 1, "disk I/O error");
        // Awaited directly instead of clicking, so the failed insert has been dealt with before
        // the position is checked.
        testsupport::await(dialog->_markReminded());
        // The round stays on member 0, and the same reminder can be tried again.
        QCOMPARE(dialog->round().position(), 0);
        QCOMPARE(env.count("error"), 1);
        QVERIFY2(env.messages("error").first().startsWith("تعذر تسجيل التذكير: ") &&
                     !env.messages("error").first().contains("disk"),
                 qPrintable(env.messages("error").first()));
        // Ends the round early. With nobody marked, neither a reminder nor an activity row may be
        // left behind, although a chat was opened.
        dialog->escape();
        testsupport::await(std::move(running));
        QVERIFY(kept(env).isEmpty());
        QVERIFY(env.fixture.rows("activity_logs").isEmpty());
    }

    // Letters of the members shown, saved as PDF: one "letter" reminder each and
    // an activity row. Cancelling the file keeps nothing.
    void lettersOfTheShownMembers() {
        LedgerScreenEnv env;
        Owing owing(env);
        // Reminded on 2025-06-14, one day ago, so the 3-day limit below hides Chama and two
        // members are left for letters.
        env.fixture.insertRow("member_reminders", {{"id", "r1"},
                                                   {"member_id", owing.chama},
                                                   {"channel", "whatsapp"},
                                                   {"created_at", "2025-06-14T09:00:00.000"}});
        env.signInAs("editor");
        FileChooserRecorder files;
        QTemporaryDir dir;
        PageStack stack;
        stack.resize(1366, 768);
        ArrearsScreen* screen = openArrears(env, stack, 3);
        screen->setHideRemindedDays(3);
        QCOMPARE(shownNames(screen).size(), 2);

        // The handler stays installed after it has answered, so one call serves both letter runs
        // below.
        const auto choose = [&](const char* button) {
            env.dialogs.onModal = [button](QDialog* d) {
                if (d->objectName() == QLatin1String("lettersDialog"))
                    LedgerScreenEnv::click(d, button);
            };
        };
        choose("saveLettersButton"); // and no file chosen
        // The recorder has no path to give, which stands for a cancelled file dialog. The one row
        // counted afterwards is Chama's, inserted above.
        testsupport::await(screen->_printLetters());
        QCOMPARE(env.fixture.rows("member_reminders").size(), 1);

        const QString path = dir.filePath("letters.pdf");
        files.files << path;
        testsupport::await(screen->_printLetters());
        QVERIFY(QFile::exists(path));
        // One message covers both letters, and the exact list also shows that the cancelled run
        // reported no success.
        QCOMPARE(env.messages("success"), QStringList{"تم تسجيل 2 رسالة تذكير مطبوعة"});
        // Skips Chama's earlier row, then sorts both sides, because the order in which the letters
        // were recorded is not what is checked. Badr is among them: a letter needs no readable
        // phone number.
        QStringList letters = kept(env).mid(1);
        letters.sort();
        QStringList wanted{owing.amine + ":letter", owing.badr + ":letter"};
        wanted.sort();
        QCOMPARE(letters, wanted);
        const auto logs = env.fixture.rows("activity_logs");
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.first().value("description").toString(),
                 QStringLiteral("جولة تذكير: 2 منخرط عبر رسالة مطبوعة"));
    }

    // The member page: WhatsApp for a member who owes, the last reminder shown.
    void memberPageWhatsApp() {
        LedgerScreenEnv env;
        Owing owing(env);
        env.signInAs("editor");
        env.loadMembers();
        DesktopLinks::Recorder links;
        PageStack stack;
        stack.resize(1366, 768);
        auto* page = new MemberPageScreen(owing.chama);
        stack.push(page, PageStack::Transition::None);
        stack.show();
        // The button depends on what the member owes, so both the arrears and the rest of the page
        // must have loaded before it is checked.
        QVERIFY(waitUntil([&] { return page->arrears().has_value() && !page->isLoading(); }));
        QVERIFY(page->whatsAppButton()->isVisible());
        QVERIFY(page->whatsAppButton()->isEnabled());
        QCOMPARE(page->lastReminderLabel()->text(), QStringLiteral("لم يذكّر بعد"));
        page->whatsAppButton()->click();
        // The click gives no task to wait for; the label changing from "not reminded yet" to the
        // last reminder is the sign that it was stored.
        QVERIFY(waitUntil([&] { return page->lastReminderLabel()->text().startsWith("آخر تذكير"); }));
        QCOMPARE(links.opened.size(), 1);
        QCOMPARE(links.opened.first().path(), QStringLiteral("/33612345678"));
        QCOMPARE(page->lastReminderLabel()->text(),
                 QStringLiteral("آخر تذكير: 2025/06/15 عبر واتساب (Editor User)"));
        QCOMPARE(kept(env), QStringList{owing.chama + ":whatsapp"});
    }

    // Pictures of the arrears view with its reminders and of a round under way.
    void pictures_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("1366x768") << 1366 << 768;
        QTest::newRow("700x800") << 700 << 800;
    }
    // Beyond saving pictures, this checks that the layout holds at a wide and a narrow size.
    void pictures() {
        QFETCH(int, width);
        QFETCH(int, height);
        LedgerScreenEnv env;
        Owing owing(env);
        // A long name, a number with a hyphen and an empty number strain the column widths and the
        // round's list of unreadable numbers.
        env.addMember("عبد الله بن محمد الإدريسي العلوي", 0, "0661-223344");
        env.addMember("فاطمة الزهراء", 0, "");
        env.fixture.insertRow("member_reminders", {{"id", "r1"},
                                                   {"member_id", owing.amine},
                                                   {"channel", "letter"},
                                                   {"created_at", "2025-06-12T09:00:00.000"}});
        env.signInAs("admin");
        DesktopLinks::Recorder links;
        PageStack stack;
        stack.resize(width, height);
        ArrearsScreen* screen = openArrears(env, stack, 5);
        QApplication::processEvents();
        const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
        LedgerScreenEnv::shoot(&stack, "arrears_reminders_" + size);
        // Everything fits the width: no column hidden behind a scroll bar.
        QVERIFY(screen->table()->horizontalHeader()->length() <= screen->table()->viewport()->width() + 1);

        auto running = screen->_startRound();
        QVERIFY(env.waitForDialog());
        auto* dialog = env.openDialog();
        LedgerScreenEnv::click(dialog, "roundOpenButton");
        QApplication::processEvents();
        // The dialog's buttons are inside the window.
        auto* mark = dialog->findChild<QPushButton*>("roundMarkButton");
        // The button's position is turned into window coordinates, since its own geometry is
        // relative to its parent and could not be compared with the window's rectangle.
        const QRect inWindow(mark->mapTo(mark->window(), QPoint(0, 0)), mark->size());
        QVERIFY2(mark->window()->rect().contains(inWindow), qPrintable(size));
        LedgerScreenEnv::shoot(&stack, "reminder_round_" + size);
        // The round has to be closed before its task is awaited, or the wait would not end.
        dialog->reject();
        testsupport::await(std::move(running));
    }
};

ORIBEL_TEST(ReminderScreensTest)
#include "reminder_screens_test.moc"
