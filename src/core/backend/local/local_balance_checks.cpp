/*
 * Answers two questions about balances, each with one SQL query whose member ids come back as a
 * JSON array: who still has money left although the month is paid, and who has nothing left after
 * a payment taken from the balance. isBalanceCheck must accept a name before runBalanceCheck gets
 * it, because the latter reads anything but the paid check as the depleted one.
 */
#include "backend/local/local_balance_checks.h"

#include "backend/local/sqlite_connection.h"

#include <QJsonArray>

namespace localdb {

namespace {

const QString kPaid = QStringLiteral("paid_members_with_balance");
const QString kDepleted = QStringLiteral("depleted_members");

// Balances are compared in whole cents, as the members list reads them.
const QString kPaidSql = QStringLiteral(
    "SELECT m.\"id\" FROM \"members\" AS m WHERE CAST(ROUND(COALESCE(m.\"balance\", 0) * 100) AS INTEGER) > "
    "0 "
    "AND EXISTS (SELECT 1 FROM \"payments\" AS p WHERE p.\"member_id\" = m.\"id\" AND p.\"year\" = ?1 "
    "AND p.\"month\" = ?2)");
// A missing balance counts as 0 and a balance of 0.004 rounds to 0 cents, so both can be listed
// here and neither by the paid query.
const QString kDepletedSql = QStringLiteral(
    "SELECT m.\"id\" FROM \"members\" AS m WHERE CAST(ROUND(COALESCE(m.\"balance\", 0) * 100) AS INTEGER) <= "
    "0 "
    "AND EXISTS (SELECT 1 FROM \"payments\" AS p WHERE p.\"member_id\" = m.\"id\" AND p.\"used_balance\" = 1 "
    "AND p.\"balance_used\" > 0)");

} // namespace

bool isBalanceCheck(const QString& name) {
    return name == kPaid || name == kDepleted;
}

QJsonValue runBalanceCheck(SqliteConnection& db, const QString& name, const QJsonObject& args) {
    const bool paid = name == kPaid;
    SqliteStatement read = db.prepare(paid ? kPaidSql : kDepletedSql);
    if (paid) {
        read.bindInt(1, args.value(QStringLiteral("p_year")).toInt());
        read.bindInt(2, args.value(QStringLiteral("p_month")).toInt());
    }
    QJsonArray ids;
    while (read.step())
        ids.append(read.text(0));
    return ids;
}

} // namespace localdb
