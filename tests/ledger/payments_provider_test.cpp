/*
 * Drives PaymentsProvider through loads, writes and its live feed, and checks the list, the year's
 * sums and the loading flag it then shows. The list is filled in two ways, by loads that a test
 * awaits and by feed deliveries that arrive later, so some tests wait for feedDelivered or for the
 * expected list. A hook that counts unfiltered reads of the payments table shows whether a write
 * relied on the feed or read the list itself. The provider takes no backend argument, so each test
 * creates the fixture first.
 */
#include "ledger_seed.h"
#include "support/async.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "providers/payments_provider.h"

#include <QSignalSpy>
#include <QTest>

using testsupport::await;
using testsupport::LocalFixture;

namespace {
// A payment of 10 by member m1, recorded `minutes` after 1 June 2025 08:00.
QString seedAt(LocalFixture& f, int minutes, int month) {
    // Padding to four digits keeps ids in time order as text: minute 7 gives w0007 and minute 1440
    // gives w1440.
    const QString id = QStringLiteral("w%1").arg(minutes, 4, 10, QLatin1Char('0'));
    const QDateTime at(QDate(2025, 6, 1), QTime(8, 0));
    f.insertRow(
        QStringLiteral("payments"),
        {{"id", id},
         {"member_id", "m1"},
         {"member_name", "Ali"},
         {"amount", 10.0},
         {"remaining_amount", 0.0},
         {"year", 2025},
         {"month", month},
         {"payment_type", "full"},
         {"used_balance", false},
         {"balance_used", 0.0},
         {"created_at", at.addSecs(minutes * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))}});
    return id;
}
} // namespace

class PaymentsProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadingAYearFillsListTotalAndMonths() {
        LocalFixture f(testsupport::Faults::Armable);
        ledgerseed::payment(f, "p1", 2025, 2, 60, 40);
        ledgerseed::payment(f, "p2", 2024, 2, 10);
        PaymentsProvider store;
        QSignalSpy spy(&store, &LedgerStore::changed);
        await(store.loadPaymentsForYear(2025));
        QCOMPARE(store.payments().size(), 1);
        // 60 in cash and 40 from the balance count as 100; the 2024 payment is in neither the list
        // nor the sum.
        QCOMPARE(store.totalPayments(), 100_dh);
        QCOMPARE(store.monthlyPayments().size(), 12);
        QCOMPARE(store.monthlyPayments().value(2), 100_dh);
        QVERIFY(!store.isLoading());
        QVERIFY(spy.count() >= 2); // at start and at end

        // Without a year the list covers all years, so the 2024 payment appears as well.
        await(store.loadPayments());
        QCOMPARE(store.payments().size(), 2);

        // A failed load clears the list and the sums of the load before it, so old figures aren't
        // shown for the year asked for, and the loading flag must still come down.
        f.setUnavailable(true);
        await(store.loadPaymentsForYear(2025));
        QVERIFY(store.payments().isEmpty());
        QCOMPARE(store.totalPayments(), 0_dh);
        QVERIFY(store.monthlyPayments().isEmpty());
        QVERIFY(!store.isLoading());
    }

    void writesReportTheirOutcomeAndEndWithEveryYear() {
        LocalFixture f(testsupport::Faults::Armable);
        ledgerseed::member(f, "m1", "Ali", 30);
        ledgerseed::payment(f, "p0", 2023, 1, 10);
        PaymentsProvider store;
        // 2025 has no payments, so the store starts from an empty list limited to one year. The
        // list of 2 after the successful write shows that the write ended with every year, the
        // 2023 payment included.
        await(store.loadPaymentsForYear(2025));

        f.failNext("payments", QueryKind::Insert);
        QSignalSpy spy(&store, &LedgerStore::changed);
        const WriteResult failed =
            await(store.makePayment("m1", "Ali", 2025, 6, 100_dh, 100_dh, true, "u1", "Admin"));
        QVERIFY(!failed.ok);
        QCOMPARE(failed.error,
                 QStringLiteral(
                     "تعذر إتمام العملية، الرجاء المحاولة مرة أخرى")); // the original goes to the console
        // The spy was set up after the load, so it counts the failed write alone, which signals
        // once.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(f.rows("members").first().value("balance").toDouble(), 30.0);

        const WriteResult done =
            await(store.makePayment("m1", "Ali", 2025, 6, 100_dh, 100_dh, true, "u1", "Admin"));
        QVERIFY(done.ok);
        QCOMPARE(store.payments().size(), 2);
        QVERIFY(await(store.hasPaymentForMonth("m1", 2025, 6)));
        // The seeded 2023 payment belongs to m1 as well.
        QCOMPARE(await(store.getPaymentsByMember("m1")).size(), 2);

        const QString id = store.payments().first().id;
        QVERIFY(await(store.deletePayment(id, 2025)).ok);
        QCOMPARE(store.payments().size(), 1);
    }

    void writesRelyOnALiveFeed() {
        LocalFixture f(testsupport::Faults::Armable);
        ledgerseed::member(f, "m1", "Ali", 0);
        PaymentsProvider store;
        QSignalSpy fed(&store, &PaymentsProvider::feedDelivered);
        // Waits for the first delivery, since a write relies on the feed only once it is live.
        QVERIFY(testsupport::waitUntil([&] { return fed.count() > 0; }));
        int fullReads = 0;
        // The hook only watches here. It counts selects on payments without filters, which are
        // reads of the whole list; a read narrowed by a filter isn't counted.
        f.faults().setFailureHook([&](const QueryRequest& req) {
            if (req.table == QLatin1String("payments") && req.kind == QueryKind::Select &&
                req.filters.isEmpty())
                ++fullReads;
        });

        QVERIFY(await(store.makePayment("m1", "Ali", 2025, 6, 100_dh, 100_dh, false, "u1", "Admin")).ok);
        // The list is already up to date when the awaited write ends, though no full read was
        // made, so the row came through the feed.
        QCOMPARE(store.payments().size(), 1);
        QVERIFY(await(store.deletePayment(store.payments().first().id, 2025)).ok);
        QVERIFY(store.payments().isEmpty());
        QCOMPARE(fullReads, 0);

        // With the feed down, the write reads every payment itself.
        f.faults().failStreams("payments", "gone");
        // The condition is never true, so this just waits out its limit and gives the broken feed
        // time to reach the store.
        testsupport::waitUntil([] { return false; }, 50);
        QVERIFY(await(store.makePayment("m1", "Ali", 2025, 7, 100_dh, 100_dh, false, "u1", "Admin")).ok);
        QCOMPARE(fullReads, 1);
        QCOMPARE(store.payments().size(), 1);
        QCOMPARE(store.payments().first().month, 7);
    }

    // A ledger longer than the list: the newest rows, newest first, from the feed
    // and from each load, while the year's sums count every row.
    void listsTheNewestRowsAndSumsTheWholeYear() {
        LocalFixture f;
        // Thirty more rows than the list holds, so a list that kept the oldest rows or all of them
        // would be noticed.
        const int count = PaymentsProvider::kNewestRows + 30;
        QStringList ids;
        // The months run 1, 2, 3 in turn, and `ids` grows from oldest to newest.
        for (int i = 0; i < count; ++i)
            ids << seedAt(f, i, 1 + i % 3);
        PaymentsProvider store;
        QVERIFY(testsupport::waitUntil([&] { return !store.payments().isEmpty(); }));
        // Skips the 30 oldest ids and reverses the rest, so the last id seeded is expected first
        // and ids[30] last.
        const auto newestFirst = [&] {
            QStringList listed;
            for (const Payment& p : store.payments())
                listed << p.id;
            QStringList expected = ids.mid(count - PaymentsProvider::kNewestRows);
            std::reverse(expected.begin(), expected.end());
            return listed == expected;
        };
        QVERIFY(newestFirst());

        await(store.loadPaymentsForYear(2025));
        QVERIFY(newestFirst());
        QCOMPARE(store.totalPayments(), Money::fromDouble(count * 10));
        // Month 1 gets rows 0, 3, 6 and so on, which is count / 3 rounded up. With 100 rows that
        // would be 34 payments, or 340.
        QCOMPARE(store.monthlyPayments().value(1), Money::fromDouble(((count + 2) / 3) * 10));
        QCOMPARE(store.monthlyPayments().value(4), 0_dh);
        await(store.loadPaymentsForYear(2024));
        QVERIFY(store.payments().isEmpty());
        QCOMPARE(store.totalPayments(), 0_dh);

        await(store.loadPayments());
        QVERIFY(newestFirst());
    }

    // A payment dated before the list's oldest row leaves the list as it is and is
    // not waited for; a newer one from elsewhere enters at the top.
    void writesKeepTheNewestRows() {
        // The clock stands at 20 May, before the oldest seeded row of 1 June, so the payment
        // recorded below is older than everything in a full list.
        LocalFixture f(testsupport::Faults::Armable, QDateTime(QDate(2025, 5, 20), QTime(12, 0)));
        ledgerseed::member(f, "m1", "Ali", 0);
        QStringList ids;
        for (int i = 0; i < PaymentsProvider::kNewestRows; ++i)
            ids << seedAt(f, i, 6);
        PaymentsProvider store;
        QSignalSpy fed(&store, &PaymentsProvider::feedDelivered);
        QVERIFY(testsupport::waitUntil([&] { return fed.count() > 0; }));
        int listReads = 0;
        f.faults().setFailureHook([&](const QueryRequest& req) {
            if (req.table == QLatin1String("payments") && req.kind == QueryKind::Select &&
                req.filters.isEmpty())
                ++listReads;
        });

        QVERIFY(await(store.makePayment("m1", "Ali", 2025, 5, 100_dh, 100_dh, false, "u1", "Admin")).ok);
        // The payment is stored, as the row for month 5 shows, but it has no place in the list.
        // Waiting for the feed to show it would be in vain, so the write has to end without that
        // and without a read of its own.
        QCOMPARE(store.payments().size(), PaymentsProvider::kNewestRows);
        QCOMPARE(store.payments().first().id, ids.last());
        QCOMPARE(f.rows("payments", "month", 5).size(), 1);
        // Later reads would count too; taking the hook out limits the count to the write.
        f.faults().setFailureHook({});
        QCOMPARE(listReads, 0);

        // 24 * 60 minutes is 2 June 08:00. That makes it the newest row as long as kNewestRows is
        // no more than 1440.
        const QString newer = seedAt(f, 24 * 60, 6);
        QVERIFY(testsupport::waitUntil([&] { return store.payments().first().id == newer; }));
        QCOMPARE(store.payments().size(), PaymentsProvider::kNewestRows);
        // The new row pushes out ids[0], which leaves ids[1] as the oldest one listed.
        QCOMPARE(store.payments().last().id, ids.at(1));
    }

    // The row is stored after the store was created and no load is called, so it can only arrive
    // through the feed.
    void feedReplacesTheList() {
        LocalFixture f;
        PaymentsProvider store;
        ledgerseed::payment(f, "p1", 2025, 1, 10);
        QVERIFY(testsupport::waitUntil([&] { return store.payments().size() == 1; }));
        QCOMPARE(store.payments().first().memberName, std::optional<QString>(QStringLiteral("Ali")));
    }
};

ORIBEL_TEST(PaymentsProviderTest)
#include "payments_provider_test.moc"
