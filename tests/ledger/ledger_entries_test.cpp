/*
 * Runs one set of scenarios against donations, supports and expenses, whose services and stores
 * share an interface. kindRows supplies the table name and expected texts for each kind, and
 * forKind turns that name into a service type and a store type for a templated lambda. The service
 * scenarios write through a fixture and then read the raw rows, the year's balance row and the
 * activity log. The store scenarios also wait for the change feed, which arrives through the event
 * loop. Each scenario builds its own fixture, so no rows carry over, and the last one uses the
 * three stores together through their kind-specific names.
 */
#include "ledger_seed.h"
#include "support/async.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "providers/donations_provider.h"
#include "providers/expenses_provider.h"
#include "providers/supports_provider.h"

#include <QSignalSpy>
#include <QTest>

using testsupport::await;
using testsupport::LocalFixture;

namespace {

// Runs `check.template operator()<Service, Provider>()` for the kind named in the
// current data row.
template <class Check> void forKind(const QString& table, Check check) {
    // The types cannot be deduced from an argument, so they are named in an explicit operator()
    // call. The final branch takes every other table name: a fourth kind added to kindRows without
    // a branch here would run with the expense types.
    if (table == QLatin1String("donations"))
        check.template operator()<DonationService, DonationsProvider>();
    else if (table == QLatin1String("supports"))
        check.template operator()<SupportService, SupportsProvider>();
    else
        check.template operator()<ExpenseService, ExpensesProvider>();
}

// Shared by the _data slots, which Qt Test pairs with the slot of the same name, so each scenario
// runs three times. A scenario fetches just the columns it needs, but the name and type in QFETCH
// must match those declared here.
void kindRows() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("nameColumn");
    QTest::addColumn<QString>("actionType");
    QTest::addColumn<QString>("sentence");
    // Direction in which the kind moves the year's net balance: an amount of 250.5 gives 250.5 for
    // a donation or support and -250.5 for an expense. The values are written 1.0 and not 1
    // because Qt Test checks the streamed type against the column type.
    QTest::addColumn<double>("incomeSign");
    QTest::newRow("donations") << "donations"
                               << "donor_name"
                               << "donation"
                               << "مساهمة: Omar بمبلغ 250.50 درهم" << 1.0;
    QTest::newRow("supports") << "supports"
                              << "source"
                              << "support"
                              << "دعم: Omar بمبلغ 250.50 درهم" << 1.0;
    QTest::newRow("expenses") << "expenses"
                              << "title"
                              << "expense"
                              << "مصروف: Omar بمبلغ 250.50 درهم" << -1.0;
}

} // namespace

class LedgerEntriesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addStoresTheRowRefreshesItsYearAndLogs_data() { kindRows(); }
    void addStoresTheRowRefreshesItsYearAndLogs() {
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        QFETCH(QString, actionType);
        QFETCH(QString, sentence);
        QFETCH(double, incomeSign);
        // The clock stands in 2025 while the entry is dated 2024, so a mix-up between the creation
        // time and the entry's date shows in both created_at and the refreshed year.
        LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        // A failing QCOMPARE or QVERIFY returns from this lambda, not from the test slot, so a
        // statement placed after the forKind call would still run after a failure.
        forKind(table, [&]<class Service, class Provider>() {
            Service service(f.backend());
            const auto record =
                await(service.add(QDate(2024, 3, 5), "Omar", std::nullopt, "u1", "Admin", 250.5_dh));
            // name() is the accessor common to the three kinds; in the table the same text sits in
            // a column of its own for each kind, checked below through nameColumn.
            QCOMPARE(record.name(), QStringLiteral("Omar"));

            const auto rows = f.rows(table);
            QCOMPARE(rows.size(), 1);
            const auto& row = rows.first();
            QCOMPARE(row.value("id").toString(), record.id);
            QCOMPARE(row.value(nameColumn).toString(), QStringLiteral("Omar"));
            QCOMPARE(row.value("amount").toDouble(), 250.5);
            QCOMPARE(row.value("date").toString(), QStringLiteral("2024-03-05"));
            // An absent note is stored as null, not as empty text.
            QVERIFY(row.value("note").isNull());
            QCOMPARE(row.value("user_id").toString(), QStringLiteral("u1"));
            QCOMPARE(row.value("user_name").toString(), QStringLiteral("Admin"));
            QCOMPARE(row.value("created_at").toString(), QStringLiteral("2025-06-15T12:00:00.000"));

            // The year of the entry's date is refreshed (and 2025 after it has no row).
            const auto year = ledgerseed::yearRow(f, 2024);
            // Checked before the dereference below, so that a missing year row fails the test
            // instead of crashing it.
            QVERIFY(year);
            QCOMPARE(year->value("net_balance").toDouble(), incomeSign * 250.5);
            QVERIFY(!ledgerseed::yearRow(f, 2025));

            // One add writes one log line, with the author and the amount next to the sentence.
            // The sentence shows two decimals (250.50) while the column holds the number 250.5.
            const auto activity = f.rows("activity_logs");
            QCOMPARE(activity.size(), 1);
            QCOMPARE(activity.first().value("action_type").toString(), actionType);
            QCOMPARE(activity.first().value("description").toString(), sentence);
            QCOMPARE(activity.first().value("amount").toDouble(), 250.5);
            QCOMPARE(activity.first().value("user_id").toString(), QStringLiteral("u1"));
        });
    }

    void yearRunsFromFirstJanuaryToLastDecember_data() { kindRows(); }
    void yearRunsFromFirstJanuaryToLastDecember() {
        QFETCH(QString, table);
        // Armable lets the test cut the backend off later with setUnavailable, after the rows have
        // been seeded and read.
        LocalFixture f(testsupport::Faults::Armable);
        // The dates sit on the edges of the year: 31 December and 1 January 2024 both count,
        // giving 10 + 5 = 15, while 1 January 2025 belongs to the next year and gives 20 there.
        ledgerseed::entry(f, table, "a", "2024-12-31", 10);
        ledgerseed::entry(f, table, "b", "2025-01-01", 20);
        ledgerseed::entry(f, table, "c", "2024-01-01", 5);
        forKind(table, [&]<class Service, class Provider>() {
            Service service(f.client());
            const auto list = await(service.getByYear(2024));
            QCOMPARE(list.size(), 2);
            QCOMPARE(list.first().id, QStringLiteral("a")); // newest date first
            QCOMPARE(await(service.getTotalForYear(2024)), 15_dh);
            const auto months = await(service.getMonthlyForYear(2024));
            QCOMPARE(months.size(), 12);
            QCOMPARE(months.value(12), 10_dh);
            QCOMPARE(months.value(1), 5_dh);
            QCOMPARE(await(service.getTotalForYear(2025)), 20_dh);

            // A year without entries still has its twelve month keys, so a caller can walk the
            // months without checking for gaps.
            const auto empty = await(service.getMonthlyForYear(2023));
            QCOMPARE(empty.keys(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
            QCOMPARE(await(service.getTotalForYear(2023)), 0_dh);

            // Failed reads do not throw: they give an empty map, a zero total and an empty list.
            // The map tells a failure from an empty year, which has twelve keys; the total does
            // not, being zero in both cases.
            f.setUnavailable(true);
            QVERIFY(await(service.getMonthlyForYear(2024)).isEmpty());
            QCOMPARE(await(service.getTotalForYear(2024)), 0_dh);
            QVERIFY(await(service.getAll()).isEmpty());
        });
    }

    void editKeepsAuthorAndCreationAndRefreshesTheNewYear_data() { kindRows(); }
    void editKeepsAuthorAndCreationAndRefreshesTheNewYear() {
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        QFETCH(double, incomeSign);
        LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        forKind(table, [&]<class Service, class Provider>() {
            Service service(f.backend());
            auto record = await(service.add(QDate(2024, 3, 5), "Omar", "first", "u1", "Admin", 100_dh));
            // Moving the clock a day on makes a creation time stamped again by the edit visible:
            // the row must still say 15 June at 12:00.
            f.setNow(QDateTime(QDate(2025, 6, 16), QTime(9, 0)));
            record.name() = QStringLiteral("Badr");
            record.amount = 40_dh;
            record.date = QDate(2025, 2, 2);
            record.note = std::nullopt;
            // The author and creation time are altered on purpose in the record handed to update;
            // the stored row must keep the values written by add.
            record.userId = QStringLiteral("other");
            record.userName = QStringLiteral("Someone else");
            record.createdAt = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
            await(service.update(record));

            const auto row = f.rows(table).first();
            QCOMPARE(row.value(nameColumn).toString(), QStringLiteral("Badr"));
            QCOMPARE(row.value("amount").toDouble(), 40.0);
            QCOMPARE(row.value("date").toString(), QStringLiteral("2025-02-02"));
            QVERIFY(row.value("note").isNull());
            QCOMPARE(row.value("user_id").toString(), QStringLiteral("u1"));
            QCOMPARE(row.value("user_name").toString(), QStringLiteral("Admin"));
            QCOMPARE(row.value("created_at").toString(), QStringLiteral("2025-06-15T12:00:00.000"));
            // Still the single line written by add: the edit logs nothing, and neither does the
            // removal below.
            QCOMPARE(f.rows("activity_logs").size(), 1);

            // The new year is refreshed; the old one keeps its figures until its next refresh.
            QCOMPARE(ledgerseed::yearRow(f, 2025)->value("net_balance").toDouble(), incomeSign * 40);
            QCOMPARE(ledgerseed::yearRow(f, 2024)->value("net_balance").toDouble(), incomeSign * 100);

            // The caller names the year to refresh, and it must be the entry's present one, 2025
            // since the edit. That year's row stays and its net balance falls from 40 to 0.
            await(service.remove(record.id, 2025));
            QVERIFY(f.rows(table).isEmpty());
            QCOMPARE(ledgerseed::yearRow(f, 2025)->value("net_balance").toDouble(), 0.0);
            QCOMPARE(f.rows("activity_logs").size(), 1);
        });
    }

    void storeLoadsAYearAndFollowsTheFeed_data() { kindRows(); }
    void storeLoadsAYearAndFollowsTheFeed() {
        QFETCH(QString, table);
        LocalFixture f;
        ledgerseed::entry(f, table, "a", "2024-12-31", 10);
        ledgerseed::entry(f, table, "b", "2025-01-01", 20);
        forKind(table, [&]<class Service, class Provider>() {
            Provider store;
            // The signal belongs to the LedgerStore base, so one spy works for the three store
            // types.
            QSignalSpy spy(&store, &LedgerStore::changed);
            await(store.loadForYear(2024));
            // Only the entry of 31 December 2024 is in the list; the one dated a day later is left
            // out of it and of the total.
            QCOMPARE(store.entries().size(), 1);
            QCOMPARE(store.total(), 10_dh);
            QCOMPARE(store.monthly().value(12), 10_dh);
            QVERIFY(!store.isLoading());

            // Every emission of the feed is the whole table.
            ledgerseed::entry(f, table, "c", "2023-05-05", 1);
            // The new row is dated 2023 and the loaded year is 2024, yet the list grows to a, b
            // and c, because the feed's list replaces the one loaded for the year.
            QVERIFY(testsupport::waitUntil([&] { return store.entries().size() == 3; }));
            // A minimum and not an exact count, so further emissions do not fail the test.
            QVERIFY(spy.count() >= 3);
        });
    }

    void storeWriteReportsFailureAndNotifiesOnce_data() { kindRows(); }
    void storeWriteReportsFailureAndNotifiesOnce() {
        QFETCH(QString, table);
        LocalFixture f(testsupport::Faults::Armable);
        forKind(table, [&]<class Service, class Provider>() {
            Provider store;
            QSignalSpy initial(&store, &LedgerStore::changed);
            QVERIFY(testsupport::waitUntil([&] { return initial.count() > 0; })); // the feed's first list
            // A new spy starts from zero once the feed's first list is in. Had the first spy been
            // kept, that emission would be counted with the write's and the count of one below
            // would not hold.
            QSignalSpy spy(&store, &LedgerStore::changed);
            // Arms one insert failure on this table: the first add fails and the second, with the
            // same arguments, goes through.
            f.failNext(table, QueryKind::Insert);
            const WriteResult failed =
                await(store.add(QDate(2025, 1, 1), "Omar", std::nullopt, "u1", "Admin", 5_dh));
            QVERIFY(!failed.ok);
            QCOMPARE(failed.error,
                     QStringLiteral(
                         "تعذر إتمام العملية، الرجاء المحاولة مرة أخرى")); // the original goes to the console
            QCOMPARE(spy.count(), 1);
            // An entry that was not stored leaves no trace in the activity log.
            QVERIFY(f.rows("activity_logs").isEmpty());

            const WriteResult done =
                await(store.add(QDate(2025, 1, 1), "Omar", std::nullopt, "u1", "Admin", 5_dh));
            QVERIFY(done.ok);
            // The list is read straight after the write, with no wait for the feed, and holds the
            // second entry alone.
            QCOMPARE(store.entries().size(), 1);
            QVERIFY(!store.isLoading());
        });
    }

    // The screens use the kind's own names; they reach the same code.
    void kindNamesReachTheSharedCode() {
        LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        // The three stores live side by side on one fixture, so their entries meet in the same
        // 2025 balance row.
        DonationsProvider donations;
        SupportsProvider supports;
        ExpensesProvider expenses;
        QVERIFY(await(donations.addDonation(QDate(2025, 1, 2), "Omar", "note", "u1", "Admin", 30_dh)).ok);
        QVERIFY(
            await(supports.addSupport(QDate(2025, 1, 3), "Commune", std::nullopt, "u1", "Admin", 20_dh)).ok);
        QVERIFY(
            await(expenses.addExpense(QDate(2025, 1, 4), "Water", std::nullopt, "u1", "Admin", 15_dh)).ok);
        await(donations.loadDonationsForYear(2025));
        await(supports.loadSupportsForYear(2025));
        await(expenses.loadExpensesForYear(2025));
        QCOMPARE(donations.donations().first().donorName, QStringLiteral("Omar"));
        QCOMPARE(donations.donations().first().note, std::optional<QString>(QStringLiteral("note")));
        QCOMPARE(supports.supports().first().source, QStringLiteral("Commune"));
        QCOMPARE(expenses.expenses().first().title, QStringLiteral("Water"));
        QCOMPARE(donations.totalDonations() + supports.totalSupports() - expenses.totalExpenses(), 35_dh);
        QCOMPARE(expenses.monthlyExpenses().value(1), 15_dh);
        // The row combines the kinds: 30 + 20 - 15 = 35, the same figure the three stores give
        // together.
        QCOMPARE(ledgerseed::yearRow(f, 2025)->value("closing_balance").toDouble(), 35.0);

        // Taken as a copy, so the id passed to the delete does not depend on the store's list
        // while that list changes.
        const Expense e = expenses.expenses().first();
        QVERIFY(await(expenses.deleteExpense(e.id, 2025)).ok);
        // Without the expense of 15 the year closes at 30 + 20 = 50, so a delete refreshes the
        // balance row as an add does.
        QCOMPARE(ledgerseed::yearRow(f, 2025)->value("closing_balance").toDouble(), 50.0);
    }
};

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp and
// not in a header.
ORIBEL_TEST(LedgerEntriesTest)
#include "ledger_entries_test.moc"
