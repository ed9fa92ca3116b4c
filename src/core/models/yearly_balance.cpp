#include "models/yearly_balance.h"

#include "models/ledger_fields.h"
#include "models/member.h"
#include "utils/formatting.h"

using namespace LedgerFields;

YearlyBalance YearlyBalance::fromJson(const QJsonObject& json) {
    YearlyBalance b;
    b.id = RowRead::requiredString(json, "id");
    b.year = requiredInt(json, QStringLiteral("year"));
    b.totalIncome = optionalDouble(json, QStringLiteral("total_income")).value_or(0.0);
    b.totalExpenses = optionalDouble(json, QStringLiteral("total_expenses")).value_or(0.0);
    b.netBalance = optionalDouble(json, QStringLiteral("net_balance")).value_or(0.0);
    b.closingBalance = optionalDouble(json, QStringLiteral("closing_balance")).value_or(0.0);
    b.updatedAt = requiredDateTime(json, QStringLiteral("updated_at"));
    return b;
}

QJsonObject YearlyBalance::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("year"), year},
        {QStringLiteral("total_income"), totalIncome},
        {QStringLiteral("total_expenses"), totalExpenses},
        {QStringLiteral("net_balance"), netBalance},
        {QStringLiteral("closing_balance"), closingBalance},
        {QStringLiteral("updated_at"), Format::isoLocalTimestamp(updatedAt)},
    };
}
