#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "services/reminder_service.h"

#include <QTest>

using testsupport::await;
using testsupport::awaitError;
using testsupport::GatewayFixture;

// The reminder history on a hosted project: administrators and editors add,
// every staff member reads, nobody changes one, and who and when are the server's.
class HostedRemindersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addedByAdministratorsAndEditorsReadByAll() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "أحمد"}, {"balance", 0}});
        f.insertRow("members", {{"id", "m2"}, {"full_name", "سعيد"}, {"balance", 0}});

        auto admin = f.signedIn("admin");
        await(ReminderService(*admin).record("m1", MemberReminder::Channel::Letter));
        auto editor = f.signedIn("editor");
        await(ReminderService(*editor).record("m1", MemberReminder::Channel::WhatsApp));
        await(ReminderService(*editor).record("m2", MemberReminder::Channel::WhatsApp));

        auto viewer = f.signedIn("viewer");
        QVERIFY(awaitError(ReminderService(*viewer).record("m2", MemberReminder::Channel::Letter)));
        QCOMPARE(f.gateway.value("select count(*) from public.member_reminders").toInt(), 3);

        const auto last = await(ReminderService(*viewer).fetchLastReminders());
        QCOMPARE(last.size(), 2);
        QCOMPARE(last.value("m1").channel, MemberReminder::Channel::WhatsApp);
        QCOMPARE(last.value("m1").userName, QStringLiteral("Editor User"));
        const auto ofM1 = await(ReminderService(*viewer).fetchRemindersOf("m1"));
        QCOMPARE(ofM1.size(), 2);
        QCOMPARE(ofM1.last().userName, QStringLiteral("Admin User"));
        QCOMPARE(ofM1.last().userId, f.staff("admin"));
    }

    // Requests made straight to the REST layer, not through the service.
    void whoAndWhenAreTheServersAndNothingChanges() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "أحمد"}, {"balance", 0}});
        auto editor = f.signedIn("editor");
        await(editor->from("member_reminders")
                  .insert(QJsonObject{{"member_id", "m1"},
                                      {"channel", "whatsapp"},
                                      {"user_id", f.staff("admin")},
                                      {"user_name", "Forged Name"},
                                      {"created_at", "2000-01-01T00:00:00"}}));
        QCOMPARE(f.gateway.value("select user_name from public.member_reminders"),
                 QStringLiteral("Editor User"));
        QCOMPARE(f.gateway.value("select user_id from public.member_reminders"), f.staff("editor"));
        QVERIFY(f.gateway.value("select created_at > '2020-01-01' from public.member_reminders") ==
                QStringLiteral("t"));

        // Not a channel of the program, a member that does not exist.
        QVERIFY(awaitError(
            editor->from("member_reminders").insert(QJsonObject{{"member_id", "m1"}, {"channel", "sms"}})));
        QVERIFY(awaitError(editor->from("member_reminders")
                               .insert(QJsonObject{{"member_id", "nobody"}, {"channel", "push"}})));

        for (const QString& role : {QStringLiteral("editor"), QStringLiteral("viewer")}) {
            auto client = f.signedIn(role);
            // Refused or matching no row: either way nothing changes.
            awaitError(client->from("member_reminders")
                           .eq("member_id", "m1")
                           .update(QJsonObject{{"channel", "letter"}}));
            awaitError(client->from("member_reminders").eq("member_id", "m1").remove());
        }
        QCOMPARE(f.gateway.value("select count(*) from public.member_reminders where channel = 'whatsapp'")
                     .toInt(),
                 1);

        auto anonymous = f.client("anonymous");
        QVERIFY(awaitError(anonymous->from("member_reminders").select().rows()) ||
                await(anonymous->from("member_reminders").select().rows()).isEmpty());
    }
};

ORIBEL_TEST(HostedRemindersTest)
#include "member_reminders_test.moc"
