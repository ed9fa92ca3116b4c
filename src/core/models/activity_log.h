#pragma once

#include "models/money.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <optional>

// The action types the program writes to `activity_logs`.
namespace ActionType {
inline constexpr QLatin1String memberAdd{"member_add"};
inline constexpr QLatin1String memberUpdate{"member_update"};
inline constexpr QLatin1String memberDelete{"member_delete"};
inline constexpr QLatin1String balanceAdd{"balance_add"};
inline constexpr QLatin1String payment{"payment"};
inline constexpr QLatin1String autoDeduction{"auto_deduction"};
inline constexpr QLatin1String donation{"donation"};
inline constexpr QLatin1String support{"support"};
inline constexpr QLatin1String expense{"expense"};
inline constexpr QLatin1String paymentDelete{"payment_delete"};
inline constexpr QLatin1String balanceCorrection{"balance_correction"};
QStringList all(); // the eleven, in the order above
} // namespace ActionType

// One row of `activity_logs`: what happened, the amount and who did it.
struct ActivityLog {
    QString id;
    QString actionType;
    QString description;
    std::optional<Money> amount;
    std::optional<QString> userId;
    std::optional<QString> userName;
    QDateTime createdAt;

    // Raises std::invalid_argument when a required column is missing or of the wrong kind.
    static ActivityLog fromJson(const QJsonObject& row);
    QJsonObject toJson() const;
};
