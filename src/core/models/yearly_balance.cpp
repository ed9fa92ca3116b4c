/*
 * Maps a stored yearly balance to and from JSON. The id, year and update time are required, while
 * the four amounts may be missing. The net and closing balances are taken as stored and not
 * recomputed from income and expenses.
 */
#include "models/yearly_balance.h"

#include "models/ledger_fields.h"
#include "models/member.h"
#include "utils/formatting.h"

using namespace LedgerFields;

YearlyBalance YearlyBalance::fromJson(const QJsonObject& json) {
    YearlyBalance b;
    b.id = RowRead::requiredString(json, "id");
    b.year = requiredInt(json, QStringLiteral("year"));
    // An amount that comes back as none is read as zero here and in the next three lines, so
    // toJson later writes it as a number, not as null.
    b.totalIncome = optionalMoney(json, QStringLiteral("total_income")).value_or(Money());
    b.totalExpenses = optionalMoney(json, QStringLiteral("total_expenses")).value_or(Money());
    b.netBalance = optionalMoney(json, QStringLiteral("net_balance")).value_or(Money());
    b.closingBalance = optionalMoney(json, QStringLiteral("closing_balance")).value_or(Money());
    b.updatedAt = requiredDateTime(json, QStringLiteral("updated_at"));
    return b;
}

QJsonObject YearlyBalance::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("year"), year},
        {QStringLiteral("total_income"), totalIncome.toJson()},
        {QStringLiteral("total_expenses"), totalExpenses.toJson()},
        {QStringLiteral("net_balance"), netBalance.toJson()},
        {QStringLiteral("closing_balance"), closingBalance.toJson()},
        {QStringLiteral("updated_at"), Format::isoLocalTimestamp(updatedAt)},
    };
}
