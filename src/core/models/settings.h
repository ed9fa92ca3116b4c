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
    // The reminder message with its placeholders (Reminders::fill), and the country
    // code national phone numbers get for WhatsApp (digits only).
    QString reminderTemplate = defaultReminderTemplate();
    QString countryCode = defaultCountryCode();
    QRgb primaryColor = 0xFF1E88E5;
    QRgb secondaryColor = 0xFF26A69A;
    QRgb accentColor = 0xFFFF7043;
    // Days added to the arithmetical Hijri date on documents (-2..+2): the official
    // calendar follows the sighting of the moon. Stored in `hijri_adjustment`.
    int hijriAdjustment = 0;
    static constexpr int kMaxHijriAdjustment = 2;

    static QString defaultAssociationName();
    static QString defaultReportHeader();
    static QString defaultReminderTemplate();
    static QString defaultCountryCode() { return QStringLiteral("212"); }
    static AppSettings defaults() { return {}; }

    // "2024-09" as the first day of that month; nullopt for anything else.
    static std::optional<QDate> parseMonth(const QString& text);
    static QString monthText(const QDate& month);
    // A typed adjustment: "-1", "+2", "٢", "−1" (a typographic minus); empty is 0;
    // nullopt for anything else or outside -2..+2.
    static std::optional<int> parseHijriAdjustment(const QString& text);

    // Missing or empty values read as their defaults.
    static AppSettings fromJson(const QJsonObject& json);
    // The data columns; the service adds `id`.
    QJsonObject toJson() const;
    AppSettings copyWith(const std::optional<QString>& newLogoUrl) const;

    bool operator==(const AppSettings&) const = default;
};
