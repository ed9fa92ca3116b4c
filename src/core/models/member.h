#pragma once

#include "models/money.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// One row of `members`. A member keeps a prepaid balance in dirham.
struct Member {
    QString id;
    QString fullName;
    std::optional<QString> phone;
    std::optional<QString> address;
    QDate joinDate; // invalid when the row holds none
    Money balance;
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;

    // Raises std::invalid_argument when a required column is missing or of the
    // wrong kind; balance may arrive as a number or numeric text, missing or null (0).
    static Member fromJson(const QJsonObject& row);
    QJsonObject toJson() const;

    // Replaces the given fields; id, balance and the time stamps are kept.
    Member copyWith(std::optional<QString> fullName = std::nullopt,
                    std::optional<QString> phone = std::nullopt,
                    std::optional<QString> address = std::nullopt,
                    std::optional<QDate> joinDate = std::nullopt) const;
};

// Helpers shared by the record types of this area.
namespace RowRead {
QString requiredString(const QJsonObject& row, const char* column);
std::optional<QString> optionalString(const QJsonObject& row, const char* column);
QDateTime requiredDateTime(const QJsonObject& row, const char* column);
std::optional<QDateTime> optionalDateTime(const QJsonObject& row, const char* column);
} // namespace RowRead
