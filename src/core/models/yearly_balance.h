#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// One stored year of the ledger: income, expenses and the closing balance that is
// carried into the next year.
struct YearlyBalance {
    QString id; // "balance_" + year
    int year = 0;
    double totalIncome = 0.0;
    double totalExpenses = 0.0;
    double netBalance = 0.0;
    double closingBalance = 0.0;
    QDateTime updatedAt;

    static QString idForYear(int year) { return QStringLiteral("balance_") + QString::number(year); }

    static YearlyBalance fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};
