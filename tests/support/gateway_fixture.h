#pragma once

#include "backend/backend.h"
#include "support/pg_gateway.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class SupabaseBackend;

namespace testsupport {

// A PgGateway on a fresh migrated database and SupabaseBackend clients pointed at
// it, with the clock fixed (default 2025-06-15 12:00 local time). Use:
//
//   GatewayFixture f;
//   QVERIFY2(f.ready(), f.whyNotReady());
//   auto editor = f.signedIn("editor");        // also placed in SupabaseService
//   MemberService(*editor).getAllMembers() ...
//   f.gateway.value("select count(*) from public.payments")   // superuser check
//
// Staff accounts are "<role>@oribel.test" with password "secret123" and name
// "<Role> User", made as on a real project (the first account is the
// administrator; the others are invited). Destruction empties SupabaseService's
// slot and releases the clock.
class GatewayFixture {
public:
    explicit GatewayFixture(const QDateTime& now = QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
    ~GatewayFixture();
    GatewayFixture(const GatewayFixture&) = delete;
    GatewayFixture& operator=(const GatewayFixture&) = delete;

    bool ready() const { return gateway.isReady(); }
    QByteArray whyNotReady() const;

    // A new client with its own session folder (`name` keeps two clients apart).
    std::shared_ptr<SupabaseBackend> client(const QString& name = QStringLiteral("main"));
    // The staff account of `role` ("admin", "editor", "viewer"), created once; its id.
    QString staff(const QString& role);
    // A client signed in as that role, also placed in SupabaseService's slot.
    std::shared_ptr<SupabaseBackend> signedIn(const QString& role);

    // Superuser shortcut: inserts a row (JSON object) into a table.
    void insertRow(const QString& table, const QJsonObject& row);

    PgGateway gateway;

private:
    QTemporaryDir m_dir;
    QMap<QString, QString> m_staff;
};

} // namespace testsupport
