/*
 * Converts between a `notifications` row and an AppNotification. Reading stops with
 * std::invalid_argument at the first required column that is absent or unreadable, so no
 * half-filled record gets out. The target group travels as text through the two name functions,
 * which fromJson and toJson share.
 */
#include "models/app_notification.h"

#include "models/member.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

#include <stdexcept>

QString notificationTargetGroupName(NotificationTargetGroup group) {
    switch (group) {
    case NotificationTargetGroup::single:
        return QStringLiteral("single");
    case NotificationTargetGroup::late:
        return QStringLiteral("late");
    // `all` leaves the switch for the shared return, which also catches a value outside the enum.
    case NotificationTargetGroup::all:
        break;
    }
    return QStringLiteral("all");
}

// The match is exact and case-sensitive: "Late" becomes `all`, and toJson then writes "all" back.
NotificationTargetGroup notificationTargetGroupFromName(const QString& name) {
    if (name == QLatin1String("single"))
        return NotificationTargetGroup::single;
    if (name == QLatin1String("late"))
        return NotificationTargetGroup::late;
    return NotificationTargetGroup::all;
}

AppNotification AppNotification::fromJson(const QJsonObject& row) {
    AppNotification n;
    // The id goes through JsonValue::toString because RowRead::requiredString would reject a
    // numeric one.
    const QJsonValue id = row.value(QStringLiteral("id"));
    if (JsonValue::isNullish(id))
        throw std::invalid_argument("invalid row: column id is missing");
    n.id = JsonValue::toString(id);
    n.title = RowRead::requiredString(row, "title");
    n.message = RowRead::requiredString(row, "message");
    n.targetGroup = notificationTargetGroupFromName(RowRead::requiredString(row, "target_group"));
    n.memberId = RowRead::optionalString(row, "member_id");
    n.memberName = RowRead::optionalString(row, "member_name");
    n.sendDate = RowRead::optionalDateTime(row, "send_date");
    const QJsonValue sent = row.value(QStringLiteral("is_sent"));
    n.isSent = !JsonValue::isNullish(sent) && (sent.isBool() ? sent.toBool() : sent.toDouble() != 0.0);
    n.createdAt = RowRead::requiredDateTime(row, "created_at");
    n.failedReason = RowRead::optionalString(row, "failed_reason");
    n.unknownSince = RowRead::optionalDateTime(row, "unknown_since");
    return n;
}

// failed_reason and unknown_since are read but not written, so a record rebuilt from this object
// has neither.
QJsonObject AppNotification::toJson() const {
    auto textOrNull = [](const std::optional<QString>& s) { return s ? QJsonValue(*s) : QJsonValue(); };
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("message"), message},
        {QStringLiteral("target_group"), notificationTargetGroupName(targetGroup)},
        {QStringLiteral("member_id"), textOrNull(memberId)},
        {QStringLiteral("member_name"), textOrNull(memberName)},
        {QStringLiteral("send_date"),
         sendDate ? QJsonValue(Format::isoUtcTimestamp(*sendDate)) : QJsonValue()},
        {QStringLiteral("is_sent"), isSent},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
    };
}
