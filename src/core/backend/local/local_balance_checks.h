#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace localdb {

class SqliteConnection;

// The embedded counterparts of the hosted paid_members_with_balance and
// depleted_members: one JSON array of member ids each.
bool isBalanceCheck(const QString& name);
// Raises SqliteError.
QJsonValue runBalanceCheck(SqliteConnection& db, const QString& name, const QJsonObject& args);

} // namespace localdb
