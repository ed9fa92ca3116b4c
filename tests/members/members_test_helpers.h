#pragma once

#include "backend/local/local_backend.h"
#include "support/local_fixture.h"
#include "utils/formatting.h"

#include <QJsonObject>
#include <QList>

// Rows written and read behind the stores' backs, straight through the embedded database.
namespace membertest {

inline QList<QJsonObject> selectAll(LocalBackend& db, const QString& table) {
    QuerySpec spec;
    spec.table = table;
    spec.kind = QueryKind::Select;
    return db.executeNow(spec);
}

inline void insertRow(LocalBackend& db, const QString& table, const QJsonObject& row) {
    QuerySpec spec;
    spec.table = table;
    spec.kind = QueryKind::Insert;
    spec.values = row;
    db.executeNow(spec);
}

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
    QuerySpec spec;
    spec.table = QStringLiteral("members");
    spec.kind = QueryKind::Update;
    spec.filters.append(Filter{QStringLiteral("id"), FilterOp::Eq, id});
    spec.values = QJsonObject{{"balance", balance}};
    db.executeNow(spec);
}

inline std::optional<QJsonObject> memberRow(LocalBackend& db, const QString& id) {
    for (const auto& row : selectAll(db, QStringLiteral("members")))
        if (row.value("id").toString() == id)
            return row;
    return std::nullopt;
}

} // namespace membertest
