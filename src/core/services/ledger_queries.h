#pragma once

#include "backend/backend.h"
#include "services/ledger_year_list.h"

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// Reads shared by the payment, entry and yearly-balance services. Sums are made
// here over the fetched rows, in cents (each row rounded to the cent once); the
// backend is only asked for the rows.
namespace LedgerQueries {

// Months 1 to 12, each 0.
QMap<int, Money> twelveMonths();

// Converts every row; one row that cannot be read fails the whole list.
template <class Record> QList<Record> recordsFromRows(const QList<QJsonObject>& rows) {
    QList<Record> records;
    records.reserve(rows.size());
    for (const auto& row : rows)
        records.append(Record::fromJson(row));
    return records;
}

// The query's rows as records; raises when the read or a conversion fails.
// Records with a RowReader are made from the rows where the backend reads them.
template <class Record> QCoro::Task<QList<Record>> fetchRecords(Query query) {
    if constexpr (requires { typename Record::RowReader; }) {
        QList<Record> records;
        typename Record::RowReader reader;
        const RowVisitor visit = [&](const RowCursor& row) { records.append(reader.read(row)); };
        co_await query.eachRow(visit);
        co_return records;
    } else {
        co_return recordsFromRows<Record>(co_await query.rows());
    }
}

// The same, with an empty list when the read or a conversion fails.
template <class Record> QCoro::Task<QList<Record>> readRecords(Query query) {
    try {
        co_return co_await fetchRecords<Record>(std::move(query));
    } catch (const std::exception&) {
        co_return QList<Record>{};
    }
}

// Reads the year's records once and sums them on the client, each record adding
// amountOf(record) to the total and to the entry of monthOf(record).
template <class Record, class MonthOf, class AmountOf>
QCoro::Task<YearList<Record>> readYearList(Query query, MonthOf monthOf, AmountOf amountOf) {
    YearList<Record> year;
    try {
        year.records = co_await fetchRecords<Record>(std::move(query));
    } catch (const std::exception&) {
        co_return year;
    }
    year.monthly = twelveMonths();
    for (const auto& record : year.records) {
        const Money amount = amountOf(record);
        year.total += amount;
        year.monthly[monthOf(record)] += amount;
    }
    co_return year;
}

// Records of a feed's list made from the previous emission where the rows are
// the same: a feed of the whole table re-emits it after every change, and most
// rows come back as the very objects delivered before, which compare equal at
// once. A row that differs is read anew (and raises when it cannot be read).
template <class Record> class FeedRecords {
public:
    QList<Record> update(const QList<QJsonObject>& rows) {
        QList<Record> records;
        records.reserve(rows.size());
        qsizetype old = 0;
        for (const auto& row : rows) {
            // A removed row shifts the old list by one.
            if (old + 1 < m_rows.size() && !(row == m_rows.at(old)) && row == m_rows.at(old + 1))
                ++old;
            if (old < m_rows.size() && row == m_rows.at(old)) {
                records.append(m_records.at(old++));
            } else {
                records.append(Record::fromJson(row));
            }
        }
        m_rows = rows;
        m_records = records;
        return records;
    }

private:
    QList<QJsonObject> m_rows;
    QList<Record> m_records;
};

// A realtime feed as records; an emission that cannot be read goes to onError.
template <class Record>
std::unique_ptr<Subscription> streamRecords(Backend& client, StreamRequest req,
                                            std::function<void(const QList<Record>&)> onData,
                                            ErrorCallback onError) {
    auto feed = std::make_shared<FeedRecords<Record>>();
    return client.stream(
        std::move(req),
        [feed, onData, onError](const QList<QJsonObject>& rows) {
            QList<Record> records;
            try {
                records = feed->update(rows);
            } catch (const std::exception& e) {
                if (onError)
                    onError(errorText(e));
                return;
            }
            onData(records);
        },
        onError);
}

// Entries of a year by their `date`, both ends included ("2024-01-01", "2024-12-31").
QString firstDayOf(int year);
QString lastDayOf(int year);
Query entriesOfYear(Backend& client, const QString& table, const QString& columns, int year);

// The sums below raise the backend's errors.
// Sum of `amount` over a year's entries of `table`.
QCoro::Task<Money> entriesTotal(Backend& client, QString table, int year);
// Sum of `amount` + `balance_used` (null as 0) over the rows, in total and by
// `month` when the rows have that column (months 1 to 12 always present).
struct PaymentSums {
    Money total;
    QMap<int, Money> monthly;
};
PaymentSums sumPayments(const RowSet& rows);

// Money received for the fees of a year, in total and by month (1 to 12 always
// present): `amount` + `balance_used` over the rows whose `year` is the year,
// summed by the database (payment_month_sums); on a hosted project without that
// function, the year's amounts are read and summed here.
QCoro::Task<PaymentSums> paymentSumsOfYear(Backend& client, int year);
// The total of the above.
QCoro::Task<Money> paymentsTotal(Backend& client, int year);

// A year of the ledger: income (fees, donations, supports) and expenses.
struct YearFigures {
    Money income;
    Money expenses;
};
QCoro::Task<Money> yearIncome(Backend& client, int year);
QCoro::Task<Money> yearExpenses(Backend& client, int year);
QCoro::Task<YearFigures> yearFigures(Backend& client, int year);

// The first year whose closing balance is counted from the ledger.
inline constexpr int kClosingBalanceFirstYear = 2025;
// Income minus expenses of every year from 2025 to `year`; 0 before 2025.
QCoro::Task<Money> closingBalance(Backend& client, int year);

} // namespace LedgerQueries
