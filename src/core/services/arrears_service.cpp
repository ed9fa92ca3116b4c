/*
 * Works out which members owe which months, and how much. The rule itself is a set of plain
 * functions that touch no backend; the service reads the data and feeds it to them. It reads
 * settings, then members, then payments, because the start month and the members decide the
 * earliest year of payments to fetch. Payments are then summed by member and month, the start
 * month is settled if the settings have none, and each member is held against those sums. Those
 * who owe something are sorted by name. The two heavy steps go through Aside::run with data of
 * their own.
 */
#include "services/arrears_service.h"

#include "backend/backend.h"
#include "backend/row_set.h"
#include "models/member.h"
#include "models/settings.h"
#include "utils/aside.h"
#include "utils/clock.h"
#include "utils/name_order.h"

#include <algorithm>
#include <cmath>

Money ArrearsList::totalOwed() const {
    Money total;
    for (const auto& m : members)
        total += m.owed;
    return total;
}

int ArrearsList::totalMonthsOwed() const {
    int total = 0;
    for (const auto& m : members)
        total += m.monthsOwed();
    return total;
}

QStringList ArrearsList::memberIds() const {
    QStringList ids;
    ids.reserve(members.size());
    for (const auto& m : members)
        ids.append(m.memberId);
    return ids;
}

namespace Arrears {

namespace {

// Months are compared as their first day, so the day itself never counts: 17 November 2024 becomes
// 1 November 2024.
QDate firstOfMonth(const QDate& day) {
    return QDate(day.year(), day.month(), 1);
}

int intAt(const RowSet& rows, qsizetype row, int column) {
    bool ok = false;
    const double v = rows.value(row, column).toDouble(&ok);
    return ok ? int(std::llround(v)) : 0;
}

Money moneyAt(const RowSet& rows, qsizetype row, int column) {
    return Money::fromVariant(rows.value(row, column)).value_or(Money());
}

} // namespace

// Takes the later of the two months. Joined on 17/11/2024 with a start in January 2025 gives
// 1/1/2025; with a start in March 2024 it gives 1/11/2024. If only one date is valid, that one
// decides; if neither is, the result is invalid and ofMember counts nothing.
QDate firstCountedMonth(const QDate& joined, const std::optional<QDate>& startMonth) {
    QDate first = joined.isValid() ? firstOfMonth(joined) : QDate();
    if (startMonth && startMonth->isValid() && (!first.isValid() || firstOfMonth(*startMonth) > first))
        first = firstOfMonth(*startMonth);
    return first;
}

// Walks month by month up to and including the month of `today`. With a fee of 100, a start in
// January, today in March, 100 paid for January and 40 for February, the result is February owing
// 60, March owing 100 and 160 in total.
MemberArrears ofMember(const MemberFacts& member, const QHash<int, Money>& paid, Money fee,
                       const std::optional<QDate>& startMonth, const QDate& today) {
    MemberArrears result;
    result.memberId = member.id;
    result.memberName = member.name;
    result.phone = member.phone;
    result.countedFrom = firstCountedMonth(member.joined, startMonth);
    // The loop below needs a valid start: addMonths leaves an invalid date invalid, and such a
    // date compares below every valid one, so the loop would never end.
    if (!result.countedFrom.isValid() || !fee.isPositive())
        return result;
    const QDate current = firstOfMonth(today);
    for (QDate month = result.countedFrom; month <= current; month = month.addMonths(1)) {
        // A month without an entry in the hash reads as no money received.
        const Money received = paid.value(monthKey(month.year(), month.month()));
        // Money above the fee settles this month only; the surplus is not carried to another one.
        if (received >= fee)
            continue;
        result.months.append({month.year(), month.month(), received, fee - received});
        result.owed += fee - received;
    }
    return result;
}

QString monthsText(const MemberArrears& member) {
    const auto label = [](const ArrearsMonth& m) {
        return QStringLiteral("%1/%2").arg(m.month, 2, 10, QLatin1Char('0')).arg(m.year);
    };
    // Compares through QDate so that a run can cross the year's end: 12/2024 plus one month is
    // 01/2025.
    const auto follows = [](const ArrearsMonth& a, const ArrearsMonth& b) {
        return QDate(a.year, a.month, 1).addMonths(1) == QDate(b.year, b.month, 1);
    };
    QStringList parts;
    const auto& months = member.months;
    for (qsizetype i = 0; i < months.size(); ++i) {
        if (months[i].isPartial()) {
            parts << label(months[i]) + QStringLiteral(" (باقي ") + months[i].owed.fixed2() +
                         QLatin1Char(')');
            continue;
        }
        // The run grows until the next month is partial or leaves a gap. If it does not grow, the
        // month is written alone.
        qsizetype last = i;
        while (last + 1 < months.size() && !months[last + 1].isPartial() &&
               follows(months[last], months[last + 1]))
            ++last;
        // Words between the dates keep them in reading order in a right-to-left line.
        parts << (last > i ? QStringLiteral("من ") + label(months[i]) + QStringLiteral(" إلى ") +
                                 label(months[last])
                           : label(months[i]));
        // The loop's own increment then moves on to the first month after the run.
        i = last;
    }
    return parts.join(QStringLiteral("، "));
}

// Cash and balance used count alike, and several rows for one month add up. A row for March 2025
// with 60 in cash and 40 from the balance adds 100 under key 202503.
void addPayments(const RowSet& rows, PaidMonths& paid) {
    const int member = rows.indexOf(QStringLiteral("member_id"));
    const int year = rows.indexOf(QStringLiteral("year"));
    const int month = rows.indexOf(QStringLiteral("month"));
    const int amount = rows.indexOf(QStringLiteral("amount"));
    const int balanceUsed = rows.indexOf(QStringLiteral("balance_used"));
    if (member < 0 || year < 0 || month < 0 || amount < 0 || balanceUsed < 0)
        return;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString id = rows.value(i, member).toString();
        // operator[] creates a missing member or month with an empty value, so the first row
        // starts the sum.
        paid[id][monthKey(intAt(rows, i, year), intAt(rows, i, month))] +=
            moneyAt(rows, i, amount) + moneyAt(rows, i, balanceUsed);
    }
}

// Keys are year * 100 + month, so the smallest number is also the earliest month: 202412 comes
// before 202501. Here 0 means that no key has been seen yet.
QDate booksBeginning(const PaidMonths& paid, const QDate& firstEntered) {
    int first = 0;
    for (const auto& months : paid)
        for (auto it = months.cbegin(); it != months.cend(); ++it)
            if (first == 0 || it.key() < first)
                first = it.key();
    if (first != 0) {
        // Splits the key again: 202411 gives 2024 and 11. A key that is no real month, such as
        // 202400, fails the validity test and the first member's entry date decides instead.
        const QDate month(first / 100, first % 100, 1);
        if (month.isValid())
            return month;
    }
    return firstEntered.isValid() ? firstOfMonth(firstEntered) : QDate();
}

// Collects the members' facts and two minimums in one pass. firstYear starts at the current year
// and can only go down, so it is usable even with no members.
Members membersOf(const QList<QJsonObject>& rows, const std::optional<QDate>& startMonth, int currentYear) {
    Members out;
    out.firstYear = currentYear;
    out.facts.reserve(rows.size());
    for (const auto& row : rows) {
        const Member m = Member::fromJson(row);
        const QDate entered = m.createdAt.date();
        if (entered.isValid() && (!out.firstEntered.isValid() || entered < out.firstEntered))
            out.firstEntered = entered;
        // The day of entry stands in for a missing join date; if both are missing, joined stays
        // invalid.
        const QDate joined = m.joinDate.isValid() ? m.joinDate : entered;
        out.facts.append({m.id, m.fullName, m.phone.value_or(QString()), joined});
        // The start month limits how far back payments are read: a member who joined in 2015 with
        // a start in January 2024 needs only 2024 onwards.
        const QDate from = firstCountedMonth(joined, startMonth);
        if (from.isValid())
            out.firstYear = std::min(out.firstYear, from.year());
    }
    return out;
}

} // namespace Arrears

ArrearsService::ArrearsService(Backend& client) : m_client(client) {}

QCoro::Task<ArrearsList> ArrearsService::getArrears() {
    ArrearsList list;
    list.currentMonth = QDate(Clock::today().year(), Clock::today().month(), 1);

    // No settings row yet means the program's defaults; a failed read raises.
    const auto settingsRow = co_await m_client.from(QStringLiteral("settings"))
                                 .select()
                                 .eq(QStringLiteral("id"), QStringLiteral("main"))
                                 .maybeSingle();
    const AppSettings settings = settingsRow ? AppSettings::fromJson(*settingsRow) : AppSettings::defaults();
    // The settings field is called annualFee, but the rule charges this amount for each month.
    list.monthlyFee = settings.annualFee;
    list.startMonth = settings.arrearsStart;

    const auto memberRows = co_await m_client.from(QStringLiteral("members"))
                                .select(QStringLiteral("id,full_name,phone,join_date,balance,created_at"))
                                .rows();
    const std::optional<QDate> startMonth = list.startMonth;
    const int currentYear = list.currentMonth.year();
    // Captures copies, so the work does not depend on this coroutine's variables.
    auto facts = [memberRows, startMonth, currentYear] {
        return Arrears::membersOf(memberRows, startMonth, currentYear);
    };
    Arrears::Members members = co_await Aside::run(std::move(facts));

    // Only the columns that make a month's sum, from the earliest year counted.
    const int firstYear = members.firstYear;
    RowSet paymentRows = co_await m_client.from(QStringLiteral("payments"))
                             .select(QStringLiteral("member_id,year,month,amount,balance_used"))
                             .gte(QStringLiteral("year"), firstYear)
                             .rowSet();
    // Hundreds of thousands of payments at scale: summed on a worker.
    const QDate today = Clock::today();
    // Rows and members are moved in to avoid copying them. The lambda is mutable because it
    // completes its own copy of the list and returns that.
    auto owed = [list, members = std::move(members), paymentRows = std::move(paymentRows), today]() mutable {
        Arrears::PaidMonths paid;
        Arrears::addPayments(paymentRows, paid);
        // Has to come after all payments are summed and before the members are walked, since the
        // earliest paid month can set the start that ofMember uses.
        if (!list.startMonth) {
            const QDate began = Arrears::booksBeginning(paid, members.firstEntered);
            if (began.isValid()) {
                // A row stamped ahead of this computer's clock begins the books this month.
                list.startMonth = std::min(began, list.currentMonth);
                list.startIsBooksBeginning = true;
            }
        }
        for (const auto& member : members.facts) {
            // A member without payments gets an empty hash here, so each month counted is owed in
            // full.
            MemberArrears owed =
                Arrears::ofMember(member, paid.value(member.id), list.monthlyFee, list.startMonth, today);
            if (!owed.months.isEmpty())
                list.members.append(std::move(owed));
        }
        // A stable sort keeps members whose names compare equal in the order their rows arrived.
        std::stable_sort(list.members.begin(), list.members.end(), [](const auto& a, const auto& b) {
            return NameOrder::compare(a.memberName, b.memberName) < 0;
        });
        return list;
    };
    co_return co_await Aside::run(std::move(owed));
}

// Runs the whole calculation again on each call, as nothing is kept between calls, and raises
// whatever getArrears raises.
QCoro::Task<QStringList> ArrearsService::lateMemberIds() {
    const ArrearsList list = co_await getArrears();
    co_return list.memberIds();
}
