/*
 * Adds an export button to an app bar and runs the whole export when it is clicked. run() is a
 * coroutine that asks for a file, fetches table and year, writes the file and shows the outcome in
 * a dialog. Table and year are stored as functions, so their values are read at export time.
 */
#include "kit/export_action.h"

#include "backend/error_messages.h"
#include "data/data_error.h"
#include "kit/app_bar.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "utils/clock.h"
#include "utils/console_log.h"

#include <QToolButton>

namespace {
const QString kTitle = QStringLiteral("تصدير القائمة");
const QString kFilter = QStringLiteral("Excel (*.xlsx);;CSV (*.csv)");
const QString kDone = QStringLiteral("تم تصدير %1 سطر بنجاح");
const QString kCsvSuffix = QStringLiteral(".csv");
const QString kXlsxSuffix = QStringLiteral(".xlsx");
const QString kLogPrefix = QStringLiteral("Export failed: ");
} // namespace

// The bar is the parent and deletes this object, so callers need not keep the pointer.
ExportAction::ExportAction(AppBar* bar, std::function<ExportTable()> table, std::function<int()> year)
    : QObject(bar), m_bar(bar), m_table(std::move(table)), m_year(std::move(year)) {
    m_button = bar->addAction(QStringLiteral("file_download"), QStringLiteral("تصدير"));
    m_button->setObjectName(QStringLiteral("exportButton"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(m_button, &QToolButton::clicked, this, [this] { run(); });
}

ExportAction* ExportAction::attach(AppBar* bar, ExportTable table, std::function<int()> year) {
    // A fixed table is copied into a function, so both forms share one constructor.
    return new ExportAction(
        bar, [table] { return table; }, std::move(year));
}

ExportAction* ExportAction::attach(AppBar* bar, std::function<ExportTable()> table,
                                   std::function<int()> year) {
    // The table function must be set, as it is called unchecked; an empty year function falls back
    // to the current year.
    return new ExportAction(bar, std::move(table), std::move(year));
}

QString ExportAction::suggestedName() const {
    const ExportTable table = m_table();
    QString name = exportTableName(table);
    // A table named "list" with a year gives "list-2024.xlsx", and without one "list.xlsx".
    if (exportTableHasYear(table))
        name += QLatin1Char('-') + QString::number(m_year ? m_year() : Clock::today().year());
    return name + kXlsxSuffix;
}

QCoro::Task<void> ExportAction::run() {
    // The page may close during either wait. These pointers live in the coroutine frame and turn
    // null then, so they are checked before members or the bar are used again.
    QPointer<ExportAction> self(this);
    QPointer<AppBar> bar = m_bar;
    QString path = co_await FileChooser::chooseSaveFile(bar, kTitle, suggestedName(), kFilter);
    if (!self || !bar || path.isEmpty())
        co_return;
    // The ending decides the format: "a.CSV" is written as CSV, "a" becomes "a.xlsx" and "a.txt"
    // becomes "a.txt.xlsx".
    const bool csv = path.endsWith(kCsvSuffix, Qt::CaseInsensitive);
    if (!csv && !path.endsWith(kXlsxSuffix, Qt::CaseInsensitive))
        path += kXlsxSuffix;
    // Both values are copied before the next wait, after which this object may be gone.
    const int year = m_year ? m_year() : Clock::today().year();
    const ExportTable table = m_table();
    try {
        // The exporter lives in this frame: the backend client outlives every page.
        TableExporter exporter(SupabaseService::client());
        const int rows = co_await exporter.exportTo(table, year, path, !csv);
        if (self && bar)
            DialogUtils::showSuccessDialog(bar, kDone.arg(rows));
    } catch (const DataError& e) {
        // Logged before the check, so the failure is recorded even when the page has closed.
        consoleLog(kLogPrefix + e.details());
        if (self && bar)
            DialogUtils::showErrorDialog(bar, e.userMessage());
    } catch (const std::exception& e) {
        const QString message = userErrorText(e);
        if (self && bar)
            DialogUtils::showErrorDialog(bar, message);
    }
}
