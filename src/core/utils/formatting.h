#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

// Text forms of numbers and dates shared by services, stores, screens and reports.
namespace Format {

// 2 decimals: 1500 -> "1500.00", -50 -> "-50.00".
QString fixed2(double value);
// No decimals, rounded: 1499.6 -> "1500".
QString fixed0(double value);
// The shortest text that reads back to the same double, always with a fractional
// part: 50 -> "50.0", 99.5 -> "99.5", 0.1 -> "0.1", 1e21 -> "1e+21".
QString shortDouble(double value);
// Money as typed into edit fields: no trailing zeros, 100 -> "100", 250.75 -> "250.75".
QString editAmount(double value);

// ISO-8601 forms.
QString isoDate(const QDate& date);             // 2024-03-05
QString isoLocalTimestamp(const QDateTime& dt); // 2024-03-05T10:20:30.123 (local, no zone)
QString isoUtcTimestamp(const QDateTime& dt);   // 2024-03-05T09:20:30.123Z
QString nowLocalTimestamp();                    // Clock::now() as isoLocalTimestamp
// Reads any of the forms above (with or without zone, with 'T' or space, with or
// without fraction). Date-only text gives local midnight. Invalid -> invalid.
QDateTime parseIsoDateTime(const QString& text);
QDate parseIsoDate(const QString& text);

// Screen forms: "yyyy/MM/dd", "yyyy/MM/dd - HH:mm", "yyyy/MM/dd HH:mm", "HH:mm".
QString slashDate(const QDate& date);
QString slashDateDashTime(const QDateTime& dt);
QString slashDateTime(const QDateTime& dt);
QString hourMinute(const QDateTime& dt);

// Amount typed by a person: Western or Arabic-Indic digits, "." or the Arabic
// decimal separator "٫" (and "," as decimal separator); surrounding spaces allowed.
// Returns nullopt for anything else (letters, several separators, empty, inf/nan).
std::optional<double> parseAmount(const QString& text);

} // namespace Format
