/*
 * Runs real Supabase clients against a local PostgreSQL gateway with the clock held still.
 * signedIn joins the pieces: staff makes the account on first use, client builds a backend on its
 * own folder, and the signed-in result goes into the SupabaseService slot. The clock and that slot
 * are reached through static calls, so fixtures alive together share them, and the destructor
 * resets both.
 */
#include "support/gateway_fixture.h"

#include "backend/supabase/supabase_backend.h"
#include "config/app_config.h"
#include "services/supabase_service.h"
#include "support/async.h"
#include "utils/clock.h"

#include <QDir>
#include <QJsonDocument>

namespace testsupport {

GatewayFixture::GatewayFixture(const QDateTime& now) {
    Clock::setFixed(now);
}

GatewayFixture::~GatewayFixture() {
    SupabaseService::setClient(nullptr);
    Clock::reset();
}

QByteArray GatewayFixture::whyNotReady() const {
    return ("the PostgreSQL gateway could not start: " + gateway.error()).toUtf8();
}

std::shared_ptr<SupabaseBackend> GatewayFixture::client(const QString& name) {
    QDir(m_dir.path()).mkpath(name);
    AppConfig c;
    c.backend = QStringLiteral("supabase");
    c.supabaseUrl = gateway.url() + QStringLiteral("/");
    c.supabaseAnonKey = gateway.anonKey();
    // The name picks the session file: "main" gives main/oribel.sqlite in the temporary folder,
    // and reusing a name reuses that path.
    c.database = m_dir.filePath(name + QStringLiteral("/oribel.sqlite"));
    auto backend = std::make_shared<SupabaseBackend>(c);
    backend->setRealtimeTimings(25000, {50, 100, 200});
    return backend;
}

QString GatewayFixture::staff(const QString& role) {
    // The id is remembered per role, so a repeated call creates no second account. For "editor"
    // the display name becomes "Editor User".
    if (!m_staff.contains(role)) {
        QString name = role;
        if (!name.isEmpty())
            name[0] = name[0].toUpper();
        m_staff.insert(role,
                       gateway.createStaff(role + QStringLiteral("@oribel.test"), QStringLiteral("secret123"),
                                           role, name + QStringLiteral(" User")));
    }
    return m_staff.value(role);
}

std::shared_ptr<SupabaseBackend> GatewayFixture::signedIn(const QString& role) {
    staff(role);
    auto backend = client(role);
    await(backend->signInWithPassword(role + QStringLiteral("@oribel.test"), QStringLiteral("secret123")));
    SupabaseService::setClient(backend);
    return backend;
}

void GatewayFixture::insertRow(const QString& table, const QJsonObject& row) {
    QStringList columns;
    for (const auto& key : row.keys())
        columns.append(QLatin1Char('"') + key + QLatin1Char('"'));
    // Single quotes are doubled because the JSON sits inside an SQL string literal: O'Brien is
    // sent as O''Brien.
    const QString json =
        QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact)).replace('\'', "''");
    // Naming only the given columns lets the others take their defaults instead of the nulls
    // json_populate_record would supply. The single arg call also leaves a %1 inside the JSON
    // untouched.
    const auto r = gateway.sql(QStringLiteral("insert into public.%1 (%2) select %2 from "
                                              "json_populate_record(null::public.%1, '%3'::json)")
                                   .arg(table, columns.join(QLatin1Char(',')), json));
    if (!r.ok)
        qWarning().noquote() << "insertRow failed:" << r.error;
    gateway.flushChanges();
}

} // namespace testsupport
