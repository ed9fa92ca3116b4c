/*
 * Checks the stored yearly balances, where each row holds a year's income, expenses, net and a
 * closing balance that carries over into the next year. Rows are written by the start-up run over
 * all years, by a refresh of a single year, and by the refresh that follows a payment or donation;
 * the tests compare these with each other and with figures worked out by hand. The fixture's clock
 * decides the current year, beyond which nothing is carried. The actual closing balance is
 * separate: it is computed from ledger entries from 2025 on and ignores the stored rows.
 */
#include "../services/yielding_backend.h"
#include "ledger_seed.h"
#include "support/async.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "reports/report_data.h"
#include "services/donation_service.h"
#include "services/payment_service.h"
#include "services/supabase_service.h"
#include "services/yearly_balance_service.h"
#include "utils/console_log.h"

#include <QTest>

using testsupport::await;
using testsupport::LocalFixture;

namespace {

// Ledger rows over 2020 to 2025; 2024 has none.
void seedSixYears(LocalFixture& f) {
    // Payments, donations and supports are income, and only expenses are taken off. The entries on
    // 31 December 2023 and 1 January 2025 lie on the edges of their years, so a wrong year
    // boundary would move them into 2024, which has to stay at zero.
    ledgerseed::payment(f, "p1", 2020, 1, 100, 50);
    ledgerseed::entry(f, "donations", "d1", "2021-03-01", 200);
    ledgerseed::entry(f, "expenses", "e1", "2022-05-05", 120);
    ledgerseed::entry(f, "supports", "s1", "2023-12-31", 300);
    ledgerseed::entry(f, "expenses", "e2", "2025-01-01", 30);
}

// The figures of every stored row but its time stamp, by year.
QMap<int, QList<double>> storedFigures(LocalFixture& f) {
    // Each list holds income, expenses, net and closing in that order, so at(3) is the closing
    // balance. The time stamp is left out because results of separate runs are compared.
    QMap<int, QList<double>> figures;
    for (const auto& row : f.rows("yearly_balances"))
        figures.insert(row.value("year").toInt(),
                       {row.value("total_income").toDouble(), row.value("total_expenses").toDouble(),
                        row.value("net_balance").toDouble(), row.value("closing_balance").toDouble()});
    return figures;
}

// 2019 holds a closing balance, 2020, 2021 and 2023 hold stale rows, 2022 has
// none, and a row for 2027 lies after the current year.
void seedStaleRows(LocalFixture& f) {
    seedSixYears(f);
    // Income 1, expenses 2 and net -1 match no correct result for these years, so a row that still
    // shows them wasn't rewritten.
    auto stale = [&](int year, double closing) {
        f.insertRow("yearly_balances", {{"id", QStringLiteral("balance_%1").arg(year)},
                                        {"year", year},
                                        {"total_income", 1.0},
                                        {"total_expenses", 2.0},
                                        {"net_balance", -1.0},
                                        {"closing_balance", closing},
                                        {"updated_at", ledgerseed::kStamp}});
    };
    // 2019 has no ledger entries of its own; its closing of 1000 is what 2020 opens with.
    stale(2019, 1000);
    stale(2020, 3);
    stale(2021, 5);
    stale(2023, 7);
    stale(2027, 9);
    // If 2027 were refreshed, this donation would change its income from 1 to 40 and give the
    // mistake away.
    ledgerseed::entry(f, "donations", "d27", "2027-02-02", 40);
}

} // namespace

class YearlyBalanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartInsertsEveryYearWithRunningSums() {
        LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        seedSixYears(f);
        YearlyBalanceService service(f.backend());
        await(service.initializeAllYearsBalances());

        struct Expected {
            int year;
            double income, expenses, closing;
        };
        // The closings add up year by year: 150, + 200 = 350, - 120 = 230, + 300 = 530, an
        // unchanged 530 for the empty 2024, and - 30 = 500.
        const QList<Expected> expected{{2020, 150, 0, 150}, {2021, 200, 0, 350}, {2022, 0, 120, 230},
                                       {2023, 300, 0, 530}, {2024, 0, 0, 530},   {2025, 0, 30, 500}};
        const auto rows = f.rows("yearly_balances");
        QCOMPARE(rows.size(), expected.size());
        // Compared by position, so the rows have to come back in year order.
        for (int i = 0; i < rows.size(); ++i) {
            const auto& row = rows.at(i);
            const auto& e = expected.at(i);
            QCOMPARE(row.value("id").toString(), QStringLiteral("balance_%1").arg(e.year));
            QCOMPARE(row.value("year").toInt(), e.year);
            QCOMPARE(row.value("total_income").toDouble(), e.income);
            QCOMPARE(row.value("total_expenses").toDouble(), e.expenses);
            QCOMPARE(row.value("net_balance").toDouble(), e.income - e.expenses);
            QCOMPARE(row.value("closing_balance").toDouble(), e.closing);
            QCOMPARE(row.value("updated_at").toString(), QStringLiteral("2025-06-15T12:00:00.000"));
        }
        const auto read = await(service.getBalanceForYear(2023));
        QVERIFY(read);
        QCOMPARE(read->closingBalance, 530_dh);
        // The run stops at the clock's year, so 2026 has no row.
        QVERIFY(!await(service.getBalanceForYear(2026)));
    }

    // The start-up run computes each year once; its rows must be those of
    // refreshing 2020, 2021, … in turn, each refresh carrying into the later years.
    void startUpRunStoresWhatRefreshingEachYearInTurnStores() {
        // Outlives the inner scope, which ends the first fixture before the second one is created.
        QMap<int, QList<double>> reference;
        {
            LocalFixture f;
            seedStaleRows(f);
            YearlyBalanceService service(f.backend());
            // Ascending order matters: each year opens with the closing of the year before, which
            // must already be refreshed.
            for (int year = 2020; year <= 2025; ++year)
                await(service.updateYearBalance(year));
            reference = storedFigures(f);
        }
        LocalFixture f;
        seedStaleRows(f);
        YearlyBalanceService service(f.backend());
        await(service.initializeAllYearsBalances());
        const auto figures = storedFigures(f);
        // Both ways could be wrong alike, so two rows are checked against fixed figures as well:
        // 2020 closes at 1000 + 150 = 1150, and 2027 keeps its seeded values despite its donation.
        QCOMPARE(figures, reference);
        // Opens from the stored 2019 closing; the row after the current year is left alone.
        QCOMPARE(figures.value(2020).at(3), 1150.0);
        QCOMPARE(figures.value(2027), (QList<double>{1, 2, -1, 9}));
    }

    void donationInAnEarlierYearRewritesThatYearAndTheLaterOnes() {
        LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        seedSixYears(f);
        YearlyBalanceService yearly(f.backend());
        await(yearly.initializeAllYearsBalances());
        const auto before = storedFigures(f);

        // An hour later, so updated_at shows which rows the donation caused to be written again.
        f.setNow(QDateTime(QDate(2025, 6, 15), QTime(13, 0)));
        DonationService donations(f.backend());
        await(donations.addDonation(QDate(2022, 7, 1), "Omar", std::nullopt, "u1", "Admin", 500_dh));

        for (int year = 2020; year <= 2025; ++year) {
            const auto row = ledgerseed::yearRow(f, year);
            QVERIFY(row);
            // The donation is dated 2022, so that year and the later ones gain 500 at closing: 230
            // becomes 730 in 2022, and 530 becomes 1030 in 2024. 2020 and 2021 must keep their old
            // stamp as well as their figures.
            const bool rewritten = year >= 2022;
            QCOMPARE(row->value("updated_at").toString(), rewritten
                                                              ? QStringLiteral("2025-06-15T13:00:00.000")
                                                              : QStringLiteral("2025-06-15T12:00:00.000"));
            QCOMPARE(row->value("closing_balance").toDouble(),
                     before.value(year).at(3) + (rewritten ? 500 : 0));
        }
        QCOMPARE(ledgerseed::yearRow(f, 2022)->value("total_income").toDouble(), 500.0);
    }

    // The clock is in March 2024, but the payment is for December 2023 and the donation is dated
    // November 2023. Both count by the year they are for and not by the day they were entered,
    // which gives 100 + 40 = 140.
    void paymentForAnEarlierYearCountsInThatYear() {
        LocalFixture f(QDateTime(QDate(2024, 3, 10), QTime(9, 0)));
        ledgerseed::member(f, "m1", "Ali", 0);
        PaymentService payments(f.backend());
        await(payments.makePayment("m1", "Ali", 2023, 12, 100_dh, 100_dh, false, "u1", "Admin"));
        DonationService donations(f.backend());
        await(donations.addDonation(QDate(2023, 11, 2), "Omar", std::nullopt, "u1", "Admin", 40_dh));

        const auto row2023 = ledgerseed::yearRow(f, 2023);
        QVERIFY(row2023);
        QCOMPARE(row2023->value("total_income").toDouble(), 140.0);
        QVERIFY(!ledgerseed::yearRow(f, 2024)); // refreshes never create later rows
    }

    void rowAfterTheCurrentYearIsReachedOnlyByItsOwnChanges() {
        LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        ledgerseed::member(f, "m1", "Ali", 0);
        YearlyBalanceService yearly(f.backend());
        await(yearly.initializeAllYearsBalances());
        PaymentService payments(f.backend());
        await(payments.makePayment("m1", "Ali", 2026, 1, 100_dh, 100_dh, false, "u1", "Admin"));
        // A payment for 2026 refreshes that year itself, which creates its row although the
        // current year is 2025.
        QCOMPARE(ledgerseed::yearRow(f, 2026)->value("closing_balance").toDouble(), 100.0);

        DonationService donations(f.backend());
        await(donations.addDonation(QDate(2025, 2, 1), "Omar", std::nullopt, "u1", "Admin", 70_dh));
        QCOMPARE(ledgerseed::yearRow(f, 2025)->value("closing_balance").toDouble(), 70.0);
        // Carrying over stops at the current year, so the 70 given in 2025 doesn't turn this into
        // 170. The 2026 row changes only when 2026 is refreshed.
        QCOMPARE(ledgerseed::yearRow(f, 2026)->value("closing_balance").toDouble(), 100.0);
    }

    void actualClosingBalanceCountsFrom2025WhateverIsStored() {
        LocalFixture f(testsupport::Faults::Armable, QDateTime(QDate(2026, 6, 1), QTime(12, 0)));
        ledgerseed::entry(f, "donations", "d1", "2024-05-05", 1000);
        ledgerseed::payment(f, "p1", 2025, 3, 60, 40);
        ledgerseed::entry(f, "expenses", "e1", "2025-08-08", 40);
        ledgerseed::entry(f, "supports", "s1", "2026-01-01", 200);
        // A stored closing far from the real one: if the calculation read this row, the result
        // below couldn't be 260.
        f.insertRow("yearly_balances", {{"id", "balance_2025"},
                                        {"year", 2025},
                                        {"closing_balance", 99999.0},
                                        {"updated_at", ledgerseed::kStamp}});
        YearlyBalanceService service(f.client());
        // The donation of 1000 in 2024 lies before the first year counted, so it adds nothing here
        // or to 2026.
        QCOMPARE(await(service.calculateActualClosingBalance(2024)), 0_dh);
        // 60 + 40 - 40 from 2025 and 200 from 2026 make 260.
        QCOMPARE(await(service.calculateActualClosingBalance(2026)), 260_dh);
        f.setUnavailable(true);
        // A failed read gives 0, the same answer as for a year before 2025, so the caller can't
        // tell them apart. getBalanceForYear likewise returns nothing although the row for 2025
        // exists.
        QCOMPARE(await(service.calculateActualClosingBalance(2026)), 0_dh);
        QVERIFY(!await(service.getBalanceForYear(2025)));
    }

    // The annual report reads the same closing balance; where the service settles
    // for 0.0 after a failed read, the report's read raises.
    void reportReadsTheSameClosingBalance() {
        LocalFixture f(testsupport::Faults::Armable, QDateTime(QDate(2026, 6, 1), QTime(12, 0)));
        ledgerseed::entry(f, "donations", "d1", "2024-05-05", 1000);
        ledgerseed::payment(f, "p1", 2025, 3, 60, 40);
        ledgerseed::entry(f, "expenses", "e1", "2025-08-08", 40);
        ledgerseed::entry(f, "supports", "s1", "2026-01-01", 200);
        YearlyBalanceService service(f.client());
        ReportData report(f.client());
        // One year before the count starts, its first year, and a year that adds to the one
        // before. For 2025 both sides should give 100 - 40 = 60.
        for (int year : {2023, 2025, 2026})
            QCOMPARE(await(report.actualClosingBalance(year)),
                     await(service.calculateActualClosingBalance(year)));
        f.setUnavailable(true);
        QVERIFY(testsupport::awaitError(report.actualClosingBalance(2026)));
    }

    // The years build on each other, so the run must stop at the first write that fails. Going on
    // would carry a closing balance that was never stored into the later years.
    void failedWriteEndsTheRunAndLeavesLaterYears() {
        LocalFixture f(testsupport::Faults::Armable, QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        seedStaleRows(f);
        YearlyBalanceService service(f.client());
        f.failNext("yearly_balances", QueryKind::Upsert); // the first year's write
        const auto error = testsupport::awaitError(service.initializeAllYearsBalances());
        QCOMPARE(error, std::optional<QString>(QStringLiteral("Injected failure")));
        const auto figures = storedFigures(f);
        // 2022, 2024 and 2025 had no rows before the run and must have none after it.
        QCOMPARE(figures.keys(), (QList<int>{2019, 2020, 2021, 2023, 2027}));
        QCOMPARE(figures.value(2020), (QList<double>{1, 2, -1, 3})); // the failed year as it was
        QCOMPARE(figures.value(2021), (QList<double>{1, 2, -1, 5})); // later years untouched
        QCOMPARE(figures.value(2023), (QList<double>{1, 2, -1, 7}));
    }

    // Another writer works between two years of the start-up refresh, as a
    // payment's refresh does: it creates a later year's row, or changes a year
    // already done. The run neither fails nor leaves stale figures behind.
    void refreshSurvivesWritesBetweenYears_data() {
        QTest::addColumn<bool>("createsLaterRow");
        QTest::newRow("later year's row created meanwhile") << true;
        QTest::newRow("earlier year changed meanwhile") << false;
    }
    // Interrupts a start-up run once, after the write for 2022 has been issued, and lets a second
    // service change the same table. The outcome must equal that of a run left undisturbed.
    void refreshSurvivesWritesBetweenYears() {
        QFETCH(bool, createsLaterRow);
        LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        seedSixYears(f);
        YieldingBackend yielding(f.backend());
        bool doneYear2022 = false, interfered = false;
        // Called before each query of the service under test. The second service uses f.backend()
        // directly, so its own queries don't come through here.
        yielding.beforeExecute = [&](const QueryRequest& req) {
            // The write for 2022 itself goes through undisturbed; the interference waits for the
            // query after it.
            if (req.kind == QueryKind::Upsert && req.values.value("year").toInt() == 2022) {
                doneYear2022 = true;
                return;
            }
            if (!doneYear2022 || interfered)
                return;
            // Set before the awaits below, so that a query arriving meanwhile can't start the
            // interference again.
            interfered = true;
            YearlyBalanceService other(f.backend());
            if (createsLaterRow) {
                await(other.updateYearBalance(2024)); // creates the 2024 row
            } else {
                // Raises the closing of 2021 from 350 to 850 after the run has passed that year. A
                // run that went on with the closing it remembered for 2022 would leave the later
                // years 500 short.
                ledgerseed::entry(f, "donations", "late", "2021-07-07", 500);
                await(other.updateYearBalance(2021)); // rewrites 2021 and 2022
            }
        };
        YearlyBalanceService service(yielding);
        QVERIFY(!testsupport::awaitError(service.initializeAllYearsBalances()));
        // Without this check the test would also pass if the interference never took place.
        QVERIFY(interfered);
        const auto afterRun = storedFigures(f);

        // A quiet refresh now computes the same figures: nothing stale was left.
        YearlyBalanceService quiet(f.backend());
        // Runs with nothing else writing, so its figures follow from the ledger entries alone and
        // serve as the reference.
        await(quiet.initializeAllYearsBalances());
        QCOMPARE(afterRun, storedFigures(f));
        QCOMPARE(afterRun.keys(), (QList<int>{2020, 2021, 2022, 2023, 2024, 2025}));
    }

    // Startup must not wait for the refresh or fail because of it, so the call returns at once and
    // problems go only to the console.
    void startUpHookRunsInTheBackgroundAndKeepsItsErrors() {
        QStringList console;
        auto old = ConsoleLog::setSink([&](const QString& line) { console << line; });
        {
            LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
            startYearlyBalancesRefresh();
            QVERIFY(f.rows("yearly_balances").isEmpty()); // returned before the first year
            // The ledger is empty here, yet six rows appear, one for each year from 2020 to 2025.
            QVERIFY(testsupport::waitUntil([&] { return f.rows("yearly_balances").size() == 6; }));
        }
        // Without a client the refresh can't begin. The message is expected by the time the call
        // returns, as the old sink is put back straight after it with no waiting in between.
        SupabaseService::setClient(nullptr);
        startYearlyBalancesRefresh();
        ConsoleLog::setSink(old);
        // Exactly one line: the first, successful refresh must have logged nothing.
        QCOMPARE(
            console,
            QStringList{QStringLiteral(
                "Error initializing yearly balances: Supabase not initialized. Call initialize() first.")});
    }
};

ORIBEL_TEST(YearlyBalanceTest)
#include "yearly_balance_test.moc"
