/*
 * Builds the year-bound queries on ledger tables and adds up their amounts on the client side.
 * Entry tables are filtered by a date range made from the first and last day of the year, whereas
 * payments carry a year column and are filtered by that.
 */
#include "services/ledger_queries.h"

#include "backend/backend.h"
#include "utils/json_value.h"

namespace LedgerQueries {

// Each month from 1 to 12 gets a key up front, so a month without entries reads as 0.0 instead of
// being absent.
QMap<int, double> twelveMonths() {
    QMap<int, double> months;
    for (int m = 1; m <= 12; ++m)
        months.insert(m, 0.0);
    return months;
}

QString firstDayOf(int year) {
    // The year is zero-padded to four digits so that the text keeps its ISO form: 987 gives
    // "0987-01-01".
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

QCoro::Task<double> entriesTotal(Backend& client, QString table, int year) {
    const auto rows = co_await entriesOfYear(client, table, QStringLiteral("amount"), year).rows();
    double total = 0.0;
    for (const auto& row : rows)
        total += JsonValue::toDouble(row.value(QStringLiteral("amount")));
    co_return total;
}

QCoro::Task<double> paymentsTotal(Backend& client, int year) {
    const auto rows = co_await client.from(QStringLiteral("payments"))
                          .select(QStringLiteral("amount, balance_used"))
                          .eq(QStringLiteral("year"), year)
                          .rows();
    // What was paid and what was taken from the balance both count: an amount of 60 with 40 of
    // balance used adds 100.
    double total = 0.0;
    for (const auto& row : rows)
        total += JsonValue::toDouble(row.value(QStringLiteral("amount"))) +
                 JsonValue::toDouble(row.value(QStringLiteral("balance_used")));
    co_return total;
}

} // namespace LedgerQueries
