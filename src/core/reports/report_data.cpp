/*
 * Reads from the backend what the reports print. Most methods build a query, await its rows and
 * turn them into records through recordsAside, while the yearly totals are summed straight from
 * the rows. Donations, supports and expenses share one template that differs only by entry type.
 * Nothing is cached, so each call asks the backend again, and no error is caught here, so a failed
 * read reaches the caller.
 */
#include "reports/report_data.h"

#include "backend/backend.h"
#include "models/settings.h"
#include "services/ledger_queries.h"
#include "utils/aside.h"
#include "utils/json_value.h"

namespace {
// Thousands of rows become records on a worker; a conversion error raises as before.
template <class Record> QCoro::Task<QList<Record>> recordsAside(QList<QJsonObject> rows) {
    // The closure owns the rows, so the conversion does not depend on this coroutine's parameter.
    auto convert = [rows = std::move(rows)] { return LedgerQueries::recordsFromRows<Record>(rows); };
    co_return co_await Aside::run(std::move(convert));
}
} // namespace

// Only a reference is kept: the backend must outlive this object and any read still running.
ReportData::ReportData(Backend& client) : m_client(client) {}

QCoro::Task<Money> ReportData::monthlyFee() {
    const auto row = co_await m_client.from(QStringLiteral("settings"))
                         .select()
                         .eq(QStringLiteral("id"), QStringLiteral("main"))
                         .maybeSingle();
    // The monthly fee is held in the settings field named annualFee. A missing row gives the
    // defaults, but a failed read raises at the await above and never ends up as a default fee.
    co_return (row ? AppSettings::fromJson(*row) : AppSettings::defaults()).annualFee;
}

QMap<int, Money> ReportData::twelveMonths() {
    return LedgerQueries::twelveMonths();
}

QCoro::Task<QList<Member>> ReportData::allMembers() {
    const auto rows = co_await m_client.from(QStringLiteral("members"))
                          .select()
                          .orderDesc(QStringLiteral("full_name"))
                          .rows();
    co_return co_await recordsAside<Member>(rows);
}

// The id is taken by value because a coroutine's reference parameter could dangle once it is
// suspended. A single row is converted in place, without the worker.
QCoro::Task<std::optional<Member>> ReportData::memberById(QString id) {
    const auto row =
        co_await m_client.from(QStringLiteral("members")).select().eq(QStringLiteral("id"), id).maybeSingle();
    if (!row)
        co_return std::nullopt;
    co_return Member::fromJson(*row);
}

// Asks for the member's name along with each payment, since a month's list covers many members;
// the list for a single member below does without it.
QCoro::Task<QList<Payment>> ReportData::paymentsByYearAndMonth(int year, int month) {
    const auto rows = co_await m_client.from(QStringLiteral("payments"))
                          .select(QStringLiteral("*, members(full_name)"))
                          .eq(QStringLiteral("year"), year)
                          .eq(QStringLiteral("month"), month)
                          .orderDesc(QStringLiteral("created_at"))
                          .rows();
    co_return co_await recordsAside<Payment>(rows);
}

QCoro::Task<QList<Payment>> ReportData::paymentsByMember(QString memberId) {
    const auto rows = co_await m_client.from(QStringLiteral("payments"))
                          .select()
                          .eq(QStringLiteral("member_id"), memberId)
                          .orderDesc(QStringLiteral("created_at"))
                          .rows();
    co_return co_await recordsAside<Payment>(rows);
}

// Fetches just the three columns the sums need and builds no Payment records.
QCoro::Task<ReportData::YearTotals> ReportData::paymentTotals(int year) {
    const auto rows = co_await m_client.from(QStringLiteral("payments"))
                          .select(QStringLiteral("month, amount, balance_used"))
                          .eq(QStringLiteral("year"), year)
                          .rows();
    YearTotals totals;
    totals.monthly = twelveMonths();
    for (const auto& row : rows) {
        // A part that gives no amount counts as zero, so the other part is still added: 30 in cash
        // and 20 from the balance make 50.
        const Money received = Money::fromJson(row.value(QStringLiteral("amount"))).value_or(Money()) +
                               Money::fromJson(row.value(QStringLiteral("balance_used"))).value_or(Money());
        totals.total += received;
        // The months were filled in beforehand so that those without payments still appear. The
        // index operator creates a missing key, so a month outside 1 to 12 would get an entry of
        // its own.
        totals.monthly[JsonValue::toInt(row.value(QStringLiteral("month")))] += received;
    }
    co_return totals;
}

namespace {
// The entry type names its own table through kind(), so another kind of entry needs only a
// one-line wrapper like those below.
template <class Entry> QCoro::Task<QList<Entry>> entriesByYear(Backend& client, int year) {
    Query query = LedgerQueries::entriesOfYear(client, Entry::kind().table, QStringLiteral("*"), year);
    const auto rows = co_await query.orderDesc(QStringLiteral("date")).rows();
    co_return co_await recordsAside<Entry>(rows);
}
} // namespace

QCoro::Task<QList<Donation>> ReportData::donationsByYear(int year) {
    co_return co_await entriesByYear<Donation>(m_client, year);
}

QCoro::Task<QList<Support>> ReportData::supportsByYear(int year) {
    co_return co_await entriesByYear<Support>(m_client, year);
}

QCoro::Task<QList<Expense>> ReportData::expensesByYear(int year) {
    co_return co_await entriesByYear<Expense>(m_client, year);
}

// Awaits the shared ledger calculation, so the report's closing balance follows the same rule as
// other users of LedgerQueries.
QCoro::Task<Money> ReportData::actualClosingBalance(int year) {
    co_return co_await LedgerQueries::closingBalance(m_client, year);
}
