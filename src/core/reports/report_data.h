#pragma once

#include "models/donation.h"
#include "models/expense.h"
#include "models/member.h"
#include "models/payment.h"
#include "models/support.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;

// The reads behind the reports. They ask the same rows as the services do but
// raise every backend or conversion error, so a report is never printed with
// zeros in place of data that could not be read.
class ReportData {
public:
    explicit ReportData(Backend& client);

    // Every member, in name order (full_name descending).
    QCoro::Task<QList<Member>> allMembers();
    // None when no row has the id.
    QCoro::Task<std::optional<Member>> memberById(QString id);

    // The monthly fee a month's payments are measured against, as the arrears
    // count it: the settings' fee, the program's default when no settings exist yet.
    QCoro::Task<Money> monthlyFee();

    // Newest first by created_at.
    QCoro::Task<QList<Payment>> paymentsByYearAndMonth(int year, int month);
    QCoro::Task<QList<Payment>> paymentsByMember(QString memberId);

    // Money received for the fees of a year (cash + balance used): the total and
    // each month's share, months 1 to 12 always present.
    struct YearTotals {
        Money total;
        QMap<int, Money> monthly;
    };
    QCoro::Task<YearTotals> paymentTotals(int year);

    // A year's entries by their date, newest date first.
    QCoro::Task<QList<Donation>> donationsByYear(int year);
    QCoro::Task<QList<Support>> supportsByYear(int year);
    QCoro::Task<QList<Expense>> expensesByYear(int year);

    // Sum of amounts and per-month sums (by the entry's date) of a list of entries.
    template <class Entry> static YearTotals totalsOf(const QList<Entry>& entries) {
        YearTotals totals;
        totals.monthly = twelveMonths();
        for (const auto& e : entries) {
            totals.total += e.amount;
            totals.monthly[e.date.month()] += e.amount;
        }
        return totals;
    }

    // Income minus expenses of every year from 2025 up to and including `year`;
    // 0 for a year before 2025.
    QCoro::Task<Money> actualClosingBalance(int year);

    static QMap<int, Money> twelveMonths();

private:
    Backend& m_client;
};
