/*
 * Charges the monthly fee to members in bulk, with SQL working from one temporary table. The fee
 * is read first, then the members who can pay are frozen in that table with a sequence number and
 * their new balance, and the inserts and the update all read from it, so they agree on who is
 * charged. The result is read from the same table before it is dropped. The steps share the
 * connection and rely on the caller's open transaction: nothing here begins, commits or rolls
 * back.
 */
#include "backend/local/local_deduction.h"

#include "backend/local/record_ids.h"
#include "backend/local/sqlite_connection.h"
#include "models/money.h"
#include "models/settings.h"
#include "utils/name_order.h"

namespace localdb {

namespace {

// The same words as the hosted function and the query-by-query run.
const QString kSystemUser = QStringLiteral("النظام (اقتطاع تلقائي)");
const QString kSystemActor = QStringLiteral("النظام");

QString descriptionPrefix() {
    return QStringLiteral("اقتطاع تلقائي لـ ");
}

// Reads run.feeCents, so the fee must have been set from the settings before this text is built.
QString descriptionSuffix(const MonthlyDeduction& run) {
    return QStringLiteral(" - شهر ") + QString::number(run.month) + QLatin1Char('/') +
           QString::number(run.year) + QStringLiteral(" (") + Money::fromCents(run.feeCents).fixed2() +
           QStringLiteral(" د.م من الرصيد)");
}

// Who is charged, numbered in name order. Balances are compared in whole cents.
void chooseMembers(SqliteConnection& db, const MonthlyDeduction& run) {
    // A temporary table lasts as long as its connection, and the CREATE below fails if one of this
    // name is still there.
    db.exec(QStringLiteral("DROP TABLE IF EXISTS temp.\"monthly_deduction\""));
    // With a fee of 5000 cents, a balance of 50.00 is chosen and left with 0, while 49.99 is
    // skipped. A member with any payment row for the month is left out, so a second run for that
    // month does not charge them again. Equal names are ordered by rowid, which keeps the
    // numbering repeatable.
    SqliteStatement choose = db.prepare(
        QStringLiteral(
            "CREATE TEMP TABLE \"monthly_deduction\" AS SELECT ROW_NUMBER() OVER (ORDER BY "
            "m.\"full_name\" COLLATE %1 DESC NULLS LAST, m.rowid DESC) AS seq, m.\"id\" AS member_id, "
            "COALESCE(m.\"full_name\", '') AS member_name, "
            "CAST(ROUND(m.\"balance\" * 100) AS INTEGER) - ?1 AS new_cents "
            "FROM \"members\" AS m WHERE m.\"balance\" > 0 "
            "AND CAST(ROUND(m.\"balance\" * 100) AS INTEGER) > 0 "
            "AND CAST(ROUND(m.\"balance\" * 100) AS INTEGER) >= ?1 "
            "AND (?4 IS NULL OR m.\"id\" = ?4) "
            "AND NOT EXISTS (SELECT 1 FROM \"payments\" AS p WHERE p.\"member_id\" = m.\"id\" "
            "AND p.\"year\" = ?2 AND p.\"month\" = ?3)")
            .arg(QLatin1String(NameOrder::kSqliteCollation)));
    choose.bindInt(1, run.feeCents);
    choose.bindInt(2, run.year);
    choose.bindInt(3, run.month);
    // Null switches the member filter off; an empty string would be compared as an id.
    if (run.memberId.isEmpty())
        choose.bindNull(4);
    else
        choose.bindText(4, run.memberId);
    choose.run();
}

qint64 chosenCount(SqliteConnection& db) {
    SqliteStatement count = db.prepare(QStringLiteral("SELECT COUNT(*) FROM temp.\"monthly_deduction\""));
    return count.step() ? count.integer(0) : 0;
}

// The members' rows take consecutive ids of each table, from that table's next
// id read inside this transaction.
void writeRows(SqliteConnection& db, const MonthlyDeduction& run) {
    // seq starts at 1, hence the `- 1` in the statements: if the next payment id is 120, three
    // members get 120, 121 and 122.
    const qint64 firstPayment = nextRecordId(db, QStringLiteral("payments"));
    const qint64 firstMovement = nextRecordId(db, QStringLiteral("balance_movements"));
    const qint64 firstActivity = nextRecordId(db, QStringLiteral("activity_logs"));
    // The fee goes to balance_used while amount stays 0. Dividing by 100.0 keeps the cents: 5050
    // gives 50.5, where integer division would give 50.
    SqliteStatement payments = db.prepare(QStringLiteral(
        "INSERT INTO \"payments\" (\"id\", \"member_id\", \"member_name\", \"amount\", \"remaining_amount\", "
        "\"year\", \"month\", \"payment_type\", \"used_balance\", \"balance_used\", \"user_id\", "
        "\"user_name\", "
        "\"created_at\") SELECT CAST(?1 + seq - 1 AS TEXT), member_id, member_name, 0.0, 0.0, ?2, ?3, "
        "'full', 1, ?4 / 100.0, NULL, ?5, ?6 FROM temp.\"monthly_deduction\" ORDER BY seq"));
    payments.bindInt(1, firstPayment);
    payments.bindInt(2, run.year);
    payments.bindInt(3, run.month);
    payments.bindInt(4, run.feeCents);
    payments.bindText(5, kSystemUser);
    payments.bindText(6, run.createdAt);
    payments.run();

    // Stores the balance worked out when the members were chosen instead of subtracting again, so
    // a balance changed in between would be overwritten; the caller's write lock rules that out.
    SqliteStatement balances = db.prepare(
        QStringLiteral("UPDATE \"members\" SET \"balance\" = r.new_cents / 100.0, \"updated_at\" = ?1 "
                       "FROM temp.\"monthly_deduction\" AS r WHERE \"members\".\"id\" = r.member_id"));
    balances.bindText(1, run.createdAt);
    balances.run();

    SqliteStatement movements = db.prepare(QStringLiteral(
        "INSERT INTO \"balance_movements\" (\"id\", \"member_id\", \"amount\", \"kind\", \"payment_id\", "
        "\"reason\", \"user_id\", \"user_name\", \"created_at\") SELECT CAST(?1 + seq - 1 AS TEXT), "
        "member_id, -?2 / 100.0, 'deduction', CAST(?5 + seq - 1 AS TEXT), NULL, NULL, ?3, ?4 "
        "FROM temp.\"monthly_deduction\" ORDER BY seq"));
    movements.bindInt(1, firstMovement);
    movements.bindInt(2, run.feeCents);
    movements.bindText(3, kSystemUser);
    movements.bindText(4, run.createdAt);
    // The same first id and seq as in the payments insert, so each movement points to its own
    // member's payment.
    movements.bindInt(5, firstPayment);
    movements.run();

    SqliteStatement activities = db.prepare(QStringLiteral(
        "INSERT INTO \"activity_logs\" (\"id\", \"action_type\", \"description\", \"amount\", \"user_id\", "
        "\"user_name\", \"created_at\") SELECT CAST(?1 + seq - 1 AS TEXT), 'auto_deduction', "
        "?2 || member_name || ?3, ?4 / 100.0, NULL, ?5, ?6 FROM temp.\"monthly_deduction\" ORDER BY seq"));
    activities.bindInt(1, firstActivity);
    activities.bindText(2, descriptionPrefix());
    activities.bindText(3, descriptionSuffix(run));
    activities.bindInt(4, run.feeCents);
    activities.bindText(5, kSystemActor);
    activities.bindText(6, run.createdAt);
    activities.run();
}

// The fee as the settings row says it, read in the deduction's own transaction:
// no row or no value reads as the program's fee, as everywhere else.
qint64 feeFromSettings(SqliteConnection& db) {
    SqliteStatement read =
        db.prepare(QStringLiteral("SELECT \"annual_fee\" FROM \"settings\" WHERE \"id\" = 'main'"));
    // Null or blank text falls back to the default fee, but a stored 0 is kept and makes
    // deductMonthlyFee refuse the run.
    if (read.step() && !read.isNull(0) && !read.text(0).trimmed().isEmpty())
        return Money::fromDouble(read.real(0)).cents();
    return AppSettings::defaults().annualFee.cents();
}

QList<DeductedMember> readCharged(SqliteConnection& db) {
    SqliteStatement read = db.prepare(QStringLiteral(
        "SELECT member_id, member_name, new_cents FROM temp.\"monthly_deduction\" ORDER BY seq"));
    QList<DeductedMember> charged;
    while (read.step())
        charged.append(DeductedMember{read.text(0), read.text(1), read.integer(2)});
    return charged;
}

} // namespace

QList<DeductedMember> deductMonthlyFee(SqliteConnection& db, MonthlyDeduction& run) {
    run.feeCents = feeFromSettings(db);
    // Thrown before any table is touched. The codes are 0 because the refusal comes from this
    // check and not from SQLite.
    if (run.feeCents <= 0)
        throw SqliteError{
            0, 0, QStringLiteral("invalid deduction: the monthly fee in the settings is not positive")};
    chooseMembers(db, run);
    const qint64 count = chosenCount(db);
    QList<DeductedMember> charged;
    // With nobody to charge, no ids are taken and no rows written; the list comes back empty,
    // which is not an error.
    if (count > 0) {
        writeRows(db, run);
        charged = readCharged(db);
    }
    db.exec(QStringLiteral("DROP TABLE temp.\"monthly_deduction\""));
    return charged;
}

// Callers use this list to have the feeds of these tables read again after a run; a table left out
// could keep showing old rows.
QStringList deductionTables() {
    return {QStringLiteral("payments"), QStringLiteral("members"), QStringLiteral("balance_movements"),
            QStringLiteral("activity_logs"), QStringLiteral("receipt_counters")};
}

} // namespace localdb
