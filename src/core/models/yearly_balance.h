#pragma once

#include "models/money.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// One stored year of the ledger: income, expenses and the closing balance that is
// carried into the next year.
struct YearlyBalance {
    QString id; // "balance_" + year
    int year = 0;
    Money totalIncome;
    Money totalExpenses;
    Money netBalance;
    Money closingBalance;
    QDateTime updatedAt;

    static QString idForYear(int year) { return QStringLiteral("balance_") + QString::number(year); }

    static YearlyBalance fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};
