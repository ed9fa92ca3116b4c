#include "hosted_bench_project.h"

#include "backend/local/local_backend.h"
#include "backend/supabase/supabase_backend.h"
#include "config/app_config.h"
#include "data/hosted_copy.h"
#include "support/async.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <QUrl>

HostedBenchProject::HostedBenchProject(const QString& datasetFile, const QString& email,
                                       const QString& password, int roundTripMs) {
    if (!m_gateway.isReady()) {
        m_error = QStringLiteral("the PostgreSQL gateway could not start: ") + m_gateway.error();
        return;
    }
    // A project's row cap would cut the copy's checks short; the program pages its reads.
    try {
        copy(datasetFile, email, password);
    } catch (const std::exception& e) {
        m_error = QStringLiteral("the copy to the project failed: ") + QString::fromUtf8(e.what());
        return;
    }
    m_proxy = std::make_unique<DelayProxy>(quint16(QUrl(m_gateway.url()).port()), roundTripMs);
}

void HostedBenchProject::copy(const QString& datasetFile, const QString& email, const QString& password) {
    QTextStream err(stderr);
    QElapsedTimer clock;
    clock.start();
    m_gateway.createStaff(email, password, QStringLiteral("admin"), QStringLiteral("Bench"));
    AppConfig direct;
    direct.backend = QStringLiteral("supabase");
    direct.supabaseUrl = m_gateway.url() + QStringLiteral("/");
    direct.supabaseAnonKey = m_gateway.anonKey();
    direct.database = m_dir.filePath(QStringLiteral("copy/oribel.sqlite"));
    QDir(m_dir.path()).mkpath(QStringLiteral("copy"));
    auto target = std::make_shared<SupabaseBackend>(direct);
    testsupport::await(target->signInWithPassword(email, password));
    if (qEnvironmentVariableIsSet("ORIBEL_BENCH_EMPTY_PROJECT")) // to try the window's steps quickly
        return;
    auto source = HostedCopy::openSnapshot(datasetFile, m_dir.filePath(QString()));
    HostedCopy copy(*source, *target);
    const auto compared = testsupport::await(copy.run());
    // The data set is generated, not kept by the program: a table whose totals the
    // project counts differently is said, not fatal to the measurement.
    for (const TableComparison& table : compared)
        if (!table.matches())
            err << "note: the project's " << table.table << " holds " << table.target.rows
                << " rows (the data set " << table.source.rows << ")\n";
    err << "copied the data set to the project in " << clock.elapsed() / 1000 << " s\n";
    testsupport::await(target->signOut());
}

QString HostedBenchProject::url() const {
    // ORIBEL_BENCH_NO_RELAY: straight to the gateway, to tell the relay's cost from the project's.
    return qEnvironmentVariableIsSet("ORIBEL_BENCH_NO_RELAY") ? m_gateway.url() : m_proxy->url();
}
