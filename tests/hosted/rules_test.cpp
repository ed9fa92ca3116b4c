/*
 * Checks what the database allows and what the services make of it, on a new GatewayFixture per
 * test or data row so that counts are exact. Rows are set up with direct SQL or insertRow, then
 * read or written through a client signed in under a role, and the outcome is compared with the
 * tables themselves. The last two tests run migration files again on a database whose version
 * records were dropped first.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/pg_server.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "providers/settings_provider.h"
#include "services/member_service.h"
#include "services/settings_service.h"

#include <QFile>
#include <QTest>

using testsupport::await;
using testsupport::awaitError;
using testsupport::GatewayFixture;
using testsupport::waitUntil;

// Settings around sign-in, complete reads under any row cap, least privilege and
// the migrations' idempotence, on PostgreSQL under the project's rules.
class HostedRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settingsBeforeAndAfterSignIn_data() {
        QTest::addColumn<QString>("role");
        for (const char* role : {"admin", "editor", "viewer"})
            QTest::newRow(role) << QString(role);
    }
    void settingsBeforeAndAfterSignIn() {
        QFETCH(QString, role);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        // Colours are stored as unsigned ARGB numbers: 4278190335 is 0xFF0000FF, opaque blue, and
        // 4294901760 is 0xFFFF0000, opaque red. They are above the largest signed 32-bit integer,
        // 2147483647, and a double holds them exactly.
        f.insertRow("settings", {{"id", "main"},
                                 {"annual_fee", 150},
                                 {"association_name", "جمعية النور"},
                                 {"logo_url", "https://example.org/logo.png"},
                                 {"primary_color", 4278190335.0},
                                 {"secondary_color", 4278255360.0},
                                 {"accent_color", 4294901760.0}});
        f.staff(role);
        auto client = f.client();

        // Before sign-in: the branding from the public function, the fee stays unknown.
        SettingsProvider store(*client);
        await(store.loadSettings());
        QCOMPARE(store.settings().associationName, QStringLiteral("جمعية النور"));
        QCOMPARE(store.settings().logoUrl.value_or(""), QStringLiteral("https://example.org/logo.png"));
        QCOMPARE(store.settings().primaryColor, QRgb(0xFF0000FF));
        // The stored fee is 150, so 100 here is the store's own value for a fee it has not been
        // given. The two must differ, or this check could not tell a hidden fee from one that was
        // read.
        QCOMPARE(store.settings().annualFee, Money::fromDirhams(100));

        // After sign-in the store reads again by itself: the fee as stored.
        await(client->signInWithPassword(role + "@oribel.test", "secret123"));
        // The sign-in can finish before the settings are read again, so the new fee is waited for,
        // not compared at once.
        QVERIFY(waitUntil([&] { return store.settings().annualFee == Money::fromDirhams(150); }, 10000));
        QCOMPARE(store.settings().accentColor, QRgb(0xFFFF0000));

        // A change made elsewhere reaches the signed-in feed.
        QVERIFY(f.gateway.sql("update public.settings set annual_fee = 175").ok);
        f.gateway.flushChanges();
        QVERIFY(waitUntil([&] { return store.settings().annualFee == Money::fromDirhams(175); }, 10000));

        // Signed out: the branding again from the public function, nothing of the rest.
        await(client->signOut());
        // The fee going back to 100 shows that the value read while signed in was dropped.
        QVERIFY(waitUntil([&] { return store.settings().annualFee == Money::fromDirhams(100); }, 10000));
        QCOMPARE(store.settings().associationName, QStringLiteral("جمعية النور"));
        QCOMPARE(store.settings().accentColor, QRgb(0xFFFF0000));
    }

    void readsAreCompleteUnderAnyRowCap() {
        // With 2500 members, a cap of 1000 takes at least three pages and a cap of 300 at least
        // nine. The cap is set before the first read through the client.
        for (const int cap : {1000, 300}) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            f.gateway.maxRows = cap;
            // Many equal names: only a total order keeps the pages apart.
            QVERIFY(f.gateway
                        .sql("insert into public.members (id, full_name, balance) "
                             "select (1700000000000 + i)::text, 'منخرط ' || (i % 40), "
                             "case when i % 3 = 0 then 10 else 0 end from generate_series(0, 2499) i")
                        .ok);
            auto client = f.signedIn("viewer");
            MemberService service(*client);
            const auto members = await(service.getAllMembers());
            QCOMPARE(members.size(), 2500);
            // The size alone would also be right if one member came twice and another not at all,
            // so the distinct ids are counted too.
            QSet<QString> ids;
            for (const auto& m : members)
                ids.insert(m.id);
            QCOMPARE(ids.size(), 2500);
            // Every third i from 0 to 2499 has a balance: 0, 3, up to 2499, which makes 833 + 1 =
            // 834. That fits in one page of 1000 but not in one of 300.
            QCOMPARE(await(service.getMembersWithBalance()).size(), 834);
        }
    }

    void staffAddressesAreForAdministrators() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        // All three accounts exist before the first read, so the administrator has three rows to
        // see and the others have rows that must stay hidden from them.
        for (const QString role : {"admin", "editor", "viewer"})
            f.staff(role);
        struct Case {
            QString role;
            int visible;
        };
        for (const auto& c : {Case{"admin", 3}, Case{"editor", 1}, Case{"viewer", 1}}) {
            auto client = f.signedIn(c.role);
            const auto rows = await(client->from("users").select().rows());
            QVERIFY2(rows.size() == c.visible, qPrintable(c.role));
            // Asking for the same role again returns the id of the existing account, so this shows
            // that the one visible row is the caller's own.
            if (c.visible == 1)
                QCOMPARE(rows[0].value("id").toString(), f.staff(c.role));
        }
    }

    void oneAppAccountPerMember() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto admin = f.signedIn("admin");
        await(admin->from("member_accounts").insert({{"member_id", "m1"}, {"email", "a@x.org"}}));
        // The email differs and the member is the same, so the refusal comes from the member
        // having an account already.
        const auto error =
            awaitError(admin->from("member_accounts").insert({{"member_id", "m1"}, {"email", "b@x.org"}}));
        QVERIFY(error.has_value());
        QCOMPARE(f.gateway.value("select count(*) from public.member_accounts"), QString("1"));
    }

    // PostgreSQL reports success for an update or delete whose rows a policy hides or whose filter
    // matches nothing: it just touches zero rows. The client has to turn that into an error, or
    // the user would believe the change was saved.
    void aWriteThatReachesNoRowRaises() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("settings", {{"id", "main"}, {"association_name", "X"}});
        struct Case {
            const char* what;
            QString role;
            bool remove;
            QString id;
            bool raises;
        };
        // The successful edit comes last, so the cases before it meet the row as it was inserted.
        const QList<Case> cases{
            {"viewer deletes", "viewer", true, "main", true},
            {"editor edits", "editor", false, "main", true},
            {"admin edits a missing row", "admin", false, "none", true},
            {"admin edits", "admin", false, "main", false},
        };
        for (const auto& c : cases) {
            auto client = f.signedIn(c.role);
            auto query = client->from("settings").eq("id", c.id);
            const auto error = c.remove ? awaitError(query.remove())
                                        : awaitError(query.update({{"association_name", c.role}}));
            QVERIFY2(error.has_value() == c.raises, c.what);
            // The message is meant for the user, so the database's own wording about row security
            // or permissions must not show through.
            if (error)
                QVERIFY2(!error->contains("row-level") && !error->contains("permission"), qPrintable(*error));
        }
        // The row outlived the viewer's delete and carries the name written by the administrator's
        // edit, which is the role itself.
        QCOMPARE(f.gateway.value("select count(*) || '|' || association_name from public.settings "
                                 "group by association_name"),
                 QString("1|admin"));
    }

    void theMigrationsRunAgainAndKeepTheData() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 30}});
        f.staff("viewer");
        // A project from before the versions: every file runs again, in order
        // (a versioned project refuses the older ones, see the version test).
        QString script = "drop table private.schema_versions;\n";
        // The files are joined into one script in the order the list gives. The added newline
        // keeps a last line without one, such as a comment, from swallowing the start of the next
        // file.
        for (const auto& path : testsupport::PgServer::migrationFiles()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            script += QString::fromUtf8(file.readAll()) + "\n";
        }
        const auto again = f.gateway.sql(script);
        QVERIFY2(again.ok, qPrintable(again.error));
        // Finding the balance of 30 shows that the row was kept, not just that the table exists
        // again.
        QCOMPARE(f.gateway.value("select count(*) from public.members where balance = 30"), QString("1"));
        QCOMPARE(f.gateway.value("select count(*) from public.users"), QString("2"));
    }

    void duplicateAppAccountsStopTheMigrationWithTheirNames() {
        GatewayFixture f;
        // The unique constraint on member_id has to go first, or the insert of two accounts for m7
        // would be refused.
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        // A project from before the versions, where 0003 runs for the first time.
        QVERIFY(f.gateway
                    .sql("drop table private.schema_versions; "
                         "alter table public.member_accounts drop constraint member_accounts_member_id_key; "
                         "insert into public.member_accounts (member_id, email) values "
                         "('m7', 'a@x.org'), ('m7', 'b@x.org'), ('m8', 'c@x.org')")
                    .ok);
        const QStringList files = testsupport::PgServer::migrationFiles().filter("0003_hosted_rules.sql");
        // The filter matches by substring, so the count proves that exactly one file was found
        // before first() is used.
        QCOMPARE(files.size(), 1);
        QFile file(files.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto r = f.gateway.sql(QString::fromUtf8(file.readAll()));
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains("m7 (2 accounts)"), qPrintable(r.error));
        // The migration must stop without choosing between m7's accounts: all three rows are still
        // there.
        QCOMPARE(f.gateway.value("select count(*) from public.member_accounts"), QString("3"));
    }
};

ORIBEL_TEST(HostedRulesTest)
#include "rules_test.moc"
