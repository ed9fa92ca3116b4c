#include "models/payment.h"

#include "models/ledger_fields.h"
#include "models/member.h"
#include "utils/formatting.h"

using namespace LedgerFields;

Payment Payment::fromJson(const QJsonObject& json) {
    Payment p;
    p.id = RowRead::requiredString(json, "id");
    p.memberId = RowRead::requiredString(json, "member_id");
    p.memberName = RowRead::optionalString(json, "member_name");
    if (!p.memberName)
        p.memberName = RowRead::optionalString(json.value(QStringLiteral("members")).toObject(), "full_name");
    p.amount = requiredDouble(json, QStringLiteral("amount"));
    p.remainingAmount = optionalDouble(json, QStringLiteral("remaining_amount"));
    p.year = requiredInt(json, QStringLiteral("year"));
    p.month = requiredInt(json, QStringLiteral("month"));
    p.paymentType = RowRead::requiredString(json, "payment_type");
    p.usedBalance = json.value(QStringLiteral("used_balance")).toBool(false);
    p.balanceUsed = optionalDouble(json, QStringLiteral("balance_used"));
    p.userId = RowRead::optionalString(json, "user_id");
    p.userName = RowRead::optionalString(json, "user_name");
    p.createdAt = requiredDateTime(json, QStringLiteral("created_at"));
    return p;
}

QJsonObject Payment::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("member_id"), memberId},
        {QStringLiteral("amount"), amount},
        {QStringLiteral("remaining_amount"), nullableDouble(remainingAmount)},
        {QStringLiteral("year"), year},
        {QStringLiteral("month"), month},
        {QStringLiteral("payment_type"), paymentType},
        {QStringLiteral("used_balance"), usedBalance},
        {QStringLiteral("balance_used"), nullableDouble(balanceUsed)},
        {QStringLiteral("user_id"), nullableString(userId)},
        {QStringLiteral("user_name"), nullableString(userName)},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
    };
}
