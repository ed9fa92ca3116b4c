#include "backend/local/record_ids.h"

#include "backend/local/local_schema.h"
#include "backend/local/sqlite_connection.h"
#include "utils/clock.h"

#include <algorithm>

namespace localdb {

namespace {

// 13-digit decimal ids compare as text the way they compare as numbers; the
// range keeps other keys (tests' "m1", older hand-made rows) out, and the
// primary key's index finds the largest without reading the table.
qint64 largestInUse(SqliteConnection& db, const QString& table) {
    SqliteStatement read = db.prepare(
        QStringLiteral("SELECT \"id\" FROM %1 WHERE \"id\" >= '1000000000000' AND \"id\" <= '9999999999999' "
                       "AND length(\"id\") = 13 ORDER BY \"id\" DESC LIMIT 1")
            .arg(quoted(table)));
    return read.step() ? read.text(0).toLongLong() : 0;
}

} // namespace

qint64 nextRecordId(SqliteConnection& db, const QString& table) {
    return std::max(Clock::currentMSecsSinceEpoch(), largestInUse(db, table) + 1);
}

bool hasMillisecondIds(const QString& table) {
    static const QStringList tables{QStringLiteral("members"),   QStringLiteral("activity_logs"),
                                    QStringLiteral("payments"),  QStringLiteral("balance_movements"),
                                    QStringLiteral("donations"), QStringLiteral("supports"),
                                    QStringLiteral("expenses"),  QStringLiteral("notifications")};
    return tables.contains(table);
}

} // namespace localdb
