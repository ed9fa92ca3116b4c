/*
 * Puts ready-made members, payments and other ledger entries into the fixture's database without
 * going through the services, so nothing here updates a balance, a yearly row or the activity log.
 * The three inserting helpers share one creation stamp, so a test about newest-first order needs a
 * row with another stamp. yearRow goes the other way and reads a year's stored balance back for
 * the checks.
 */
#pragma once

#include "backend/local/local_backend.h"
#include "support/local_fixture.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// Rows written straight into the in-memory database, for the ledger tests.
namespace ledgerseed {

inline const QString kStamp = QStringLiteral("2025-01-01T08:00:00.000");

inline void member(testsupport::LocalFixture& f, const QString& id, const QString& name, double balance) {
    f.insertRow(QStringLiteral("members"), {{"id", id},
                                            {"full_name", name},
                                            {"join_date", "2024-01-01"},
                                            {"balance", balance},
                                            {"created_at", kStamp}});
}

// `cash` and `fromBalance` are separate parts: 30 and 70 make a payment worth 100. The row belongs
// to member m1, whose own row is neither created nor charged. A null QJsonValue as `memberName`
// stores a payment without a name.
inline void payment(testsupport::LocalFixture& f, const QString& id, int year, int month, double cash,
                    double fromBalance = 0.0, const QJsonValue& memberName = QStringLiteral("Ali")) {
    f.insertRow(QStringLiteral("payments"), {{"id", id},
                                             {"member_id", "m1"},
                                             {"member_name", memberName},
                                             {"amount", cash},
                                             {"remaining_amount", 0.0},
                                             {"year", year},
                                             {"month", month},
                                             {"payment_type", "full"},
                                             {"used_balance", fromBalance > 0},
                                             {"balance_used", fromBalance},
                                             {"created_at", kStamp}});
}

// An entry of `table` ("donations", "supports" or "expenses").
inline void entry(testsupport::LocalFixture& f, const QString& table, const QString& id, const QString& date,
                  double amount) {
    // The three tables name their text column differently; a table other than the first two gets
    // "title".
    const QString nameColumn = table == QLatin1String("donations")  ? QStringLiteral("donor_name")
                               : table == QLatin1String("supports") ? QStringLiteral("source")
                                                                    : QStringLiteral("title");
    f.insertRow(
        table,
        {{"id", id}, {nameColumn, "Seed"}, {"amount", amount}, {"date", date}, {"created_at", kStamp}});
}

// nullopt means that the year has no row, which differs from a row of zeros.
inline std::optional<QJsonObject> yearRow(testsupport::LocalFixture& f, int year) {
    const auto rows = f.rows(QStringLiteral("yearly_balances"), QStringLiteral("year"), year);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

} // namespace ledgerseed
