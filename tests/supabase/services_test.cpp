/*
 * Checks program services against a hosted backend that a fixture plays with a local server
 * object. Each test plants rows or change messages on that server, lets a service or provider talk
 * to it through the fixture's backend, and compares what the program ends up holding. One test
 * covers reading a long list in several pages, the other a race between a slow read and the live
 * feed.
 */
#include "support/async.h"
#include "support/test_registry.h"

#include "hosted_fixture.h"
#include "models/money.h"
#include "providers/settings_provider.h"
#include "services/member_service.h"

#include <QTest>

using testsupport::await;

// Services of the program, unchanged, on the hosted backend.
class SupabaseServicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The 2500 rows share 40 names, about 62 rows to a name, so a page boundary can fall inside a
    // run of equal names.
    void theMemberListIsWholePastTheServersRowLimit() {
        HostedFixture f;
        // Many equal names: only a total order keeps the pages from overlapping.
        for (int i = 0; i < 2500; ++i)
            f.server.insertRow("members",
                               {{"id", QString::number(1700000000000LL + i)},
                                {"full_name", QStringLiteral("منخرط %1").arg(i % 40)},
                                {"phone", QJsonValue()},
                                {"address", QJsonValue()},
                                {"join_date", "2024-01-01"},
                                {"balance", i % 3 == 0 ? 10.0 : 0.0},
                                {"created_at", "2024-01-01T10:00:00.000"},
                                {"updated_at", QJsonValue()}},
                               false);
        MemberService service(*f.backend);
        const auto members = await(service.getAllMembers());
        QCOMPARE(members.size(), 2500);
        QSet<QString> ids;
        for (const auto& m : members)
            ids.insert(m.id);
        // With the size already known to be 2500, as many different ids prove that no row came
        // twice and none was lost.
        QCOMPARE(ids.size(), 2500);
        for (int i = 1; i < members.size(); ++i)
            QVERIFY(members[i - 1].fullName >= members[i].fullName);
        // Balances are 10 where i divides by 3: i = 0, 3, ..., 2499, which makes 834 rows.
        QCOMPARE(await(service.getMembersWithBalance()).size(), 834);
    }

    void aSlowOneOffReadDoesNotUndoWhatTheFeedAlreadyShows() {
        HostedFixture f;
        f.server.createUser("admin@oribel.test", "secret123");
        await(f.backend->signInWithPassword("admin@oribel.test", "secret123"));
        f.server.insertRow("settings", {{"id", "main"}, {"annual_fee", 150}}, false);
        SettingsProvider store(*f.backend);
        QVERIFY(
            testsupport::waitUntil([&] { return store.settings().annualFee == Money::fromDirhams(150); }));

        // The read's answer (150) is made now and arrives late; the change reaches
        // the feed meanwhile.
        f.server.delayPrefix = "/rest/v1/settings";
        f.server.delayMs = 400;
        // The provider has already read this table while starting, so the wait below must look for
        // a request beyond those counted here.
        const auto readsBefore = f.server.requestsTo("/rest/v1/settings").size();
        auto load = store.loadSettings();
        QVERIFY(testsupport::waitUntil(
            [&] { return f.server.requestsTo("/rest/v1/settings").size() > readsBefore; }));
        // The row is replaced while the answer holding 150 is still held back, so the table and
        // the feed agree on 175 before it lands.
        f.server.clearTable("settings");
        f.server.insertRow("settings", {{"id", "main"}, {"annual_fee", 175}}, false);
        f.server.sendChange("settings", "UPDATE", {{"id", "main"}, {"annual_fee", 175}});
        QVERIFY(
            testsupport::waitUntil([&] { return store.settings().annualFee == Money::fromDirhams(175); }));
        await(std::move(load));
        QCOMPARE(store.settings().annualFee, Money::fromDirhams(175));
    }
};

ORIBEL_TEST(SupabaseServicesTest)
#include "services_test.moc"
