/*
 * Drives the program's stores and providers as viewer, editor and administrator, and compares what
 * each call reports with what the database then holds. Every test has its own fixture; signing in
 * through it decides whose rights the following calls run under. Refusals are checked twice, by
 * the message the user would see and by rows that did not change. Where roles take turns on one
 * row, the administrator comes last, because that turn removes it.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "models/member.h"
#include "providers/auth_provider.h"
#include "providers/donations_provider.h"
#include "providers/expenses_provider.h"
#include "providers/member_accounts_provider.h"
#include "providers/payments_provider.h"
#include "providers/settings_provider.h"
#include "providers/supports_provider.h"

#include <QRegularExpression>
#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;

namespace {

// Compared word for word, so a change of this message in the program has to be made here too.
const QString kDenied = QStringLiteral("ليست لديك صلاحية للقيام بهذه العملية");

// What a screen shows after "حدث خطأ: ": Arabic only, never a server's text.
bool isArabicMessage(const QString& text) {
    // An empty text fails as well, so a refusal that brings no message does not pass for an Arabic
    // one.
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    return !text.isEmpty() && !latin.match(text).hasMatch();
}

// The condition goes into the query as it stands, and the default of true counts every row. The
// number comes back as text, which is why the checks compare it with strings such as "1".
QString count(GatewayFixture& f, const QString& table, const QString& where = "true") {
    return f.gateway.value("select count(*) from public." + table + " where " + where);
}

// What each role may do with donations, supports and expenses: administrators and
// editors add, administrators alone edit and delete.
struct Rights {
    QString role;
    bool add;
    // Covers both editing and deleting.
    bool change;
};
// The order is part of the tests: viewer and editor must still find the seeded row that the
// administrator deletes in the last round.
const QList<Rights> kLedgerRights{{"viewer", false, false}, {"editor", true, false}, {"admin", true, true}};

// Runs one round of add, edit and delete for each role on a single table. Store supplies add,
// update and remove, Record is read from the row's JSON and has an amount, and nameColumn is the
// column that differs between the three tables. A failed check returns only from this function, so
// callers have to ask whether the test has failed.
template <class Store, class Record> void checkLedgerFlows(const QString& table, const char* nameColumn) {
    GatewayFixture f;
    QVERIFY2(f.ready(), f.whyNotReady().constData());
    // The row to edit and delete. Its date lies in 2025, the year later passed to remove.
    f.insertRow(table, {{"id", "seed"}, {nameColumn, "قديم"}, {"amount", 10}, {"date", "2025-03-01"}});
    for (const Rights& r : kLedgerRights) {
        const QString what = table + " by " + r.role;
        auto client = f.signedIn(r.role);
        // The store is built without a client, so the sign-in just before it decides whose rights
        // it uses. Swapping the two would test the wrong role.
        Store store;

        const WriteResult added = await(store.add(QDate(2025, 6, 1), "من " + r.role, std::nullopt,
                                                  f.staff(r.role), r.role + " User", Money::fromCents(2550)));
        QVERIFY2(added.ok == r.add, qPrintable(what + ": " + added.error));
        // The role is part of the name, so each round counts only its own row. 2550 cents are 25.5
        // on the server.
        QCOMPARE(count(f, table, QString(nameColumn) + " = 'من " + r.role + "' and amount = 25.5"),
                 QString(r.add ? "1" : "0"));
        if (!r.add)
            QCOMPARE(added.error, kDenied);

        // A viewer may read the row even though the edit that follows is refused, so this step
        // works for all three roles.
        Record record = Record::fromJson(await(client->from(table).select().eq("id", "seed").single()));
        record.amount = Money::fromCents(1275);
        const WriteResult edited = await(store.update(record));
        QVERIFY2(edited.ok == r.change, qPrintable(what));
        // A refused edit need only be worded in Arabic here, while a refused add or delete must
        // give kDenied exactly.
        QVERIFY2(edited.ok || isArabicMessage(edited.error), qPrintable(edited.error));
        // trim_scale drops trailing zeros, so an untouched 10.00 reads as 10 and 1275 cents read
        // as 12.75.
        QCOMPARE(
            f.gateway.value("select trim_scale(amount)::text from public." + table + " where id = 'seed'"),
            QString(r.change ? "12.75" : "10"));

        const WriteResult removed = await(store.remove("seed", 2025));
        QVERIFY2(removed.ok == r.change, qPrintable(what));
        // The server's function refuses: nothing was deleted, and the user hears it.
        if (!r.change)
            QCOMPARE(removed.error, kDenied);
        QCOMPARE(count(f, table, "id = 'seed'"), QString(r.change ? "0" : "1"));
    }
    // One activity row for each entry added, with the names of the profiles, and
    // the administrator's edit and deletion with the entry before (and after).
    const QString kind = table.chopped(1);
    // The kind is the table's name without its last letter: donations gives donation, then
    // donation_update and donation_delete. The viewer's add was refused, which leaves two rows.
    QCOMPARE(count(f, "activity_logs",
                   "action_type = '" + kind + "' and user_name in ('Editor User', 'Admin User')"),
             QString("2"));
    // The amounts prove that the log holds the row on both sides of the edit: 10 before and 12.75
    // after.
    QCOMPARE(count(f, "activity_logs",
                   "action_type = '" + kind +
                       "_update' and user_name = 'Admin User' and "
                       "(before ->> 'amount')::numeric = 10 and (after ->> 'amount')::numeric = 12.75"),
             QString("1"));
    // A deletion has nothing to show afterwards, so after must be null while before still names
    // the seeded row.
    QCOMPARE(count(f, "activity_logs",
                   "action_type = '" + kind + "_delete' and (before ->> 'id') = 'seed' and after is null"),
             QString("1"));
}

} // namespace

// The program's own stores and services, signed in as each role, against
// PostgreSQL under the project's rules.
class HostedFlowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void donationsSupportsAndExpensesByRole() {
        checkLedgerFlows<DonationsProvider, Donation>("donations", "donor_name");
        // The helper's failed checks do not leave this function by themselves; without this the
        // next table would run on after a failure.
        if (QTest::currentTestFailed())
            return;
        checkLedgerFlows<SupportsProvider, Support>("supports", "source");
        if (QTest::currentTestFailed())
            return;
        checkLedgerFlows<ExpensesProvider, Expense>("expenses", "title");
    }

    void paymentsAreDeletedByAdministratorsOnly() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 0}});
        f.insertRow("payments", {{"id", "p1"},
                                 {"member_id", "m1"},
                                 {"amount", 100},
                                 {"year", 2025},
                                 {"month", 5},
                                 {"payment_type", "full"}});
        for (const Rights& r : kLedgerRights) {
            // The returned client is not needed: the provider below takes no client and works
            // under this sign-in.
            f.signedIn(r.role);
            PaymentsProvider store;
            const WriteResult result = await(store.deletePayment("p1", 2025));
            QVERIFY2(result.ok == r.change, qPrintable(r.role));
            if (!r.change)
                QCOMPARE(result.error, kDenied);
            QCOMPARE(count(f, "payments"), QString(r.change ? "0" : "1"));
        }
        // Gone already: the administrator hears it too.
        PaymentsProvider store;
        // The loop ended with the administrator signed in, so this refusal comes from the missing
        // payment and not from the role.
        const WriteResult again = await(store.deletePayment("p1", 2025));
        QVERIFY(!again.ok);
        QVERIFY2(isArabicMessage(again.error), qPrintable(again.error));
    }

    void settingsSavedThroughTheStore() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        AppSettings wanted;
        wanted.annualFee = Money::fromCents(12050);
        wanted.associationName = QStringLiteral("جمعية الهدى");
        wanted.logoUrl = QStringLiteral("https://example.org/l.png");
        wanted.primaryColor = 0xFF112233;
        wanted.secondaryColor = 0xFF445566;
        wanted.accentColor = 0xFF778899;

        // The fixture starts with no settings row, so these rounds also show that neither role can
        // create one.
        for (const QString role : {"viewer", "editor"}) {
            auto client = f.signedIn(role);
            SettingsProvider store(*client);
            const WriteResult refused = await(store.saveSettings(wanted));
            QVERIFY2(!refused.ok, qPrintable(role));
            QCOMPARE(refused.error, kDenied);
        }
        QCOMPARE(count(f, "settings"), QString("0"));

        auto admin = f.signedIn("admin");
        SettingsProvider adminStore(*admin);
        QVERIFY(await(adminStore.saveSettings(wanted)).ok);
        // The colour is compared as a decimal number, 4279312947. That is more than a signed
        // 32-bit integer holds, so this would also catch a colour stored as a negative number. The
        // fee of 12050 cents reads as 120.5 once trim_scale has dropped the zero.
        QCOMPARE(f.gateway.value("select association_name || '|' || trim_scale(annual_fee)::text || '|' || "
                                 "logo_url || '|' || primary_color from public.settings where id = 'main'"),
                 QString("جمعية الهدى|120.5|https://example.org/l.png|%1").arg(0xFF112233u));

        // Another workstation, signed in as a viewer, reads them as stored.
        auto viewer = f.signedIn("viewer");
        SettingsProvider viewerStore(*viewer);
        await(viewerStore.loadSettings());
        // Compares the whole settings object, so a field lost on the way to the server or back
        // makes this fail.
        QCOMPARE(viewerStore.settings(), wanted);
    }

    void aUserCreatedByInvitation() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.staff("viewer");
        // A viewer cannot invite anybody: no account is made.
        {
            auto viewer = f.signedIn("viewer");
            AuthProvider auth(*viewer);
            QVERIFY(!await(auth.createUser("nobody@oribel.test", "أحد", "secret123", "admin")));
            QVERIFY2(isArabicMessage(auth.error().value_or("")), qPrintable(auth.error().value_or("")));
            // Looks in auth.users, where the login itself would be, and not only at the profile.
            QCOMPARE(f.gateway.value("select count(*) from auth.users where email = 'nobody@oribel.test'"),
                     QString("0"));
        }
        auto admin = f.signedIn("admin");
        AuthProvider auth(*admin);
        QVERIFY(await(auth.createUser("new@oribel.test", "عضو جديد", "secret123", "editor")));

        // A client of its own keeps the newcomer's session apart from the administrator's.
        auto client = f.client("new");
        AuthProvider newcomer(*client);
        QVERIFY(await(newcomer.signIn("new@oribel.test", "secret123")));
        QVERIFY(newcomer.currentUser().has_value());
        QCOMPARE(newcomer.currentUser()->role, QStringLiteral("editor"));
        QCOMPARE(newcomer.currentUser()->fullName.value_or(""), QStringLiteral("عضو جديد"));
        // Adding without being administrator is what sets an editor apart from the other two
        // roles.
        QVERIFY(newcomer.canAdd());
        QVERIFY(!newcomer.isAdmin());
    }

    void memberAccountsRacingOnOneAddressOrMember_data() {
        QTest::addColumn<QString>("secondEmail");
        QTest::addColumn<QString>("secondMember");
        QTest::addColumn<QString>("loserSees");
        QTest::newRow("one address") << "amina@x.org"
                                     << "m2"
                                     << "البريد الإلكتروني مستخدم بالفعل";
        QTest::newRow("one member") << "other@x.org"
                                    << "m1"
                                    << "هذا المنخرط لديه حساب بالفعل";
    }
    void memberAccountsRacingOnOneAddressOrMember() {
        QFETCH(QString, secondEmail);
        QFETCH(QString, secondMember);
        QFETCH(QString, loserSees);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "أمينة"}});
        f.insertRow("members", {{"id", "m2"}, {"full_name", "بدر"}});
        f.staff("admin");
        // Two clients with the same administrator's login play the two workstations.
        auto first = f.client("first");
        auto second = f.client("second");
        await(first->signInWithPassword("admin@oribel.test", "secret123"));
        await(second->signInWithPassword("admin@oribel.test", "secret123"));
        MemberAccountsProvider one(*first);
        MemberAccountsProvider two(*second);
        Member m1;
        m1.id = QStringLiteral("m1");
        Member other;
        other.id = secondMember;

        // Both workstations check, then insert, at the same moment.
        auto a = one.createAccount("secret1", "amina@x.org", m1);
        // Started before the first one is awaited. Awaiting the first here would let the second's
        // check see the finished account, and the race would never happen.
        auto b = two.createAccount("secret2", secondEmail, other);
        const MemberAccountCreateResult ra = await(std::move(a));
        const MemberAccountCreateResult rb = await(std::move(b));
        // Either request may win, so the test counts successes and picks the loser by result, not
        // by order.
        QCOMPARE(int(ra.success) + int(rb.success), 1);
        const auto& loser = ra.success ? rb : ra;
        QCOMPARE(loser.error.value_or(""), loserSees);
        // One row shows that the loser left nothing behind.
        QCOMPARE(count(f, "member_accounts"), QString("1"));
    }

    void memberAccountsAreForAdministrators() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "أمينة"}});
        for (const QString role : {"viewer", "editor"}) {
            auto client = f.signedIn(role);
            MemberAccountsProvider store(*client);
            Member m1;
            m1.id = QStringLiteral("m1");
            // Each role uses an address of its own and the member has no account yet, so no
            // duplicate can be the reason for the refusal.
            const auto result = await(store.createAccount("secret1", role + "@x.org", m1));
            QVERIFY2(!result.success, qPrintable(role));
            QVERIFY2(isArabicMessage(result.error.value_or("")), qPrintable(result.error.value_or("")));
        }
        QCOMPARE(count(f, "member_accounts"), QString("0"));
    }
};

ORIBEL_TEST(HostedFlowsTest)
#include "flows_test.moc"
