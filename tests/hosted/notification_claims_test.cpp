/*
 * Runs NotificationService as signed-in clients of a real gateway and database, with a local HTTP
 * server in the place of the push service. Results are read from two sides: the requests that
 * server recorded and the state of the notifications table. The app config, the push timeout and
 * the renewal interval are shared by the whole process, so they are put back after each test.
 * Tests that need a moment in the middle of a run hold the push server's answers, wait until one
 * request is pending, change rows by SQL and then let the answers go.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/http_test_server.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include "backend/supabase/supabase_backend.h"
#include "config/app_config.h"
#include "models/app_notification.h"
#include "services/notification_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

using testsupport::await;
using testsupport::awaitError;
using testsupport::GatewayFixture;
using testsupport::HttpTestServer;

// Scheduled notifications on a hosted project, under the server's own rules.
class HostedNotificationClaimsTest : public QObject {
    Q_OBJECT

    AppConfig m_savedConfig;

    // Copies the current config first, so settings other than the push ones stay as they were. The
    // change is process-wide and lasts until cleanup puts the saved config back.
    static void usePush(const HttpTestServer& push) {
        AppConfig config = AppConfig::current();
        config.onesignalAppId = QStringLiteral("app-1");
        config.onesignalRestApiKey = QStringLiteral("key-1");
        config.onesignalApiHost = push.url();
        AppConfig::setCurrent(config);
    }

    // The fixed send date lies in the past, so the row is due as soon as it exists. A test that
    // needs a later one moves send_date by SQL afterwards. The id doubles as the title, which lets
    // pushesOf find a row's push by its id.
    static void addDue(GatewayFixture& f, const QString& id, const QString& group = QStringLiteral("all"),
                       const QJsonValue& memberId = QJsonValue()) {
        f.insertRow("notifications", {{"id", id},
                                      {"title", id},
                                      {"message", "m"},
                                      {"target_group", group},
                                      {"member_id", memberId},
                                      {"send_date", "2025-06-15T08:00:00Z"},
                                      {"is_sent", false}});
    }

    // Looks for the title with its quotes in the raw body. Without them "T1" would also count the
    // pushes of "T10" to "T16". This works for titles that JSON writes without escapes, as the
    // ones here are.
    static int pushesOf(const HttpTestServer& push, const QString& title) {
        int n = 0;
        for (const auto& r : push.requests())
            n += r.body.contains(QStringLiteral("\"%1\"").arg(title).toUtf8()) ? 1 : 0;
        return n;
    }

    // A body that is not JSON, or has no key, gives an empty string instead of an error, so the
    // comparison in the caller is what fails.
    static QString keyOf(const QByteArray& body) {
        return QJsonDocument::fromJson(body).object().value(QStringLiteral("idempotency_key")).toString();
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so the saved config is the
    // one from before usePush.
    void init() { m_savedConfig = AppConfig::current(); }
    // Runs after a failed test too. QVERIFY and QCOMPARE return from the test at once, so
    // restoring at the end of a test body would be skipped on failure and leak into the next test.
    void cleanup() {
        AppConfig::setCurrent(m_savedConfig);
        // Both values are in milliseconds. One test lowers the timeout to 300 and another the
        // renewal to 20; left in place, they would change how later tests run.
        NotificationService::setPushTimeout(30 * 1000);
        NotificationService::setClaimRenewalInterval(60 * 1000);
    }

    // Accounts are readable by administrators only; scheduled messages go out
    // whoever is signed in, and a bad one is marked failed without stopping the run.
    void everyRoleSendsTheDueMessages_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("admin") << "admin";
        QTest::newRow("editor") << "editor";
        QTest::newRow("viewer") << "viewer";
    }
    void everyRoleSendsTheDueMessages() {
        QFETCH(QString, role);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        HttpTestServer push;
        usePush(push);
        // m1 owes this month: the late group reaches it.
        f.insertRow("members",
                    {{"id", "m1"}, {"full_name", "m1"}, {"join_date", Clock::today().toString(Qt::ISODate)}});
        f.insertRow("member_accounts",
                    {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
        // Three rows, of which two may go: one by group, one by member id, and "later", which is
        // inserted as due and then moved a day ahead on the database's own clock.
        addDue(f, "late-one", "late");
        addDue(f, "for-m1", "single", "m1");
        addDue(f, "later", "all");
        f.gateway.value(
            "update public.notifications set send_date = now() + interval '1 day' where id = 'later'");

        auto client = f.signedIn(role);
        NotificationService service(*client);
        await(service.processScheduledNotifications());
        // The total shows that "later" stayed behind; the two counts after it show that neither of
        // the others went twice in place of the other.
        QCOMPARE(push.requestCount(), 2);
        QCOMPARE(pushesOf(push, "late-one"), 1);
        QCOMPARE(pushesOf(push, "for-m1"), 1);
        QCOMPARE(
            f.gateway.value("select string_agg(id, ',' order by id) from public.notifications where is_sent"),
            QStringLiteral("for-m1,late-one"));

        // A second run finds both messages already marked sent and the third still a day away, so
        // the count stays at 2.
        await(service.processScheduledNotifications());
        QCOMPARE(push.requestCount(), 2);
    }

    // Two clients with sessions of their own, under different roles, compete for the same six
    // rows. What keeps them apart has to be the claims in the database, since the two services
    // share no object here.
    void twoWorkstationsAtOnceSendEachMessageOnce() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        HttpTestServer push;
        usePush(push);
        f.insertRow("member_accounts",
                    {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
        for (int i = 0; i < 6; ++i)
            addDue(f, QStringLiteral("msg-%1").arg(i));
        f.staff("editor");
        f.staff("viewer");
        auto first = f.client("first");
        auto second = f.client("second");
        await(first->signInWithPassword("editor@oribel.test", "secret123"));
        await(second->signInWithPassword("viewer@oribel.test", "secret123"));
        NotificationService a(*first);
        NotificationService b(*second);
        // The push service answers slowly, so both runs are under way together.
        push.hold();
        // Every 40 ms the waiting requests are answered and the next ones are held again. A single
        // release would let the rest of the first run finish at full speed, perhaps before the
        // second had begun.
        QTimer slow;
        connect(&slow, &QTimer::timeout, &push, [&push] {
            push.release();
            push.hold();
        });
        slow.start(40);
        // Both runs are started before either is awaited. Awaiting the first straight away would
        // finish it alone and leave nothing to compete for. While runA is awaited the event loop
        // also carries runB forward.
        auto runA = a.processScheduledNotifications();
        auto runB = b.processScheduledNotifications();
        await(std::move(runA));
        await(std::move(runB));
        // The total alone would pass if one message went twice and another not at all, so each
        // title is counted as well.
        QCOMPARE(push.requestCount(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(pushesOf(push, QStringLiteral("msg-%1").arg(i)), 1);
        QCOMPARE(f.gateway.value("select count(*) from public.notifications where is_sent"),
                 QStringLiteral("6"));
    }

    // Messages are written by administrators only; the others are refused by the
    // server and nothing is stored or pushed.
    void sendNowAndScheduleByRole() {
        struct Case {
            QString role;
            bool allowed;
        };
        // Every role gets a fixture and a push server of its own, so the table and the request
        // count start empty and an earlier role's rows cannot show up in the final query.
        for (const auto& c : {Case{"admin", true}, Case{"editor", false}, Case{"viewer", false}}) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            HttpTestServer push;
            usePush(push);
            f.insertRow("member_accounts",
                        {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
            auto client = f.signedIn(c.role);
            NotificationService service(*client);

            // A refusal has to come back as false. An exception would leave the test here instead
            // of being compared with c.allowed.
            const bool sent = await(service.sendNotificationNow(
                "now-" + c.role, "m", NotificationTargetGroup::single, QString("m1"), QString("علي")));
            QVERIFY2(sent == c.allowed, qPrintable(c.role));
            QCOMPARE(pushesOf(push, "now-" + c.role), c.allowed ? 1 : 0);
            // A day ahead, so the scheduled row must still read is_sent = false when the table is
            // checked, while the one sent now reads true.
            const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
            const bool scheduled = await(service.scheduleNotification(
                "later-" + c.role, "m", tomorrow, NotificationTargetGroup::all, std::nullopt, std::nullopt));
            QVERIFY2(scheduled == c.allowed, qPrintable(c.role));

            // Rows are joined in title order, so "later-admin" comes before "now-admin", and '-'
            // stands for no member. For a refused role string_agg runs over no rows and gives
            // null, which is expected here as an empty string.
            QCOMPARE(
                f.gateway.value("select string_agg(title || ':' || is_sent::text || ':' || "
                                "coalesce(member_id, '-'), ',' order by title) from public.notifications"),
                c.allowed ? QString("later-admin:false:-,now-admin:true:m1") : QString());
        }
    }

    // 16 due messages and a push service that holds its answers: 310 seconds
    // later, when a five-minute timer starts the next run, the first sender has
    // renewed its claims and the next run takes nothing; each goes out once.
    void aSlowPushServiceKeepsItsClaims() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        HttpTestServer push;
        usePush(push);
        // Renews every 20 ms instead of every minute, so a renewal happens while the test waits.
        NotificationService::setClaimRenewalInterval(20);
        f.insertRow("member_accounts",
                    {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
        for (int i = 1; i <= 16; ++i)
            addDue(f, QStringLiteral("T%1").arg(i));
        auto editor = f.signedIn("editor");
        f.staff("viewer");
        auto second = f.client("second");
        await(second->signInWithPassword("viewer@oribel.test", "secret123"));
        // Must come before the run starts, or the first pushes could be answered before the claims
        // are looked at.
        push.hold();
        NotificationService service(*editor);
        auto run = service.runDueNotifications();
        // One pending request means the run has claimed its rows and is now stuck waiting for an
        // answer.
        QVERIFY(testsupport::waitUntil([&] { return push.pendingCount() == 1; }));

        // Makes the claims 310 seconds older instead of waiting that long. The run itself goes on
        // and knows nothing of it.
        f.gateway.value("update public.notifications set claimed_at = claimed_at - interval '310 seconds'");
        // After the shift a claim is more than five minutes old, so 16 rows claimed within the
        // last minute can only mean that all of them were renewed, including those whose push has
        // not begun.
        QVERIFY(testsupport::waitUntil([&] {
            return f.gateway.value("select count(*) from public.notifications "
                                   "where claimed_at > now() - interval '1 minute'") == QStringLiteral("16");
        }));
        // Calls the claim function directly under a token of its own, as a second sender would.
        // The empty array shows that renewed claims are not handed out again.
        QCOMPARE(await(second->rpc("claim_due_notifications", {{"p_token", "second-run"}})).toArray().size(),
                 0);

        // From here on requests are answered at once, and the first run carries on with the claims
        // it kept.
        push.release();
        const NotificationRunReport report = await(std::move(run));
        QCOMPARE(report.sent, 16);
        QVERIFY(report.allDone());
        QCOMPARE(push.requestCount(), 16);
        for (int i = 1; i <= 16; ++i)
            QCOMPARE(pushesOf(push, QStringLiteral("T%1").arg(i)), 1);
        QCOMPARE(f.gateway.value("select count(*) from public.notifications where is_sent"),
                 QStringLiteral("16"));
    }

    // A row another sender took meanwhile is not pushed by this one.
    void eachPushChecksTheClaimIsStillItsOwn() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        HttpTestServer push;
        usePush(push);
        f.insertRow("member_accounts",
                    {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
        addDue(f, "first");
        addDue(f, "second");
        // Makes "second" due one minute after "first", so that "first" is pushed first and
        // "second" is still waiting its turn when its token is changed.
        f.gateway.value("update public.notifications set send_date = send_date + interval '1 minute' "
                        "where id = 'second'");
        auto viewer = f.signedIn("viewer");
        push.hold();
        NotificationService service(*viewer);
        auto run = service.runDueNotifications();
        // The run is now held on the push of "first", with "second" claimed but not yet pushed.
        // Changing the token any earlier could come before the claim itself.
        QVERIFY(testsupport::waitUntil([&] { return push.pendingCount() == 1; }));
        f.gateway.value("update public.notifications set claim_token = 'another-sender' where id = 'second'");
        push.release();
        const NotificationRunReport report = await(std::move(run));
        QCOMPARE(report.sent, 1);
        QCOMPARE(pushesOf(push, "first"), 1);
        QCOMPARE(pushesOf(push, "second"), 0);
        // The other sender's token is still there and the row is unsent: the run neither marked
        // nor released a row it no longer held.
        QCOMPARE(f.gateway.value("select claim_token || ':' || is_sent::text from public.notifications "
                                 "where id = 'second'"),
                 QStringLiteral("another-sender:false"));
    }

    // No answer from the push service: not released for anyone to send again. It
    // goes again only under its idempotency key, for a day; then an administrator decides.
    void anUnansweredPushWaitsForAnAdministrator() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        HttpTestServer push;
        usePush(push);
        // With the answers held, the push is given up after 300 ms instead of 30 seconds.
        NotificationService::setPushTimeout(300);
        f.insertRow("member_accounts",
                    {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
        addDue(f, "n1");
        auto viewer = f.signedIn("viewer");
        push.hold();
        // The temporary service lives until the end of this whole statement, so it outlasts the
        // await. Keeping the task and awaiting it in a later statement would leave it running on a
        // destroyed service.
        const NotificationRunReport first = await(NotificationService(*viewer).runDueNotifications());
        QCOMPARE(first.unknown, 1);
        // The row is in a state of its own: not sent, no longer claimed, and marked with the time
        // since when its outcome is unknown.
        QCOMPARE(f.gateway.value("select (unknown_since is not null)::text || ':' || is_sent::text || ':' || "
                                 "coalesce(claim_token, '-') from public.notifications"),
                 QStringLiteral("true:false:-"));

        // Two days back puts the row beyond the one day in which a run may still repeat it.
        f.gateway.value("update public.notifications set unknown_since = unknown_since - interval '2 days'");
        // The push server answers again, so the zero that follows comes from the state of the row
        // and not from a silent server.
        push.release();
        const NotificationRunReport later = await(NotificationService(*viewer).runDueNotifications());
        QCOMPARE(later.claimed, 0);
        QCOMPARE(push.requestCount(), 1);

        auto editor = f.signedIn("editor");
        // The editor is turned down before anything reaches the push service; the count stays at
        // the one unanswered request.
        QCOMPARE(await(NotificationService(*editor).resendNotification("n1")), PushOutcome::refused);
        QCOMPARE(push.requestCount(), 1);

        auto admin = f.signedIn("admin");
        QCOMPARE(await(NotificationService(*admin).resendNotification("n1")), PushOutcome::delivered);
        QCOMPARE(push.requestCount(), 2);
        // Both the unanswered push and the administrator's resend carry the key made from "n1", so
        // the push service can tell that they are the same message.
        for (const auto& r : push.requests())
            QCOMPARE(keyOf(r.body), NotificationService::idempotencyKey("n1"));
        // A delivered resend also clears unknown_since, so the row no longer counts as undecided.
        QCOMPARE(f.gateway.value("select is_sent::text || ':' || coalesce(unknown_since::text, '-') "
                                 "from public.notifications"),
                 QStringLiteral("true:-"));
    }

    // Raw requests of a viewer or an editor: no claim on a clock of their choosing,
    // no finishing without the claim's token, no targets without holding the claim.
    void hostileCallsAreRefused_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("viewer") << "viewer";
        QTest::newRow("editor") << "editor";
    }
    void hostileCallsAreRefused() {
        QFETCH(QString, role);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("member_accounts",
                    {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
        addDue(f, "due");
        addDue(f, "future");
        f.gateway.value("update public.notifications set send_date = now() + interval '1 year' "
                        "where id = 'future'");
        auto client = f.signedIn(role);
        // Tells a call that ends in an error from one that answers. finish_notification, further
        // down, answers false instead, and is checked without this helper.
        auto refused = [&](const QString& name, const QJsonObject& args) {
            return awaitError(client->rpc(name, args)).has_value();
        };

        // The date passed as p_now must not be accepted, or a caller could make future rows count
        // as due.
        QVERIFY(refused("claim_due_notifications", {{"p_token", "t1"}, {"p_now", "2026-06-15T00:00:00Z"}}));
        // A proper claim under the token "mine" takes the due row and leaves the one a year ahead.
        // The calls below rely on "due" being held under this token.
        const QJsonArray claimed =
            await(client->rpc("claim_due_notifications", {{"p_token", "mine"}})).toArray();
        QCOMPARE(claimed.size(), 1);
        QCOMPARE(claimed.first().toObject().value("id").toString(), QStringLiteral("due"));
        // Claiming by id does not get round the send date for these roles.
        QVERIFY(refused("claim_notification", {{"p_id", "future"}, {"p_token", "t2"}}));

        // Eight calls, two rows by four outcomes, so a wrong token fails for a claimed and an
        // unclaimed row alike, whatever outcome is asked for.
        for (const QString id : {"due", "future"})
            for (const QString outcome : {"sent", "failed", "release", "unknown"})
                QVERIFY(!await(client->rpc("finish_notification", {{"p_id", id},
                                                                   {"p_token", "not-my-token"},
                                                                   {"p_outcome", outcome},
                                                                   {"p_reason", "x"}}))
                             .toBool());

        // Asks for targets by group and month, with no claim named at all.
        QVERIFY(
            refused("notification_targets",
                    {{"p_group", "all"}, {"p_member_id", QJsonValue()}, {"p_year", 2025}, {"p_month", 6}}));
        // The two halves of the check apart: first the right row with a wrong token, then a token
        // that is in use but on a row it does not hold.
        QVERIFY(refused("notification_targets", {{"p_id", "due"}, {"p_token", "not-my-token"}}));
        QVERIFY(refused("notification_targets", {{"p_id", "future"}, {"p_token", "mine"}}));
        const QJsonObject targets =
            await(client->rpc("notification_targets", {{"p_id", "due"}, {"p_token", "mine"}})).toObject();
        QCOMPARE(targets.value("player_ids").toArray(), QJsonArray{"p1"});

        // The final state shows that the refused calls left no trace: "due" is still held under
        // "mine" and unsent, and "future" has no token, failure reason or unknown mark.
        QCOMPARE(f.gateway.value(
                     "select string_agg(id || ':' || is_sent::text || ':' || coalesce(claim_token, '-') "
                     "|| ':' || coalesce(failed_reason, '-') || ':' || "
                     "coalesce(unknown_since::text, '-'), ',' order by id) from public.notifications"),
                 QStringLiteral("due:false:mine:-:-,future:false:-:-:-"));
    }

    void aMessageThatCanNeverGoIsMarkedFailedForEveryone() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        HttpTestServer push;
        usePush(push);
        // Made before accounts were unique per member.
        f.gateway.value(
            "do $$ begin execute (select string_agg(format('alter table public.member_accounts "
            "drop constraint %I', conname), ';') from pg_constraint where conrelid = "
            "'public.member_accounts'::regclass and contype = 'u' and "
            "pg_get_constraintdef(oid) like '%(member_id)%'); exception when others then null; end $$");
        // The block above drops any unique constraint on member_id alone, so that m2 can have two
        // accounts. If there is none, string_agg gives null, execute fails on it and the handler
        // swallows the error, so the block passes either way.
        f.insertRow("member_accounts",
                    {{"member_id", "m2"}, {"email", "a@x.test"}, {"onesignal_player_id", "p2"}});
        f.insertRow("member_accounts",
                    {{"member_id", "m2"}, {"email", "b@x.test"}, {"onesignal_player_id", "p3"}});
        addDue(f, "twice", "single", "m2");
        addDue(f, "fine", "all");
        auto viewer = f.signedIn("viewer");
        // One run meets both rows, so the push of "fine" shows that the failure of "twice" did not
        // end the run.
        await(NotificationService(*viewer).processScheduledNotifications());
        QCOMPARE(pushesOf(push, "fine"), 1);
        QCOMPARE(pushesOf(push, "twice"), 0);
        QCOMPARE(f.gateway.value("select failed_reason from public.notifications where id = 'twice'"),
                 QStringLiteral("للعضو أكثر من حساب مفعل"));
        // Anonymous callers reach none of it.
        auto anonymous = f.client("anonymous");
        // Only a BackendError counts as a refusal. An exception of another type would leave the
        // test instead of setting the flag.
        bool refused = false;
        try {
            await(anonymous->rpc("claim_due_notifications", {{"p_token", "x"}}));
        } catch (const BackendError&) {
            refused = true;
        }
        QVERIFY(refused);
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this .cpp and not in a
// header.
ORIBEL_TEST(HostedNotificationClaimsTest)
#include "notification_claims_test.moc"
