#pragma once

#include "models/money.h"

#include <QDate>
#include <QJsonObject>
#include <QRgb>
#include <QString>
#include <optional>

// The association's settings: the one row "main" of the table `settings`.
struct AppSettings {
    Money annualFee = Money::fromDirhams(100); // the amount of one month's fee
    std::optional<QString> logoUrl;
    QString associationName = defaultAssociationName();
    QString reportHeader = defaultReportHeader(); // the line under the logo on every report
    // Arrears are counted from this month (its first day) when it is later than a
    // member's join date: stored as "YYYY-MM" in `arrears_start`.
    std::optional<QDate> arrearsStart;
    QRgb primaryColor = 0xFF1E88E5;
    QRgb secondaryColor = 0xFF26A69A;
    QRgb accentColor = 0xFFFF7043;

    static QString defaultAssociationName();
    static QString defaultReportHeader();
    static AppSettings defaults() { return {}; }

    // "2024-09" as the first day of that month; nullopt for anything else.
    static std::optional<QDate> parseMonth(const QString& text);
    static QString monthText(const QDate& month);

    // Missing or empty values read as their defaults.
    static AppSettings fromJson(const QJsonObject& json);
    // The data columns; the service adds `id`.
    QJsonObject toJson() const;
    AppSettings copyWith(const std::optional<QString>& newLogoUrl) const;

    bool operator==(const AppSettings&) const = default;
};
