/*
 * Fetches one table from the backend, lays it out as a sheet with Arabic headings and saves it as
 * XLSX or CSV. exportTo awaits sheet, which runs the query for the chosen table and passes the
 * rows to the builder for that table; the file is written only once the sheet is complete. Query
 * and builder depend on each other for order: payments, donations, supports and expenses arrive
 * newest first and are walked backwards, while members and yearly balances are sorted here.
 */
#include "data/table_export.h"

#include "backend/backend.h"
#include "models/donation.h"
#include "models/expense.h"
#include "models/member.h"
#include "models/payment.h"
#include "models/support.h"
#include "models/yearly_balance.h"

#include <QCollator>

namespace {

// GCC 12 rejects QStringLiteral inside coroutine bodies, so names live here.
const QString kMembers = QStringLiteral("members");
const QString kPayments = QStringLiteral("payments");
const QString kYearlyBalances = QStringLiteral("yearly_balances");
const QString kYear = QStringLiteral("year");
const QString kDate = QStringLiteral("date");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kWithMemberName = QStringLiteral("*, members(full_name)");

// Serves both lookups below, so a name and its table cannot drift apart. These are not always
// backend table names: YearlyBalances is "balances" here but is read from "yearly_balances".
const QList<std::pair<ExportTable, QString>>& tableNames() {
    static const QList<std::pair<ExportTable, QString>> names = {
        {ExportTable::Members, QStringLiteral("members")},
        {ExportTable::Payments, QStringLiteral("payments")},
        {ExportTable::Donations, QStringLiteral("donations")},
        {ExportTable::Supports, QStringLiteral("supports")},
        {ExportTable::Expenses, QStringLiteral("expenses")},
        {ExportTable::YearlyBalances, QStringLiteral("balances")},
    };
    return names;
}

SpreadsheetCell money(Money amount) {
    return SpreadsheetCell::cents(amount.cents());
}
// A missing amount gives an empty cell, not 0.00, so the two stay distinct.
SpreadsheetCell optionalMoney(const std::optional<Money>& amount) {
    return amount ? money(*amount) : SpreadsheetCell();
}
SpreadsheetCell optionalText(const std::optional<QString>& text) {
    return SpreadsheetCell::text(text.value_or(QString()));
}

// Takes its own copy because it sorts. The query sets no order, so names are ordered here by
// Arabic collation rather than by code point; equal names keep the order in which they arrived.
SpreadsheetSheet membersSheet(QList<Member> members) {
    QCollator collator(QLocale(QLocale::Arabic));
    std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
        return collator.compare(a.fullName, b.fullName) < 0;
    });
    SpreadsheetSheet sheet;
    sheet.name = QStringLiteral("المنخرطون");
    sheet.headers = {QStringLiteral("الاسم الكامل"), QStringLiteral("الهاتف"), QStringLiteral("العنوان"),
                     QStringLiteral("تاريخ الانخراط"), QStringLiteral("الرصيد")};
    for (const Member& m : members)
        sheet.rows << SpreadsheetRow{SpreadsheetCell::text(m.fullName), optionalText(m.phone),
                                     optionalText(m.address), SpreadsheetCell::date(m.joinDate),
                                     money(m.balance)};
    return sheet;
}

// Expects the payments newest first, as sheet() queries them; another order would break the
// ledger, since this only walks the list backwards. A payment type other than "partial" is
// labelled as full.
SpreadsheetSheet paymentsSheet(const QList<Payment>& payments, int year) {
    SpreadsheetSheet sheet;
    sheet.name = QStringLiteral("المدفوعات %1").arg(year);
    sheet.headers = {
        QStringLiteral("المنخرط"),   QStringLiteral("السنة"),           QStringLiteral("الشهر"),
        QStringLiteral("المبلغ"),    QStringLiteral("الرصيد المستعمل"), QStringLiteral("المبلغ المتبقي"),
        QStringLiteral("نوع الدفع"), QStringLiteral("المستخدم"),        QStringLiteral("تاريخ التسجيل")};
    // Oldest first, as a ledger reads.
    for (auto it = payments.crbegin(); it != payments.crend(); ++it) {
        const Payment& p = *it;
        sheet.rows << SpreadsheetRow{
            optionalText(p.memberName),
            SpreadsheetCell::number(p.year),
            SpreadsheetCell::number(p.month),
            money(p.amount),
            optionalMoney(p.balanceUsed),
            optionalMoney(p.remainingAmount),
            SpreadsheetCell::text(p.paymentType == QLatin1String("partial") ? QStringLiteral("جزئي")
                                                                            : QStringLiteral("كامل")),
            optionalText(p.userName),
            SpreadsheetCell::date(p.createdAt.date()),
        };
    }
    return sheet;
}

// Record must offer fromJson, name(), amount, date, note and userName; the three ledgers share one
// layout apart from the title and the first heading.
template <class Record>
SpreadsheetSheet ledgerSheet(const QList<QJsonObject>& rows, const QString& title,
                             const QString& nameHeader) {
    SpreadsheetSheet sheet;
    sheet.name = title;
    sheet.headers = {nameHeader, QStringLiteral("المبلغ"), QStringLiteral("التاريخ"),
                     QStringLiteral("ملاحظة"), QStringLiteral("المستخدم")};
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const Record r = Record::fromJson(*it);
        sheet.rows << SpreadsheetRow{SpreadsheetCell::text(r.name()), money(r.amount),
                                     SpreadsheetCell::date(r.date), optionalText(r.note),
                                     optionalText(r.userName)};
    }
    return sheet;
}

SpreadsheetSheet balancesSheet(const QList<QJsonObject>& rows) {
    QList<YearlyBalance> balances;
    for (const QJsonObject& row : rows)
        balances << YearlyBalance::fromJson(row);
    // The query asks for no order, so years are put in ascending order here.
    std::sort(balances.begin(), balances.end(), [](const auto& a, const auto& b) { return a.year < b.year; });
    SpreadsheetSheet sheet;
    sheet.name = QStringLiteral("الأرصدة السنوية");
    sheet.headers = {QStringLiteral("السنة"), QStringLiteral("مجموع المداخيل"),
                     QStringLiteral("مجموع المصاريف"), QStringLiteral("الصافي"),
                     QStringLiteral("الرصيد الختامي")};
    for (const YearlyBalance& b : balances)
        sheet.rows << SpreadsheetRow{SpreadsheetCell::number(b.year), money(b.totalIncome),
                                     money(b.totalExpenses), money(b.netBalance), money(b.closingBalance)};
    return sheet;
}

// Picks the record type at run time. Whatever is neither Donations nor Supports is read as
// Expense, so call it only with the three ledger tables.
SpreadsheetSheet ledgerSheetOf(ExportTable table, const QList<QJsonObject>& rows, int year) {
    if (table == ExportTable::Donations)
        return ledgerSheet<Donation>(rows, QStringLiteral("المساهمات %1").arg(year),
                                     QStringLiteral("اسم المساهم"));
    if (table == ExportTable::Supports)
        return ledgerSheet<Support>(rows, QStringLiteral("الدعم %1").arg(year), QStringLiteral("مصدر الدعم"));
    return ledgerSheet<Expense>(rows, QStringLiteral("المصاريف %1").arg(year),
                                QStringLiteral("عنوان المصروف"));
}

// Pads the year to four digits, so 2024 gives "2024-01-01". With lastDay it forms the inclusive
// range for the date filter.
QString firstDay(int year) {
    return QStringLiteral("%1-01-01").arg(year, 4, 10, QLatin1Char('0'));
}
QString lastDay(int year) {
    return QStringLiteral("%1-12-31").arg(year, 4, 10, QLatin1Char('0'));
}

} // namespace

// The match is exact, case included; an unknown name gives nullopt rather than a default table.
std::optional<ExportTable> exportTableFromName(const QString& name) {
    for (const auto& [table, tableName] : tableNames())
        if (tableName == name)
            return table;
    return std::nullopt;
}

QString exportTableName(ExportTable table) {
    for (const auto& [t, name] : tableNames())
        if (t == table)
            return name;
    return {};
}

// For these two tables sheet() ignores the year and queries without a year filter.
bool exportTableHasYear(ExportTable table) {
    return table != ExportTable::Members && table != ExportTable::YearlyBalances;
}

// Keeps only the address, so the Backend must outlive the exporter and its running tasks.
TableExporter::TableExporter(Backend& client) : m_client(&client) {}

QCoro::Task<SpreadsheetSheet> TableExporter::sheet(ExportTable table, int year) {
    switch (table) {
    case ExportTable::Members: {
        const auto rows = co_await m_client->from(kMembers).select().rows();
        QList<Member> members;
        for (const QJsonObject& row : rows)
            members << Member::fromJson(row);
        co_return membersSheet(members);
    }
    case ExportTable::Payments: {
        // A payment is chosen by its year column, not by when it was recorded, so an export for
        // 2024 can show a created date in 2023 or 2025.
        const auto rows = co_await m_client->from(kPayments)
                              .select(kWithMemberName)
                              .eq(kYear, year)
                              .orderDesc(kCreatedAt)
                              .rows();
        QList<Payment> payments;
        for (const QJsonObject& row : rows)
            payments << Payment::fromJson(row);
        co_return paymentsSheet(payments, year);
    }
    case ExportTable::Donations:
    case ExportTable::Supports:
    case ExportTable::Expenses: {
        // The name comes from the record type, so the query and the parsing agree on the table.
        const QString name = table == ExportTable::Donations  ? Donation::kind().table
                             : table == ExportTable::Supports ? Support::kind().table
                                                              : Expense::kind().table;
        const auto rows = co_await m_client->from(name)
                              .select()
                              .gte(kDate, firstDay(year))
                              .lte(kDate, lastDay(year))
                              .orderDesc(kDate)
                              .rows();
        co_return ledgerSheetOf(table, rows, year);
    }
    case ExportTable::YearlyBalances: {
        const auto rows = co_await m_client->from(kYearlyBalances).select().rows();
        co_return balancesSheet(rows);
    }
    }
    co_return SpreadsheetSheet{};
}

// path is taken by value because the coroutine can suspend while the query runs, and a reference
// could dangle by then. The result counts data rows without the header: a year with no rows gives
// 0 but still writes a file holding the headings.
QCoro::Task<int> TableExporter::exportTo(ExportTable table, int year, QString path, bool xlsx) {
    const SpreadsheetSheet data = co_await sheet(table, year);
    if (xlsx)
        SpreadsheetWriter::writeXlsx(path, {data});
    else
        SpreadsheetWriter::writeCsv(path, data);
    co_return int(data.rows.size());
}
