#pragma once

#include <QList>
#include <QString>

namespace localdb {

class SqliteConnection;

// One run of the month's automatic deduction on the embedded database. The fee
// is never the caller's: it is read from the settings in the same transaction.
struct MonthlyDeduction {
    int year = 0;
    int month = 0;
    qint64 feeCents = 0; // set from the settings row by deductMonthlyFee
    QString createdAt;   // the stamp of every row written
    QString memberId;    // only this member when set
};

struct DeductedMember {
    QString memberId;
    QString memberName;
    qint64 newBalanceCents = 0;
};

// Charges every member whose balance covers the fee and who has no payment for
// the month (the fee read from the settings row into run.feeCents): a payment row paid from the balance, the
// balance lowered, a `deduction` movement and an `auto_deduction` activity row, one statement per table. Runs
// inside the caller's transaction, which must already hold the write lock so that nobody records the month in
// between. The members come back in the members list's name order (descending). Raises SqliteError.
QList<DeductedMember> deductMonthlyFee(SqliteConnection& db, MonthlyDeduction& run);

// The tables deductMonthlyFee writes to.
QStringList deductionTables();

} // namespace localdb
