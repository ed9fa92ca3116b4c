#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A throw-away PostgreSQL server on a Unix socket in a temporary folder (run as
// the postgres account when the tests run as root). One per test executable:
// shared() starts it on first use and stops it at exit.
//
// The database "oribel_template" holds what a hosted project has around the
// migrations (API roles, auth schema, extensions, storage tables) and then every
// file of supabase/migrations/ in order; freshDatabase() copies it, so each test
// gets its own migrated database in a few milliseconds.
class PgServer {
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // The shared server, started on first use; null when PostgreSQL is missing
    // or would not start (startError() says why).
    static PgServer* shared();
    static QString startError();

    // Empty on success, else why the server could not be started.
    QString start();
    void stop();

    struct Result {
        bool ok = false;
        QString out; // rows as psql -A -t prints them ('|' between columns)
        QString error;
    };
    // Runs a script as the superuser in `database`; stops at the first error.
    Result run(const QString& sql, const QString& database = QStringLiteral("postgres")) const;

    // libpq connection string for `database`, as the superuser.
    QString connectionString(const QString& database) const;

    // The roles, auth/extensions/storage schemas a hosted project provides
    // before its migrations run.
    static QString hostedStandIn();
    // The files of supabase/migrations/, in the order they are applied.
    static QStringList migrationFiles();

    // Creates the migrated template (once). Empty on success, else the error.
    QString prepareTemplate();
    // A new database copied from the template; its name.
    QString freshDatabase();
    void dropDatabase(const QString& name);

private:
    QString dataDir() const;
    bool runServerTool(const QString& tool, const QStringList& args, QString* out) const;

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_psql;
    QString m_runAs;
    bool m_running = false;
    bool m_templateReady = false;
    int m_nextDatabase = 1;
};

} // namespace testsupport
