#pragma once

#include "reports/report_data.h"
#include "reports/report_model.h"
#include "reports/report_types.h"

#include <QByteArray>
#include <QImage>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;

// Builds the eight reports from the backend's current data. Every read raises
// its error, so a report is either complete or not made at all.
class ReportGenerator {
public:
    explicit ReportGenerator(Backend& client);

    // The logo address to use; by default the one of the stored settings.
    void setLogoUrl(std::optional<QString> url) { m_logoUrl = std::move(url); }
    // The author written into the PDF; by default the stored settings' association name.
    void setAssociationName(std::optional<QString> name) { m_associationName = std::move(name); }
    // The line printed under the logo; by default the stored settings' report header.
    void setReportHeader(std::optional<QString> line) { m_headerLine = std::move(line); }
    // Days added to the Hijri dates printed; by default the stored settings' adjustment.
    void setHijriAdjustment(std::optional<int> days) { m_hijriAdjustment = days; }

    // The document of a selection; none for the member report without a member
    // or for an unknown type.
    QCoro::Task<std::optional<ReportDocument>> build(ReportSelection selection);
    // build() painted as PDF.
    QCoro::Task<std::optional<QByteArray>> generateBytes(ReportSelection selection);

    QCoro::Task<ReportDocument> memberYearlyReport(QString memberId, QString memberName, int year);
    QCoro::Task<ReportDocument> monthlyReport(int year, int month);
    QCoro::Task<ReportDocument> financialReport(int year);
    QCoro::Task<ReportDocument> donationsReport(int year);
    QCoro::Task<ReportDocument> supportsReport(int year);
    QCoro::Task<ReportDocument> expensesReport(int year);
    QCoro::Task<ReportDocument> balancesReport();
    // Who owes which months at the current fee (ArrearsService's rule).
    QCoro::Task<ReportDocument> arrearsReport();
    // A printed reminder for every member in arrears, one per page, in the
    // settings' wording.
    QCoro::Task<ReportDocument> reminderLetters();
    // The letters of those of `memberIds` still in arrears, and whose they are.
    struct Letters {
        ReportDocument document;
        QStringList memberIds; // one per letter, in page order
    };
    QCoro::Task<Letters> reminderLettersOf(QStringList memberIds);
    // The A5 receipt of one payment (ReceiptDocument); raises when it cannot be read.
    QCoro::Task<ReportDocument> receiptReport(QString paymentId);

private:
    QCoro::Task<std::optional<ReportDocument>> buildContent(ReportSelection selection);
    // Also reads the header line when it was not given.
    QCoro::Task<QImage> loadLogo();
    QCoro::Task<Letters> letters(std::optional<QStringList> memberIds);
    QString headerLine() const;

    Backend& m_client;
    ReportData m_data;
    std::optional<QString> m_logoUrl;
    std::optional<QString> m_associationName;
    std::optional<QString> m_headerLine;
    std::optional<int> m_hijriAdjustment;
};
