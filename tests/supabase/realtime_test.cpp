/*
 * Checks live table feeds at two levels: the local row list that absorbs change events, and whole
 * feeds running over a socket to the test server. The first tests hand StreamRows its rows and
 * changes directly and compare the ids it shows. The others open a Feed on a HostedFixture, wait
 * until its newest list has the expected ids, and then examine the frames and requests the server
 * recorded. Lists arrive through callbacks, so those tests wait for a state before they assert on
 * it or take the next step.
 */
#include "support/async.h"
#include "support/test_registry.h"

#include "backend/supabase/realtime_client.h"
#include "backend/supabase/stream_rows.h"
#include "hosted_fixture.h"
#include "utils/console_log.h"

#include <QJsonArray>
#include <QTest>

using testsupport::await;
using testsupport::waitUntil;

namespace {

// Keeps the order of the rows, so comparing the result checks sorting as well as membership.
QStringList ids(const QList<QJsonObject>& rows) {
    QStringList out;
    for (const auto& r : rows)
        out << r.value("id").toString();
    return out;
}

// Taking a QJsonValue lets a test pass a null, which leaves the column present but empty of a
// value.
QJsonObject row(const QString& id, const QJsonValue& at) {
    return {{"id", id}, {"created_at", at}};
}

// Collects the lists a feed emits.
struct Feed {
    // Every emitted list is kept, so a test can count emissions as well as read the newest one.
    QList<QList<QJsonObject>> lists;
    QStringList errors;
    // Declared last and so destroyed first, while the lists its callbacks write to still exist.
    std::unique_ptr<Subscription> sub;

    // The callbacks capture this, so a Feed has to stay at the address where it was built.
    Feed(Backend& b, StreamRequest req) {
        sub = b.stream(
            req, [this](const QList<QJsonObject>& rows) { lists.append(rows); },
            [this](const QString& e) { errors.append(e); });
    }
    // The marker keeps "nothing emitted yet" apart from an emitted empty list, which gives an
    // empty QStringList.
    QStringList last() const { return lists.isEmpty() ? QStringList{"<none>"} : ids(lists.last()); }
    // Looks only at the newest list; lists emitted in between may differ without failing the wait.
    bool waitFor(const QStringList& expected) {
        return waitUntil([&] { return last() == expected; });
    }
};

// The defaults ask for no order column and no limit.
StreamRequest req(const QString& table, const QString& order = {}, int limit = 0) {
    StreamRequest s;
    s.table = table;
    s.orderColumn = order;
    s.limit = limit;
    return s;
}

} // namespace

class SupabaseRealtimeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Silences the console log around each test and keeps the earlier sink, which cleanup puts
    // back even when the test failed.
    void init() {
        m_oldSink = ConsoleLog::setSink([](const QString&) {});
    }
    void cleanup() { ConsoleLog::setSink(m_oldSink); }

    // The local list, change by change, as the official stream keeps it.
    void changesApplyByKey_data() {
        QTest::addColumn<QList<QJsonObject>>("initial");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<QStringList>("expected");
        // Already in the order the list keeps, newest first, so each expected result shows only
        // the effect of the one change.
        const QList<QJsonObject> three{row("a", "2024-03"), row("b", "2024-02"), row("c", "2024-01")};
        QTest::newRow("insert new") << three << 0
                                    << QJsonObject{{"type", "INSERT"}, {"record", row("d", "2024-04")}}
                                    << QStringList{"d", "a", "b", "c"};
        // The key decides: the stored c is replaced, not doubled, and its new value 2024-05 moves
        // it from last to first.
        QTest::newRow("insert of a key already present")
            << three << 0 << QJsonObject{{"type", "INSERT"}, {"record", row("c", "2024-05")}}
            << QStringList{"c", "a", "b"};
        // An update of an unknown key acts as an insert. As text, 2024-02-15 sorts above its own
        // prefix 2024-02 and below 2024-03, so z lands between a and b.
        QTest::newRow("update of a row not in the list")
            << three << 0 << QJsonObject{{"type", "UPDATE"}, {"record", row("z", "2024-02-15")}}
            << QStringList{"a", "z", "b", "c"};
        // The old record holds nothing but the id, so removal cannot depend on any other column.
        QTest::newRow("delete with only the key")
            << three << 0 << QJsonObject{{"type", "DELETE"}, {"old_record", QJsonObject{{"id", "b"}}}}
            << QStringList{"a", "c"};
        QTest::newRow("nulls in the order column go last")
            << three << 0 << QJsonObject{{"type", "INSERT"}, {"record", row("n", QJsonValue())}}
            << QStringList{"a", "b", "c", "n"};
        // The limit trims what is shown, not what is held: of a, b, c only a and b are visible,
        // and deleting a uncovers c without another fetch.
        QTest::newRow("a delete inside the limit brings row n+1 back")
            << three << 2 << QJsonObject{{"type", "DELETE"}, {"old_record", QJsonObject{{"id", "a"}}}}
            << QStringList{"b", "c"};
        // The full order becomes d, a, b, c, and the first two are shown.
        QTest::newRow("an insert pushes the last row out of the limit")
            << three << 2 << QJsonObject{{"type", "INSERT"}, {"record", row("d", "2024-04")}}
            << QStringList{"d", "a"};
        QTest::newRow("unknown delete changes nothing")
            << three << 0 << QJsonObject{{"type", "DELETE"}, {"old_record", QJsonObject{{"id", "q"}}}}
            << QStringList{"a", "b", "c"};
    }
    void changesApplyByKey() {
        QFETCH(QList<QJsonObject>, initial);
        QFETCH(int, limit);
        QFETCH(QJsonObject, change);
        QFETCH(QStringList, expected);
        // Key column, order column, limit; a limit of 0 shows every row.
        StreamRows rows("id", "created_at", limit);
        rows.reset(initial);
        rows.apply(change);
        QCOMPARE(ids(rows.visible()), expected);
    }

    void orderOfValues() {
        // Numbers by value (not as text), text by code units, nulls last.
        StreamRows rows("id", "v", 0);
        // By value, descending, 10 > 9.5 > 9 gives 2, 5, 1; compared as text, 10 would come after
        // both others. A null and a missing column both count as null, and here they stay in the
        // order given.
        rows.reset({{{"id", "1"}, {"v", 9}},
                    {{"id", "2"}, {"v", 10}},
                    {{"id", "3"}, {"v", QJsonValue()}},
                    {{"id", "4"}},
                    {{"id", "5"}, {"v", 9.5}}});
        QCOMPARE(ids(rows.visible()), (QStringList{"2", "5", "1", "3", "4"}));
        // Descending by code unit puts the Arabic names before the Latin one: U+064A, then U+0623,
        // then Z at U+005A.
        StreamRows names("id", "full_name", 0);
        names.reset({{{"id", "1"}, {"full_name", "أحمد"}},
                     {{"id", "2"}, {"full_name", "يوسف"}},
                     {{"id", "3"}, {"full_name", "Zed"}}});
        QCOMPARE(ids(names.visible()), (QStringList{"2", "1", "3"}));
    }

    // Follows one feed through its whole life: join, first fetch, an insert, an update and a
    // delete, then leaving the channel.
    void initialListThenEveryChange() {
        HostedFixture f;
        f.server.insertRow("payments", row("1", "2024-01-01T10:00:00"), false);
        f.server.insertRow("payments", row("2", "2024-02-01T10:00:00"), false);
        Feed feed(*f.backend, req("payments", "created_at"));
        QVERIFY(feed.waitFor({"2", "1"}));
        // The two stored rows arrive together in one list, not one list per row.
        QCOMPARE(feed.lists.size(), 1);

        // The join as the protocol has it.
        const QJsonObject join = f.server.realtimeFrames.first();
        QCOMPARE(join.value("event").toString(), QString("phx_join"));
        QVERIFY(join.value("topic").toString().startsWith("realtime:"));
        // A join opens its own channel, so its message reference and its join reference are the
        // same.
        QCOMPARE(join.value("ref"), join.value("join_ref"));
        const QJsonObject config = join.value("payload").toObject().value("config").toObject();
        QCOMPARE(config.value("postgres_changes").toArray().at(0).toObject(),
                 (QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "payments"}}));
        // The default of true makes a missing field fail, so the join has to send an explicit
        // false.
        QCOMPARE(config.value("private").toBool(true), false);
        // Nobody has signed in, so the channel is opened with the anon key.
        QCOMPARE(join.value("payload").toObject().value("access_token").toString(), f.server.anonKey());
        // The initial fetch came after the join and asked for the feed's order.
        const auto fetch = f.server.requestsTo("/rest/v1/payments").last();
        // Matches the order StreamRows keeps locally, descending with nulls last; the id settles
        // ties so the server's order is definite.
        QCOMPARE(fetch.param("order"), QString("created_at.desc.nullslast,id.desc"));
        QCOMPARE(fetch.param("select"), QString("*"));

        await(f.backend->from("payments").insert(row("3", "2024-03-01T10:00:00")));
        QVERIFY(feed.waitFor({"3", "2", "1"}));
        // Moving row 1 from January to April puts it ahead of March and February.
        await(f.backend->from("payments").eq("id", "1").update({{"created_at", "2024-04-01T10:00:00"}}));
        QVERIFY(feed.waitFor({"1", "3", "2"}));
        await(f.backend->from("payments").eq("id", "3").remove());
        QVERIFY(feed.waitFor({"1", "2"}));

        // Cancelling leaves the channel.
        const QString topic = join.value("topic").toString();
        // Destroying the subscription is what cancels the feed.
        feed.sub.reset();
        // The leave travels asynchronously, so the last frame is examined only after the server
        // has no joined channel.
        QVERIFY(waitUntil([&] { return f.server.joinedChannels() == 0; }));
        QCOMPARE(f.server.realtimeFrames.last().value("event").toString(), QString("phx_leave"));
        QCOMPARE(f.server.realtimeFrames.last().value("topic").toString(), topic);
    }

    // The filter has to go into both requests: the join decides which changes are sent, the fetch
    // which rows the list starts from.
    void filterAndLimitReachJoinAndFetch() {
        HostedFixture f;
        f.server.insertRow("settings", {{"id", "main"}, {"annual_fee", 100}}, false);
        f.server.insertRow("settings", {{"id", "other"}, {"annual_fee", 5}}, false);
        StreamRequest s = req("settings");
        s.eqColumn = "id";
        s.eqValue = "main";
        Feed feed(*f.backend, s);
        QVERIFY(feed.waitFor({"main"}));
        const QJsonObject binding = f.server.realtimeFrames.first()
                                        .value("payload")
                                        .toObject()
                                        .value("config")
                                        .toObject()
                                        .value("postgres_changes")
                                        .toArray()
                                        .at(0)
                                        .toObject();
        QCOMPARE(binding.value("filter").toString(), QString("id=eq.main"));
        QCOMPARE(f.server.requestsTo("/rest/v1/settings").last().param("id"), QString("eq.main"));

        // Ordered by fee descending, 100 comes before 5, so a limit of 1 leaves main. The first
        // feed is still open, hence the check on the last request only.
        Feed limited(*f.backend, req("settings", "annual_fee", 1));
        QVERIFY(limited.waitFor({"main"}));
        QCOMPARE(f.server.requestsTo("/rest/v1/settings").last().param("limit"), QString("1"));
    }

    void changesDuringTheInitialFetchAreAppliedAfterIt() {
        HostedFixture f;
        f.server.insertRow("members", {{"id", "1"}, {"full_name", "A"}}, false);
        f.server.delayPrefix = "/rest/v1/members";
        // Holds the fetch back long enough for the changes sent below to arrive ahead of it.
        f.server.delayMs = 300;
        bool sent = false;
        f.server.beforeAnswer = [&](const testsupport::RecordedRequest& r) {
            if (sent || r.path != "/rest/v1/members")
                return;
            // The hook runs for other requests too; the flag makes sure the changes go out once.
            sent = true;
            // Reaches the client before the held-back answer.
            f.server.sendChange("members", "INSERT", {{"id", "2"}, {"full_name", "B"}});
            // The new name also decides the order: C sorts above B and gives 1, 2, whereas the
            // fetched A would give 2, 1 if this change were lost.
            f.server.sendChange("members", "UPDATE", {{"id", "1"}, {"full_name", "C"}});
        };
        Feed feed(*f.backend, req("members", "full_name"));
        QVERIFY(feed.waitFor({"1", "2"}));
        QCOMPARE(feed.lists.size(), 1); // one list, with the changes already in it
        QCOMPARE(feed.lists.last().first().value("full_name").toString(), QString("C"));
    }

    void rejoinsAfterTheSocketDropsAndFetchesAgain() {
        HostedFixture f;
        f.server.insertRow("expenses", row("1", "2024-01"), false);
        Feed feed(*f.backend, req("expenses", "created_at"));
        QVERIFY(feed.waitFor({"1"}));
        QCOMPARE(f.server.joinCount(), 1);

        f.server.dropRealtimeConnections();
        // Written while the socket was down: only the fetch after the rejoin sees it.
        f.server.insertRow("expenses", row("2", "2024-02"), false);
        QVERIFY(feed.waitFor({"2", "1"}));
        // The count covers the whole test: the first join and exactly one after the drop.
        QCOMPARE(f.server.joinCount(), 2);
        // Waits for the channel to be open again, so that the next insert can travel as a live
        // change.
        QVERIFY(waitUntil([&] { return f.server.joinedChannels() == 1; }));
        await(f.backend->from("expenses").insert(row("3", "2024-03")));
        QVERIFY(feed.waitFor({"3", "2", "1"}));
    }

    void aRefusedJoinIsReportedAndRetried() {
        HostedFixture f;
        // Two refusals, then success: three joins and two reported errors, with the feed still
        // delivering its list at the end.
        f.server.refuseJoins = 2;
        f.server.insertRow("donations", row("1", "x"), false);
        Feed feed(*f.backend, req("donations"));
        QVERIFY(feed.waitFor({"1"}));
        QCOMPARE(f.server.joinCount(), 3);
        QCOMPARE(feed.errors.size(), 2);
        QVERIFY(feed.errors.first().contains("join refused"));
    }

    void heartbeatsAndASilentServer() {
        HostedFixture f;
        // Replaces the fixture's 25000 with 100, so that two beats come soon enough to be counted
        // within the wait.
        f.backend->setRealtimeTimings(100, {50});
        f.server.insertRow("supports", row("1", "x"), false);
        Feed feed(*f.backend, req("supports"));
        QVERIFY(feed.waitFor({"1"}));
        // Heartbeats belong to the connection and use the topic "phoenix", not the topic of the
        // feed's channel.
        QVERIFY(waitUntil([&] {
            int beats = 0;
            for (const auto& fr : f.server.realtimeFrames)
                if (fr.value("topic").toString() == "phoenix" && fr.value("event").toString() == "heartbeat")
                    ++beats;
            return beats >= 2;
        }));
        // As long as beats are answered, the connection is kept and no second join happens.
        QCOMPARE(f.server.joinCount(), 1);
        // Unanswered beats mean a dead connection: reconnect and join again.
        f.server.answerHeartbeats = false;
        // At least two, not exactly two: the server stays silent after the reconnect, so further
        // joins may follow.
        QVERIFY(waitUntil([&] { return f.server.joinCount() >= 2; }));
    }

    void aNewTokenReachesEveryChannel() {
        HostedFixture f;
        f.server.createUser("a@example.org", "secret-1");
        Feed one(*f.backend, req("members"));
        Feed two(*f.backend, req("payments"));
        // Both feeds must be running before the sign-in, so that the new token has to be pushed to
        // open channels and is not simply part of their joins.
        QVERIFY(waitUntil([&] { return !one.lists.isEmpty() && !two.lists.isEmpty(); }));
        await(f.backend->signInWithPassword("a@example.org", "secret-1"));
        await(f.backend->refreshSession());
        // Read after the refresh, so only frames carrying the current token count.
        const QString token = f.backend->currentSession()->accessToken;
        QVERIFY(waitUntil([&] {
            // A set of topics counts a channel once however often the token is sent to it; two
            // entries mean both feeds got it.
            QSet<QString> topics;
            for (const auto& fr : f.server.realtimeFrames)
                if (fr.value("event").toString() == "access_token" &&
                    fr.value("payload").toObject().value("access_token").toString() == token)
                    topics.insert(fr.value("topic").toString());
            return topics.size() == 2;
        }));
    }

    void aFeedCancelledFromItsOwnCallbackStops() {
        HostedFixture f;
        f.server.insertRow("members", {{"id", "1"}}, false);
        int calls = 0;
        std::unique_ptr<Subscription> sub;
        // Relies on the first list arriving after stream() has returned. If the callback ran
        // inside the call, reset() would find a null pointer and the assignment would then keep
        // the feed alive.
        sub = f.backend->stream(req("members"), [&](const QList<QJsonObject>&) {
            ++calls;
            sub.reset();
        });
        QVERIFY(waitUntil([&] { return calls == 1; }));
        // A second feed of the same table tells when the change has gone round.
        Feed witness(*f.backend, req("members", "id"));
        // The witness must have its first list before the insert, so that seeing row 2 shows the
        // change went round.
        QVERIFY(witness.waitFor({"1"}));
        await(f.backend->from("members").insert({{"id", "2"}}));
        QVERIFY(witness.waitFor({"2", "1"}));
        // The change reached the witness, yet the cancelled feed's callback was not called again.
        QCOMPARE(calls, 1);
    }

private:
    ConsoleLog::Sink m_oldSink;
};

ORIBEL_TEST(SupabaseRealtimeTest)
#include "realtime_test.moc"
