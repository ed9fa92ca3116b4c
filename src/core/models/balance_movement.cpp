/*
 * Converts between a `balance_movements` row and a BalanceMovement. Reading goes through RowRead
 * and Money, and the first bad column raises std::invalid_argument, so a movement is returned
 * whole or not at all.
 */
#include "models/balance_movement.h"

#include "models/member.h"
#include "utils/formatting.h"

#include <stdexcept>

namespace {
// An optional that holds a null QString also becomes JSON null; QJsonValue(*s) alone would make it
// a text value.
QJsonValue textOrNull(const std::optional<QString>& s) {
    return s && !s->isNull() ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}
} // namespace

BalanceMovement BalanceMovement::fromJson(const QJsonObject& row) {
    BalanceMovement m;
    m.id = RowRead::requiredString(row, "id");
    m.memberId = RowRead::requiredString(row, "member_id");
    // An unreadable amount raises instead of counting as zero, since a zero movement would hide a
    // change of the balance.
    const auto amount = Money::fromJson(row.value(QLatin1String("amount")));
    if (!amount)
        throw std::invalid_argument("invalid row: column amount is not a number");
    m.amount = *amount;
    // The text is not compared with the MovementKind constants, so an unknown kind is read and
    // written back unchanged.
    m.kind = RowRead::requiredString(row, "kind");
    m.paymentId = RowRead::optionalString(row, "payment_id");
    m.reason = RowRead::optionalString(row, "reason");
    m.userId = RowRead::optionalString(row, "user_id");
    m.userName = RowRead::optionalString(row, "user_name");
    m.createdAt = RowRead::requiredDateTime(row, "created_at");
    return m;
}

QJsonObject BalanceMovement::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("member_id"), memberId},
        {QStringLiteral("amount"), amount.toJson()},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("payment_id"), textOrNull(paymentId)},
        {QStringLiteral("reason"), textOrNull(reason)},
        {QStringLiteral("user_id"), textOrNull(userId)},
        {QStringLiteral("user_name"), textOrNull(userName)},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
    };
}
