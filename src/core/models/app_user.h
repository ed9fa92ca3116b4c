#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// A program user's profile: one row of `users`, keyed by the authentication id.
struct AppUser {
    QString id;
    QString email;
    std::optional<QString> fullName;
    QString role; // "admin", "editor" or "viewer"; any other text grants nothing
    std::optional<QString> photoUrl;
    QDateTime createdAt;

    // Raises BackendError when id, email or created_at is missing or unreadable.
    static AppUser fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    // Each given value replaces the field; absent values keep the old one.
    AppUser copyWith(const std::optional<QString>& newFullName = std::nullopt,
                     const std::optional<QString>& newPhotoUrl = std::nullopt) const;

    // Rights, by exact comparison of the role.
    bool isAdmin() const { return role == QLatin1String("admin"); }
    bool isEditor() const { return role == QLatin1String("editor"); }
    bool canAdd() const { return isAdmin() || isEditor(); }

    bool operator==(const AppUser&) const = default;
};
