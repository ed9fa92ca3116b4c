/*
 * Checks the member service and the member store against a local database that is rebuilt for each
 * test. The tests mostly seed rows through the helpers, call the service or store, then compare
 * the returned objects with the raw rows, so a wrong write cannot hide behind an equally wrong
 * read. init() builds the fixture and freezes the clock, and cleanup() undoes both, which makes
 * timestamps exact and keeps tests independent of each other. Failures are armed on the fixture's
 * faults after seeding, so that they hit the call under test and not its preparation.
 */
#include "members_test_helpers.h"

#include "backend/backend.h"
#include "providers/members_provider.h"
#include "services/member_service.h"
#include "services/supabase_service.h"
#include "support/async.h"
#include "support/test_money.h"
#include "support/test_registry.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/json_value.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace membertest;
using testsupport::await;

namespace {
// Keeps the list order, so one comparison checks both which members came back and how they are
// sorted.
QStringList names(const QList<Member>& members) {
    QStringList out;
    for (const auto& m : members)
        out << m.fullName;
    return out;
}
} // namespace

// Tests the service without a store on top. Its list and lookup reads turn a failure into an empty
// result, while fetchMemberById() and the writes let the error through.
class MemberServiceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::LocalFixture> m_fx;
    // Usable only between init() and cleanup(), because the fixture pointer is null outside them.
    LocalBackend& db() { return m_fx->backend(); }

private Q_SLOTS:
    void init() {
        m_fx = std::make_unique<testsupport::LocalFixture>(testsupport::Faults::Armable);
        // The 250 ms are there so that stored timestamps can be checked down to the millisecond,
        // as in 12:00:00.250.
        Clock::setFixed(QDateTime(QDate(2025, 3, 20), QTime(12, 0, 0, 250)));
    }
    void cleanup() {
        m_fx.reset();
        Clock::reset();
    }

    void addMemberStoresDateOnlyZeroBalanceAndMillisecondId() {
        MemberService service(db());
        const Member added = await(service.addMember(QStringLiteral("Ahmed"), QStringLiteral("0611"),
                                                     std::nullopt, QDate(2024, 3, 5)));
        // A millisecond count since 1970 has 13 digits for this date: noon UTC on 20 March 2025
        // plus 250 ms is 1742472000250.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{13}$")).match(added.id).hasMatch());
        // The id may lie ahead of the clock but not behind it. Equality would be too strict, since
        // two adds within one frozen millisecond still need different ids.
        QVERIFY(added.id.toLongLong() >= Clock::currentMSecsSinceEpoch());
        QCOMPARE(added.balance, Money());
        QVERIFY(!added.updatedAt);

        const auto row = memberRow(db(), added.id);
        QVERIFY(row);
        // The join date is stored without a time part, unlike created_at below.
        QCOMPARE(row->value("join_date").toString(), QStringLiteral("2024-03-05"));
        QCOMPARE(row->value("balance").toDouble(), 0.0);
        // QJsonObject gives Undefined for a missing key, and isNull() is false for that, so the
        // address column has to be present with an explicit null.
        QVERIFY(row->value("address").isNull());
        QCOMPARE(row->value("created_at").toString(), QStringLiteral("2025-03-20T12:00:00.250"));
        QVERIFY(JsonValue::isNullish(row->value("updated_at")));
    }

    // Phones typed with Arabic-Indic or Eastern Arabic-Indic digits are stored
    // with Western ones, on creation and on update.
    void phonesAreStoredWithWesternDigits_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        // Already Western, so the text comes back unchanged, including its spaces.
        QTest::newRow("western") << "0612 345 678"
                                 << "0612 345 678";
        QTest::newRow("arabic-indic") << "٠٦١٢٣٤٥٦٧٨"
                                      << "0612345678";
        // These digits look much like the Arabic-Indic ones but have their own code points (U+06F0
        // to U+06F9 instead of U+0660 to U+0669), so both ranges need converting.
        QTest::newRow("eastern arabic-indic") << "۰۶۱۲۳۴۵۶۷۸"
                                              << "0612345678";
        // Digits are converted one by one: the plus, the space and the Western 6 and 1 stay, and
        // only the Arabic-Indic ones change, giving +212 661.
        QTest::newRow("mixed with a plus") << "+٢١٢ 6٦1"
                                           << "+212 661";
    }
    void phonesAreStoredWithWesternDigits() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        MemberService service(db());
        const Member added =
            await(service.addMember(QStringLiteral("Ahmed"), typed, std::nullopt, QDate(2024, 3, 5)));
        QCOMPARE(memberRow(db(), added.id)->value("phone").toString(), stored);
        QCOMPARE(added.phone, std::optional<QString>(stored));
        // copyWith() puts the digits as typed back into the member, so the check after this call
        // shows that updateMember() converts them itself and does not rely on addMember() having
        // done so.
        await(service.updateMember(added.copyWith(added.fullName, typed, std::nullopt, QDate(2024, 3, 5))));
        QCOMPARE(memberRow(db(), added.id)->value("phone").toString(), stored);
    }

    // The clock is frozen, so both adds see the same millisecond and an id copied straight from it
    // would collide. Two rows at the end show that the second add did not replace the first.
    void idsStayDistinctWithinOneMillisecond() {
        MemberService service(db());
        const Member a =
            await(service.addMember(QStringLiteral("A"), std::nullopt, std::nullopt, QDate(2024, 1, 1)));
        const Member b =
            await(service.addMember(QStringLiteral("B"), std::nullopt, std::nullopt, QDate(2024, 1, 1)));
        QVERIFY(a.id != b.id);
        QCOMPARE(selectAll(db(), QStringLiteral("members")).size(), 2);
    }

    void readsInReverseNameOrder() {
        insertMember(db(), "1", "Badr", 10);
        insertMember(db(), "2", "Ali", 0);
        insertMember(db(), "3", "Omar", -5);
        MemberService service(db());
        // The rows were inserted as Badr, Ali, Omar, so neither insertion order nor id order,
        // forwards or backwards, could give this result by accident.
        QCOMPARE(names(await(service.getAllMembers())), QStringList({"Omar", "Badr", "Ali"}));
        // Only balances above zero count: Ali with 0 and Omar with -5 are both left out.
        QCOMPARE(names(await(service.getMembersWithBalance())), QStringList({"Badr"}));
        QCOMPARE(await(service.getMemberById(QStringLiteral("2")))->fullName, QStringLiteral("Ali"));
        // An unknown id gives an empty optional and no error, which looks the same as a failed
        // read through this method.
        QVERIFY(!await(service.getMemberById(QStringLiteral("404"))));
    }

    void readsSwallowFailures() {
        insertMember(db(), "1", "Badr", 10);
        // Goes through the fixture's client, where the armed faults take effect on the service's
        // calls. writesRaise() does the same.
        MemberService service(m_fx->client());
        // Set after the row is in place, so the empty results below come from the failure and not
        // from an empty table.
        m_fx->faults().setUnavailable(true);
        QVERIFY(await(service.getAllMembers()).isEmpty());
        QVERIFY(await(service.getMembersWithBalance()).isEmpty());
        QVERIFY(!await(service.getMemberById(QStringLiteral("1"))));
        // The raising read tells a failure from a missing member.
        QVERIFY(testsupport::awaitError(service.fetchMemberById(QStringLiteral("1"))));
    }

    void unreadableRowFailsTheWholeRead() {
        insertMember(db(), "1", "Badr", 10);
        // Written with insertRow() because insertMember() fills in a valid created_at.
        insertRow(db(), "members",
                  QJsonObject{{"id", "2"},
                              {"full_name", "Ali"},
                              {"join_date", "2024-01-01"},
                              {"balance", 1},
                              {"created_at", "not a date"}});
        MemberService service(db());
        // Badr's row is readable, yet it is missing too: one bad row fails the read as a whole,
        // and getAllMembers() turns that failure into an empty list. A partial list would pass for
        // a complete one.
        QVERIFY(await(service.getAllMembers()).isEmpty());
    }

    void writesRaise() {
        insertMember(db(), "1", "Badr", 10);
        MemberService service(m_fx->client());
        // Limited to updates of the members table, so the select behind memberRow() at the end
        // still works.
        m_fx->faults().injectFailure(QStringLiteral("members"), QueryKind::Update, 1,
                                     QStringLiteral("disk full"));
        const auto error = testsupport::awaitError(service.updateBalance(QStringLiteral("1"), 99_dh));
        QVERIFY(error);
        QVERIFY(error->contains(QStringLiteral("disk full")));
        // The failed update left the seeded 10 in place; nothing of the 99 was written.
        QCOMPARE(memberRow(db(), "1")->value("balance").toDouble(), 10.0);
    }

    // Details and balance have separate write paths. updateMember() writes the name, phone and
    // join date and stamps updated_at, while updateBalance() is the service's call for the money.
    void updateMemberWritesDetailsNotBalance() {
        insertMember(db(), "1", "Badr", 10);
        MemberService service(db());
        Member m = *await(service.getMemberById(QStringLiteral("1")));
        m = m.copyWith(QStringLiteral("Badr Eddine"), QStringLiteral("0622"), std::nullopt,
                       QDate(2023, 6, 1));
        m.balance = 500_dh; // a stale copy's balance must not be written back
        await(service.updateMember(m));
        const auto row = memberRow(db(), "1");
        QCOMPARE(row->value("full_name").toString(), QStringLiteral("Badr Eddine"));
        QCOMPARE(row->value("phone").toString(), QStringLiteral("0622"));
        QCOMPARE(row->value("join_date").toString(), QStringLiteral("2023-06-01"));
        // The seeded row has no updated_at, so this value can only come from the update, taken
        // from the frozen clock.
        QCOMPARE(row->value("updated_at").toString(), QStringLiteral("2025-03-20T12:00:00.250"));
        QCOMPARE(row->value("balance").toDouble(), 10.0);
    }
};

// Tests the store that holds the member list in memory, filters it, follows the database feed and
// adds an activity row after each write. The store takes its client from SupabaseService when
// constructed, so the fixture has to exist first. Each test owns its store locally, and so
// destroys it before cleanup() drops the fixture.
class MembersProviderTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::LocalFixture> m_fx;
    // Console lines caught by the sink set in init().
    QList<QString> m_console;
    LocalBackend& db() { return m_fx->backend(); }

    // Waits for the first load to finish. Rows seeded before this call are in the held list at
    // once; later ones arrive only through a reload or the feed.
    std::unique_ptr<MembersProvider> loadedStore() {
        auto store = std::make_unique<MembersProvider>();
        await(store->loadMembers());
        return store;
    }
    // Read from the table itself, because the store reports a write as successful even when its
    // activity row could not be written.
    QList<QJsonObject> activities() { return selectAll(db(), QStringLiteral("activity_logs")); }

private Q_SLOTS:
    void init() {
        m_fx = std::make_unique<testsupport::LocalFixture>(testsupport::Faults::Armable);
        Clock::setFixed(QDateTime(QDate(2025, 3, 20), QTime(12, 0)));
        // One test object serves all the test functions, so lines caught by an earlier one have to
        // go.
        m_console.clear();
        ConsoleLog::setSink([this](const QString& line) { m_console << line; });
    }
    void cleanup() {
        // The sink captures this object, so it is removed before it could be called after the
        // test, and teardown output does not land in m_console.
        ConsoleLog::setSink(nullptr);
        m_fx.reset();
        Clock::reset();
    }

    void constructionNeedsAnOpenClient() {
        // The store has no client parameter, so clearing the shared client is how a test makes it
        // start without one.
        SupabaseService::setClient(nullptr);
        try {
            MembersProvider store;
            QFAIL("constructed without a client");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Supabase not initialized. Call initialize() first."));
        }
    }

    void loadListsInReverseNameOrderAndTotals() {
        insertMember(db(), "1", "Ali", 50);
        insertMember(db(), "2", "Badr", -20);
        insertMember(db(), "3", "Omar", 0);
        // Built by hand instead of with loadedStore(), because the signal has to be connected
        // before the load starts.
        auto store = std::make_unique<MembersProvider>();
        QList<bool> loadingSeen;
        connect(store.get(), &MembersProvider::changed, this, [&] { loadingSeen << store->isLoading(); });
        await(store->loadMembers());
        // The first notification must come while the load is still running, so that a listener can
        // show it. How many follow is left open.
        QCOMPARE(loadingSeen.first(), true);
        QCOMPARE(store->isLoading(), false);
        QCOMPARE(names(store->members()), QStringList({"Omar", "Badr", "Ali"}));
        QCOMPARE(names(store->membersWithBalance()), QStringList({"Ali"}));
        // Only positive balances are summed. Netting all three would give 50 - 20 + 0 = 30 and let
        // Badr's debt hide part of what Ali still has.
        QCOMPARE(store->totalRemainingBalance(), 50_dh);
        QCOMPARE(store->totalCount(), 3);
    }

    // Matches are parts of a name in any case, and the expected lists keep the reverse name order
    // of the full list.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty gives everyone") << "" << QStringList({"Omar Alaoui", "Badr", "Ahmed Bennani"});
        QTest::newRow("other case") << "BADR" << QStringList({"Badr"});
        QTest::newRow("part of a name") << "ala" << QStringList({"Omar Alaoui"});
        // The single letter occurs in all three names, at the start of Ahmed and in the middle of
        // Badr and Omar.
        QTest::newRow("several") << "a" << QStringList({"Omar Alaoui", "Badr", "Ahmed Bennani"});
        QTest::newRow("surname") << "bennani" << QStringList({"Ahmed Bennani"});
        QTest::newRow("nobody matches") << "zz" << QStringList();
        // The leading space is part of the query, and no name has a space before "badr".
        // nameCheck() differs here, as it ignores surrounding spaces.
        QTest::newRow("query is not trimmed") << " badr" << QStringList();
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        insertMember(db(), "1", "Ahmed Bennani");
        insertMember(db(), "2", "Badr");
        insertMember(db(), "3", "Omar Alaoui");
        auto store = loadedStore();
        store->searchMembers(query);
        QCOMPARE(names(store->members()), expected);
        // The count is taken from the full list, so it stays 3 whatever the search shows.
        QCOMPARE(store->totalCount(), 3);
    }

    void emptySearchBringsBackEveryone() {
        insertMember(db(), "1", "Ahmed");
        insertMember(db(), "2", "Badr");
        auto store = loadedStore();
        store->searchMembers(QStringLiteral("zz"));
        QVERIFY(store->members().isEmpty());
        // A null QString clears the filter just as an empty one does.
        store->searchMembers(QString());
        QCOMPARE(store->members().size(), 2);
    }

    void searchFollowsTheFeed() {
        insertMember(db(), "1", "Ahmed");
        auto store = loadedStore();
        store->searchMembers(QStringLiteral("ahm"));
        insertMember(db(), "2", "Ahmad");
        // The filter stays in force when the feed changes the list: the new "Ahmad" matches "ahm"
        // as well. The row comes in asynchronously, hence the wait.
        QVERIFY(testsupport::waitUntil([&] { return store->members().size() == 2; }));
    }

    // An empty excludeId means that no member is skipped; otherwise the member with that id is
    // left out of the comparison.
    void nameCheck_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("excludeId");
        QTest::addColumn<bool>("exists");
        QTest::newRow("same name") << "Ahmed Ali"
                                   << "" << true;
        QTest::newRow("other case and surrounding spaces") << "  ahmed ALI "
                                                           << "" << true;
        // The only match is member 1 itself, which is excluded, so saving an unchanged name is not
        // taken for a duplicate.
        QTest::newRow("editing without renaming") << "Ahmed Ali"
                                                  << "1" << false;
        // The seeded name is "Badr " with a trailing space, so the match also shows that held
        // names are trimmed and not just the typed one.
        QTest::newRow("renaming to another member's name") << "badr"
                                                           << "1" << true;
        QTest::newRow("new name") << "Omar"
                                  << "" << false;
        // Whole names are compared here, unlike in search(), so "Ahmed" does not clash with "Ahmed
        // Ali".
        QTest::newRow("part of a name") << "Ahmed"
                                        << "" << false;
        // Trims to an empty name, which equals none of the held ones.
        QTest::newRow("spaces only") << "   "
                                     << "" << false;
    }
    void nameCheck() {
        QFETCH(QString, name);
        QFETCH(QString, excludeId);
        QFETCH(bool, exists);
        insertMember(db(), "1", "Ahmed Ali");
        insertMember(db(), "2", "Badr ");
        auto store = loadedStore();
        QCOMPARE(store->isMemberNameExists(name, excludeId), exists);
    }

    void sameNameTwiceIsFoundEvenWhenOneIsExcluded() {
        insertMember(db(), "1", "Ahmed");
        insertMember(db(), "2", "ahmed");
        auto store = loadedStore();
        // The exclusion goes by id and not by name: member 1 is skipped, but member 2's "ahmed"
        // still matches when case is ignored.
        QVERIFY(store->isMemberNameExists(QStringLiteral("Ahmed"), QStringLiteral("1")));
    }

    void getMemberByIdReadsTheHeldList() {
        insertMember(db(), "1", "Ahmed", 5);
        auto store = loadedStore();
        // With the backend unavailable, an answer can only come from memory, so this lookup
        // neither waits nor queries.
        m_fx->faults().setUnavailable(true);
        QCOMPARE(store->getMemberById(QStringLiteral("1"))->balance, 5_dh);
        QVERIFY(!store->getMemberById(QStringLiteral("2")));
    }

    void failedLoadEmptiesListsAndStopsLoading() {
        insertMember(db(), "1", "Ahmed", 5);
        auto store = loadedStore();
        QCOMPARE(store->members().size(), 1);
        m_fx->faults().setUnavailable(true);
        // The load finishes without raising, even though its reads fail. Callers see the failure
        // as empty lists and a cleared loading flag.
        await(store->loadMembers());
        // The member loaded earlier is gone as well: a failed reload does not keep the previous
        // list on show.
        QVERIFY(store->allMembers().isEmpty());
        QVERIFY(store->membersWithBalance().isEmpty());
        QVERIFY(!store->isLoading());
    }

    // Each write leaves its activity row, with the acting user.
    void writesLogActivity_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("actionType");
        QTest::addColumn<QString>("description");
        QTest::newRow("add") << "add"
                             << "member_add"
                             << "إضافة منخرط جديد: Yassine";
        // The description carries the new name, "Badr Eddine", and not the one the row had before
        // the update.
        QTest::newRow("update") << "update"
                                << "member_update"
                                << "تعديل بيانات: Badr Eddine";
        QTest::newRow("delete") << "delete"
                                << "member_delete"
                                << "حذف منخرط: Badr";
    }
    void writesLogActivity() {
        QFETCH(QString, operation);
        QFETCH(QString, actionType);
        QFETCH(QString, description);
        insertMember(db(), "1", "Badr", 10);
        auto store = loadedStore();
        const std::optional<QString> userId = QStringLiteral("u-1"), userName = QStringLiteral("Admin");
        WriteResult result;
        if (operation == "add") {
            result = await(store->addMember(QStringLiteral("Yassine"), std::nullopt, std::nullopt,
                                            QDate(2025, 1, 2), userId, userName));
        } else if (operation == "update") {
            const Member m =
                store->getMemberById(QStringLiteral("1"))->copyWith(QStringLiteral("Badr Eddine"));
            result = await(store->updateMember(m, userId, userName));
        } else {
            result =
                await(store->deleteMember(QStringLiteral("1"), QStringLiteral("Badr"), userId, userName));
        }
        QVERIFY2(result.ok, qPrintable(result.error));
        const auto logs = activities();
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs[0].value("action_type").toString(), actionType);
        QCOMPARE(logs[0].value("description").toString(), description);
        // Null because these three operations move no money; topUpLogsShortestAmount() covers the
        // one that does.
        QVERIFY(logs[0].value("amount").isNull());
        QCOMPARE(logs[0].value("user_id").toString(), QStringLiteral("u-1"));
        QCOMPARE(logs[0].value("user_name").toString(), QStringLiteral("Admin"));
        // The store reloaded after the write.
        const int expectedCount = operation == "add" ? 2 : operation == "delete" ? 0 : 1;
        // From one seeded member, an add gives 2, a delete 0 and an update 1. There is no
        // waitUntil() here, so the reload has to be finished by the time the awaited write
        // returns.
        QCOMPARE(store->totalCount(), expectedCount);
    }

    // Amounts are written with as few decimals as they need but at least one: 50 becomes "50.0",
    // 0.1 stays "0.1" and 64.15 keeps both.
    void topUpLogsShortestAmount_data() {
        QTest::addColumn<Money>("amount");
        QTest::addColumn<QString>("written");
        QTest::newRow("whole") << 50_dh << "50.0";
        QTest::newRow("half") << 12.5_dh << "12.5";
        QTest::newRow("cents") << 0.1_dh << "0.1";
        QTest::newRow("two decimals") << 64.15_dh << "64.15";
    }
    void topUpLogsShortestAmount() {
        QFETCH(Money, amount);
        QFETCH(QString, written);
        insertMember(db(), "1", "Badr", 30);
        auto store = loadedStore();
        const WriteResult result =
            await(store->addBalance(QStringLiteral("1"), amount, std::nullopt, std::nullopt));
        QVERIFY2(result.ok, qPrintable(result.error));
        // The sum is made in Money before it is turned into a double, for example 30 + 64.15 =
        // 94.15.
        QCOMPARE(memberRow(db(), "1")->value("balance").toDouble(), (30_dh + amount).toDouble());
        QCOMPARE(store->getMemberById(QStringLiteral("1"))->balance, 30_dh + amount);
        const auto logs = activities();
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs[0].value("action_type").toString(), QStringLiteral("balance_add"));
        // addBalance() is given only the id, so it has to look up the name shown here.
        QCOMPARE(logs[0].value("description").toString(),
                 QStringLiteral("إضافة رصيد لـ Badr: ") + written + QStringLiteral(" درهم"));
        // The column holds the top-up itself and not the new balance: 50 for the first row, not
        // 80.
        QCOMPARE(logs[0].value("amount").toDouble(), amount.toDouble());
        // Without an acting user both columns are stored as null, not as empty text.
        QVERIFY(logs[0].value("user_id").isNull());
        QVERIFY(logs[0].value("user_name").isNull());
    }

    void topUpAddsToTheStoredBalanceNotTheHeldCopy() {
        insertMember(db(), "1", "Badr", 30);
        auto store = loadedStore();
        // Another window raised the balance; the store has not heard of it yet.
        setBalance(db(), "1", 100);
        // No events are processed since setBalance(), so the held copy still says 30. That makes
        // it differ from the stored 100, which the next step depends on.
        QCOMPARE(store->getMemberById(QStringLiteral("1"))->balance, 30_dh);
        QVERIFY(await(store->addBalance(QStringLiteral("1"), 50_dh, std::nullopt, std::nullopt)).ok);
        // 100 + 50 = 150. Adding to the held copy would write 80 and wipe out the other window's
        // change.
        QCOMPARE(memberRow(db(), "1")->value("balance").toDouble(), 150.0);
    }

    void topUpOfUnknownMemberWritesNothing() {
        insertMember(db(), "1", "Badr", 30);
        auto store = loadedStore();
        // Created after the load, so the load's own notifications are not counted.
        QSignalSpy spy(store.get(), &MembersProvider::changed);
        const WriteResult result =
            await(store->addBalance(QStringLiteral("404"), 50_dh, std::nullopt, std::nullopt));
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
        // Listeners are told of the failure too. The number of signals is not fixed, only that
        // there is at least one.
        QVERIFY(spy.count() >= 1);
        QVERIFY(activities().isEmpty());
        QCOMPARE(memberRow(db(), "1")->value("balance").toDouble(), 30.0);
    }

    void failedWriteReportsItsErrorAndNotifies_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("kind");
        QTest::newRow("add") << "add" << int(QueryKind::Insert);
        QTest::newRow("update") << "update" << int(QueryKind::Update);
        QTest::newRow("delete") << "delete" << int(QueryKind::Delete);
        // A top-up reads the stored balance and then writes the new one, so it can fail at either
        // step. This row and the next break one step each.
        QTest::newRow("top-up write") << "balance" << int(QueryKind::Update);
        QTest::newRow("top-up read") << "balance" << int(QueryKind::Select);
    }
    void failedWriteReportsItsErrorAndNotifies() {
        QFETCH(QString, operation);
        QFETCH(int, kind);
        insertMember(db(), "1", "Badr", 30);
        auto store = loadedStore();
        QSignalSpy spy(store.get(), &MembersProvider::changed);
        // Armed once the store has loaded; otherwise the load's own select would meet the failure
        // meant for the top-up read.
        m_fx->faults().injectFailure(QStringLiteral("members"), QueryKind(kind), 1,
                                     QStringLiteral("constraint broken"));
        WriteResult result;
        if (operation == "add")
            result = await(store->addMember(QStringLiteral("Y"), std::nullopt, std::nullopt,
                                            QDate(2025, 1, 1), std::nullopt, std::nullopt));
        else if (operation == "update")
            result = await(
                store->updateMember(*store->getMemberById(QStringLiteral("1")), std::nullopt, std::nullopt));
        else if (operation == "delete")
            result = await(
                store->deleteMember(QStringLiteral("1"), QStringLiteral("Badr"), std::nullopt, std::nullopt));
        else
            result = await(store->addBalance(QStringLiteral("1"), 50_dh, std::nullopt, std::nullopt));
        QVERIFY(!result.ok);
        // The backend's words go to the console; the screen gets an Arabic message.
        QCOMPARE(result.error, QStringLiteral("تعذر إتمام العملية، الرجاء المحاولة مرة أخرى"));
        QVERIFY(spy.count() >= 1);
        QVERIFY(activities().isEmpty());
        // One check serves all five cases: the row still exists after a failed delete and still
        // holds 30 after a failed update or top-up.
        QCOMPARE(memberRow(db(), "1")->value("balance").toDouble(), 30.0);
    }

    void failedActivityRowIsOnlyLogged() {
        auto store = loadedStore();
        m_fx->faults().injectFailure(QStringLiteral("activity_logs"), QueryKind::Insert, 1,
                                     QStringLiteral("log table gone"));
        const WriteResult result =
            await(store->addMember(QStringLiteral("Yassine"), std::nullopt, std::nullopt, QDate(2025, 1, 2),
                                   std::nullopt, std::nullopt));
        // The member is already saved when the activity row fails, so reporting an error here
        // would invite the user to add the same person twice.
        QVERIFY(result.ok);
        QCOMPARE(store->totalCount(), 1);
        QVERIFY(activities().isEmpty());
        // Exactly one line, so the add and the reload print nothing of their own.
        QCOMPARE(m_console.size(), 1);
        QVERIFY(m_console[0].startsWith(QStringLiteral("Error logging activity: ")));
        QVERIFY(m_console[0].contains(QStringLiteral("log table gone")));
    }

    void feedBringsMembersWrittenElsewhere() {
        // loadMembers() is not called in this test, so whatever the store shows has arrived
        // through the feed.
        auto store = std::make_unique<MembersProvider>();
        QVERIFY(testsupport::waitUntil([&] { return true; }, 50));
        insertMember(db(), "7", "Zineb", 40);
        QVERIFY(testsupport::waitUntil([&] { return store->totalCount() == 1; }));
        QCOMPARE(store->members().first().fullName, QStringLiteral("Zineb"));
        // Waited for separately, because the list of members with a balance may be refreshed later
        // than the full list.
        QVERIFY(testsupport::waitUntil([&] { return store->membersWithBalance().size() == 1; }));
        setBalance(db(), "7", 0);
        // A balance of 0 takes the member off this list, though the member still exists.
        QVERIFY(testsupport::waitUntil([&] { return store->membersWithBalance().isEmpty(); }));
        QCOMPARE(store->totalRemainingBalance(), Money());
    }
};

// Both classes use Q_OBJECT inside a .cpp file, so the .moc include has to stay below their
// definitions; without it their slots and meta-object code would be missing.
ORIBEL_TEST(MemberServiceTest)
ORIBEL_TEST(MembersProviderTest)

#include "members_store_test.moc"
