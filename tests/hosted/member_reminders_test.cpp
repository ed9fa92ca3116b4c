/*
 * Drives the reminder and settings services against a hosted project's gateway and then reads the
 * tables with direct SQL to see what was really stored. Each test builds its own GatewayFixture,
 * stops early if it is not ready, seeds members, and signs in one client per role. Services and
 * rounds work through the client they are given, so the role of that client decides what the
 * server accepts. await hands back the value of a call, while awaitError hands back an optional
 * error, so a refusal reads as true. Two tests also write straight to the tables, where only the
 * server's own rules apply.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "providers/settings_provider.h"
#include "services/arrears_service.h"
#include "services/reminder_round.h"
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
        // Two members are needed so that the last reminder of each can be told apart from the full
        // history of one.
        f.insertRow("members", {{"id", "m1"}, {"full_name", "أحمد"}, {"balance", 0}});
        f.insertRow("members", {{"id", "m2"}, {"full_name", "سعيد"}, {"balance", 0}});

        auto admin = f.signedIn("admin");
        // The order of these writes matters: m1 gets the administrator's letter first and the
        // editor's WhatsApp second, and the checks on the latest and the oldest reminder below
        // depend on it.
        await(ReminderService(*admin).record("m1", MemberReminder::Channel::Letter));
        auto editor = f.signedIn("editor");
        await(ReminderService(*editor).record("m1", MemberReminder::Channel::WhatsApp));
        await(ReminderService(*editor).record("m2", MemberReminder::Channel::WhatsApp));

        auto viewer = f.signedIn("viewer");
        // The viewer's attempt would have been a fourth row, so the count of 3 shows that the
        // refusal also kept nothing.
        QVERIFY(awaitError(ReminderService(*viewer).record("m2", MemberReminder::Channel::Letter)));
        QCOMPARE(f.gateway.value("select count(*) from public.member_reminders").toInt(), 3);

        // The three rows collapse to one entry per member, giving 2, and for m1 the later WhatsApp
        // by the editor wins over the earlier letter.
        const auto last = await(ReminderService(*viewer).fetchLastReminders());
        QCOMPARE(last.size(), 2);
        QCOMPARE(last.value("m1").channel, MemberReminder::Channel::WhatsApp);
        QCOMPARE(last.value("m1").userName, QStringLiteral("Editor User"));
        // The history comes newest first: the administrator's letter, written before the editor's
        // WhatsApp, is expected at the end of the list.
        const auto ofM1 = await(ReminderService(*viewer).fetchRemindersOf("m1"));
        QCOMPARE(ofM1.size(), 2);
        QCOMPARE(ofM1.last().userName, QStringLiteral("Admin User"));
        // The id must be the one the fixture holds for that account, so the row is tied to the
        // signed-in user and not just to a matching name.
        QCOMPARE(ofM1.last().userId, f.staff("admin"));
    }

    // Every channel by every role: administrators and editors keep them, viewers none.
    void everyChannelByEveryRole() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "أحمد"}, {"balance", 0}});
        const QList<MemberReminder::Channel> channels{MemberReminder::Channel::WhatsApp,
                                                      MemberReminder::Channel::Letter,
                                                      MemberReminder::Channel::Push};
        for (const QString& role :
             {QStringLiteral("admin"), QStringLiteral("editor"), QStringLiteral("viewer")}) {
            auto client = f.signedIn(role);
            ReminderService service(*client);
            // All three attempts go to the same member through the same service, so a refusal can
            // depend only on the role or the channel, and the failure message names both.
            for (const auto channel : channels) {
                const bool refused = awaitError(service.record("m1", channel)).has_value();
                // Compares two booleans, so it fails both when a viewer is let in and when an
                // administrator or editor is turned away.
                QVERIFY2(refused == (role == "viewer"),
                         qPrintable(role + " " + MemberReminder::channelName(channel)));
            }
        }
        // Two roles times three channels makes six rows. The order inside string_agg is fixed by
        // name and then channel, since without it PostgreSQL could join them in another order and
        // the comparison would be unstable.
        QCOMPARE(
            f.gateway.value("select string_agg(channel || ':' || user_name, ',' order by user_name, channel) "
                            "from public.member_reminders"),
            QStringLiteral("letter:Admin User,push:Admin User,whatsapp:Admin User,"
                           "letter:Editor User,push:Editor User,whatsapp:Editor User"));
    }

    // A round by an editor keeps a WhatsApp reminder per member marked and one
    // activity row for the round; a viewer's round keeps nothing and stays put.
    void aRoundThroughTheGateway() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady());
        f.insertRow("members",
                    {{"id", "m1"}, {"full_name", "أحمد"}, {"phone", "0612345678"}, {"balance", 0}});
        f.insertRow("members",
                    {{"id", "m2"}, {"full_name", "سعيد"}, {"phone", "0712345678"}, {"balance", 0}});
        MemberArrears a;
        a.memberId = "m1";
        a.memberName = "أحمد";
        a.phone = "0612345678";
        // Copies the first record and then replaces id, name and phone; the other fields stay the
        // same for both members.
        MemberArrears b = a;
        b.memberId = "m2";
        b.memberName = "سعيد";
        b.phone = "0712345678";

        auto viewer = f.signedIn("viewer");
        // The viewer gets a round of its own, so the failed attempt leaves no trace in the round
        // the editor runs later.
        ReminderRound refused({a, b}, Reminders::Wording::of(AppSettings()));
        refused.markOpened();
        ReminderService viewerService(*viewer);
        QVERIFY(awaitError(refused.markReminded(viewerService)));
        // The position moves on only when the reminder was stored. After a refusal the round still
        // stands at the first member, so the same one can be tried again.
        QCOMPARE(refused.position(), 0);

        auto editor = f.signedIn("editor");
        ReminderService service(*editor);
        ReminderRound round({a, b}, Reminders::Wording::of(AppSettings()));
        round.markOpened();
        // A successful reminder moves the round from m1 to m2 by itself, so the skip that follows
        // applies to m2 and finishes the round.
        await(round.markReminded(service));
        round.skip();
        QVERIFY(round.isDone());
        // Logging the round is a separate call, made once at the end. It is passed what reminded()
        // gives, which counts m1 and not the skipped m2.
        await(service.logRound(round.reminded(), MemberReminder::Channel::WhatsApp));
        // A skipped member leaves no row, so m1 alone appears; a row for m2 would lengthen the
        // joined text and fail the comparison.
        QCOMPARE(f.gateway.value("select string_agg(member_id || ':' || channel || ':' || user_name, ',') "
                                 "from public.member_reminders"),
                 QStringLiteral("m1:whatsapp:Editor User"));
        // The number in the description is 1 although the round held two members, because it
        // counts reminders kept and not members passed.
        QCOMPARE(f.gateway.value("select description from public.activity_logs where action_type = "
                                 "'reminder_round'"),
                 QStringLiteral("جولة تذكير: 1 منخرط عبر واتساب"));
    }

    // The wording and the country code are settings: administrators save them,
    // everyone signed in reads them, and a code that is not digits is refused.
    void reminderSettingsSavedByAdministrators() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady());
        AppSettings wanted;
        // The template contains a line break and placeholders in braces, so reading it back
        // unchanged also shows that neither is altered on the way to the server and back.
        wanted.reminderTemplate = QStringLiteral("السلام عليكم {الاسم}\nالمبلغ: {المبلغ}");
        wanted.countryCode = QStringLiteral("33");
        for (const QString role : {"viewer", "editor"}) {
            auto client = f.signedIn(role);
            SettingsProvider store(*client);
            // saveSettings reports a refusal through the ok flag of its result, so await is used
            // here and not awaitError.
            QVERIFY2(!await(store.saveSettings(wanted)).ok, qPrintable(role));
        }
        auto admin = f.signedIn("admin");
        SettingsProvider adminStore(*admin);
        QVERIFY(await(adminStore.saveSettings(wanted)).ok);
        QCOMPARE(f.gateway.value("select country_code from public.settings where id = 'main'"),
                 QStringLiteral("33"));

        // A separate client and store read the settings, so the values must come from the server
        // and not from the administrator's store.
        auto viewer = f.signedIn("viewer");
        SettingsProvider viewerStore(*viewer);
        // The settings have to be loaded before settings() is compared; this store has not saved
        // or read anything yet.
        await(viewerStore.loadSettings());
        QCOMPARE(viewerStore.settings().reminderTemplate, wanted.reminderTemplate);
        QCOMPARE(viewerStore.settings().countryCode, QStringLiteral("33"));

        // Straight to the REST layer: the column holds digits only.
        QVERIFY(awaitError(
            admin->from("settings").eq("id", "main").update(QJsonObject{{"country_code", "+33"}})));
        // The same administrator saved 33 a moment ago, so the refusal is due to the plus sign in
        // the value and not to the role. The earlier code must still be there.
        QCOMPARE(f.gateway.value("select country_code from public.settings where id = 'main'"),
                 QStringLiteral("33"));
    }

    // Requests made straight to the REST layer, not through the service.
    void whoAndWhenAreTheServersAndNothingChanges() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "أحمد"}, {"balance", 0}});
        auto editor = f.signedIn("editor");
        // The insert itself is expected to succeed: the forged user, name and time are replaced by
        // the server, not rejected.
        await(editor->from("member_reminders")
                  .insert(QJsonObject{{"member_id", "m1"},
                                      {"channel", "whatsapp"},
                                      {"user_id", f.staff("admin")},
                                      {"user_name", "Forged Name"},
                                      {"created_at", "2000-01-01T00:00:00"}}));
        QCOMPARE(f.gateway.value("select user_name from public.member_reminders"),
                 QStringLiteral("Editor User"));
        QCOMPARE(f.gateway.value("select user_id from public.member_reminders"), f.staff("editor"));
        // The forged time lies in 2000, so any stored time after the start of 2020 shows it was
        // replaced. PostgreSQL writes a true boolean as "t" in text form.
        QVERIFY(f.gateway.value("select created_at > '2020-01-01' from public.member_reminders") ==
                QStringLiteral("t"));

        // Not a channel of the program, a member that does not exist.
        QVERIFY(awaitError(
            editor->from("member_reminders").insert(QJsonObject{{"member_id", "m1"}, {"channel", "sms"}})));
        // The channel is a valid one here, which leaves the unknown member as the reason for the
        // refusal.
        QVERIFY(awaitError(editor->from("member_reminders")
                               .insert(QJsonObject{{"member_id", "nobody"}, {"channel", "push"}})));

        // The editor is included because being allowed to add a reminder must not mean being
        // allowed to change or remove it.
        for (const QString& role : {QStringLiteral("editor"), QStringLiteral("viewer")}) {
            auto client = f.signedIn(role);
            // Refused or matching no row: either way nothing changes.
            awaitError(client->from("member_reminders")
                           .eq("member_id", "m1")
                           .update(QJsonObject{{"channel", "letter"}}));
            awaitError(client->from("member_reminders").eq("member_id", "m1").remove());
        }
        // One count covers everything attempted above: a successful update to letter or a
        // successful delete would bring it to 0.
        QCOMPARE(f.gateway.value("select count(*) from public.member_reminders where channel = 'whatsapp'")
                     .toInt(),
                 1);

        // This client is never signed in. Either an error or an empty list is accepted, and the
        // second read runs only if the first gave no error.
        auto anonymous = f.client("anonymous");
        QVERIFY(awaitError(anonymous->from("member_reminders").select().rows()) ||
                await(anonymous->from("member_reminders").select().rows()).isEmpty());
    }
};

// The class is declared with Q_OBJECT inside a .cpp file, so the moc output has to be included in
// this same file, after the class.
ORIBEL_TEST(HostedRemindersTest)
#include "member_reminders_test.moc"
