/*
 * Maintains a chain of yearly rows in which a year's closing is the previous year's closing plus
 * its own income minus expenses. A backend with server functions does this itself after one rpc
 * call; otherwise the figures are computed here and written row by row. A change in one year
 * therefore has to be carried forward in order, from that year by updateYearBalance or over the
 * whole range by initializeAllYearsBalances. Rows are written one at a time, so a failure partway
 * leaves the earlier ones updated.
 */
#include "services/yearly_balance_service.h"

#include "backend/backend.h"
#include "services/ledger_queries.h"
#include "services/supabase_service.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

#include <qcoro/qcorotimer.h>

namespace {
const QString kTable = QStringLiteral("yearly_balances");
const QString kYear = QStringLiteral("year");
const QString kRefreshYear = QStringLiteral("refresh_yearly_balance");
const QString kRefreshYears = QStringLiteral("refresh_yearly_balances");

QJsonObject yearArgs(int year) {
    return QJsonObject{{QStringLiteral("p_year"), year}};
}

QJsonObject yearsArgs(int first, int last) {
    return QJsonObject{{QStringLiteral("p_first"), first}, {QStringLiteral("p_last"), last}};
}
} // namespace

YearlyBalanceService::YearlyBalanceService(Backend& client) : m_client(&client) {}

QCoro::Task<YearlyBalanceService::YearFigures> YearlyBalanceService::computeYear(int year) {
    co_return co_await LedgerQueries::yearFigures(*m_client, year);
}

QCoro::Task<Money> YearlyBalanceService::_getPreviousClosingBalance(int year) {
    const auto previous = co_await getBalanceForYear(year - 1);
    // Without a row for the year before, the chain opens from 0.
    co_return previous ? previous->closingBalance : Money();
}

QCoro::Task<std::optional<YearlyBalance>> YearlyBalanceService::getBalanceForYear(int year) {
    try {
        const auto row = co_await m_client->from(kTable).select().eq(kYear, year).limit(1).maybeSingle();
        if (!row)
            co_return std::nullopt;
        co_return YearlyBalance::fromJson(*row);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Both bounds are inclusive. A year without a row gets no entry, which lets callers tell it from a
// year that closed at 0; a row whose closing cannot be read as money still gets an entry, with 0.
QCoro::Task<QMap<int, Money>> YearlyBalanceService::storedClosings(int from, int to) {
    const auto rows = co_await m_client->from(kTable)
                          .select(QStringLiteral("year, closing_balance"))
                          .gte(kYear, from)
                          .lte(kYear, to)
                          .rows();
    QMap<int, Money> closings;
    for (const auto& row : rows)
        closings.insert(JsonValue::toInt(row.value(kYear)),
                        Money::fromJson(row.value(QStringLiteral("closing_balance"))).value_or(Money()));
    co_return closings;
}

// The caller says whether the row exists, since an update and an insert send different columns.
// Figures are written as given; nothing is read back here.
QCoro::Task<void> YearlyBalanceService::storeYear(int year, const YearFigures& figures, Money closing,
                                                  bool exists) {
    QJsonObject values{
        {QStringLiteral("total_income"), figures.income.toJson()},
        {QStringLiteral("total_expenses"), figures.expenses.toJson()},
        {QStringLiteral("net_balance"), (figures.income - figures.expenses).toJson()},
        {QStringLiteral("closing_balance"), closing.toJson()},
        {QStringLiteral("updated_at"), Format::nowLocalTimestamp()},
    };
    // An update leaves id and year alone because the filter already picks the row; only a new row
    // has to carry them.
    if (exists) {
        co_await m_client->from(kTable).eq(kYear, year).update(values);
    } else {
        values.insert(QStringLiteral("id"), YearlyBalance::idForYear(year));
        values.insert(kYear, year);
        co_await m_client->from(kTable).insert(values);
    }
}

QCoro::Task<void> YearlyBalanceService::updateYearBalance(int year) {
    if (m_client->hasServerFunctions()) {
        // The server computes the year from its own books: staff never write the rows.
        co_await m_client->rpc(kRefreshYear, yearArgs(year));
        co_return;
    }
    const YearFigures figures = co_await computeYear(year);
    const Money previous = co_await _getPreviousClosingBalance(year);
    // With a previous closing of 500, income of 1200 and expenses of 900, the net is 300 and the
    // year closes at 800.
    const Money closing = previous + (figures.income - figures.expenses);
    const bool exists = (co_await getBalanceForYear(year)).has_value();
    co_await storeYear(year, figures, closing, exists);
    // Runs after the year's own row is stored and hands the new closing on, so the next year opens
    // from it without another read.
    co_await _updateFutureYearsBalances(year, closing);
}

QCoro::Task<void> YearlyBalanceService::updateYearBalanceOrLog(int year) {
    try {
        co_await updateYearBalance(year);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error updating yearly balance: ") + errorText(e));
    }
}

// Walks forward from the year just stored, recomputing each later year that has a row from the
// ledger and from the closing before it. The order matters: each closing is an input to the next.
QCoro::Task<void> YearlyBalanceService::_updateFutureYearsBalances(int year, Money closingOfYear) {
    const int currentYear = Clock::today().year();
    // The current year, or one after it, has no later year to carry into.
    if (year >= currentYear)
        co_return;
    // Rows are never created here; a year without a row is skipped, and the year
    // after it then opens from 0.
    const auto stored = co_await storedClosings(year + 1, currentYear);
    std::optional<Money> previous = closingOfYear;
    for (int y = year + 1; y <= currentYear; ++y) {
        if (!stored.contains(y)) {
            // An empty value marks the gap. If 2021 now closes at 800 and 2023 has no row, 2022
            // opens from 800, while 2024 opens from 0 and not from the closing of 2022.
            previous.reset();
            continue;
        }
        const YearFigures figures = co_await computeYear(y);
        const Money closing = previous.value_or(Money()) + (figures.income - figures.expenses);
        // The row was found in the map above, so this is an update.
        co_await storeYear(y, figures, closing, true);
        previous = closing;
    }
}

QCoro::Task<void> YearlyBalanceService::initializeAllYearsBalances() {
    // Each year is computed once, in order. Other writers (a payment's refresh)
    // run between years: every year therefore opens from the previous year's row
    // as stored now and is written as an upsert of its own row, so a row created
    // meanwhile neither fails the run nor keeps a closing carried in memory.
    const int currentYear = Clock::today().year();
    if (m_client->hasServerFunctions()) {
        co_await m_client->rpc(kRefreshYears, yearsArgs(firstYear, currentYear));
        co_return;
    }
    // The first pass asks for the closing of the year before firstYear, which counts as 0 when no
    // such row is stored.
    for (int y = firstYear; y <= currentYear; ++y) {
        // The embedded database answers without suspending: give the event loop a
        // turn between years so that the window opens and stays responsive.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        const YearFigures figures = co_await computeYear(y);
        // A failed read raises here and ends the run, so no year is written on top of an opening
        // balance that could not be read.
        const Money previous = co_await storedClosing(y - 1);
        const Money closing = previous + (figures.income - figures.expenses);
        co_await upsertYear(y, figures, closing);
    }
}

QCoro::Task<Money> YearlyBalanceService::storedClosing(int year) {
    const auto stored = co_await storedClosings(year, year);
    co_return stored.value(year, Money());
}

// The id is derived from the year, just as in storeYear's insert, so both ways of writing name the
// same row.
QCoro::Task<void> YearlyBalanceService::upsertYear(int year, const YearFigures& figures, Money closing) {
    const QJsonObject row{
        {QStringLiteral("id"), YearlyBalance::idForYear(year)},
        {kYear, year},
        {QStringLiteral("total_income"), figures.income.toJson()},
        {QStringLiteral("total_expenses"), figures.expenses.toJson()},
        {QStringLiteral("net_balance"), (figures.income - figures.expenses).toJson()},
        {QStringLiteral("closing_balance"), closing.toJson()},
        {QStringLiteral("updated_at"), Format::nowLocalTimestamp()},
    };
    co_await m_client->from(kTable).upsert(row);
}

// Asks the ledger instead of the stored rows. A caller cannot tell a failed query from a true
// balance of 0.
QCoro::Task<Money> YearlyBalanceService::calculateActualClosingBalance(int year) {
    try {
        co_return co_await LedgerQueries::closingBalance(*m_client, year);
    } catch (const std::exception&) {
        co_return Money();
    }
}

QCoro::Task<QList<YearlyBalance>> YearlyBalanceService::storedBalances(int fromYear, int toYear) {
    const auto rows = co_await m_client->from(kTable)
                          .select()
                          .gte(kYear, fromYear)
                          .lte(kYear, toYear)
                          .orderDesc(kYear)
                          .rows();
    QList<YearlyBalance> balances;
    // The rows arrive newest first, so they are walked backwards: 2024, 2023, 2022 is returned as
    // 2022, 2023, 2024.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        balances.append(YearlyBalance::fromJson(*it));
    co_return balances;
}

namespace {
// Nobody awaits this task, so an exception that left it would go unreported; both handlers turn it
// into a console line. The client is fetched inside the try so that an unopened backend is logged
// too. The service lives in the coroutine's frame and so lasts across its suspensions.
QCoro::Task<void> refreshAllYears() {
    try {
        YearlyBalanceService service(SupabaseService::client());
        co_await service.initializeAllYearsBalances();
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error initializing yearly balances: ") + errorText(e));
    } catch (...) {
        consoleLog(QStringLiteral("Error initializing yearly balances"));
    }
}
} // namespace

// A QCoro task starts at once and keeps running when the returned object is dropped. Without
// server functions, the zero-length sleep suspends it before the first year is computed, so the
// caller gets control back early.
void startYearlyBalancesRefresh() {
    refreshAllYears();
}
