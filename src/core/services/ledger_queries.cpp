/*
 * Fetches the rows behind the yearly figures and adds them up as Money. Entry tables are filtered
 * by date range, payments by their year column, with the monthly sums asked of the database first
 * and computed from rows if that function is absent. These sums feed yearIncome and yearExpenses,
 * which yearFigures pairs and closingBalance accumulates over the years. Read errors pass up
 * through the whole chain, so a total is not built from a partial read.
 */
#include "services/ledger_queries.h"

#include "backend/backend.h"
#include "utils/json_value.h"

#include <QJsonArray>
#include <cmath>

namespace LedgerQueries {

QMap<int, Money> twelveMonths() {
    QMap<int, Money> months;
    for (int m = 1; m <= 12; ++m)
        months.insert(m, Money());
    return months;
}

// Pads the year to four digits, so 987 gives "0987-01-01" and the text stays a valid ISO date.
QString firstDayOf(int year) {
    return QStringLiteral("%1-01-01").arg(year, 4, 10, QLatin1Char('0'));
}

QString lastDayOf(int year) {
    return QStringLiteral("%1-12-31").arg(year, 4, 10, QLatin1Char('0'));
}

Query entriesOfYear(Backend& client, const QString& table, const QString& columns, int year) {
    Query query = client.from(table);
    query.select(columns)
        .gte(QStringLiteral("date"), firstDayOf(year))
        .lte(QStringLiteral("date"), lastDayOf(year));
    return query;
}

// An unreadable amount counts as 0, but a failed read raises. The table name is taken by value so
// it survives suspension.
QCoro::Task<Money> entriesTotal(Backend& client, QString table, int year) {
    const auto rows = co_await entriesOfYear(client, table, QStringLiteral("amount"), year).rows();
    Money total;
    for (const auto& row : rows)
        total += Money::fromJson(row.value(QStringLiteral("amount"))).value_or(Money());
    co_return total;
}

namespace {
// An amount column read the lenient way: numbers, numeric text, else 0.
Money moneyAt(const RowSet& rows, qsizetype row, int column) {
    // A negative index means the rows lack this column, which then adds nothing.
    if (column < 0)
        return Money();
    return Money::fromVariant(rows.value(row, column)).value_or(Money());
}

// Accepts a number or numeric text, so 3 and "3" both give 3. Anything else gives 0, which
// sumPayments files under key 0, outside the twelve months but still in the total.
int monthAt(const RowSet& rows, qsizetype row, int column) {
    const QVariant& v = rows.value(row, column);
    bool ok = false;
    const double month = v.toDouble(&ok);
    return ok ? int(std::llround(month)) : 0;
}
} // namespace

PaymentSums sumPayments(const RowSet& rows) {
    PaymentSums sums;
    sums.monthly = twelveMonths();
    const int amount = rows.indexOf(QStringLiteral("amount"));
    const int balanceUsed = rows.indexOf(QStringLiteral("balance_used"));
    const int month = rows.indexOf(QStringLiteral("month"));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Both columns count as money received: amount 50 with balance_used 25 in month 3 adds 75
        // to the total and to key 3.
        const Money received = moneyAt(rows, i, amount) + moneyAt(rows, i, balanceUsed);
        sums.total += received;
        if (month >= 0)
            sums.monthly[monthAt(rows, i, month)] += received;
    }
    return sums;
}

QCoro::Task<PaymentSums> paymentSumsOfYear(Backend& client, int year) {
    const QJsonObject args{{QStringLiteral("p_year"), year}};
    QJsonValue months;
    // C++ does not allow co_await inside a catch block, so the handler only sets this flag and the
    // fallback read runs after it.
    bool missing = false;
    try {
        months = co_await client.rpc(QStringLiteral("payment_month_sums"), args);
    } catch (const BackendError& e) {
        // PGRST202 is PostgREST's code for a function it cannot find. Other errors are rethrown
        // and do not trigger the fallback.
        if (e.code() != QLatin1String("PGRST202"))
            throw;
        missing = true;
    }
    if (missing) {
        const auto rows = co_await client.from(QStringLiteral("payments"))
                              .select(QStringLiteral("month, amount, balance_used"))
                              .eq(QStringLiteral("year"), year)
                              .rowSet();
        co_return sumPayments(rows);
    }
    PaymentSums sums;
    sums.monthly = twelveMonths();
    for (const QJsonValue& entry : months.toArray()) {
        const QJsonObject month = entry.toObject();
        const auto received = Money::fromJson(month.value(QStringLiteral("received")));
        // Stricter than the row-by-row sum: one value here covers a whole month, so an unreadable
        // one raises instead of counting as 0.
        if (!received)
            throw BackendError(QStringLiteral("payment_month_sums gave an unreadable sum"));
        sums.total += *received;
        sums.monthly[month.value(QStringLiteral("month")).toInt()] += *received;
    }
    co_return sums;
}

QCoro::Task<Money> paymentsTotal(Backend& client, int year) {
    const PaymentSums sums = co_await paymentSumsOfYear(client, year);
    co_return sums.total;
}

QCoro::Task<Money> yearIncome(Backend& client, int year) {
    Money income = co_await paymentsTotal(client, year);
    income += co_await entriesTotal(client, QStringLiteral("donations"), year);
    income += co_await entriesTotal(client, QStringLiteral("supports"), year);
    co_return income;
}

QCoro::Task<Money> yearExpenses(Backend& client, int year) {
    co_return co_await entriesTotal(client, QStringLiteral("expenses"), year);
}

QCoro::Task<YearFigures> yearFigures(Backend& client, int year) {
    YearFigures figures;
    figures.income = co_await yearIncome(client, year);
    figures.expenses = co_await yearExpenses(client, year);
    co_return figures;
}

// Each year is read anew and added to the running result. With 1000 in and 400 out in 2025, then
// 500 in and 700 out in 2026, the closing balance of 2026 is 600 - 200 = 400.
QCoro::Task<Money> closingBalance(Backend& client, int year) {
    Money closing;
    for (int y = kClosingBalanceFirstYear; y <= year; ++y) {
        const YearFigures figures = co_await yearFigures(client, y);
        closing += figures.income - figures.expenses;
    }
    co_return closing;
}

} // namespace LedgerQueries
