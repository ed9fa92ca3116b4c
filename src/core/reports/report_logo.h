#pragma once

#include <QImage>
#include <QString>
#include <qcoro/qcorotask.h>

// The association's logo for the report header, fetched afresh for every
// document: an HTTP GET of the settings' logo address (a `file://` address of the
// embedded backend is read from disk). Any failure means no logo.
class ReportLogo {
public:
    static QCoro::Task<QImage> _loadLogo(QString address);
};
