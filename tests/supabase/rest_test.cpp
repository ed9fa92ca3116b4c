/*
 * Checks the Supabase backend's REST side against a local test server: how a query turns into URL
 * parameters and headers, how pages are joined, and how failures come back as errors. Most tests
 * build a HostedFixture, seed its server with rows or queued failures, run a query through the
 * fixture's backend and compare both the result and the requests the server recorded. Two tests
 * set up an HttpTestServer and a SupabaseBackend themselves to control the raw answer, and two
 * others call PostgRest directly with no server. Tests that swap the ConsoleLog sink put the old
 * one back before asserting.
 */
#include "support/async.h"
#include "support/http_test_server.h"
#include "support/test_registry.h"

#include "backend/supabase/postgrest.h"
#include "hosted_fixture.h"
#include "utils/console_log.h"

#include <QJsonArray>
#include <QTest>

using testsupport::await;
using testsupport::awaitError;

// QtTest runs the private slots in declaration order. A slot whose name ends in _data is not a
// test of its own: it runs before the slot it is named after and fills the table that QFETCH
// reads, so the column names and types there must match the QFETCH lines.
class SupabaseRestTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each value holds something with a meaning of its own in a URL or a PostgREST filter. Left
    // unescaped, x&select=id would end the filter at x and add a second select, 100%25 would be
    // decoded to 100%, and the part of a#b from the # on would count as a fragment and not be
    // sent.
    void hostileValuesReachTheServerIntact_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plus") << "a+b";
        QTest::newRow("arabic") << "محمد بن علي";
        QTest::newRow("ampersand") << "x&select=id";
        QTest::newRow("equals") << "a=b";
        QTest::newRow("percent") << "100%25";
        QTest::newRow("hash") << "a#b";
        QTest::newRow("quotes") << "O'Neil \"x\"";
        QTest::newRow("comma and parens") << "a,b.(c):d";
        QTest::newRow("timestamp with offset") << "2024-03-05T10:20:30.123+01:00";
    }
    void hostileValuesReachTheServerIntact() {
        QFETCH(QString, value);
        HostedFixture f;
        f.server.insertRow("members", {{"id", "1"}, {"full_name", value}});
        f.server.insertRow("members", {{"id", "2"}, {"full_name", "other"}});

        const auto rows = await(f.backend->from("members").select().eq("full_name", value).rows());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value("id").toString(), QString("1"));

        const auto request = f.server.requestsTo("/rest/v1/members").last();
        QCOMPARE(request.param("full_name"), "eq." + value);
        // Nothing in the raw query may be read as a separator or a space.
        QCOMPARE(request.params.size(), 5); // select, filter, order, offset, limit
        // A literal + is commonly decoded as a space in a query string, so it has to go out as
        // %2B; the plus and timestamp rows bring one in.
        QVERIFY(!request.rawQuery.contains('+'));
        QVERIFY(!request.rawQuery.contains('#'));
    }

    void filtersOrderAndColumnsAsPostgrestReadsThem() {
        HostedFixture f;
        QueryRequest req;
        req.table = "payments";
        req.columns = QStringList{"*", "members( full_name )"};
        // Month is filtered twice, from 3 up to but not including 13, and both conditions have to
        // survive in the order given; a map keyed by column would keep just one. The null checks
        // carry no value, and an empty string must still give neq. with nothing after the dot, not
        // a dropped filter.
        req.filters = {{"year", FilterOp::Eq, 2024},
                       {"month", FilterOp::Gte, 3},
                       {"amount", FilterOp::Gt, 250.75},
                       {"is_sent", FilterOp::Eq, false},
                       {"date", FilterOp::Lte, "2024-12-31"},
                       {"user_id", FilterOp::NotNull, {}},
                       {"member_name", FilterOp::IsNull, {}},
                       {"id", FilterOp::Neq, ""},
                       {"month", FilterOp::Lt, 13}};
        // With just the column set, the direction expected is descending with nulls last. Unlike
        // pageParameters(), parameters() adds no key column, offset or limit here.
        req.orderColumn = "created_at";
        const auto params = PostgRest::parameters(req);
        const PostgRest::Params expected{{"select", "*,members(full_name)"},
                                         {"year", "eq.2024"},
                                         {"month", "gte.3"},
                                         {"amount", "gt.250.75"},
                                         {"is_sent", "eq.false"},
                                         {"date", "lte.2024-12-31"},
                                         {"user_id", "not.is.null"},
                                         {"member_name", "is.null"},
                                         {"id", "neq."},
                                         {"month", "lt.13"},
                                         {"order", "created_at.desc.nullslast"}};
        QCOMPARE(params, expected);
    }

    void pagingReadsEveryRowWhateverTheServersCap_data() {
        QTest::addColumn<int>("cap");
        QTest::addColumn<QStringList>("offsets");
        QTest::newRow("the usual 1000") << 1000 << QStringList{"0", "1000", "2000"};
        // A lower "Max rows": short pages are not the end, the count is.
        QTest::newRow("a cap of 700") << 700 << QStringList{"0", "700", "1400", "2100"};
    }
    // The next offset is the number of rows received so far, not a multiple of the limit asked
    // for. With a cap of 700 the first answer has 700 rows although 1000 were asked for; going on
    // at 1000 would skip rows 700 to 999. The pages are then 700, 700, 700 and 400 rows, and the
    // read ends once the 2500 counted by the server have come in.
    void pagingReadsEveryRowWhateverTheServersCap() {
        QFETCH(int, cap);
        QFETCH(QStringList, offsets);
        HostedFixture f;
        f.server.maxRows = cap;
        double expectedTotal = 0;
        for (int i = 0; i < 2500; ++i) {
            // Amounts run from 10 to 16, a cycle of seven that adds up to 91, so 2500 rows make
            // 357 * 91 + 10 = 32497. The null balance_used adds 0 to the total below.
            const double amount = 10 + (i % 7);
            expectedTotal += amount;
            f.server.insertRow("payments",
                               {{"id", QString::number(1700000000000LL + i)},
                                {"month", 1 + i % 12},
                                {"amount", amount},
                                {"balance_used", QJsonValue()},
                                {"year", 2024}},
                               false);
        }
        const auto rows =
            await(f.backend->from("payments").select("month,amount,balance_used").eq("year", 2024).rows());
        QCOMPARE(rows.size(), 2500);
        double total = 0;
        for (const auto& r : rows)
            total += r.value("amount").toDouble() + r.value("balance_used").toDouble();
        QCOMPARE(total, expectedTotal);

        const auto requests = f.server.requestsTo("/rest/v1/payments", "GET");
        QStringList sent;
        // The limit stays at 1000 in each request, even when the server answers with fewer rows.
        // Without a fixed order the server could hand out rows in another sequence from one page
        // to the next, so that some were missed or repeated where pages meet. count=exact asks for
        // the total that tells the reader when to stop.
        for (const auto& r : requests) {
            sent << r.param("offset");
            QCOMPARE(r.param("limit"), QString("1000"));
            // Under a total order, counted.
            QCOMPARE(r.param("order"), QString("id.desc"));
            QCOMPARE(r.header("prefer"), QByteArray("count=exact"));
        }
        QCOMPARE(sent, offsets);
    }

    // The order of a page is the requested column first, then the table's key columns, descending,
    // to break ties. A key column that is already the requested one is not added again, which is
    // why ordering members by id gives id.desc.nullslast alone. One column of a two-column key can
    // repeat, so both are needed to tell rows apart.
    void pagesAreOrderedByTheTablesKey_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("orderColumn");
        QTest::addColumn<QString>("order");
        QTest::newRow("unordered") << "payments"
                                   << ""
                                   << "id.desc";
        QTest::newRow("by date") << "payments"
                                 << "created_at"
                                 << "created_at.desc.nullslast,id.desc";
        QTest::newRow("by the key itself") << "members"
                                           << "id"
                                           << "id.desc.nullslast";
        QTest::newRow("two-column key") << "member_last_read"
                                        << ""
                                        << "member_id.desc,conversation_id.desc";
        QTest::newRow("invitations") << "user_invitations"
                                     << "created_at"
                                     << "created_at.desc.nullslast,email.desc";
    }
    void pagesAreOrderedByTheTablesKey() {
        QFETCH(QString, table);
        QFETCH(QString, orderColumn);
        QFETCH(QString, order);
        QueryRequest req;
        req.table = table;
        req.orderColumn = orderColumn;
        req.filters = {{"year", FilterOp::Eq, 2024}};
        const PostgRest::Params expected{
            {"select", "*"}, {"year", "eq.2024"}, {"order", order}, {"offset", "2000"}, {"limit", "1000"}};
        // The arguments are the offset, then the limit. The filter is merely turned into text
        // here, so year serves for each table whether or not it has such a column, and leaving
        // columns unset selects *.
        QCOMPARE(PostgRest::pageParameters(req, 2000, 1000), expected);
    }

    // The answer is 200 with a well-formed row, yet the read must fail: without a total the reader
    // cannot know whether more rows follow, and a short list handed back as if it were whole would
    // go unnoticed.
    void aReadTheServerDoesNotCountRaises() {
        HostedFixture f;
        f.server.insertRow("members", {{"id", "1"}}, false);
        // An answer without a total (as from a proxy that drops the header).
        f.server.failNext("GET", "/rest/v1/members", 200, R"([{"id":"1"}])");
        QStringList console;
        auto old = ConsoleLog::setSink([&](const QString& l) { console << l; });
        const auto error = awaitError(f.backend->from("members").select().rows());
        // The sink captures console, a local, by reference, and a failing QVERIFY returns from the
        // test at once. Putting the old sink back first keeps later log lines from reaching a
        // destroyed list.
        ConsoleLog::setSink(old);
        QVERIFY(error.has_value());
        QVERIFY2(error->contains("تعذرت قراءة القائمة كاملة"), qPrintable(*error));
        QVERIFY(console.join("\n").contains("no row count"));
    }

    // With a limit of its own the query goes out once, with no offset and no key added to the
    // order. The rows have created_at 100 to 129, so descending order puts id 29 first and the 20
    // rows returned are ids 29 down to 10.
    void aSelectWithItsOwnLimitAsksOnce() {
        HostedFixture f;
        for (int i = 0; i < 30; ++i)
            f.server.insertRow("activity_logs",
                               {{"id", QString::number(i)}, {"created_at", QString::number(100 + i)}}, false);
        const auto rows =
            await(f.backend->from("activity_logs").select().orderDesc("created_at").limit(20).rows());
        QCOMPARE(rows.size(), 20);
        QCOMPARE(rows.first().value("id").toString(), QString("29"));
        const auto requests = f.server.requestsTo("/rest/v1/activity_logs");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().param("limit"), QString("20"));
        QCOMPARE(requests.first().param("offset"), QString());
        QCOMPARE(requests.first().param("order"), QString("created_at.desc.nullslast"));
    }

    // single() has to fail unless exactly one row matches, while maybeSingle() fails for two rows
    // and takes no row as a normal result. The older-server rows repeat the failing cases with the
    // server's other wording, which must not change the outcome.
    void singleAndMaybeSingle_data() {
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<bool>("oldWording");
        QTest::addColumn<bool>("singleOk");
        QTest::addColumn<QString>("maybe"); // "none", "row" or "error"
        QTest::newRow("no row") << 0 << false << false << "none";
        QTest::newRow("no row, older server") << 0 << true << false << "none";
        QTest::newRow("one row") << 1 << false << true << "row";
        QTest::newRow("two rows") << 2 << false << false << "error";
        QTest::newRow("two rows, older server") << 2 << true << false << "error";
    }
    void singleAndMaybeSingle() {
        QFETCH(int, rowCount);
        QFETCH(bool, oldWording);
        QFETCH(bool, singleOk);
        QFETCH(QString, maybe);
        HostedFixture f;
        f.server.oldSingleWording = oldWording;
        for (int i = 0; i < rowCount; ++i)
            f.server.insertRow("settings", {{"id", "main"}, {"n", i}}, false);

        auto single = testsupport::capture(f.backend->from("settings").select().eq("id", "main").single());
        const auto singleOutcome = QCoro::waitFor(std::move(single));
        QCOMPARE(bool(singleOutcome.value), singleOk);
        if (!singleOk) {
            try {
                std::rethrow_exception(singleOutcome.error);
            } catch (const BackendError& e) {
                QCOMPARE(e.code(), QString("PGRST116"));
                QCOMPARE(e.httpStatus(), 406);
            }
        }
        // single() leaves the counting to the server: with the object media type PostgREST answers
        // 406 unless there is exactly one row. Sending a limit of 1 would hide a second row from
        // that check. maybeSingle() asks for a plain array instead, so no row is not an error for
        // the server.
        const auto singleRequest = f.server.requestsTo("/rest/v1/settings").last();
        QCOMPARE(singleRequest.header("accept"), QByteArray("application/vnd.pgrst.object+json"));
        QCOMPARE(singleRequest.param("limit"), QString());

        auto outcome = QCoro::waitFor(
            testsupport::capture(f.backend->from("settings").select().eq("id", "main").maybeSingle()));
        if (maybe == "error") {
            QVERIFY(outcome.error);
        } else {
            QVERIFY(!outcome.error);
            // There are two layers here: outcome.value says that the call finished, and what it
            // holds says whether there was a row. With no row the outer one is set and the inner
            // one is empty.
            QCOMPARE(bool(*outcome.value), maybe == "row");
        }
        QCOMPARE(f.server.requestsTo("/rest/v1/settings").last().header("accept"),
                 QByteArray("application/json"));
    }

    // The six calls are checked by their position in the server's request list, so r[2] is the
    // update and r[5] the removal. Reordering or adding a call means changing expected and those
    // indexes too.
    void writesCarryTheirPreferences() {
        HostedFixture f;
        await(f.backend->from("members").insert({{"id", "1"}, {"full_name", "أحمد"}}));
        const auto stored = await(f.backend->from("member_accounts").insertReturning({{"member_id", "1"}}));
        QVERIFY(!stored.value("id").toString().isEmpty());
        await(f.backend->from("members").eq("id", "1").update({{"balance", 50.5}}));
        await(f.backend->from("settings").upsert({{"id", "main"}, {"annual_fee", 120}}));
        // The second upsert names the same id but leaves annual_fee out. Merging must keep the 120
        // stored by the first one and add the name to the same row, so that settings still has one
        // row at the end.
        await(f.backend->from("settings").upsert({{"id", "main"}, {"association_name", "x"}}));
        await(f.backend->from("members").neq("id", "").remove());

        const auto& r = f.server.requests;
        QCOMPARE(r.size(), 6);
        // profile holds the name of the header to look up, not its value; the value is compared
        // with public for each entry.
        struct Expect {
            QByteArray method;
            QString path;
            QByteArray prefer;
            QByteArray profile;
        };
        const QList<Expect> expected{
            {"POST", "/rest/v1/members", "return=minimal", "content-profile"},
            {"POST", "/rest/v1/member_accounts", "return=representation", "content-profile"},
            // Meant for one row: its row back tells whether it reached it.
            {"PATCH", "/rest/v1/members", "return=representation", "content-profile"},
            {"POST", "/rest/v1/settings", "resolution=merge-duplicates,return=minimal", "content-profile"},
            {"POST", "/rest/v1/settings", "resolution=merge-duplicates,return=minimal", "content-profile"},
            {"DELETE", "/rest/v1/members", "return=minimal", "content-profile"},
        };
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(r[i].method, expected[i].method);
            QCOMPARE(r[i].path, expected[i].path);
            QCOMPARE(r[i].header("prefer"), expected[i].prefer);
            QCOMPARE(r[i].header(expected[i].profile), QByteArray("public"));
            QCOMPARE(r[i].header("apikey"), f.server.anonKey().toUtf8());
            // Nobody has signed in on this fixture, so the anonymous key serves as the bearer
            // token as well as the apikey.
            QCOMPARE(r[i].header("authorization"), "Bearer " + f.server.anonKey().toUtf8());
            QVERIFY(r[i].header("x-client-info").startsWith("oribel/"));
        }
        QCOMPARE(r[2].param("id"), QString("eq.1"));
        QCOMPARE(r[2].param("select"), QString("*"));
        QCOMPARE(r[5].param("select"), QString());
        QCOMPARE(r[5].param("id"), QString("neq."));
        QCOMPARE(f.server.rows("settings").size(), 1);
        QCOMPARE(f.server.rows("settings").first().value("annual_fee").toInt(), 120);
        QCOMPARE(f.server.rows("settings").first().value("association_name").toString(), QString("x"));
        QVERIFY(f.server.rows("members").isEmpty());
    }

    void errorsCarryTheServersMessageAndCode_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::newRow("unique")
            << 409
            << QByteArray(R"({"code":"23505","message":"duplicate key value","details":null,"hint":null})")
            << "duplicate key value"
            << "23505";
        QTest::newRow("foreign key") << 409
                                     << QByteArray(R"({"code":"23503","message":"violates foreign key"})")
                                     << "violates foreign key"
                                     << "23503";
        QTest::newRow("permission")
            << 403 << QByteArray(R"({"code":"42501","message":"permission denied for table settings"})")
            << "permission denied for table settings"
            << "42501";
        QTest::newRow("unknown table")
            << 404 << QByteArray(R"({"code":"PGRST205","message":"Could not find the table"})")
            << "Could not find the table"
            << "PGRST205";
        // A body that is not JSON becomes the message as it stands, with an empty code, so what
        // the server said is not lost.
        QTest::newRow("not json") << 500 << QByteArray("upstream failed") << "upstream failed"
                                  << "";
    }
    void errorsCarryTheServersMessageAndCode() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        HostedFixture f;
        f.server.failNext("POST", "/rest/v1/members", status, body);
        auto outcome =
            QCoro::waitFor(testsupport::captureVoid(f.backend->from("members").insert({{"id", "1"}})));
        // rethrow_exception() needs a non-null pointer, so the presence of an error is checked
        // first.
        QVERIFY(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const BackendError& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.code(), code);
            QCOMPARE(e.httpStatus(), status);
        }
    }

    void anUnreachableServerSaysSoInArabic_data() {
        QTest::addColumn<bool>("dropOnly");
        QTest::newRow("server gone") << false;
        QTest::newRow("connection dropped before the answer") << true;
    }
    void anUnreachableServerSaysSoInArabic() {
        QFETCH(bool, dropOnly);
        HostedFixture f;
        // A queued failure with status 0 drops the connection without an answer. Three are queued
        // for two attempts, so the resend cannot get through to a real answer. Either way the
        // caller must see HTTP status 0, since no answer arrived, and the code network.
        if (dropOnly) {
            // Qt resends once on a dropped connection; both attempts are lost.
            for (int i = 0; i < 3; ++i)
                f.server.failNext("GET", "/rest/v1/members", 0, {});
        } else {
            f.server.stop();
        }
        QStringList console;
        auto old = ConsoleLog::setSink([&](const QString& l) { console << l; });
        auto outcome = QCoro::waitFor(testsupport::capture(f.backend->from("members").select().rows()));
        ConsoleLog::setSink(old);
        QVERIFY(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const BackendError& e) {
            QVERIFY2(e.message().contains("تعذر الاتصال بالخادم"), qPrintable(e.message()));
            QCOMPARE(e.httpStatus(), 0);
            QCOMPARE(e.code(), QString("network"));
        }
        // The technical detail goes to the console, without the key.
        QVERIFY(console.join("\n").contains("/rest/v1/members"));
        QVERIFY(!console.join("\n").contains(f.server.anonKey()));
    }

    // A server that keeps sending, a byte at a time, is cut off at the deadline
    // of the whole request, whichever service it is.
    void everyRequestHasOneDeadline_data() {
        QTest::addColumn<QString>("operation");
        for (const char* operation : {"table read", "procedure", "sign-in", "upload"})
            QTest::newRow(operation) << operation;
    }
    void everyRequestHasOneDeadline() {
        QFETCH(QString, operation);
        testsupport::HttpTestServer http;
        // The body is 1000 spaces and then an empty array, which would be valid JSON if it ever
        // arrived in full. Since bytes keep coming, a timeout that restarts with each received
        // byte would not end the request; the limit has to run from the request's start.
        http.setDefaultResponse({200, QByteArray(1000, ' ') + "[]", "application/json", {}, 500});
        // Declared before the backend, so the folder with the database, like the server above, is
        // destroyed after it.
        QTemporaryDir dir;
        AppConfig config;
        config.backend = QStringLiteral("supabase");
        config.supabaseUrl = http.url();
        config.supabaseAnonKey = QStringLiteral("anon-key-for-tests");
        config.database = dir.filePath(QStringLiteral("oribel.sqlite"));
        config.requestDeadline = QStringLiteral("1");
        SupabaseBackend backend(config);
        std::exception_ptr error;
        // setSink() returns the sink it replaces, so quiet holds the previous one, not the silent
        // one installed here.
        auto quiet = ConsoleLog::setSink([](const QString&) {});
        if (operation == QLatin1String("table read"))
            error = QCoro::waitFor(testsupport::capture(backend.from("members").select().rows())).error;
        else if (operation == QLatin1String("procedure"))
            error = QCoro::waitFor(testsupport::capture(backend.rpc("echo", {}))).error;
        else if (operation == QLatin1String("sign-in"))
            error =
                QCoro::waitFor(testsupport::capture(backend.signInWithPassword("a@oribel.test", "secret123")))
                    .error;
        else
            error = QCoro::waitFor(testsupport::captureVoid(backend.upload("logo.png", "png", "image/png")))
                        .error;
        ConsoleLog::setSink(quiet);
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const BackendError& e) {
            QCOMPARE(e.code(), QStringLiteral("deadline"));
            const QString server = QStringLiteral("127.0.0.1:%1").arg(http.port());
            QVERIFY2(e.message().contains(server), qPrintable(e.message()));
            QVERIFY2(e.detail().contains(server), qPrintable(e.detail()));
        }
        // A request cut off by the deadline must not be sent again, since a resend would make the
        // caller wait for a second deadline.
        QCOMPARE(http.requestCount(), 1);
    }

    // An answer that is not rows is an error, never an empty list.
    void unreadableAnswersRaise_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("cut off") << QByteArray(R"([{"id":"1","full_name":)");
        QTest::newRow("not json") << QByteArray("Service temporarily unavailable");
        QTest::newRow("not objects") << QByteArray("[1,2,3]");
    }
    void unreadableAnswersRaise() {
        QFETCH(QByteArray, body);
        testsupport::HttpTestServer http;
        // Content-Range reports rows 0 to 2 of 3, so a missing total is not what makes these reads
        // fail. The list of three numbers even agrees with it, and is refused because its items
        // are not objects.
        http.setDefaultResponse({200, body, "application/json", {{"Content-Range", "0-2/3"}}});
        QTemporaryDir dir;
        AppConfig config;
        config.backend = QStringLiteral("supabase");
        config.supabaseUrl = http.url();
        config.supabaseAnonKey = QStringLiteral("anon-key-for-tests");
        config.database = dir.filePath(QStringLiteral("oribel.sqlite"));
        SupabaseBackend backend(config);
        for (const bool all : {true, false}) {
            auto query = backend.from("members").select();
            const auto error = all ? QCoro::waitFor(testsupport::capture(query.rows())).error
                                   : QCoro::waitFor(testsupport::capture(query.maybeSingle())).error;
            QVERIFY(error);
            try {
                std::rethrow_exception(error);
            } catch (const BackendError& e) {
                QCOMPARE(e.code(), QStringLiteral("bad_answer"));
            }
        }
    }

    void proceduresTakeNamedArguments() {
        HostedFixture f;
        f.server.setProcedure("echo", [](const QJsonObject& args, const QString&) -> QPair<int, QJsonValue> {
            return {200, args.value("n").toInt() * 2};
        });
        // The procedure set up above doubles n, so 21 must come back as 42. The body shows how the
        // arguments travel: as one JSON object keyed by argument name.
        QCOMPARE(await(f.backend->rpc("echo", {{"n", 21}})).toInt(), 42);
        const auto request = f.server.requestsTo("/rest/v1/rpc/echo").last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.body, QByteArray(R"({"n":21})"));
        QCOMPARE(request.header("content-profile"), QByteArray("public"));

        const auto error = awaitError(f.backend->rpc("missing", {}));
        QVERIFY(error && error->contains("Could not find the function"));
    }

    // atomically() takes the steps first and then what undoes them; on the server these are
    // separate requests, so a finished step stays stored until it is undone. Here the update
    // lowers the balance from 100 to 0, the payment is refused with 409, and the second task
    // writes 100 back.
    void atomicallyUndoesAndRaisesTheFirstError() {
        HostedFixture f;
        f.server.insertRow("members", {{"id", "1"}, {"balance", 100.0}}, false);
        Backend& b = *f.backend;
        f.server.failNext("POST", "/rest/v1/payments", 409,
                          R"({"code":"23505","message":"duplicate key value violates unique constraint"})");
        // A coroutine lambda keeps its captures in the closure, not in the coroutine's frame. Both
        // closures are temporaries of this statement and live until awaitError() has returned, and
        // b refers to the fixture's backend, which lives longer still.
        const auto error = awaitError(b.atomically(
            [&b]() -> QCoro::Task<void> {
                const QJsonObject lowered{{"balance", 0.0}}, payment{{"id", "p1"}};
                co_await b.from("members").eq("id", "1").update(lowered);
                co_await b.from("payments").insert(payment);
            },
            [&b]() -> QCoro::Task<void> {
                const QJsonObject restored{{"balance", 100.0}};
                co_await b.from("members").eq("id", "1").update(restored);
            }));
        QVERIFY(error && error->contains("duplicate key"));
        QCOMPARE(f.server.rows("members").first().value("balance").toDouble(), 100.0);

        // A failing undo is logged, and the step's error still reaches the caller.
        QStringList console;
        auto old = ConsoleLog::setSink([&](const QString& l) { console << l; });
        f.server.failNext("POST", "/rest/v1/payments", 400, R"({"message":"step failed"})");
        // The step fails on its first request, and the undo's PATCH then meets this second
        // failure. The exact comparison below shows that the undo's message is not mixed into the
        // step's error.
        f.server.failNext("PATCH", "/rest/v1/members", 400, R"({"message":"undo failed"})");
        const auto second = awaitError(b.atomically(
            [&b]() -> QCoro::Task<void> {
                const QJsonObject payment{{"id", "p2"}};
                co_await b.from("payments").insert(payment);
            },
            [&b]() -> QCoro::Task<void> {
                const QJsonObject restored{{"balance", 1.0}};
                co_await b.from("members").eq("id", "1").update(restored);
            }));
        ConsoleLog::setSink(old);
        QCOMPARE(*second, QString("step failed"));
        QVERIFY(console.join("\n").contains("undo failed"));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so moc's output has to be included here, after the
// full definition.
ORIBEL_TEST(SupabaseRestTest)
#include "rest_test.moc"
