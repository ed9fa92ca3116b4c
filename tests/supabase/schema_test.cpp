#include "support/pg_server.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

namespace {

using testsupport::PgServer;

// Hashes the UTF-8 bytes and gives lower-case hex, the form these tests store in password_hash.
// The encoding matters because the passwords used here are partly Arabic.
QString sha256(const QString& s) {
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// The migration on a real PostgreSQL server: the profile trigger, the password
// procedure, row-level security and the members' app functions.
class SupabaseSchemaTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // start() returns an empty string on success and the reason otherwise. A skip in
        // initTestCase() skips the whole class, so a machine without PostgreSQL reports that and
        // not a row of failures.
        const QString why = m_pg.start();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL unavailable, schema not checked: ") + why));
        // The schema and the members' app sign-in limits; the later migrations
        // have their own tests on the gateway.
        QString sql;
        for (const QString& path : PgServer::migrationFiles()) {
            const QString name = QFileInfo(path).fileName();
            // Files are chosen by prefix, and their order in the script is the one
            // migrationFiles() gives. A further migration these tests come to depend on has to be
            // let through here.
            if (!name.startsWith(QLatin1String("0001_")) && !name.startsWith(QLatin1String("0004_")))
                continue;
            QFile migration(path);
            QVERIFY(migration.open(QIODevice::ReadOnly));
            // The newline keeps the last line of one file, should it end in a comment, from
            // swallowing the first line of the next.
            sql += QString::fromUtf8(migration.readAll()) + QLatin1Char('\n');
        }
        // Runs first, so that what the hosted service would provide is already there when the
        // migration refers to it.
        auto standIn = m_pg.run(PgServer::hostedStandIn());
        QVERIFY2(standIn.ok, qPrintable(standIn.error));
        auto first = m_pg.run(sql);
        QVERIFY2(first.ok, qPrintable(first.error));
        // A second run replaces what the first made.
        auto second = m_pg.run(sql);
        QVERIFY2(second.ok, qPrintable(second.error));
    }

    // Runs before each test. Starting with no users matters, because the first sign-up becomes the
    // administrator and many tests create theirs that way. cascade also empties tables with
    // foreign keys to those named; the schema and the grants stay as they are.
    void init() {
        const auto r = m_pg.run(QStringLiteral(
            "truncate auth.users, public.members, public.payments, public.settings, public.activity_logs, "
            "public.yearly_balances, public.donations, public.member_accounts, public.user_invitations, "
            "public.notifications, private.member_app_attempts cascade; delete from storage.objects;"));
        QVERIFY2(r.ok, qPrintable(r.error));
    }

    void profilesComeFromInvitations() {
        // This account asks for viewer and still becomes admin, being the first one, and its
        // address is stored in lower case.
        const QString admin = signUp("Boss@Example.org", "Boss", "viewer");
        QCOMPARE(superuser("select role || '|' || email || '|' || full_name from public.users where id = '" +
                           admin + "'"),
                 QString("admin|boss@example.org|Boss"));

        // Asking for a role in the metadata grants nothing without an invitation.
        const QString stranger = signUp("stranger@example.org", "S", "admin");
        // The sign-up itself succeeds, so an account can exist in auth.users without a profile in
        // public.users.
        QCOMPARE(superuser("select count(*) from public.users where id = '" + stranger + "'"), QString("0"));

        auto invite = as(admin, "insert into public.user_invitations (email, full_name, role) "
                                "values ('editor@example.org', 'From invitation', 'editor')");
        QVERIFY2(invite.ok, qPrintable(invite.error));
        // The invitation is found although the address differs in case. The role comes from the
        // invitation, not from the admin asked for at sign-up, while the name given at sign-up
        // wins over the invited one. Using the invitation removes it, as the count below shows.
        const QString editor = signUp("Editor@Example.org", "محرر", "admin");
        QCOMPARE(superuser("select role || '|' || email || '|' || full_name from public.users where id = '" +
                           editor + "'"),
                 QString("editor|editor@example.org|محرر"));
        QCOMPARE(superuser("select count(*) from public.user_invitations"), QString("0"));
        QCOMPARE(superuser("select invited_by from public.user_invitations"), QString());

        // Only administrators invite.
        const auto refused =
            as(editor, "insert into public.user_invitations (email, role) values ('x@y.z', 'admin')");
        QVERIFY(!refused.ok);
        // 42501 is PostgreSQL's code for insufficient privilege; it covers missing grants as well
        // as new rows that a policy rejects.
        QVERIFY2(refused.error.contains("42501"), qPrintable(refused.error));
    }

    void passwordProcedureIsForAdministrators() {
        const QString admin = signUp("boss@example.org", "Boss", "");
        const QString viewer = invitedSignUp(admin, "viewer@example.org", "viewer");
        // The target is the viewer's own account, so the first refusal below shows that a viewer
        // cannot use the procedure even for themselves.
        const QString call = "select public.admin_change_user_password('" + viewer + "', 'new-secret')";

        const auto byViewer = as(viewer, call);
        QVERIFY(!byViewer.ok);
        QVERIFY2(byViewer.error.contains("42501"), qPrintable(byViewer.error));
        const auto byAnon = asAnon(call);
        QVERIFY(!byAnon.ok);
        QVERIFY2(byAnon.error.contains("permission denied"), qPrintable(byAnon.error));
        const auto tooShort = as(admin, "select public.admin_change_user_password('" + viewer + "', '123')");
        QVERIFY(!tooShort.ok);

        const auto byAdmin = as(admin, call);
        QVERIFY2(byAdmin.ok, qPrintable(byAdmin.error));
        // crypt() with the stored hash as its salt repeats the hashing, so an equal result means
        // that the new password was stored, without the test having to know the random salt.
        QCOMPARE(superuser("select encrypted_password = extensions.crypt('new-secret', encrypted_password) "
                           "from auth.users where id = '" +
                           viewer + "'"),
                 QString("t"));
    }

    void rowSecurityFollowsTheRoles() {
        const QString admin = signUp("boss@example.org", "Boss", "");
        const QString viewer = invitedSignUp(admin, "viewer@example.org", "viewer");
        const QString editor = invitedSignUp(admin, "editor@example.org", "editor");
        const QString nobody = signUp("nobody@example.org", "N", "admin");
        // The closing select gives the script a known output. If an insert fails the output is not
        // 1, and the test stops here instead of checking rights against missing data.
        QVERIFY(superuser(R"(
            insert into public.members (id, full_name, balance, created_at) values ('m1', 'Ali', 100, localtimestamp);
            insert into public.settings (id, annual_fee) values ('main', 100);
            insert into public.member_accounts (member_id, email, password_hash) values ('m1', 'ali@example.org', 'x');
            select 1)") == "1");

        // A viewer reads and records a payment, with its balance and yearly steps.
        const auto record = as(viewer, R"(
            select count(*) from public.members;
            update public.members set balance = 70, updated_at = localtimestamp where id = 'm1';
            insert into public.payments (id, member_id, member_name, amount, year, month, payment_type,
                                         used_balance, balance_used, created_at)
                values ('p1', 'm1', 'Ali', 70, 2025, 3, 'full', true, 30, localtimestamp);
            insert into public.activity_logs (id, action_type, description, amount, created_at)
                values ('a1', 'payment', 'دفع', 100, localtimestamp);
            insert into public.yearly_balances (id, year, total_income) values ('balance_2025', 2025, 100)
                on conflict (id) do update set total_income = excluded.total_income;
            select (public.members(p)).full_name from public.payments p)");
        // as() runs the script in one transaction, so a single refused statement would undo the
        // whole recording. Of the balance of 100, 30 is used and 70 is left; together with the 70
        // paid that makes the 100 in the activity log.
        QVERIFY2(record.ok, qPrintable(record.error));
        QCOMPARE(record.out, QString("1\nAli"));

        // ... but changes nothing that is an administrator's.
        struct Case {
            const char* what;
            QString user;
            QString sql;
            QString check; // superuser query that must still answer `expected`
            QString expected;
        };
        // The expected values rest on the recording above, which left a balance of 70 and one
        // payment, and on running before the editor adds m2 further down. Several statements have
        // no where clause, so they would change whatever rows the policies left within reach.
        const QList<Case> refused{
            {"settings", viewer, "update public.settings set annual_fee = 1",
             "select annual_fee from public.settings", "100"},
            {"settings by editor", editor, "update public.settings set annual_fee = 1",
             "select annual_fee from public.settings", "100"},
            {"new settings", viewer, "insert into public.settings (id) values ('other')",
             "select count(*) from public.settings", "1"},
            {"roles", viewer, "update public.users set role = 'admin' where id = '" + viewer + "'",
             "select role from public.users where id = '" + viewer + "'", "viewer"},
            {"other users", viewer, "update public.users set full_name = 'x' where id = '" + admin + "'",
             "select full_name from public.users where id = '" + admin + "'", "Boss"},
            {"member accounts write", viewer,
             "insert into public.member_accounts (member_id, email) values ('m1', 'v@x.y')",
             "select count(*) from public.member_accounts", "1"},
            {"payment deletion", viewer, "delete from public.payments",
             "select count(*) from public.payments", "1"},
            {"payment deletion by editor", editor, "delete from public.payments",
             "select count(*) from public.payments", "1"},
            {"member edit", viewer, "update public.members set full_name = 'X'",
             "select full_name from public.members", "Ali"},
            {"balance top-up by a viewer", viewer, "update public.members set balance = 500",
             "select balance from public.members", "70"},
            {"member added by a viewer", viewer,
             "insert into public.members (id, full_name) values ('m2', 'New')",
             "select count(*) from public.members", "1"},
        };
        for (const auto& c : refused) {
            // Row security can make an update or delete pass over rows the user may not touch and
            // still succeed, so r.ok would prove nothing. The stored value is read back past the
            // policies instead.
            const auto r = as(c.user, c.sql);
            Q_UNUSED(r); // refused either by an error or by matching no row
            QVERIFY2(superuser(c.check) == c.expected, c.what);
        }

        // Reads that row security hides.
        QCOMPARE(as(viewer, "select count(*) from public.member_accounts").out, QString("0"));
        // This user signed up without an invitation and so has no role. Hidden rows give a count
        // of 0, not an error; one member and three profiles exist at this point, so the 0 is not
        // due to empty tables.
        QCOMPARE(as(nobody, "select count(*) from public.members").out, QString("0"));
        QCOMPARE(as(nobody, "select count(*) from public.users").out, QString("0"));

        // Editors add what the screens let them add; administrators edit and delete.
        QVERIFY(as(editor, "insert into public.members (id, full_name) values ('m2', 'New'); "
                           "update public.members set balance = 120 where id = 'm2'; "
                           "insert into public.donations (id, donor_name, amount, date) values "
                           "('d1', 'X', 5, '2025-01-02')")
                    .ok);
        QVERIFY(as(viewer, "update public.users set photo_url = 'p' where id = '" + viewer + "'").ok);
        QVERIFY(as(admin, "update public.settings set annual_fee = 120; delete from public.payments; "
                          "update public.users set role = 'editor' where id = '" +
                              viewer + "'")
                    .ok);
        QCOMPARE(
            superuser("select annual_fee::text || '|' || (select count(*) from public.payments) || '|' || "
                      "(select role from public.users where id = '" +
                      viewer + "') from public.settings"),
            QString("120|0|editor"));
    }

    void anonymousReachesNoTable() {
        const QString admin = signUp("boss@example.org", "Boss", "");
        Q_UNUSED(admin);
        // Just the tables named here are tested, so a new one has to be added by hand. A misspelt
        // name does not slip by: it raises an undefined-table error, which the block below does
        // not catch.
        const QStringList tables{"members",       "activity_logs",    "payments",        "donations",
                                 "supports",      "expenses",         "yearly_balances", "settings",
                                 "users",         "user_invitations", "member_accounts", "notifications",
                                 "conversations", "messages",         "group_messages",  "member_last_read"};
        // One pass over every table; any read or delete that gets through fails the run.
        const auto r = asAnon("do $$ declare t text; begin foreach t in array array['" + tables.join("','") +
                              "'] loop "
                              "begin execute format('select count(*) from public.%I', t); "
                              "raise exception 'anonymous read of %', t using errcode = 'P0001'; "
                              "exception when insufficient_privilege then null; end; "
                              "begin execute format('delete from public.%I', t); "
                              "raise exception 'anonymous delete on %', t using errcode = 'P0001'; "
                              "exception when insufficient_privilege then null; end; "
                              "end loop; end $$");
        // The handlers in the loop catch insufficient_privilege and nothing else. When a statement
        // gets through, the raise after it has the code P0001, passes the handler and ends the run
        // with the table's name in the error.
        QVERIFY2(r.ok, qPrintable(r.error));
        // And the check itself bites: a table opened to anon is caught.
        QVERIFY(superuser("grant select on public.settings to anon; select 1") == "1");
        // The grant alone is enough to be caught. Even if a policy still hides the rows, the count
        // no longer raises insufficient_privilege, so the raise after it is reached.
        const auto opened = asAnon("do $$ begin perform count(*) from public.settings; "
                                   "raise exception 'anonymous read of settings'; "
                                   "exception when insufficient_privilege then null; end $$");
        QVERIFY(!opened.ok);
        // init() empties tables but does not undo grants, so the table is closed again here for
        // the tests that follow.
        QVERIFY(superuser("revoke select on public.settings from anon; select 1") == "1");
    }

    void theMembersAppSignsInThroughFunctions() {
        const QString digest = sha256("كلمة-سر");
        QVERIFY(superuser(
                    "insert into public.member_accounts (member_id, email, password_hash) values "
                    "('m1', 'ali@example.org', '" +
                    digest +
                    "'), "
                    "('m2', 'off@example.org', '" +
                    digest +
                    "'); "
                    "update public.member_accounts set is_active = false where member_id = 'm2'; select 1") ==
                "1");
        const QString id = superuser("select id from public.member_accounts where member_id = 'm1'");

        const auto ok = asAnon("select id || '|' || member_id || '|' || is_active from "
                               "public.member_app_sign_in('Ali@Example.org', '" +
                               digest + "')");
        QVERIFY2(ok.ok, qPrintable(ok.error));
        // A boolean joined to text with || reads true; selected on its own, psql prints it as t,
        // which is why the next comparison looks different.
        QCOMPARE(ok.out, id + "|m1|true");
        QCOMPARE(
            superuser("select last_login_at is not null from public.member_accounts where member_id = 'm1'"),
            QString("t"));

        struct Case {
            const char* what;
            QString email;
            QString hash;
        };
        // Each refusal is a successful call with no rows, so the caller cannot tell a wrong
        // password, a disabled account and an unknown address apart.
        for (const auto& c : {Case{"wrong digest", "ali@example.org", sha256("other")},
                              Case{"disabled account", "off@example.org", digest},
                              Case{"unknown e-mail", "who@example.org", digest}}) {
            const auto r =
                asAnon("select count(*) from public.member_app_sign_in('" + c.email + "', '" + c.hash + "')");
            QVERIFY2(r.ok, qPrintable(r.error));
            QVERIFY2(r.out == "0", c.what);
        }
        QCOMPARE(superuser("select count(*) from public.member_accounts where member_id = 'm2' and "
                           "last_login_at is not null"),
                 QString("0"));

        // The account id is not enough: the digest has to match as well before the push id is
        // stored.
        QCOMPARE(
            asAnon("select public.member_app_set_push_id('" + id + "', '" + sha256("x") + "', 'player')").out,
            QString("f"));
        QCOMPARE(asAnon("select public.member_app_set_push_id('" + id + "', '" + digest + "', 'player')").out,
                 QString("t"));
        QCOMPARE(superuser("select onesignal_player_id from public.member_accounts where id = '" + id + "'"),
                 QString("player"));
    }

    void tenFailuresLockTheAddressForAQuarterHour() {
        const QString digest = addMemberAppAccount("m1", "ali@example.org", "كلمة-سر");
        const QString wrong = sha256("guess");

        // Nine failures and a quarter of an hour: the count starts again.
        QVERIFY(signInTimes(9, "ali@example.org", wrong));
        // Without the reset the next nine would make eighteen and lock the address, and the right
        // password after them would be refused. That success clears the count again, so the ten
        // failures below start from zero.
        passTime(16);
        QVERIFY(signInTimes(9, "Ali@Example.org", wrong));
        QVERIFY(signIn("ali@example.org", digest) != "[]");

        QVERIFY(signInTimes(10, "ALI@example.org", wrong));
        QCOMPARE(signIn("ali@example.org", digest), QString("[]"));
        QCOMPARE(signIn("ali@example.org", digest.toUpper()), QString("[]"));
        // 14 minutes are within the quarter hour, and 14 + 2 = 16 are past it. The attempt made at
        // 14 minutes does not start the lock over, or the sign-in after 16 would still be refused.
        passTime(14);
        QCOMPARE(signIn("ali@example.org", digest), QString("[]"));
        passTime(2);
        const QString id = superuser("select id from public.member_accounts where member_id = 'm1'");
        QCOMPARE(signIn("ali@example.org", digest),
                 QString("[{\"id\":\"%1\",\"member_id\":\"m1\",\"is_active\":true}]").arg(id));
        // Upper-case hex is accepted as before.
        QVERIFY(signIn("ali@example.org", digest.toUpper()) != "[]");
    }

    void lockedAndUnknownAddressesAnswerAsAWrongPassword() {
        const QString digest = addMemberAppAccount("m1", "ali@example.org", "كلمة-سر");
        addMemberAppAccount("m2", "omar@example.org", "كلمة-سر");
        const QString wrongAnswer = signIn("omar@example.org", sha256("guess"));
        QCOMPARE(wrongAnswer, QString("[]"));
        QVERIFY(signInTimes(10, "ali@example.org", sha256("guess")));
        QVERIFY(signInTimes(10, "nobody@example.org", sha256("guess")));

        struct Case {
            const char* what;
            QString email;
            QString hash;
        };
        for (const auto& c : {Case{"locked, right digest", "ali@example.org", digest},
                              Case{"locked, wrong digest", "ali@example.org", sha256("guess")},
                              Case{"unknown address", "who@example.org", digest},
                              Case{"unknown address, locked", "nobody@example.org", digest}}) {
            QVERIFY2(signIn(c.email, c.hash) == wrongAnswer, c.what);
            QVERIFY2(signInError(c.email, c.hash).isEmpty(), c.what);
        }
        QCOMPARE(superuser("select count(*) from public.member_accounts where last_login_at is not null"),
                 QString("0"));
        // The record is out of every caller's reach.
        QVERIFY(!asAnon("select count(*) from private.member_app_attempts").ok);
        // Even an administrator is refused at the table itself; locks are listed and lifted
        // through the admin_member_app functions.
        const QString admin = signUp("boss@example.org", "Boss", "");
        const auto byAdmin = as(admin, "select count(*) from private.member_app_attempts");
        QVERIFY(!byAdmin.ok);
        QVERIFY2(byAdmin.error.contains("permission denied"), qPrintable(byAdmin.error));
    }

    void aSuccessClearsTheCount() {
        const QString digest = addMemberAppAccount("m1", "ali@example.org", "كلمة-سر");
        // Three rounds make 27 failures, well past ten, so the later rounds can pass only if each
        // success starts the count again. The last check shows that a success removes the row
        // instead of setting a counter to zero.
        for (int round = 0; round < 3; ++round) {
            QVERIFY(signInTimes(9, "ali@example.org", sha256("guess")));
            QVERIFY2(signIn("ali@example.org", digest) != "[]", qPrintable(QString::number(round)));
        }
        QCOMPARE(superuser("select count(*) from private.member_app_attempts"), QString("0"));
    }

    void thePushIdFunctionCountsByAccount() {
        const QString digest = addMemberAppAccount("m1", "ali@example.org", "كلمة-سر");
        const QString id = superuser("select id from public.member_accounts where member_id = 'm1'");
        const QString wrong = sha256("guess");

        // Nine failures do not lock, so first is stored. After ten more even the right digest is
        // refused, and first stays in place until the lock has run out and third replaces it.
        QVERIFY(pushIdTimes(9, id, wrong));
        QCOMPARE(setPushId(id, digest, "first"), QString("t"));
        QVERIFY(pushIdTimes(10, id, wrong));
        QCOMPARE(setPushId(id, digest, "second"), QString("f"));
        QCOMPARE(superuser("select onesignal_player_id from public.member_accounts where id = '" + id + "'"),
                 QString("first"));
        // An account id nobody has is counted and answered alike.
        const QString stranger = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(pushIdTimes(10, stranger, wrong));
        QCOMPARE(setPushId(stranger, digest, "x"), QString("f"));
        // The sign-in keeps its own count.
        QVERIFY(signIn("ali@example.org", digest) != "[]");

        passTime(16);
        QCOMPARE(setPushId(id, digest, "third"), QString("t"));
        QCOMPARE(superuser("select onesignal_player_id from public.member_accounts where id = '" + id + "'"),
                 QString("third"));
    }

    void administratorsSeeAndLiftLocks() {
        const QString admin = signUp("boss@example.org", "Boss", "");
        const QString viewer = invitedSignUp(admin, "viewer@example.org", "viewer");
        const QString digest = addMemberAppAccount("m1", "ali@example.org", "كلمة-سر");
        addMemberAppAccount("m2", "omar@example.org", "كلمة-سر");
        const QString ali = superuser("select id from public.member_accounts where member_id = 'm1'");
        const QString omar = superuser("select id from public.member_accounts where member_id = 'm2'");
        // The comparison gives true for a lock with more than 14 minutes left, so each line names
        // an account and shows that its lock is fresh.
        const QString locks = "select account_id || '|' || (locked_until > now() + interval '14 minutes') "
                              "from public.admin_member_app_locks() order by 1";

        QCOMPARE(as(admin, locks).out, QString());
        QVERIFY(signInTimes(10, "ali@example.org", sha256("guess")));
        // One account is locked through failed sign-ins and the other through failed push id
        // calls; the list must show both under their account ids.
        QVERIFY(pushIdTimes(10, omar, sha256("guess")));
        QStringList expected{ali + "|true", omar + "|true"};
        // The ids are generated, so which account comes first differs from run to run; sorting
        // follows the query's order by 1.
        expected.sort();
        QCOMPARE(as(admin, locks).out, expected.join('\n'));

        for (const auto& call : {locks, "select public.admin_member_app_unlock('" + ali + "')"}) {
            const auto byViewer = as(viewer, call);
            QVERIFY(!byViewer.ok);
            QVERIFY2(byViewer.error.contains("42501"), qPrintable(byViewer.error));
            const auto byAnon = asAnon(call);
            QVERIFY(!byAnon.ok);
            QVERIFY2(byAnon.error.contains("permission denied"), qPrintable(byAnon.error));
        }

        QVERIFY(as(admin, "select public.admin_member_app_unlock('" + ali + "')").ok);
        QCOMPARE(as(admin, locks).out, omar + "|true");
        QVERIFY(signIn("ali@example.org", digest) != "[]");

        // A new password unlocks too, whoever sets it.
        const QString renewed = sha256("جديدة-123");
        QVERIFY(as(admin, "update public.member_accounts set password_hash = '" + renewed + "' where id = '" +
                              omar + "'")
                    .ok);
        QCOMPARE(as(admin, locks).out, QString());
        QCOMPARE(setPushId(omar, renewed, "p"), QString("t"));
    }

    void storagePolicies() {
        const QString admin = signUp("boss@example.org", "Boss", "");
        const QString viewer = invitedSignUp(admin, "viewer@example.org", "viewer");
        struct Case {
            const char* what;
            QString user;
            QString name;
            bool allowed;
        };
        // The right to upload follows from the path: logos/ takes files from administrators, and a
        // name under users/user_ must go on with the uploader's own id. The last case shows that
        // administrators are held to these folders too.
        const QList<Case> cases{
            {"logo by admin", admin, "logos/logo_1.png", true},
            {"logo by viewer", viewer, "logos/logo_2.png", false},
            {"own photo", viewer, "users/user_" + viewer + "_1.jpg", true},
            {"someone else's photo", viewer, "users/user_" + admin + "_1.jpg", false},
            {"elsewhere", admin, "other/x.png", false},
        };
        for (const auto& c : cases) {
            const auto r = as(c.user, "insert into storage.objects (bucket_id, name) values ('assets', '" +
                                          c.name + "')");
            // An insert that a policy rejects raises an error, so r.ok is enough here and nothing
            // has to be read back.
            QVERIFY2(r.ok == c.allowed, c.what);
        }
        QCOMPARE(superuser("select public from storage.buckets where id = 'assets'"), QString("t"));
    }

private:
    // Runs without switching roles, so the policies do not get in the way. A failure is printed
    // and the output is returned all the same; it shows up where the caller compares the result,
    // and a caller that ignores the result leaves just the warning.
    QString superuser(const QString& sql) {
        const auto r = m_pg.run(sql);
        if (!r.ok)
            qWarning().noquote() << r.error;
        return r.out;
    }

    // Role and user id are set for this transaction alone, so the commit drops both. The \g
    // /dev/null sends the result of set_config away, or the user id would be the first line of
    // out, and the newline after it ends that psql command before sql begins. sql may hold several
    // statements, which then succeed or fail together.
    PgServer::Result as(const QString& userId, const QString& sql) {
        return m_pg.run("begin; set local role authenticated; "
                        "select set_config('request.jwt.claim.sub', '" +
                        userId + "', true) \\g /dev/null\n" + sql + ";\ncommit;");
    }

    // Sets no user id, since an anonymous request has no signed-in user. If a statement in sql
    // fails, the transaction stores nothing, because committing a failed transaction rolls it
    // back.
    PgServer::Result asAnon(const QString& sql) {
        return m_pg.run("begin; set local role anon;\n" + sql + ";\ncommit;");
    }

    // A members' app account with this password; returns its digest.
    QString addMemberAppAccount(const QString& memberId, const QString& email, const QString& password) {
        const QString digest = sha256(password);
        superuser("insert into public.member_accounts (member_id, email, password_hash) values ('" +
                  memberId + "', '" + email + "', '" + digest + "')");
        return digest;
    }

    // The app's sign-in answer as JSON ("[]" when refused).
    QString signIn(const QString& email, const QString& hash) {
        // json_agg() over no rows gives null, which coalesce turns into []. An SQL error comes
        // back as text starting with error, so it never equals the answer for a refusal.
        const auto r = asAnon("select coalesce(json_agg(r)::text, '[]') from public.member_app_sign_in('" +
                              email + "', '" + hash + "') r");
        return r.ok ? r.out : QStringLiteral("error: ") + r.error;
    }

    QString signInError(const QString& email, const QString& hash) {
        return asAnon("select count(*) from public.member_app_sign_in('" + email + "', '" + hash + "')")
            .error;
    }

    QString setPushId(const QString& accountId, const QString& hash, const QString& player) {
        const auto r = asAnon("select public.member_app_set_push_id('" + accountId + "', '" + hash + "', '" +
                              player + "')");
        return r.ok ? r.out : QStringLiteral("error: ") + r.error;
    }

    // `times` calls as the app makes them: each its own anonymous request.
    bool anonTimes(int times, const QString& sql) {
        QString script;
        // The calls go out in one script but commit one by one, so each has its own now() and
        // leaves its result stored before the next begins. True means that no call raised an
        // error, not that the digest was accepted: a refused sign-in is a normal answer.
        for (int i = 0; i < times; ++i)
            script += "begin; set local role anon;\n" + sql + ";\ncommit;\n";
        const auto r = m_pg.run(script);
        if (!r.ok)
            qWarning().noquote() << r.error;
        return r.ok;
    }

    bool signInTimes(int times, const QString& email, const QString& hash) {
        return anonTimes(times,
                         "select count(*) from public.member_app_sign_in('" + email + "', '" + hash + "')");
    }

    bool pushIdTimes(int times, const QString& accountId, const QString& hash) {
        return anonTimes(times, "select public.member_app_set_push_id('" + accountId + "', '" + hash +
                                    "', 'guess')");
    }

    // Moves the recorded attempts `minutes` into the past, as if that much time went by.
    void passTime(int minutes) {
        // Both times move together, so a lock and the count behind it age alike, and a
        // locked_until that is null stays null. Having no where clause, the update reaches each
        // record, and calls add up: 14 and then 2 minutes make 16.
        superuser(QStringLiteral("update private.member_app_attempts set expires_at = expires_at - "
                                 "interval '%1 minutes', locked_until = locked_until - interval '%1 minutes'")
                      .arg(minutes));
    }

    // As the authentication service does: one row in auth.users.
    QString signUp(const QString& email, const QString& fullName, const QString& role) {
        // The role goes in as metadata, which is a request and not a grant. The values are placed
        // between quotes as they are, so they must not contain a single quote. arg() with four
        // values fills the placeholders in one pass, so a percent sign in a value is not taken for
        // another placeholder.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto r = m_pg.run(QStringLiteral("insert into auth.users (id, email, encrypted_password, "
                                               "raw_user_meta_data) values ('%1', '%2', "
                                               "extensions.crypt('secret', extensions.gen_salt('bf')), "
                                               "jsonb_build_object('full_name', '%3', 'role', '%4'))")
                                    .arg(id, email, fullName, role));
        if (!r.ok)
            qWarning().noquote() << r.error;
        return id;
    }

    // The invitation has to be stored before the sign-up, since the profile is made at that
    // moment. The role doubles as the user's full name.
    QString invitedSignUp(const QString& admin, const QString& email, const QString& role) {
        const auto r = as(admin, "insert into public.user_invitations (email, role) values ('" + email +
                                     "', '" + role + "')");
        if (!r.ok)
            qWarning().noquote() << r.error;
        return signUp(email, role, role);
    }

    // One server serves the whole class. init() resets the data between tests, while a change to
    // the schema or its grants lasts until a test takes it back.
    PgServer m_pg;
};

ORIBEL_TEST(SupabaseSchemaTest)
#include "schema_test.moc"
