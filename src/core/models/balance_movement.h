#pragma once

#include "models/money.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <optional>

// The kinds of change of a member's balance.
namespace MovementKind {
inline constexpr QLatin1String topUp{"top_up"};
inline constexpr QLatin1String payment{"payment"};
inline constexpr QLatin1String deduction{"deduction"};
inline constexpr QLatin1String refund{"refund"};
inline constexpr QLatin1String correction{"correction"};
inline constexpr QLatin1String opening{"opening"};
} // namespace MovementKind

// One row of `balance_movements`: a change of one member's balance, with its sign
// (a top-up adds, a payment from the balance takes away).
struct BalanceMovement {
    QString id;
    QString memberId;
    Money amount;
    QString kind;
    std::optional<QString> paymentId;
    std::optional<QString> reason;
    std::optional<QString> userId;
    std::optional<QString> userName;
    QDateTime createdAt;

    // Raises std::invalid_argument when a required column is missing or malformed.
    static BalanceMovement fromJson(const QJsonObject& row);
    QJsonObject toJson() const;
};

// A movement with the member's balance right after it.
struct BalanceLine {
    BalanceMovement movement;
    Money balanceAfter;
};
