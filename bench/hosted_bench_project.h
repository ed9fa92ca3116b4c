#pragma once

#include "delay_proxy.h"
#include "support/pg_gateway.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// The benchmark's data set on a hosted project: the PostgreSQL gateway of the
// tests on a fresh migrated database, the data set copied into it the way an
// association moves its books (copy-to-hosted, as the administrator), and a
// relay in front of it that adds the round trip of a project far away.
class HostedBenchProject {
public:
    HostedBenchProject(const QString& datasetFile, const QString& email, const QString& password,
                       int roundTripMs);

    bool ready() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // The project behind the relay (or straight, with ORIBEL_BENCH_NO_RELAY).
    QString url() const;
    DelayProxy::Counts counts() const { return m_proxy ? m_proxy->counts() : DelayProxy::Counts{}; }
    testsupport::PgGateway& gateway() { return m_gateway; }

private:
    void copy(const QString& datasetFile, const QString& email, const QString& password);

    testsupport::PgGateway m_gateway;
    std::unique_ptr<DelayProxy> m_proxy;
    QTemporaryDir m_dir;
    QString m_error;
};
