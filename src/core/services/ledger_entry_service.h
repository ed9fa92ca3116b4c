#pragma once

#include "services/ledger_year_list.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class Query;
class Subscription;

class ActivityService;
class YearlyBalanceService;

// Every query on one of the tables `donations`, `supports` and `expenses`; Record
// (Donation, Support, Expense) names the table and its name column. Lists are
// newest first by `date`; a year is its entries dated 1 January to 31 December.
// Reads return their empty result on failure; writes raise. Instantiated for the
// three kinds in ledger_entry_service.cpp.
template <class Record> class LedgerEntryService {
public:
    explicit LedgerEntryService(Backend& client);
    ~LedgerEntryService();

    using RecordsCallback = std::function<void(const QList<Record>&)>;
    using ErrorCallback = std::function<void(const QString&)>;
    // The whole table, newest first; an emission with an unreadable row goes to onError.
    std::unique_ptr<Subscription> getStream(RecordsCallback onData, ErrorCallback onError = {});

    QCoro::Task<QList<Record>> getAll();
    QCoro::Task<QList<Record>> getByYear(int year);
    // Months 1 to 12 with the amounts dated in them; empty on failure.
    QCoro::Task<QMap<int, Money>> getMonthlyForYear(int year);
    // The year's list (as getByYear) with its total and monthly sums made from
    // that one read; the same figures as the two reads above and below.
    QCoro::Task<LedgerQueries::YearList<Record>> getYearList(int year);
    QCoro::Task<Money> getTotalForYear(int year);

    // Inserts the entry, refreshes the yearly balance of its date's year and logs
    // the activity row. A failed refresh does not undo the entry (it is logged
    // and made good by the next refresh).
    QCoro::Task<Record> add(QDate date, QString name, std::optional<QString> note,
                            std::optional<QString> userId, std::optional<QString> userName, Money amount);
    // Writes the name, amount, date and note only; the id, the user and created_at
    // keep their stored values. Refreshes the year of the new date.
    QCoro::Task<void> update(Record record);
    // Deletes the entry and refreshes `year` (the year of the entry's date).
    QCoro::Task<void> remove(QString id, int year);

    // The activity sentence of a new entry: "مساهمة: " + name + " بمبلغ " + amount + " درهم".
    static QString description(const QString& name, Money amount);

protected:
    Query table() const;

    Backend* m_client;
    std::unique_ptr<ActivityService> m_activityService;
    std::unique_ptr<YearlyBalanceService> m_yearlyBalanceService;
};
