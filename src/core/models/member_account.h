#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// A member's login account for the members' app: one row of `member_accounts`.
struct MemberAccount {
    QString id;
    QString memberId;
    QString email;
    std::optional<QString> passwordHash;
    std::optional<QString> onesignalPlayerId;
    bool isActive = true;
    QDateTime createdAt;
    std::optional<QDateTime> lastLoginAt;

    // Raises std::invalid_argument when id, member_id, email or created_at is
    // missing or unreadable. A null is_active reads as active.
    static MemberAccount fromJson(const QJsonObject& row);
    QJsonObject toJson() const;
    MemberAccount copyWith(bool newIsActive) const;

    bool operator==(const MemberAccount&) const = default;
};
