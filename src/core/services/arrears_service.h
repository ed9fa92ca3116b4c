#pragma once

#include "models/money.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class QJsonObject;
class RowSet;

// One month a member still owes: nothing paid, or less than the current fee.
struct ArrearsMonth {
    int year = 0;
    int month = 0;
    Money paid; // cash + balance received for that month so far
    Money owed; // current fee minus what was paid

    bool isPartial() const { return paid.isPositive(); }
};

// A member with at least one month owed, the months oldest first.
struct MemberArrears {
    QString memberId;
    QString memberName;
    QString phone;     // empty when none
    QDate countedFrom; // the first month the rule counts, as its first day
    QList<ArrearsMonth> months;
    Money owed;

    int monthsOwed() const { return int(months.size()); }
};

// Everyone who owes something, in name order, with the figures they were made with.
struct ArrearsList {
    QList<MemberArrears> members;
    Money monthlyFee;
    // The first month counted for anybody: the settings' start month, or else the
    // month the books began (startIsBooksBeginning).
    std::optional<QDate> startMonth;
    bool startIsBooksBeginning = false;
    QDate currentMonth; // its first day

    Money totalOwed() const;
    int totalMonthsOwed() const;
    QStringList memberIds() const;
};

// The arrears rule, the one place that says who owes which months: every month
// from the member's join month (or the start month, when later) up to the
// current month whose payments add up to less than the current fee; a month
// paid in part owes the rest. A member without a join date counts from the day
// they were entered. The start month is the settings' `arrears_start`; without
// one, the month the books began: the earliest month a payment recorded in the
// program is for, or, before any payment, the month the first member was
// entered. Long-standing members brought in by an import owe nothing from
// before the program kept their books.
namespace Arrears {

struct MemberFacts {
    QString id;
    QString name;
    QString phone;
    QDate joined;
};

// Money received per member and month: key (year * 100 + month).
using PaidMonths = QHash<QString, QHash<int, Money>>;
inline int monthKey(int year, int month) {
    return year * 100 + month;
}

// The first day of the first month the rule counts for a member.
QDate firstCountedMonth(const QDate& joined, const std::optional<QDate>& startMonth);
// A member's owed months, oldest first (empty when nothing is owed).
MemberArrears ofMember(const MemberFacts& member, const QHash<int, Money>& paid, Money fee,
                       const std::optional<QDate>& startMonth, const QDate& today);
// The owed months in a few words: runs of whole months as "من 11/2024 إلى 02/2025",
// a month paid in part on its own with what it still owes, "04/2025 (باقي 60.00)".
QString monthsText(const MemberArrears& member);
// Adds the money of every row (member_id, year, month, amount, balance_used) to `paid`.
void addPayments(const RowSet& rows, PaidMonths& paid);
// The first day of the month the books began (see above); invalid without any row.
QDate booksBeginning(const PaidMonths& paid, const QDate& firstEntered);

// The members' rows as the rule needs them, and the earliest year it counts for
// any of them (`currentYear` at the latest). Raises on a row that cannot be read.
struct Members {
    QList<MemberFacts> facts;
    int firstYear = 0;
    QDate firstEntered; // the earliest day a member was entered (created_at)
};
Members membersOf(const QList<QJsonObject>& rows, const std::optional<QDate>& startMonth, int currentYear);

} // namespace Arrears

// Reads members, settings and per-month payment sums, and applies the rule.
// Every read failure is raised: an arrears list never stands on missing data.
class ArrearsService {
public:
    explicit ArrearsService(Backend& client);

    QCoro::Task<ArrearsList> getArrears();
    // The ids of the members who owe at least one month.
    QCoro::Task<QStringList> lateMemberIds();

private:
    Backend& m_client;
};
