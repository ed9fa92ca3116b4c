#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// Who receives a push message. Stored by name.
enum class NotificationTargetGroup { all, single, late };

QString notificationTargetGroupName(NotificationTargetGroup group);
// "all", "single", "late"; any other text is `all`.
NotificationTargetGroup notificationTargetGroupFromName(const QString& name);

// A push message to members: one row of `notifications`.
struct AppNotification {
    QString id;
    QString title;
    QString message;
    NotificationTargetGroup targetGroup = NotificationTargetGroup::all;
    std::optional<QString> memberId;
    std::optional<QString> memberName;
    std::optional<QDateTime> sendDate; // an instant
    bool isSent = false;
    QDateTime createdAt;
    // Set when a scheduled message can never be delivered as stored (never retried).
    std::optional<QString> failedReason;
    // Set while a push of this message got no answer: it may or may not have
    // gone out. Not sent again automatically after its retry day; a person decides.
    std::optional<QDateTime> unknownSince;

    // Raises std::invalid_argument when a required value (id, title, message,
    // target_group, created_at) is missing or unreadable.
    static AppNotification fromJson(const QJsonObject& row);
    QJsonObject toJson() const;

    // Scheduled: not sent, dated, and not waiting for a decision on an unknown outcome.
    bool isScheduled() const { return !isSent && sendDate.has_value() && !isOutcomeUnknown(); }
    bool isOutcomeUnknown() const { return !isSent && unknownSince.has_value(); }
};
