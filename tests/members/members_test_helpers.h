/*
 * Builds plain query requests and runs them at once on the local backend, so a test can prepare or
 * inspect tables without using the code it checks. The functions keep no state, and the backend
 * stays owned by the caller.
 */
#pragma once

#include "backend/local/local_backend.h"
#include "support/local_fixture.h"
#include "utils/formatting.h"

#include <QJsonObject>
#include <QList>

// Rows written and read behind the stores' backs, straight through the embedded database.
namespace membertest {

// No filter or order is set, so callers should not rely on the order of the rows.
inline QList<QJsonObject> selectAll(LocalBackend& db, const QString& table) {
    QueryRequest req;
    req.table = table;
    req.kind = QueryKind::Select;
    return db.executeNow(req);
}

inline void insertRow(LocalBackend& db, const QString& table, const QJsonObject& row) {
    QueryRequest req;
    req.table = table;
    req.kind = QueryKind::Insert;
    req.values = row;
    db.executeNow(req);
}

// Leaves out updated_at, so a value found there later comes from the code under test.
inline void insertMember(LocalBackend& db, const QString& id, const QString& name, double balance = 0.0) {
    insertRow(db, QStringLiteral("members"),
              QJsonObject{{"id", id},
                          {"full_name", name},
                          {"phone", QJsonValue::Null},
                          {"address", QJsonValue::Null},
                          {"join_date", "2024-01-15"},
                          {"balance", balance},
                          {"created_at", "2024-01-15T10:00:00.000"}});
}

inline void setBalance(LocalBackend& db, const QString& id, double balance) {
    QueryRequest req;
    req.table = QStringLiteral("members");
    req.kind = QueryKind::Update;
    req.filters.append(Filter{QStringLiteral("id"), FilterOp::Eq, id});
    req.values = QJsonObject{{"balance", balance}};
    db.executeNow(req);
}

// Compares ids as text; an id stored as a number would read as an empty string and not match.
inline std::optional<QJsonObject> memberRow(LocalBackend& db, const QString& id) {
    for (const auto& row : selectAll(db, QStringLiteral("members")))
        if (row.value("id").toString() == id)
            return row;
    return std::nullopt;
}

} // namespace membertest
