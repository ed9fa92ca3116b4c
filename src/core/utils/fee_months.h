#pragma once

#include <QString>
#include <QStringList>

namespace Format {

// The months as the payment screen and its messages name them, January first
// ("مايو"; the reports keep their own list).
const QStringList& feeMonthNames();
// "دجنبر 2026"; a month outside 1 to 12 by its number.
QString feeMonthPeriod(int month, int year);

} // namespace Format
