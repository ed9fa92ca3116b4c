#pragma once

#include "models/yearly_balance.h"
#include "services/ledger_queries.h"

#include <QList>
#include <QMap>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;

// Computes each year's income, expenses and closing balance from the ledger and
// keeps one row per year in `yearly_balances`, carrying changes into later years.
// Holds no state between calls.
class YearlyBalanceService {
public:
    static constexpr int firstYear = 2020;
    // The ledger-based closing balance counts from this year on.
    static constexpr int actualBalanceFirstYear = LedgerQueries::kClosingBalanceFirstYear;

    explicit YearlyBalanceService(Backend& client);

    // Recomputes and stores `year`, then every later year up to the current one that
    // already has a row. Raises the first failure.
    QCoro::Task<void> updateYearBalance(int year);
    // Like updateYearBalance, for callers whose own write already stands: a failure
    // only reaches the console, and the next refresh of the year makes it good.
    QCoro::Task<void> updateYearBalanceOrLog(int year);
    // None when the year has no row or the read fails.
    QCoro::Task<std::optional<YearlyBalance>> getBalanceForYear(int year);
    // Sum of income minus expenses from 2025 to `year`, straight from the ledger;
    // 0.0 before 2025 and on any failure.
    QCoro::Task<Money> calculateActualClosingBalance(int year);
    // Brings every year from 2020 to the current one up to date, creating missing
    // rows, each year computed once. The first failure ends the run (raised).
    QCoro::Task<void> initializeAllYearsBalances();

    // The stored rows of the years fromYear to toYear, in increasing order (raises).
    QCoro::Task<QList<YearlyBalance>> storedBalances(int fromYear, int toYear);

private:
    using YearFigures = LedgerQueries::YearFigures;

    QCoro::Task<Money> _getPreviousClosingBalance(int year);
    QCoro::Task<void> _updateFutureYearsBalances(int year, Money closingOfYear);

    QCoro::Task<YearFigures> computeYear(int year);
    // Years in [from, to] that have a row, with their closing balances.
    QCoro::Task<QMap<int, Money>> storedClosings(int from, int to);
    QCoro::Task<void> storeYear(int year, const YearFigures& figures, Money closing, bool exists);
    // The closing balance stored for `year` as read now (0 without a row; raises).
    QCoro::Task<Money> storedClosing(int year);
    // Writes the year's row whether or not it exists yet.
    QCoro::Task<void> upsertYear(int year, const YearFigures& figures, Money closing);

    Backend* m_client;
};

// Start-up: refreshes every year in the background on the shared client, without
// waiting; failures only reach the console.
void startYearlyBalancesRefresh();
