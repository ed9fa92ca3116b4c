#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/http_test_server.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include "backend/supabase/supabase_backend.h"
#include "config/app_config.h"
#include "models/app_notification.h"
#include "services/notification_service.h"

#include <QTest>
#include <QTimer>

using testsupport::await;
using testsupport::GatewayFixture;
using testsupport::HttpTestServer;

// Scheduled notifications on a hosted project, under the server's own rules.
class HostedNotificationClaimsTest : public QObject {
    Q_OBJECT

    AppConfig m_savedConfig;

    static void usePush(const HttpTestServer& push) {
        AppConfig config = AppConfig::current();
        config.onesignalAppId = QStringLiteral("app-1");
        config.onesignalRestApiKey = QStringLiteral("key-1");
        config.onesignalApiHost = push.url();
        AppConfig::setCurrent(config);
    }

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

    static int pushesOf(const HttpTestServer& push, const QString& title) {
        int n = 0;
        for (const auto& r : push.requests())
            n += r.body.contains(QStringLiteral("\"%1\"").arg(title).toUtf8()) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void init() { m_savedConfig = AppConfig::current(); }
    void cleanup() { AppConfig::setCurrent(m_savedConfig); }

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
        addDue(f, "late-one", "late");
        addDue(f, "for-m1", "single", "m1");
        addDue(f, "later", "all");
        f.gateway.value(
            "update public.notifications set send_date = now() + interval '1 day' where id = 'later'");

        auto client = f.signedIn(role);
        NotificationService service(*client);
        await(service.processScheduledNotifications());
        QCOMPARE(push.requestCount(), 2);
        QCOMPARE(pushesOf(push, "late-one"), 1);
        QCOMPARE(pushesOf(push, "for-m1"), 1);
        QCOMPARE(
            f.gateway.value("select string_agg(id, ',' order by id) from public.notifications where is_sent"),
            QStringLiteral("for-m1,late-one"));

        await(service.processScheduledNotifications());
        QCOMPARE(push.requestCount(), 2);
    }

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
        QTimer slow;
        connect(&slow, &QTimer::timeout, &push, [&push] {
            push.release();
            push.hold();
        });
        slow.start(40);
        auto runA = a.processScheduledNotifications();
        auto runB = b.processScheduledNotifications();
        await(std::move(runA));
        await(std::move(runB));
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
        for (const auto& c : {Case{"admin", true}, Case{"editor", false}, Case{"viewer", false}}) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            HttpTestServer push;
            usePush(push);
            f.insertRow("member_accounts",
                        {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
            auto client = f.signedIn(c.role);
            NotificationService service(*client);

            const bool sent = await(service.sendNotificationNow(
                "now-" + c.role, "m", NotificationTargetGroup::single, QString("m1"), QString("علي")));
            QVERIFY2(sent == c.allowed, qPrintable(c.role));
            QCOMPARE(pushesOf(push, "now-" + c.role), c.allowed ? 1 : 0);
            const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
            const bool scheduled = await(service.scheduleNotification(
                "later-" + c.role, "m", tomorrow, NotificationTargetGroup::all, std::nullopt, std::nullopt));
            QVERIFY2(scheduled == c.allowed, qPrintable(c.role));

            QCOMPARE(
                f.gateway.value("select string_agg(title || ':' || is_sent::text || ':' || "
                                "coalesce(member_id, '-'), ',' order by title) from public.notifications"),
                c.allowed ? QString("later-admin:false:-,now-admin:true:m1") : QString());
        }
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
        f.insertRow("member_accounts",
                    {{"member_id", "m2"}, {"email", "a@x.test"}, {"onesignal_player_id", "p2"}});
        f.insertRow("member_accounts",
                    {{"member_id", "m2"}, {"email", "b@x.test"}, {"onesignal_player_id", "p3"}});
        addDue(f, "twice", "single", "m2");
        addDue(f, "fine", "all");
        auto viewer = f.signedIn("viewer");
        await(NotificationService(*viewer).processScheduledNotifications());
        QCOMPARE(pushesOf(push, "fine"), 1);
        QCOMPARE(pushesOf(push, "twice"), 0);
        QCOMPARE(f.gateway.value("select failed_reason from public.notifications where id = 'twice'"),
                 QStringLiteral("للعضو أكثر من حساب مفعل"));
        // Anonymous callers reach none of it.
        auto anonymous = f.client("anonymous");
        bool refused = false;
        try {
            await(anonymous->rpc("claim_due_notifications", {{"p_token", "x"}}));
        } catch (const BackendError&) {
            refused = true;
        }
        QVERIFY(refused);
    }
};

ORIBEL_TEST(HostedNotificationClaimsTest)
#include "notification_claims_test.moc"
