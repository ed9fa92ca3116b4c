/*
 * Checks how activity entries are written, read back and followed, against a local backend made
 * anew for each test function. Rows get in either straight through insertActivities or through the
 * service's logActivity, and come out either as a one-time list from the service or through the
 * provider's feed, which delivers on its own some time after construction. The two limits differ,
 * ten rows for a load and twenty for the feed, and the tests use the list size to tell which of
 * the two filled the store. Faults are switched on through the fixture, after the rows are in
 * place. The console sink is global, so cleanup has to undo what init sets.
 */
#include "members_test_helpers.h"

#include "providers/activity_provider.h"
#include "services/activity_service.h"
#include "support/async.h"
#include "support/test_money.h"
#include "support/test_registry.h"
#include "utils/clock.h"
#include "utils/console_log.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace membertest;
using testsupport::await;

namespace {
// Rows one minute apart; row i is newer than row i-1.
void insertActivities(LocalBackend& db, int count) {
    // Counting starts at 1 so that number, amount and minute agree: row 25 has the text "row 25",
    // the amount 25 and the time 08:25.
    for (int i = 1; i <= count; ++i) {
        const QDateTime at = QDateTime(QDate(2025, 3, 1), QTime(8, 0)).addSecs(60 * i);
        insertRow(db, QStringLiteral("activity_logs"),
                  QJsonObject{{"id", QString::number(1740000000000 + i)},
                              {"action_type", "donation"},
                              {"description", QStringLiteral("row %1").arg(i)},
                              {"amount", i},
                              {"user_id", QJsonValue::Null},
                              {"user_name", "Admin"},
                              {"created_at", Format::isoLocalTimestamp(at)}});
    }
}

} // namespace

class ActivityServiceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::LocalFixture> m_fx;
    // Filled by the sink set in init; tests read it to see whether the service reported a failure.
    QStringList m_console;
    LocalBackend& db() { return m_fx->backend(); }

private Q_SLOTS:
    void init() {
        m_fx = std::make_unique<testsupport::LocalFixture>(testsupport::Faults::Armable);
        // The 5 milliseconds are there to show zero padding: the stored time has to end in ".005".
        Clock::setFixed(QDateTime(QDate(2025, 3, 20), QTime(9, 15, 30, 5)));
        m_console.clear();
        ConsoleLog::setSink([this](const QString& line) { m_console << line; });
    }
    void cleanup() {
        // The sink holds this object, so it is detached first; lines logged while the fixture goes
        // down no longer reach m_console.
        ConsoleLog::setSink(nullptr);
        m_fx.reset();
        // The clock is shared by the whole program, and a time left fixed would carry over into
        // the tests that run next.
        Clock::reset();
    }

    void logWritesOneRow_data() {
        QTest::addColumn<bool>("withAmountAndUser");
        QTest::newRow("amount and user") << true;
        QTest::newRow("system, no amount") << false;
    }
    void logWritesOneRow() {
        QFETCH(bool, withAmountAndUser);
        ActivityService service(db());
        // The second call leaves out the trailing amount and user id, which is how an entry of the
        // system itself is logged.
        if (withAmountAndUser)
            await(service.logActivity(ActionType::payment, QStringLiteral("دفع"), QStringLiteral("Admin"),
                                      100_dh, QStringLiteral("u-1")));
        else
            await(service.logActivity(ActionType::autoDeduction, QStringLiteral("اقتطاع"),
                                      QStringLiteral("النظام")));
        const auto rows = selectAll(db(), QStringLiteral("activity_logs"));
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.first();
        // Pins the form of the id, exactly thirteen digits, and not its value.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{13}$")).match(row.value("id").toString()).hasMatch());
        QCOMPARE(row.value("created_at").toString(), QStringLiteral("2025-03-20T09:15:30.005"));
        // An amount or user that was not given has to be stored as null, not as zero or as empty
        // text.
        QCOMPARE(row.value("amount").isNull(), !withAmountAndUser);
        QCOMPARE(row.value("user_id").isNull(), !withAmountAndUser);
        if (withAmountAndUser) {
            QCOMPARE(row.value("amount").toDouble(), 100.0);
            QCOMPARE(row.value("action_type").toString(), QStringLiteral("payment"));
        } else {
            QCOMPARE(row.value("user_name").toString(), QStringLiteral("النظام"));
        }
        // The service reports a failed write on the console instead of to its caller, so an empty
        // console is part of the proof that the write went through.
        QVERIFY(m_console.isEmpty());
    }

    // A log entry that cannot be written must not make the action it describes fail: the caller
    // sees no error and one line goes to the console. The service is built on the fixture's client
    // here, the path on which the fault is switched on.
    void unreachableBackendIsOnlyLogged() {
        ActivityService service(m_fx->client());
        m_fx->faults().setUnavailable(true);
        const auto error = testsupport::awaitError(
            service.logActivity(ActionType::memberAdd, QStringLiteral("x"), std::nullopt));
        QVERIFY(!error);
        QCOMPARE(m_console.size(), 1);
        QVERIFY(m_console.first().startsWith(QStringLiteral("Error logging activity: ")));
        // Being longer than the prefix means that some error text follows it.
        QVERIFY(m_console.first().size() > QStringLiteral("Error logging activity: ").size());
    }

    // With 25 rows the ten newest are 25 down to 16, which checks the order and the limit
    // together.
    void recentIsTheTenNewest() {
        insertActivities(db(), 25);
        ActivityService service(db());
        const auto logs = await(service.getRecentActivities());
        QCOMPARE(logs.size(), 10);
        QCOMPARE(logs.first().description, QStringLiteral("row 25"));
        QCOMPARE(logs.last().description, QStringLiteral("row 16"));
        QCOMPARE(*logs.first().amount, 25_dh);
    }

    void recentIsEmptyOnFailure() {
        // Rows are present, so an empty result comes from the failure and not from an empty table.
        insertActivities(db(), 3);
        ActivityService service(m_fx->client());
        m_fx->faults().setUnavailable(true);
        QVERIFY(await(service.getRecentActivities()).isEmpty());
    }
};

// The provider is built without arguments and still sees the fixture's rows, so the fixture has to
// exist before a provider is made.
class ActivityProviderTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::LocalFixture> m_fx;
    LocalBackend& db() { return m_fx->backend(); }

private Q_SLOTS:
    void init() {
        m_fx = std::make_unique<testsupport::LocalFixture>(testsupport::Faults::Armable);
        ConsoleLog::setSink([](const QString&) {});
    }
    void cleanup() {
        ConsoleLog::setSink(nullptr);
        m_fx.reset();
    }

    void feedHoldsTwentyAndLoadTen() {
        insertActivities(db(), 25);
        ActivityProvider store;
        // The feed answers asynchronously, hence the wait. Of 25 rows it keeps 25 down to 6.
        QVERIFY(testsupport::waitUntil([&] { return store.activities().size() == 20; }));
        QCOMPARE(store.activities().first().description, QStringLiteral("row 25"));
        QCOMPARE(store.activities().last().description, QStringLiteral("row 6"));

        // A load replaces the feed's list with its own shorter one, until the feed emits again.
        await(store.loadRecentActivities());
        QCOMPARE(store.activities().size(), 10);
        QVERIFY(!store.isLoading());

        // A new row makes the feed emit again: 20, newest first.
        ActivityService service(db());
        await(service.logActivity(ActionType::expense, QStringLiteral("row new"), std::nullopt));
        QVERIFY(testsupport::waitUntil([&] { return store.activities().size() == 20; }));
        QCOMPARE(store.activities().first().description, QStringLiteral("row new"));
    }

    void failedLoadEmptiesAndStopsLoading() {
        insertActivities(db(), 3);
        ActivityProvider store;
        QVERIFY(testsupport::waitUntil([&] { return store.activities().size() == 3; }));
        // The fault comes after the feed's first delivery, so the store holds three rows that the
        // failed load then has to drop.
        m_fx->faults().setUnavailable(true);
        QList<bool> loadingSeen;
        connect(&store, &ActivityProvider::changed, this, [&] { loadingSeen << store.isLoading(); });
        await(store.loadRecentActivities());
        // A load notifies twice, at its start and at its end, and the flag has to be down again
        // even when it fails.
        QCOMPARE(loadingSeen, QList<bool>({true, false}));
        QVERIFY(store.activities().isEmpty());
    }

    void feedErrorOnlyNotifies() {
        insertActivities(db(), 2);
        ActivityProvider store;
        QVERIFY(testsupport::waitUntil([&] { return store.activities().size() == 2; }));
        // Created after the first list has arrived, so that delivery is not counted as the notice
        // of the error.
        QSignalSpy spy(&store, &ActivityProvider::changed);
        m_fx->faults().failStreams(QStringLiteral("activity_logs"), QStringLiteral("channel closed"));
        QVERIFY(testsupport::waitUntil([&] { return spy.count() > 0; }));
        // Unlike a failed load, a broken feed leaves the rows already held in place.
        QCOMPARE(store.activities().size(), 2);
    }

    void clearAndReloadStartsAfresh() {
        // Twelve rows lie between the two limits: a load shows ten of them, the feed all twelve.
        insertActivities(db(), 12);
        ActivityProvider store;
        QVERIFY(testsupport::waitUntil([&] { return store.activities().size() == 12; }));
        QList<int> sizes;
        connect(&store, &ActivityProvider::changed, this, [&] { sizes << int(store.activities().size()); });
        await(store.clearAndReload());
        // The first notice has to show the emptied list, before any reloaded rows.
        QCOMPARE(sizes.first(), 0);
        QCOMPARE(store.activities().size(), 10);
        // Still following the feed.
        QVERIFY(testsupport::waitUntil([&] { return store.activities().size() == 12; }));
    }

    // That nothing arrives cannot be waited for directly. A second, live provider serves as the
    // measure: once it holds the two rows, the disposed one would have had them too.
    void disposeStopsFollowing() {
        ActivityProvider disposed;
        disposed.dispose();
        ActivityProvider following;
        insertActivities(db(), 2);
        // Both feeds would be delivered alike; only the live one is.
        QVERIFY(testsupport::waitUntil([&] { return following.activities().size() == 2; }));
        QVERIFY(disposed.activities().isEmpty());
    }
};

// The classes use Q_OBJECT inside a .cpp file, so the moc output is included at the end, after
// their definitions.
ORIBEL_TEST(ActivityServiceTest)
ORIBEL_TEST(ActivityProviderTest)

#include "activity_test.moc"
