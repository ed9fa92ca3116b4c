/*
 * Seeds a gateway with a fee, three members and their payments, then signs in under each role and
 * checks who ArrearsService lists as owing and how much. The same rows then serve
 * NotificationService: a message for the late group is claimed, its targets are resolved, and the
 * players must be those of the listed members. The results must be the same for admin, editor and
 * viewer.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "services/arrears_service.h"
#include "services/notification_service.h"

#include <QJsonArray>
#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;

// Arrears on a hosted project (2025-06-15): the same rule over the server's
// rows, and the late group of the notifications made of its members.
class HostedArrearsTest : public QObject {
    Q_OBJECT

    static void member(GatewayFixture& f, const QString& id, const QString& joined) {
        // The id doubles as the name and is part of the player id, so the expected lists can be
        // read straight from the seeding calls.
        f.insertRow("members", {{"id", id}, {"full_name", id}, {"join_date", joined}});
        f.insertRow("member_accounts",
                    {{"member_id", id}, {"email", id + "@x.test"}, {"onesignal_player_id", "player-" + id}});
    }
    static void payment(GatewayFixture& f, const QString& memberId, int month, double cash,
                        double balance = 0) {
        // Static, so the counter runs on across calls and data rows and no payment id is used
        // twice.
        static int next = 1;
        f.insertRow("payments", {{"id", QStringLiteral("p%1").arg(next++)},
                                 {"member_id", memberId},
                                 {"amount", cash},
                                 {"balance_used", balance},
                                 {"year", 2025},
                                 {"month", month},
                                 {"payment_type", "full"}});
    }

private Q_SLOTS:
    void ruleAndLateGroupForEveryRole_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("admin") << "admin";
        QTest::newRow("editor") << "editor";
        QTest::newRow("viewer") << "viewer";
    }
    void ruleAndLateGroupForEveryRole() {
        QFETCH(QString, role);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("settings", {{"id", "main"}, {"annual_fee", 100.5}, {"arrears_start", "2025-05"}});
        // None of the three members has the same story. paid covers May and also June, as 0.5 in
        // cash plus 100 from the balance makes 100.5. partial joined in June, so May is not owed
        // and 100.5 - 50 leaves 50.5. old joined in 2020 but is charged only from arrears_start,
        // so the unpaid May is the whole debt.
        member(f, "paid", "2024-01-01");
        member(f, "partial", "2025-06-02");
        member(f, "old", "2020-01-01");
        payment(f, "paid", 5, 100.5);
        payment(f, "paid", 6, 0.5, 100);
        payment(f, "partial", 6, 50);
        payment(f, "old", 6, 100.5);

        auto client = f.signedIn(role);
        // The temporary service lives until the end of the full expression, so it is still there
        // while await runs.
        const ArrearsList list = await(ArrearsService(*client).getArrears());
        QCOMPARE(list.memberIds(), (QStringList{"old", "partial"}));
        QCOMPARE(list.members[0].owed, 100.5_dh); // May
        QCOMPARE(list.members[1].owed, 50.5_dh);  // the rest of June
        QCOMPARE(list.startMonth, std::optional<QDate>(QDate(2025, 5, 1)));

        // The late group of a message this sender holds the claim of.
        f.insertRow("notifications", {{"id", "late-1"},
                                      {"title", "t"},
                                      {"message", "m"},
                                      {"target_group", "late"},
                                      {"send_date", "2025-06-15T08:00:00Z"},
                                      {"is_sent", false}});
        // The token given here must be the one passed to resolveTargets below, which asks for the
        // targets under that claim.
        const QJsonArray claimed =
            await(client->rpc("claim_due_notifications", {{"p_token", "arrears-test"}})).toArray();
        QCOMPARE(claimed.size(), 1);
        const NotificationTargets targets = await(NotificationService(*client).resolveTargets(
            AppNotification::fromJson(claimed.first().toObject()), "arrears-test"));
        QStringList players = targets.playerIds;
        // Sorted because the check concerns which players are reached, not their order.
        players.sort();
        QCOMPARE(players, (QStringList{"player-old", "player-partial"}));
    }
};

ORIBEL_TEST(HostedArrearsTest)
#include "arrears_test.moc"
