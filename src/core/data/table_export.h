#pragma once

#include "data/spreadsheet_writer.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;

// The lists that can be taken out to a spreadsheet.
enum class ExportTable { Members, Payments, Donations, Supports, Expenses, YearlyBalances };

// "members", "payments", "donations", "supports", "expenses", "balances".
std::optional<ExportTable> exportTableFromName(const QString& name);
QString exportTableName(ExportTable table);
// Whether the list is of one year.
bool exportTableHasYear(ExportTable table);

// Builds a sheet from the backend's rows. A read that fails raises its error: an
// export never writes an empty list in place of one it could not read.
class TableExporter {
public:
    explicit TableExporter(Backend& client);

    // `year` is used by payments, donations, supports and expenses.
    QCoro::Task<SpreadsheetSheet> sheet(ExportTable table, int year);
    // Reads the list and writes it to `path` as XLSX or CSV. Raises DataError or the backend's error.
    QCoro::Task<int> exportTo(ExportTable table, int year, QString path, bool xlsx);

private:
    Backend* m_client;
};
