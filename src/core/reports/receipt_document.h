#pragma once

#include "reports/report_model.h"

#include <QImage>
#include <QString>

struct Receipt;

// The receipt handed to a member for one payment: an A5 page in the report
// frame (logo, association name, number), the member, the month, the amount in
// cash and from the balance (and in words), the balance left, when (in both
// calendars) and by whom.
namespace ReceiptDocument {

// Its file name without ".pdf": "وصل_2025_0007".
QString name(const Receipt& receipt);
ReportDocument build(const Receipt& receipt, const QImage& logo, const QString& associationName,
                     int hijriAdjustment = 0);

} // namespace ReceiptDocument
