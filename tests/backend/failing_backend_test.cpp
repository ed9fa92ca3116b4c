/*
 * Exercises the wrapper that stands between callers and a local database and makes chosen calls
 * fail. Each test builds a fixture, arms a fault by table and query kind, by operation name, by a
 * hook or by switching the whole backend off, then checks which calls throw and which still reach
 * the data. Errors from awaited calls come back through errorOf as optional values, while feeds
 * and sign-in listeners report through callbacks that the tests wait for. The last tests check
 * that session state comes through the wrapper unchanged and without repeats.
 */
#include "support/async.h"
#include "support/failing_backend.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"

#include "backend/local/local_backend.h"
#include "services/supabase_service.h"

#include <QTemporaryDir>
#include <QTest>

using testsupport::await;
using testsupport::FailingBackend;
using testsupport::Faults;
using testsupport::LocalFixture;

namespace {

// Turns a thrown BackendError into a value, so a test can assert on failure and success in one
// expression. An empty optional means the task finished; its result is dropped. An exception of
// another type is not caught and ends the test function.
template <typename T> std::optional<BackendError> errorOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const BackendError& e) {
        return e;
    }
    return std::nullopt;
}

// A Task<void> matches the template as well, but the language prefers a non-template overload, so
// calls without a result land here.
std::optional<BackendError> errorOf(QCoro::Task<void> task) {
    try {
        await(std::move(task));
    } catch (const BackendError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

// The wrapper the fixtures put between the services and the database when a test
// fails calls: it fails exactly what was armed and passes the rest on.
class FailingBackendTest : public QObject {
    Q_OBJECT
private slots:
    void onlyArmedFixturesWrapTheDatabase() {
        {
            // The inner block destroys this fixture before the armable one is built, because both
            // are observed through the same static SupabaseService::client().
            LocalFixture plain;
            // The casts give both sides the type Backend*, which QCOMPARE needs, and compare the
            // identity of the objects, not their contents.
            QCOMPARE(&SupabaseService::client(), static_cast<Backend*>(&plain.backend()));
            QCOMPARE(&plain.client(), static_cast<Backend*>(&plain.backend()));
        }
        LocalFixture armable(Faults::Armable);
        QCOMPARE(&SupabaseService::client(), static_cast<Backend*>(&armable.faults()));
        QCOMPARE(&armable.faults().inner(), static_cast<Backend*>(&armable.backend()));
    }

    void injectedFailuresHitOnlyTheirTarget() {
        LocalFixture fx(Faults::Armable);
        Backend& client = fx.client();
        // The count of 2 is used up only by inserts into payments: the first and second insert
        // below fail, the third goes through. The members insert and the select in between leave
        // it untouched, so exactly one row is stored at the end.
        fx.failNext("payments", QueryKind::Insert, 2, "disk full");
        const QJsonObject p{{"id", "p"},    {"member_id", "m"}, {"amount", 1.0},
                            {"year", 2025}, {"month", 6},       {"payment_type", "full"}};
        fx.insertRow("members", {{"id", "m"}, {"full_name", "Ali"}});
        QCOMPARE(errorOf(client.from("payments").insert(p))->message(), QStringLiteral("disk full"));
        QVERIFY(await(client.from("payments").select().rows()).isEmpty()); // reads are not affected
        QVERIFY(errorOf(client.from("payments").insert(p)));
        QVERIFY(!errorOf(client.from("payments").insert(p)));
        QCOMPARE(fx.rows("payments").size(), 1);

        // Unlike failNext this is a switch, not a count: the five calls below, each through a
        // different entry point, fail until it is turned off again.
        fx.setUnavailable(true);
        QVERIFY(errorOf(client.from("settings").select().rows()));
        QVERIFY(errorOf(client.from("settings").select().rowSet()));
        QVERIFY(errorOf(client.rpc("admin_change_user_password", {})));
        QVERIFY(errorOf(client.upload("logos/a.png", "x", "image/png")));
        QVERIFY(errorOf(client.signInWithPassword("admin@oribel.test", "secret123")));
        fx.setUnavailable(false);

        // Armed by operation name, since an upload has no table or query kind. It is spent after
        // one call, so the identical second upload succeeds.
        fx.faults().injectOperationFailure("upload");
        QVERIFY(errorOf(client.upload("logos/a.png", "x", "image/png")));
        QVERIFY(!errorOf(client.upload("logos/a.png", "x", "image/png")));

        int hookCalls = 0;
        fx.faults().setFailureHook([&](const QueryRequest& req) {
            ++hookCalls;
            if (req.table == "settings")
                throw BackendError("settings unreadable");
        });
        QCOMPARE(errorOf(client.from("settings").select().rows())->message(),
                 QStringLiteral("settings unreadable"));
        QVERIFY(!errorOf(client.from("members").select().rows()));
        // One for settings and one for members: the counter goes up before the throw, so the
        // refused query is counted too.
        QCOMPARE(hookCalls, 2);
    }

    // Procedures that read the payments count as a read of them, as the queries
    // they replace did.
    void proceduresReadingPaymentsCountAsReads() {
        LocalFixture fx(Faults::Armable);
        fx.signInAs("admin");
        QStringList reads;
        // This hook only records and never throws, so the three procedures run to their end.
        fx.faults().setFailureHook([&](const QueryRequest& req) { reads << req.table; });
        await(fx.client().rpc("payment_month_sums", {{"p_year", 2025}}));
        await(fx.client().rpc("paid_members_with_balance", {{"p_year", 2025}, {"p_month", 6}}));
        await(fx.client().rpc("depleted_members", {}));
        QCOMPARE(reads, (QStringList{"payments", "payments", "payments"}));
        // An empty function removes the hook, leaving the armed failure below as the only fault in
        // play.
        fx.faults().setFailureHook({});

        fx.failNext("payments", QueryKind::Select, 1, "payments unreadable");
        QCOMPARE(errorOf(fx.client().rpc("payment_month_sums", {{"p_year", 2025}}))->message(),
                 QStringLiteral("payments unreadable"));
        QVERIFY(!errorOf(fx.client().rpc("payment_month_sums", {{"p_year", 2025}})));
    }

    // On a database file the read runs on the worker; the armed failure reaches the caller alike.
    void failuresReachReadsOfManyRows() {
        // Declared before the fixture, so it is destroyed after it and the directory outlives the
        // database file's user.
        QTemporaryDir dir;
        LocalFixture fx(Faults::Armable, QDateTime(QDate(2025, 6, 15), QTime(12, 0)),
                        dir.filePath("oribel.db"));
        fx.insertRow("members", {{"id", "1"}, {"full_name", "Ali"}});
        // The two failures go to rowSet() and to the first eachRow(); the second eachRow() then
        // reads the row.
        fx.failNext("members", QueryKind::Select, 2, "refused");
        const auto injected = errorOf(fx.client().from("members").select("id").rowSet());
        QVERIFY(injected && injected->message() == QLatin1String("refused"));
        QStringList visited;
        QVERIFY(errorOf(fx.client().from("members").select("id").eachRow(
            [&](const RowCursor& row) { visited << row.text(0); })));
        // The failure has to come before the first row is handed over, not midway through the
        // visit.
        QVERIFY(visited.isEmpty());
        await(fx.client().from("members").select("id").eachRow(
            [&](const RowCursor& row) { visited << row.text(0); }));
        QCOMPARE(visited, QStringList{"1"});
    }

    void streamErrorsCanBeInjected() {
        LocalFixture fx(Faults::Armable);
        QString error;
        QList<QJsonObject> rows;
        StreamRequest req;
        req.table = "members";
        auto sub = fx.client().stream(
            req, [&](const QList<QJsonObject>& r) { rows = r; }, [&](const QString& e) { error = e; });
        fx.insertRow("members", {{"id", "1"}, {"full_name", "Ali"}});
        // Rows arrive asynchronously, so the feed must be seen working before an error is injected
        // into it.
        QVERIFY(testsupport::waitUntil([&] { return rows.size() == 1; }));
        fx.faults().failStreams("members", "feed dropped");
        QVERIFY(testsupport::waitUntil([&] { return error == "feed dropped"; }));

        // A cancelled feed hears nothing more, neither rows nor injected errors,
        // while a feed of the same table still open hears both.
        QList<QJsonObject> otherRows;
        QString otherError;
        auto other = fx.client().stream(
            req, [&](const QList<QJsonObject>& r) { otherRows = r; },
            [&](const QString& e) { otherError = e; });
        QVERIFY(testsupport::waitUntil([&] { return otherRows.size() == 1; }));
        // Dropping the subscription handle cancels the feed. The old "feed dropped" text is
        // cleared next, otherwise the final isEmpty() check would fail on it.
        sub.reset();
        error.clear();
        fx.insertRow("members", {{"id", "2"}, {"full_name", "Omar"}});
        fx.faults().failStreams("members", "after the end");
        QVERIFY(
            testsupport::waitUntil([&] { return otherRows.size() == 2 && otherError == "after the end"; }));
        // Still the single row from before the cancel, although the table now holds two.
        QCOMPARE(rows.size(), 1);
        QVERIFY(error.isEmpty());

        QString unknown;
        StreamRequest bad;
        bad.table = "nope";
        auto badSub = fx.client().stream(
            bad, [](const QList<QJsonObject>&) {}, [&](const QString& e) { unknown = e; });
        // An unknown table is reported through the error callback, not thrown by stream().
        QVERIFY(testsupport::waitUntil([&] { return !unknown.isEmpty(); }));
    }

    // Listeners of the wrapper hear the database's sign-in state, once per change.
    void signInStatePassesThrough() {
        LocalFixture fx(Faults::Armable);
        fx.createUser("editor@oribel.test", "secret123", "Editor", "editor");
        QList<std::optional<AuthSession>> heard;
        auto listener =
            fx.client().onAuthStateChange([&](const std::optional<AuthSession>& s) { heard << s; });
        // A new listener is first told the current state, here signed out. Waiting for that keeps
        // the counts below exact: 1 at the start, 2 after sign-in, 3 after sign-out.
        QVERIFY(testsupport::waitUntil([&] { return heard.size() == 1; }));
        QVERIFY(!heard.first());

        await(fx.client().signInWithPassword("editor@oribel.test", "secret123"));
        QCOMPARE(heard.size(), 2);
        QCOMPARE(heard.last()->user.email, QStringLiteral("editor@oribel.test"));
        QCOMPARE(fx.client().currentUser()->email, QStringLiteral("editor@oribel.test"));
        QCOMPARE(fx.client().latestAuthState()->accessToken, fx.backend().latestAuthState()->accessToken);

        // Signing out works while the server is unreachable, as it does locally.
        fx.setUnavailable(true);
        await(fx.client().signOut());
        fx.setUnavailable(false);
        QCOMPARE(heard.size(), 3);
        QVERIFY(!heard.last());
        QVERIFY(!fx.client().currentUser());
    }

    // A wrapper made over a database with a session already open starts with it.
    void aSessionOpenBeforeWrappingIsKept() {
        LocalFixture fx;
        fx.signInAs("viewer");
        // Built by hand over a plain fixture, because the session has to exist before the wrapper
        // does.
        FailingBackend wrapper(fx.backend());
        QVERIFY(wrapper.latestAuthState());
        QCOMPARE(wrapper.latestAuthState()->user.email, QStringLiteral("viewer@oribel.test"));
        int deliveries = 0;
        auto listener = wrapper.onAuthStateChange([&](const std::optional<AuthSession>&) { ++deliveries; });
        QVERIFY(testsupport::waitUntil([&] { return deliveries == 1; }));
        // Deliveries come in order: once a later listener has heard, no repeat is on its way.
        bool later = false;
        auto laterListener =
            wrapper.onAuthStateChange([&](const std::optional<AuthSession>&) { later = true; });
        QVERIFY(testsupport::waitUntil([&] { return later; }));
        // A wrapper that replayed the session itself and also forwarded the database's first
        // notice would give 2 here.
        QCOMPARE(deliveries, 1);
    }
};

// The class uses Q_OBJECT inside a .cpp, so its generated moc code is included at the end, after
// the definition it needs.
ORIBEL_TEST(FailingBackendTest)
#include "failing_backend_test.moc"
