/*
 * Converts activity log entries from and to JSON rows with the same column names in both
 * directions, and lists the action types.
 */
#include "models/activity_log.h"

#include "models/member.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

#include <stdexcept>

// The list is kept by hand, so a new action type must also be added here to be included.
QStringList ActionType::all() {
    return {memberAdd, memberUpdate, memberDelete, balanceAdd,    payment,          autoDeduction,
            donation,  support,      expense,      paymentDelete, balanceCorrection};
}

ActivityLog ActivityLog::fromJson(const QJsonObject& row) {
    ActivityLog log;
    log.id = RowRead::requiredString(row, "id");
    log.actionType = RowRead::requiredString(row, "action_type");
    log.description = RowRead::requiredString(row, "description");
    const QJsonValue amount = row.value(QLatin1String("amount"));
    // A missing or null amount leaves the field unset, which toJson writes as null. A present one
    // sets it, falling back to Money() when Money::fromJson yields nothing.
    if (!JsonValue::isNullish(amount)) {
        if (!amount.isDouble() && !amount.isString())
            throw std::invalid_argument("invalid row: column amount is not a number");
        log.amount = Money::fromJson(amount).value_or(Money());
    }
    log.userId = RowRead::optionalString(row, "user_id");
    log.userName = RowRead::optionalString(row, "user_name");
    log.createdAt = RowRead::requiredDateTime(row, "created_at");
    return log;
}

QJsonObject ActivityLog::toJson() const {
    // Unset and null strings both become JSON null, while an empty but non-null string stays "".
    // The key is written in either case.
    const auto textOrNull = [](const std::optional<QString>& s) {
        return s && !s->isNull() ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("action_type"), actionType},
        {QStringLiteral("description"), description},
        {QStringLiteral("amount"), amount ? amount->toJson() : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("user_id"), textOrNull(userId)},
        {QStringLiteral("user_name"), textOrNull(userName)},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
    };
}
