/*
 * Checks how the members store follows the hosted database, by comparing its lists with the number
 * of reads the gateway received. One test changes rows by direct SQL and expects the store to
 * follow without another read; one tops up through the store and allows exactly one. The last
 * drives the real balance screen while a trigger delays the server. In all of them the starting
 * reads must be finished before the baseline count is taken, or they would be mistaken for reads
 * caused by the change.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "kit/busy_indicator.h"
#include "kit/custom_text_field.h"
#include "providers/auth_provider.h"
#include "providers/members_provider.h"
#include "screens/balance_screen.h"
#include "shell/dialog_utils.h"
#include "shell/oribel_app.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using testsupport::await;
using testsupport::GatewayFixture;
using testsupport::waitUntil;

namespace {
// Keeps the order of the list, so the comparisons below check the sorting of the store as well as
// its content.
QStringList names(const QList<Member>& members) {
    QStringList out;
    for (const auto& m : members)
        out << m.fullName;
    return out;
}

// Maps each id to the address of its name's characters. QString shares its buffer between copies,
// so an equal address before and after means the record was carried over, while a record built
// again from a reply would have its own buffer. The addresses are only compared, not read through.
QHash<QString, const QChar*> nameData(const QList<Member>& members) {
    QHash<QString, const QChar*> out;
    for (const auto& m : members)
        out.insert(m.id, m.fullName.constData());
    return out;
}

// Two members have a balance and Badr has none, so a change can move someone into or out of the
// list of members with a balance.
void addMembers(GatewayFixture& f) {
    f.insertRow("members", {{"id", "1"}, {"full_name", "Ali"}, {"balance", 50}});
    f.insertRow("members", {{"id", "2"}, {"full_name", "Badr"}, {"balance", 0}});
    f.insertRow("members", {{"id", "3"}, {"full_name", "Omar"}, {"balance", 20}});
}
} // namespace

// The members store on a hosted project: a change made on another machine arrives
// as one realtime message and changes one record, with no read of the table.
class HostedMembersFeedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changeFromAnotherMachine() {
        struct Case {
            const char* what;
            QString sql;
            QStringList all, withBalance;
            // The id of the one record that may be rebuilt. It is empty for the deletion, where
            // all remaining records must be untouched.
            QString changed;
        };
        // Each case states both lists after the change. Topping up Badr from 0 to 75 brings him
        // into the second list, and taking Ali from 50 to 0 leaves Omar alone there while the full
        // list keeps all three.
        const QList<Case> cases{
            {"top-up",
             "update public.members set balance = 75 where id = '2'",
             {"Omar", "Badr", "Ali"},
             {"Omar", "Badr", "Ali"},
             "2"},
            {"balance spent",
             "update public.members set balance = 0 where id = '1'",
             {"Omar", "Badr", "Ali"},
             {"Omar"},
             "1"},
            {"deleted", "delete from public.members where id = '3'", {"Badr", "Ali"}, {"Ali"}, ""},
            {"added",
             "insert into public.members (id, full_name, balance) values ('4', 'Zineb', 10)",
             {"Zineb", "Omar", "Badr", "Ali"},
             {"Zineb", "Omar", "Ali"},
             "4"},
        };
        for (const Case& c : cases) {
            // A new gateway for each case, since every case alters the rows and the next one
            // counts on the three seeded members.
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            addMembers(f);
            auto client = f.signedIn("viewer");
            MembersProvider store(*client);
            // Both conditions are needed: the first read must have filled the store, and the
            // realtime channel must be joined, or the change below could happen before anyone
            // listens for it.
            QVERIFY2(
                waitUntil([&] { return store.totalCount() == 3 && f.gateway.joinedChannels() > 0; }, 10000),
                c.what);
            const auto before = nameData(store.allMembers());
            // Taken before the change, so that any further read of the table shows up as a
            // difference.
            const int reads = f.gateway.requestCount("/rest/v1/members");

            // The SQL goes to the database directly and not through the store, which can therefore
            // learn of it only through the feed.
            QVERIFY2(f.gateway.sql(c.sql).ok, c.what);
            f.gateway.flushChanges();
            QVERIFY2(waitUntil([&] { return names(store.allMembers()) == c.all; }, 10000), c.what);
            QVERIFY2(waitUntil([&] { return names(store.membersWithBalance()) == c.withBalance; }, 10000),
                     c.what);
            // Checked after both lists are right, so the store reached its new state without a
            // single extra request.
            QCOMPARE(f.gateway.requestCount("/rest/v1/members"), reads);
            const auto after = nameData(store.allMembers());
            // Walks the records that remain, so a deleted one is not looked up. An added one has
            // no earlier address, but its id is the one excluded.
            for (auto it = after.cbegin(); it != after.cend(); ++it)
                if (it.key() != c.changed)
                    QVERIFY2(before.value(it.key()) == it.value(), c.what);
        }
    }

    // A top-up through the store: the server's function, then that member read again.
    void topUpReadsOneMember() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        addMembers(f);
        auto client = f.signedIn("editor");
        MembersProvider store(*client);
        await(store.loadMembers());
        // Two reads are expected at the start: the explicit load above and the one the feed makes
        // for itself.
        QCOMPARE(store.totalCount(), 3);
        // The feed's own first read has been answered and handed on.
        QVERIFY(waitUntil([&] { return f.gateway.requestCount("/rest/v1/members") >= 2; }, 10000));
        // A request is counted without regard to whether the store has handled its reply, so the
        // event loop runs a little longer before the baseline is taken.
        QTest::qWait(200);
        const int reads = f.gateway.requestCount("/rest/v1/members");
        // The user id is left out on purpose of the call, as nullopt; the amount and the user's
        // name are still given.
        const WriteResult result =
            await(store.addBalance(QStringLiteral("2"), 30_dh, std::nullopt, QStringLiteral("Editor User")));
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(store.getMemberById(QStringLiteral("2"))->balance, 30_dh);
        QCOMPARE(names(store.membersWithBalance()), QStringList({"Omar", "Badr", "Ali"}));
        // Exactly one more read of the members path. A reload of the table on top of it would make
        // the difference 2.
        QCOMPARE(f.gateway.requestCount("/rest/v1/members"), reads + 1);
        // trim_scale drops trailing zeros, so the text is "30" whatever scale the column keeps.
        QCOMPARE(f.gateway.value("select trim_scale(balance)::text from public.members where id = '2'"),
                 QStringLiteral("30"));
    }

    // The server takes its time over the top-up: meanwhile the dialog shows the
    // progress and the window goes on; the indicator leaves with the answer.
    void topUpShowsItsProgressWhileTheServerWorks() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        addMembers(f);
        // The trigger holds the insert of the balance movement for 1.5 seconds and then lets the
        // row through, so the top-up succeeds but its answer cannot arrive sooner.
        QVERIFY(f.gateway
                    .sql("create function public.slow_movement() returns trigger language plpgsql as "
                         "$$ begin perform pg_sleep(1.5); return new; end $$; "
                         "create trigger slow_movement before insert on public.balance_movements "
                         "for each row execute function public.slow_movement()")
                    .ok);
        f.signedIn("editor");
        // Declared outside the inner block, so it outlives the screen and the dialogs it records.
        DialogRecorder dialogs;
        {
            // From here the stores are those of the application, so the test waits until its own
            // AuthProvider shows the editor before using the screen.
            auto& auth = OribelApp::store<AuthProvider>();
            QVERIFY(
                waitUntil([&] { return auth.currentUser() && auth.currentUser()->role == "editor"; }, 10000));
            auto& members = OribelApp::store<MembersProvider>();
            await(members.loadMembers());
            BalanceScreen screen;
            screen.resize(1000, 800);
            screen.show();
            QSignalSpy finished(&screen, &BalanceScreen::topUpFinished);
            screen._showAddBalanceDialog(*members.getMemberById(QStringLiteral("2")));
            QVERIFY(waitUntil([&] { return !dialogs.openModals().isEmpty(); }));
            // A QPointer turns null when the dialog is deleted, which the check after the answer
            // relies on.
            QPointer<QDialog> dialog = dialogs.openModals().constLast();
            dialog->findChild<CustomTextField*>(QStringLiteral("amountField"))->setText(QStringLiteral("30"));
            dialog->findChild<QPushButton*>(QStringLiteral("submitButton"))->click();

            // Looked up right after the click, with no waiting between, so the indicator must
            // appear as part of the click itself.
            auto* busy = dialog->findChild<BusyIndicator*>();
            QVERIFY(busy && busy->isVisible());
            QCOMPARE(busy->text(), BalanceScreen::topUpBusyText());
            // The window turns while the server works: a timer fires before the answer.
            bool turned = false;
            // 50 milliseconds is far below the 1.5 seconds of the trigger. If the click blocked
            // the event loop, the timer could fire only after the answer and the zero count below
            // would fail.
            QTimer::singleShot(50, &screen, [&] { turned = true; });
            QVERIFY(waitUntil([&] { return turned; }, 10000));
            QCOMPARE(finished.count(), 0);
            QVERIFY(dialog->findChild<BusyIndicator*>());

            QVERIFY(waitUntil([&] { return finished.count() == 1; }, 10000));
            QCOMPARE(dialogs.messages("success"), QStringList{"تمت إضافة 30.00 د.م لرصيد Badr"});
            // The dialog may be gone or still open once the answer is in; in both cases no
            // indicator may be left.
            QVERIFY(!dialog || !dialog->findChild<BusyIndicator*>());
            QCOMPARE(members.getMemberById(QStringLiteral("2"))->balance, 30_dh);
        }
        // The screen and the signal spy end with the block above, so the stores are disposed of
        // only after the widgets that use them.
        OribelApp::disposeStores();
    }
};

ORIBEL_TEST(HostedMembersFeedTest)

#include "members_feed_test.moc"
