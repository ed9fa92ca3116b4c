#pragma once

#include <QString>

// A large association's ledger, written into an embedded database file: members,
// ten years of monthly payments, donations, supports and expenses. The same
// parameters always give the same rows.
struct LedgerDatasetShape {
    int members = 5000;
    int firstYear = 2016;
    int lastYear = 2025;
    int donations = 3000;
    int supports = 1200;
    int expenses = 3000;
    quint32 seed = 20250101;
};

struct LedgerDatasetSummary {
    qint64 members = 0;
    qint64 payments = 0;
    qint64 donations = 0;
    qint64 supports = 0;
    qint64 expenses = 0;
};

// Creates `file` with the embedded backend's schema (replacing any file there)
// and fills it. Raises std::runtime_error on failure.
LedgerDatasetSummary generateLedgerDataset(const QString& file, const LedgerDatasetShape& shape = {});
