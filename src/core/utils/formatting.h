#pragma once

#include "models/money.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

// Text forms of numbers and dates shared by services, stores, screens and reports.
namespace Format {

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

// Amount typed by a person, straight into cents: Western or Arabic-Indic digits,
// "." or the Arabic decimal separator "٫", or a single "," followed by one or two
// digits ("50,5"); surrounding spaces allowed; at most two decimals (zeros beyond
// them are fine). nullopt for anything else, thousands separators included.
std::optional<Money> parseAmount(const QString& text);
// The warning for a typed amount that is not a positive number: the plain
// "الرجاء إدخال مبلغ صحيح", followed by why when the text looks like an amount
// this program does not take (thousands separators, fractions of a cent, too large).
QString amountWarning(const QString& text);

} // namespace Format
