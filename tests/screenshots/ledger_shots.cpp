/*
 * Pictures the member, arrears, donation, expense, balance and payment screens, and a receipt
 * rendered from its PDF. Each slot makes a fresh LedgerScreenEnv, fills it through populate, signs
 * in, loads the stores it needs and only then opens its screen. Several slots go through shootBoth
 * for the plain pictures and then drive the returned screen into dialogs, popups or other tabs. A
 * waitUntil whose condition is always false is a fixed pause, while one with a real condition
 * waits for data or a dialog. The order matters, as later pictures build on the state and size
 * left by earlier ones.
 */
#include "kit/ledger_entries_pane.h"
#include "kit/ledger_ui.h"
#include "screens/donations_screen.h"
#include "screens/expenses_screen.h"
#include "screens/members_screen.h"
#include "screens_ledger/ledger_screen_env.h"
#include "shots.h"

#include "kit/member_picker.h"
#include "providers/payments_provider.h"
#include "screens/arrears_screen.h"
#include "screens/balance_screen.h"
#include "screens/member_page_screen.h"
#include "screens/payment_screen.h"
#include "shell/navigator.h"

#include "providers/settings_provider.h"
#include "reports/report_generator.h"
#include "reports/report_painter.h"
#include "services/supabase_service.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QPdfDocument>
#include <QPushButton>
#include <QTableView>

#include "kit/ledger_ui.h"

using testsupport::waitUntil;

namespace {

// The order counts: populate matches these names by index with its balances, and gives June
// payments to the first six.
const QStringList kNames{"أحمد العلوي",     "فاطمة الزهراء بناني", "محمد التازي", "يوسف الإدريسي",
                         "خديجة المريني",   "عمر الفاسي",          "سعيد بنجلون", "نادية الشرقاوي",
                         "عبد الله الصقلي", "مريم الودغيري",       "حسن البقالي", "ليلى العمراني"};

// Adds twelve members, six payments for June 2025 and seven dated entries. It only inserts rows,
// so a slot that reads the members or payments store still has to load it afterwards.
void populate(LedgerScreenEnv& env) {
    // One balance for each name. The loop below runs to kNames.size(), so a shorter array would be
    // read past its end.
    const double balances[] = {250, 0, 120.5, 0, 40, 300, 0, 0, 80, 0, 15, 0};
    QStringList ids;
    // Members 1, 4, 7 and 10 get a null phone. The others get a number made from their index, so
    // index 2 has 0612345672.
    for (int i = 0; i < kNames.size(); ++i)
        ids << env.addMember(kNames[i], balances[i],
                             i % 3 == 1 ? QString() : QStringLiteral("06%1").arg(12345670 + i));
    // Day, hour and minute all come from the index: 5 gives 2025-06-07T14:50:00.000. With six rows
    // the minutes stop at 50; a seventh would give the invalid minute 60.
    const QString cashRow = "2025-06-%1T%2:%3:00.000";
    for (int i = 0; i < 6; ++i) {
        // Three ways to settle the same 100, in turn: indexes 0 and 3 take it all from the
        // balance, 1 and 4 pay 70 and take 30 from the balance, 2 and 5 pay it all. The amount and
        // balance_used add up to 100 in each row, which is why nothing remains.
        const bool fromBalance = i % 3 == 0;
        const bool mixed = i % 3 == 1;
        env.fixture.insertRow("payments",
                              QJsonObject{{"id", Ids::next()},
                                          {"member_id", ids[i]},
                                          {"member_name", kNames[i]},
                                          {"amount", fromBalance ? 0.0 : (mixed ? 70.0 : 100.0)},
                                          {"remaining_amount", 0.0},
                                          {"year", 2025},
                                          {"month", 6},
                                          {"payment_type", "full"},
                                          {"used_balance", fromBalance || mixed},
                                          {"balance_used", fromBalance ? 100.0 : (mixed ? 30.0 : 0.0)},
                                          {"user_name", "Admin User"},
                                          {"created_at", cashRow.arg(i + 2, 2, 10, QLatin1Char('0'))
                                                             .arg(9 + i, 2, 10, QLatin1Char('0'))
                                                             .arg(10 * i, 2, 10, QLatin1Char('0'))}});
    }
    // The three tables differ here only in the column that holds the name: donor_name, source or
    // title. The note is a QJsonValue so that a row can carry null. Every entry has the same
    // created_at, so only the date tells their order.
    auto entry = [&](const QString& table, const QString& column, const QString& name, double amount,
                     const QString& date, const QJsonValue& note) {
        env.fixture.insertRow(table, QJsonObject{{"id", Ids::next()},
                                                 {column, name},
                                                 {"amount", amount},
                                                 {"date", date},
                                                 {"note", note},
                                                 {"user_name", "Admin User"},
                                                 {"created_at", "2025-01-05T10:00:00.000"}});
    };
    entry("donations", "donor_name", "الحاج أحمد", 1500, "2025-05-20", "مساهمة لإصلاح السقف");
    entry("donations", "donor_name", "محسن", 250.75, "2025-04-02", QJsonValue::Null);
    entry("donations", "donor_name", "عائلة بناني", 600, "2025-03-15", "رمضان");
    entry("supports", "source", "الجماعة الترابية", 5000, "2025-02-10", "منحة سنوية");
    entry("expenses", "title", "فاتورة الكهرباء", 320.4, "2025-05-30", "شهر ماي");
    entry("expenses", "title", "فاتورة الماء", 95, "2025-05-28", QJsonValue::Null);
    entry("expenses", "title", "مواد التنظيف", 180, "2025-04-11", QJsonValue::Null);
}

// Opens the screen, runs prepare once if one is given, then takes one picture per size. The screen
// comes back at the last size of shots::sizes(), not at 1280x800, so a caller that needs another
// size must resize it.
template <class Screen>
Screen* shootBoth(LedgerScreenEnv& env, const QString& name, std::function<void(Screen*)> prepare = {}) {
    auto* screen = env.open<Screen>(1280, 800);
    if (prepare)
        prepare(screen);
    for (const QSize& size : shots::sizes()) {
        screen->resize(size);
        // Keeps events running for 300 ms so that the new size is laid out and painted before the
        // picture.
        waitUntil([] { return false; }, 300);
        LedgerScreenEnv::shoot(screen, name + "_" + shots::tag(size));
    }
    return screen;
}

} // namespace

// The ledger screens with a sample of members, payments and entries.
class LedgerShots : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { shots::folder(); }

    void members() {
        LedgerScreenEnv env;
        populate(env);
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = shootBoth<MembersScreen>(env, "members");
        // The dialog is opened once and stays open through the resizes below, so the pictures show
        // how it follows the window. That works only because the call returns while the dialog is
        // still open.
        screen->_showMemberDialog();
        // Every size, and a window shorter than the dialog: its body scrolls.
        QList<QSize> sizes = shots::sizes();
        sizes << QSize(1280, 480);
        for (const QSize& size : sizes) {
            screen->resize(size);
            waitUntil([] { return false; }, 200);
            LedgerScreenEnv::shoot(
                screen, "members_dialog_" + (size.height() == 480 ? QString("1280x480") : shots::tag(size)));
        }
    }

    void membersFiltered() {
        LedgerScreenEnv env;
        populate(env);
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = env.open<MembersScreen>(1366, 768);
        // Eight of the thirty get a balance of 60, at indexes 0, 4 and so on up to 28. With the
        // six from populate, 14 of the 42 members have a balance above zero.
        for (int i = 0; i < 30; ++i)
            env.addMember(QStringLiteral("منخرط رقم %1").arg(i + 1), i % 4 == 0 ? 60 : 0);
        // The thirty were added after the first load and with the screen already open, so the
        // store has to be loaded again before the filter is used.
        env.loadMembers();
        screen->filterChip(MembersScreen::Filter::WithBalance)->click();
        waitUntil([] { return false; }, 300);
        LedgerScreenEnv::shoot(screen, "members_with_balance_1366");
        screen->filterChip(MembersScreen::Filter::WithBalance)->click();
        screen->table()->scrollToBottom();
        waitUntil([] { return false; }, 300);
        LedgerScreenEnv::shoot(screen, "members_end_1366");
    }

    void memberPageAndArrears() {
        LedgerScreenEnv env;
        // Sets a fee of 120.5 and a start in January 2025, before the arrears screen is created,
        // so that there are months to owe for.
        env.fixture.insertRow("settings",
                              {{"id", "main"}, {"annual_fee", 120.5}, {"arrears_start", "2025-01"}});
        populate(env);
        env.signInAs("admin");
        env.loadMembers();
        // Taking the first element needs a list that isn't empty, so this must stay after populate
        // and loadMembers.
        const Member first = OribelApp::store<MembersProvider>().allMembers().first();
        // A part payment of 60 against the fee of 120.5, so that the member's page has a month
        // that is neither paid in full nor untouched.
        env.fixture.insertRow("payments", QJsonObject{{"id", Ids::next()},
                                                      {"member_id", first.id},
                                                      {"member_name", first.fullName},
                                                      {"amount", 60.0},
                                                      {"remaining_amount", 0.0},
                                                      {"year", 2025},
                                                      {"month", 2},
                                                      {"payment_type", "partial"},
                                                      {"used_balance", false},
                                                      {"balance_used", 0.0},
                                                      {"user_name", "Admin User"},
                                                      {"created_at", "2025-02-03T10:00:00.000"}});
        PageStack stack;
        stack.resize(1366, 768);
        stack.show();
        auto* arrears = new ArrearsScreen;
        stack.push(arrears, PageStack::Transition::None);
        // The arrears are waited for while their page is still on top, before the member's page
        // covers it. The result isn't checked, so after a timeout the pictures are taken anyway.
        waitUntil([&] { return !arrears->arrears().members.isEmpty(); });
        auto* page = new MemberPageScreen(first.id);
        stack.push(page, PageStack::Transition::None);
        for (const QSize& size : shots::sizes()) {
            stack.resize(size);
            // Both pages stay on the stack and are only switched, so neither is built again or
            // reloaded for the next size.
            stack.setCurrentWidget(arrears);
            waitUntil([] { return false; }, 400);
            // The name carries the width alone, so two sizes of equal width would write to the
            // same file.
            LedgerScreenEnv::shoot(&stack, "arrears_" + QString::number(size.width()));
            stack.setCurrentWidget(page);
            waitUntil([] { return false; }, 600);
            LedgerScreenEnv::shoot(&stack, "member_page_" + QString::number(size.width()));
        }
    }

    void donations() {
        LedgerScreenEnv env;
        populate(env);
        env.signInAs("admin");
        auto* screen = shootBoth<DonationsScreen>(env, "donations");
        QPixmap stepper = screen->yearStepper()->grab();
        // Enlarged three times, so that the small arrows and digits can be judged by eye.
        stepper.scaled(stepper.size() * 3).save(shots::folder() + "/stepper_zoom.png");
        screen->tabs()->setCurrentIndex(1);
        waitUntil([] { return false; }, 200);
        // The screen still has the size shootBoth left it with. The 700 in the name is fixed text
        // and is right only while the last size is 700 wide.
        LedgerScreenEnv::shoot(screen, "supports_700");
        screen->resize(1280, 800);
        screen->tabs()->setCurrentIndex(0);
        // The donations tab is brought back first, as the dialog belongs to its pane and the
        // supports tab was in front.
        screen->donationsPane()->showEntryDialog();
        waitUntil([] { return false; }, 200);
        LedgerScreenEnv::shoot(screen, "donation_dialog_1280");
    }

    void expenses() {
        LedgerScreenEnv env;
        populate(env);
        // The only slot in this class that signs in as an editor; the others use an admin.
        env.signInAs("editor");
        shootBoth<ExpensesScreen>(env, "expenses");
    }

    void balance() {
        LedgerScreenEnv env;
        populate(env);
        env.signInAs("admin");
        env.loadMembers();
        auto* screen = shootBoth<BalanceScreen>(env, "balance");
        screen->resize(1280, 800);
        screen->_showAddBalanceToMemberDialog();
        waitUntil([] { return false; }, 200);
        // Without an open dialog the picker pictures are skipped and the slot goes on to the
        // correction dialog.
        if (QDialog* d = env.openDialog()) {
            auto* picker = d->findChild<MemberPicker*>();
            picker->field()->setFocus();
            waitUntil([] { return false; }, 200);
            LedgerScreenEnv::shoot(screen, "balance_picker_1280");
            LedgerScreenEnv::shoot(picker->popupView(), "balance_picker_popup");
            // Closed before the next part, which asks openDialog for the correction dialog and
            // must not be handed this one.
            d->reject();
        }
        // The correction dialog, its type list open.
        const std::optional<Member> member = OribelApp::store<MembersProvider>().members().value(0);
        if (!member)
            return;
        for (const QSize& size : shots::sizes()) {
            screen->resize(size);
            // A new dialog is opened for each size and rejected at the end of the pass, unlike the
            // member dialog, which stays open while its window is resized.
            screen->_showCorrectionDialog(*member);
            waitUntil([] { return false; }, 200);
            QDialog* d = env.openDialog();
            if (!d)
                return;
            LedgerScreenEnv::shoot(screen, "correction_dialog_" + shots::tag(size));
            auto* direction = d->findChild<QComboBox*>("directionBox");
            direction->showPopup();
            waitUntil([] { return false; }, 200);
            // The list of a combo box opens in a window of its own, so a grab of the screen would
            // leave it out. Its window is reached through the view and passed along with the
            // screen.
            shots::saveWithPopup(screen, direction->view()->window(),
                                 "correction_dialog_list_" + shots::tag(size));
            direction->hidePopup();
            d->reject();
            // Gives the rejected dialog time to go away before the next pass opens another and
            // looks it up.
            waitUntil([] { return false; }, 100);
        }
    }

    void payment() {
        LedgerScreenEnv env;
        populate(env);
        env.signInAs("admin");
        env.loadMembers();
        // The payments are loaded into the store before the screen opens, so the first pictures
        // already have them.
        testsupport::await(OribelApp::store<PaymentsProvider>().loadPayments());
        auto* screen = shootBoth<PaymentScreen>(env, "payment");
        screen->tabs()->setCurrentIndex(1);
        // The month list is filled after the tab is shown, so its state is waited for first; the
        // pause after it is for painting.
        waitUntil([&] { return screen->monthListState() == "list"; });
        waitUntil([] { return false; }, 300);
        LedgerScreenEnv::shoot(screen, "payment_list_700");
        screen->resize(1280, 800);
        waitUntil([] { return false; }, 300);
        LedgerScreenEnv::shoot(screen, "payment_list_1280");
        screen->tabs()->setCurrentIndex(0);
        screen->memberPicker()->showProposals(); // the field already has the focus, quietly
        waitUntil([] { return false; }, 300);
        LedgerScreenEnv::shoot(screen->memberPicker()->popupView(), "payment_picker_popup");
        screen->memberPicker()->field()->setText("ال");
        // QLineEdit sends textEdited only for typing by the user, not for setText. It is sent by
        // hand so that the picker reacts to the text as if it had been typed.
        Q_EMIT screen->memberPicker()->field()->textEdited("ال");
        waitUntil([] { return false; }, 200);
        LedgerScreenEnv::shoot(screen->memberPicker()->popupView(), "payment_picker_popup_search");
        // The popup is hidden during the resize and opened again afterwards, so that it is placed
        // for the window of 700 and not for the old one.
        screen->memberPicker()->popupView()->hide();
        screen->resize(700, 800);
        waitUntil([] { return false; }, 200);
        screen->memberPicker()->showProposals();
        waitUntil([] { return false; }, 200);
        shots::saveWithPopup(screen, screen->memberPicker()->popupView(),
                             QStringLiteral("payment_picker_open_700"));
    }

    // A month paid in part, then the rest of the year in one action; and the
    // receipt of the completing payment as the member takes it home.
    void partPaidMonth() {
        LedgerScreenEnv env;
        populate(env);
        // The fee must be in the settings store before the payment screen opens, hence the insert
        // and the awaited load up here.
        env.fixture.insertRow("settings", QJsonObject{{"id", "main"}, {"annual_fee", 120.5}});
        testsupport::await(OribelApp::store<SettingsProvider>().loadSettings());
        const QString id = env.addMember("رشيد الأمين", 0);
        // The row is consistent with the fee: 60 paid and 60.5 remaining make 120.5.
        env.fixture.insertRow("payments", QJsonObject{{"id", Ids::next()},
                                                      {"member_id", id},
                                                      {"member_name", "رشيد الأمين"},
                                                      {"amount", 60.0},
                                                      {"remaining_amount", 60.5},
                                                      {"year", 2025},
                                                      {"month", 6},
                                                      {"payment_type", "partial"},
                                                      {"used_balance", false},
                                                      {"balance_used", 0.0},
                                                      {"user_name", "Admin User"},
                                                      {"created_at", "2025-06-04T10:00:00.000"}});
        env.signInAs("admin");
        env.loadMembers();
        testsupport::await(OribelApp::store<PaymentsProvider>().loadPayments());
        auto* screen = env.open<PaymentScreen>(1280, 800);
        // The picker takes a whole Member, while addMember gave only an id, so the member is
        // looked up in the loaded store. If it isn't there, nothing is chosen and the wait below
        // runs out.
        for (const Member& m : OribelApp::store<MembersProvider>().members())
            if (m.id == id)
                screen->memberPicker()->choose(m);
        waitUntil([&] { return screen->monthState()->isVisible(); });
        for (const QSize& size : shots::sizes()) {
            screen->resize(size);
            waitUntil([] { return false; }, 300);
            LedgerScreenEnv::shoot(screen, "payment_partial_" + shots::tag(size));
        }
        // Clicked once, after the part-paid pictures are done, since it changes the form for all
        // the sizes that follow.
        screen->restOfYearButton()->click();
        for (const QSize& size : shots::sizes()) {
            screen->resize(size);
            waitUntil([] { return false; }, 300);
            LedgerScreenEnv::shoot(screen, "payment_range_" + shots::tag(size));
        }

        // Settles the 60.5 left open above, with 20.5 paid and 40 from the balance. It goes
        // straight into the table under a fixed id so that the receipt can be asked for by that
        // id; the screen takes no part in it.
        env.fixture.insertRow("payments", QJsonObject{{"id", "completing"},
                                                      {"member_id", id},
                                                      {"member_name", "رشيد الأمين"},
                                                      {"amount", 20.5},
                                                      {"remaining_amount", 0.0},
                                                      {"year", 2025},
                                                      {"month", 6},
                                                      {"payment_type", "full"},
                                                      {"used_balance", true},
                                                      {"balance_used", 40.0},
                                                      {"user_name", "سعاد المؤذن"},
                                                      {"created_at", "2025-06-15T11:30:00.000"}});
        ReportGenerator generator(SupabaseService::client());
        const QByteArray pdf =
            ReportPainter::toPdf(testsupport::await(generator.receiptReport("completing")));
        // The document reads from this buffer while it renders, so the buffer has to outlive it.
        // Being declared first, it is destroyed last. The data is set before opening, as QBuffer
        // doesn't accept new data while it is open.
        QBuffer buffer;
        buffer.setData(pdf);
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument document;
        document.load(&buffer);
        // Page sizes come in points, 72 to the inch, so doubling them renders at 144 pixels per
        // inch. An A4 page of about 595 by 842 points becomes about 1190 by 1684 pixels. Only the
        // first page is saved.
        const QSize pixels = (document.pagePointSize(0) * 2).toSize();
        document.render(0, pixels).save(shots::folder() + QStringLiteral("/receipt.png"));
    }
};

ORIBEL_SHOTS(LedgerShots)
#include "ledger_shots.moc"
