#pragma once

#include "reports/report_model.h"

#include <QDate>
#include <QImage>
#include <QString>

struct ArrearsList;

// One printed reminder per member in arrears, each on a page of its own under
// the association's header, for members without a phone or the notice board.
namespace ReminderLetters {

struct Letterhead {
    QImage logo;
    QString associationName;
    QString headerLine;
    QString templateText;
    QDate today;
    int hijriAdjustment = 0;
};

ReportDocument build(const ArrearsList& arrears, const Letterhead& letterhead);

} // namespace ReminderLetters
