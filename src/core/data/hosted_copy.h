#pragma once

#include "models/money.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class LocalBackend;
class SupabaseBackend;

// Row count and money sums (by amount column) of one table.
struct TableTotals {
    qint64 rows = 0;
    QMap<QString, Money> sums;

    bool operator==(const TableTotals&) const = default;
};

// One table after a copy: what the embedded database holds and what the hosted
// project holds now.
struct TableComparison {
    QString table;
    QString label; // Arabic
    TableTotals source;
    TableTotals target;

    bool matches() const { return source == target; }
};

// A program user of the embedded database. Staff logins are not copied: a hosted
// project keeps its accounts in its own authentication service, and the local
// password hashes mean nothing there. Each one is invited again instead.
struct StaffToInvite {
    QString email;
    QString fullName;
    QString role;
};

// Copies every table of an embedded database into an empty hosted project, as
// its administrator: ids, dates and amounts as stored, rows sent in batches (one
// request and one server statement each), tables in dependency order, then the
// row counts and money sums of both sides compared. Refusals and failures raise
// DataError with an Arabic message; server texts stay in its details.
class HostedCopy {
public:
    // Called after each batch, and once with 0 before a table starts.
    using Progress = std::function<void(const QString& table, qint64 copied, qint64 total)>;

    HostedCopy(LocalBackend& source, SupabaseBackend& target);

    // Opens a consistent copy of `databaseFile` (taken through SQLite's backup
    // API, so a program writing meanwhile does not matter) inside `folder`.
    // Raises DataError when the file is missing or not a database of this program.
    static std::unique_ptr<LocalBackend> openSnapshot(const QString& databaseFile, const QString& folder);

    // Checks (administrator, empty target, target columns, source copyable),
    // copies, and returns the comparison of every table.
    QCoro::Task<QList<TableComparison>> run(Progress progress = {});

    // The staff of the embedded database, to invite on the hosted project.
    QList<StaffToInvite> staffToInvite() const;

    // Rows per request.
    static constexpr int kBatchRows = 1000;

    struct TablePlan; // one table to copy

private:
    using Totals = QMap<QString, TableTotals>;

    QCoro::Task<void> requireAdministrator();
    QCoro::Task<Totals> targetTotals();
    QCoro::Task<void> requireTargetColumns();
    Totals sourceTotals() const;
    void requireCopyableSource(const Totals& source) const;
    QCoro::Task<void> copyTable(const TablePlan& plan, qint64 total, const Progress& progress);
    QCoro::Task<void> writeBatch(const TablePlan& plan, const QList<QJsonObject>& rows);
    QCoro::Task<QString> hostedLogo(const QString& localUrl);

    LocalBackend& m_source;
    SupabaseBackend& m_target;
    qint64 m_rowsWritten = 0;
};
