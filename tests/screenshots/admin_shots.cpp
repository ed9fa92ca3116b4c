/*
 * Fills a fixture with a few rows per administration screen, opens the screen and saves pictures
 * of it at several window sizes. Most of the care goes into order: rows are inserted first, the
 * stores load them, and a picture is taken only after loading has ended and the event loop has had
 * a moment to lay out the widgets. There are no checks on the content, so a missing wait shows up
 * as a half-filled picture and not as a failure.
 */
#include "screens_admin/admin_harness.h"
#include "shots.h"

#include "backend/local/local_backend.h"
#include "kit/member_picker.h"
#include "providers/member_accounts_provider.h"
#include "providers/members_provider.h"
#include "providers/notifications_provider.h"
#include "screens/admin_notifications_screen.h"
#include "screens/member_accounts_screen.h"
#include "screens/settings_screen.h"
#include "screens/users_screen.h"

#include <QDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>

using admintest::Harness;
using testsupport::await;

namespace {

void addMember(testsupport::LocalFixture& f, const QString& id, const QString& name) {
    f.insertRow(QStringLiteral("members"),
                {{"id", id}, {"full_name", name}, {"join_date", "2024-01-01"}, {"balance", 0.0}});
}

// The member id is stored as given, without looking for the member, so an account can point to
// somebody who does not exist. Without `lastLogin` the account has a null login time, as one that
// was never used.
void addAccount(testsupport::LocalFixture& f, const QString& memberId, const QString& email,
                const QJsonValue& lastLogin = QJsonValue::Null) {
    f.insertRow(
        QStringLiteral("member_accounts"),
        {{"member_id", memberId}, {"email", email}, {"is_active", true}, {"last_login_at", lastLogin}});
}

// Ten wrong passwords from the members' app lock the account.
void lockOut(testsupport::LocalFixture& f, const QString& email) {
    // The attempts go through the backend's own sign-in call, so the lock comes from its counting
    // and not from a row written here. The account must already exist when this runs.
    for (int i = 0; i < 10; ++i)
        f.backend().rpcNow(QStringLiteral("member_app_sign_in"),
                           {{"email", email}, {"password_hash", QString(64, QLatin1Char('0'))}});
}

// Adds members m0, m1 and so on, named "Member 00", "Member 01". Ids used in a test's own rows
// have to avoid clashing with these; a notification for "m1" refers to the second one.
AdminNotificationsScreen* openNotifications(Harness& h, int members) {
    for (int i = 0; i < members; ++i)
        h.fixture->insertRow(QStringLiteral("members"),
                             {{"id", QStringLiteral("m%1").arg(i)},
                              {"full_name", QStringLiteral("Member %1").arg(i, 2, 10, QLatin1Char('0'))},
                              {"join_date", "2024-01-01"}});
    // The members are loaded before the screen opens, so its member picker has names to propose
    // from the start.
    await(OribelApp::store<MembersProvider>().loadMembers());
    auto* screen = h.open<AdminNotificationsScreen>();
    auto& store = OribelApp::store<NotificationsProvider>();
    testsupport::waitUntil([&] { return !store.isLoading(); });
    // The store may finish before the screen has redrawn, so the event loop gets a short turn.
    QTest::qWait(10);
    return screen;
}

void openUsers(Harness& h) {
    auto* screen = h.open<UsersScreen>();
    testsupport::waitUntil([&] { return !screen->isLoading(); });
    QTest::qWait(0);
}

// `accounts` and `members` are the totals the test has inserted, not amounts to create. Waiting
// for both keeps the picture from being taken while one of the two lists is still empty, which
// would leave accounts without their members' names.
void openAccounts(Harness& h, int accounts, int members) {
    auto& store = OribelApp::store<MembersProvider>();
    await(store.loadMembers());
    h.open<MemberAccountsScreen>();
    auto& accountsStore = OribelApp::store<MemberAccountsProvider>();
    testsupport::waitUntil([&] {
        return !accountsStore.isLoading() && accountsStore.accounts().size() == accounts &&
               store.allMembers().size() == members;
    });
    QTest::qWait(10);
}

} // namespace

// The administration screens, each with a little data.
class AdminShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { shots::folder(); }

    void notifications() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        // The three rows differ in their state: n1 simply waits for its date, n2 carries a reason
        // for its failure, and n3 has an `unknown_since` time. Together they give the tabs
        // something different to show.
        h.fixture->insertRow(QStringLiteral("notifications"),
                             {{"id", "n1"},
                              {"title", "اجتماع قادم"},
                              {"message", "ندعوكم لحضور الاجتماع المقرر. الحضور مهم."},
                              {"target_group", "all"},
                              {"send_date", "2025-06-20T08:00:00.000Z"},
                              {"is_sent", false}});
        h.fixture->insertRow(QStringLiteral("notifications"), {{"id", "n2"},
                                                               {"title", "تذكير بالاشتراك"},
                                                               {"message", "نذكركم بأداء واجب الشهر."},
                                                               {"target_group", "single"},
                                                               {"member_id", "m1"},
                                                               {"member_name", "أحمد"},
                                                               {"send_date", "2025-06-10T08:00:00.000Z"},
                                                               {"is_sent", false},
                                                               {"failed_reason", "للعضو أكثر من حساب مفعل"}});
        h.fixture->insertRow(QStringLiteral("notifications"),
                             {{"id", "n3"},
                              {"title", "تهنئة بالعيد"},
                              {"message", "كل عام وأنتم بخير بمناسبة العيد المبارك."},
                              {"target_group", "all"},
                              {"send_date", "2025-06-14T08:00:00.000Z"},
                              {"is_sent", false},
                              {"unknown_since", "2025-06-14T08:00:31.000Z"}});
        // Opened only after the notifications are in the fixture, because the store reads them
        // when the screen opens.
        auto* screen = openNotifications(h, 3);
        screen->findChild<QAbstractButton*>(QStringLiteral("chip_single"))->click();
        h.screenshots(QStringLiteral("notifications_send"));
        auto* picker = screen->findChild<MemberPicker*>();
        h.window->resize(700, 800);
        // The new width has to be laid out before the proposals open, as their place and size
        // follow the field.
        QTest::qWait(100);
        picker->field()->setFocus();
        picker->showProposals();
        QTest::qWait(100);
        shots::saveWithPopup(h.window.get(), picker->popupView(),
                             QStringLiteral("notifications_picker_open_700"));
        // Closed before the window changes size and tab, so the list does not hang over the next
        // pictures.
        picker->popupView()->hide();
        h.window->resize(1280, 800);
        screen->tabs()->setCurrentIndex(1);
        h.screenshots(QStringLiteral("notifications_scheduled"));
        screen->tabs()->setCurrentIndex(3);
        h.screenshots(QStringLiteral("notifications_unknown"));

        // The date and time buttons once chosen, and the two pickers.
        screen->tabs()->setCurrentIndex(0);
        // Set directly, without the pickers, so the pictures show the same chosen date and time on
        // every run.
        screen->setSelectedDate(QDate(2025, 6, 20));
        screen->setSelectedTime(QTime(9, 30));
        h.screenshots(QStringLiteral("notifications_when"));
        // Each picker is opened afresh for each size, so its placement is worked out for that
        // window and not carried over from the last one.
        for (const char* button : {"dateButton", "timeButton"}) {
            for (const QSize& size : shots::sizes()) {
                h.window->resize(size);
                QTest::qWait(50);
                // The click has to return while the picker is still open, since the picture is
                // taken and the picker closed by the lines that follow.
                screen->findChild<QAbstractButton*>(QLatin1String(button))->click();
                QTest::qWait(150);
                h.window->grab().save(shots::folder() + QStringLiteral("/notifications_") +
                                      QLatin1String(button) + QLatin1Char('_') + shots::tag(size) +
                                      QStringLiteral(".png"));
                // value(0) gives null when no dialog is open, so this step is then passed over.
                // Closing the picker lets the next click open a new one.
                if (QDialog* d = h.dialogs->openModals().value(0))
                    d->reject();
                QTest::qWait(50);
            }
        }
        h.window->resize(1280, 800);
    }

    void settings() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        h.open<SettingsScreen>();
        h.screenshots(QStringLiteral("settings"));
    }

    void users() {
        Harness h;
        h.fixture->createUser(QStringLiteral("sara@x.test"), QStringLiteral("secret123"),
                              QStringLiteral("سارة"), QStringLiteral("editor"));
        h.fixture->createUser(QStringLiteral("omar@x.test"), QStringLiteral("secret123"), QString(),
                              QStringLiteral("viewer"));
        // The users above are created before the screen opens, so its first load already lists
        // them.
        h.signInAs(QStringLiteral("admin"));
        openUsers(h);
        h.screenshots(QStringLiteral("users"));
    }

    void memberAccounts() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        addMember(*h.fixture, QStringLiteral("m1"), QStringLiteral("أحمد بنعلي"));
        addMember(*h.fixture, QStringLiteral("m2"), QStringLiteral("سمير الإدريسي"));
        addAccount(*h.fixture, QStringLiteral("m1"), QStringLiteral("0612345678@oribel.local"),
                   QStringLiteral("2024-03-05T10:20:00"));
        addAccount(*h.fixture, QStringLiteral("m2"), QStringLiteral("samir@x.test"));
        // No member has the id "gone", so the picture includes an account whose member cannot be
        // found.
        addAccount(*h.fixture, QStringLiteral("gone"), QStringLiteral("ghost@x.test"));
        // Done before the screen opens, so the list is loaded with the account already locked.
        lockOut(*h.fixture, QStringLiteral("samir@x.test"));
        // Three accounts but two members, because the "gone" account has no member row. Other
        // numbers here would keep the wait from being met.
        openAccounts(h, 3, 2);
        h.screenshots(QStringLiteral("member_accounts"));
    }
};

ORIBEL_SHOTS(AdminShots)
#include "admin_shots.moc"
