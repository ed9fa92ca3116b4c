/*
 * Drives a private PostgreSQL server through child processes: initdb and pg_ctl create, start and
 * stop it, and psql runs each script. start() must succeed before prepareTemplate(), and that
 * before freshDatabase(); shared() does the first two once and keeps the server only if both
 * worked. The template script joins platform objects, migrations and change capture in that order,
 * because each part builds on the one before. Steps that can fail return a message, with an empty
 * string for success, and shared() keeps that message for startError().
 */
#include "pg_server.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Roles belong to the whole server, hence the check before creating them; everything else lives in
// one database. The default privileges must come before the migrations, since they only affect
// objects created later. nullif turns an empty setting into null, so a request without claims gets
// a null auth.uid() and not a failed cast. storage.foldername('a/b/c.png') gives {a,b}, and a name
// without a slash gives an empty array.
const char* kHostedStandIn = R"SQL(
do $$ begin
    if not exists (select 1 from pg_roles where rolname = 'anon') then
        create role anon nologin noinherit;
        create role authenticated nologin noinherit;
        create role service_role nologin noinherit bypassrls;
    end if;
end $$;
create schema extensions;
create extension pgcrypto with schema extensions;
create schema auth;
create table auth.users (
    id uuid primary key default gen_random_uuid(),
    email text,
    encrypted_password text,
    raw_user_meta_data jsonb default '{}'::jsonb,
    raw_app_meta_data jsonb default '{}'::jsonb,
    email_confirmed_at timestamptz,
    last_sign_in_at timestamptz,
    created_at timestamptz default now(),
    updated_at timestamptz
);
create unique index users_email_key on auth.users (email);
-- As the platform defines them: the claims of the request's token, old-style
-- single settings first.
create function auth.jwt() returns jsonb language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claim', true), ''),
                    nullif(current_setting('request.jwt.claims', true), ''))::jsonb $$;
create function auth.uid() returns uuid language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claim.sub', true), ''),
                    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'))::uuid $$;
create function auth.role() returns text language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claim.role', true), ''),
                    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role'))::text $$;
create function auth.email() returns text language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claim.email', true), ''),
                    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email'))::text $$;
grant usage on schema auth, extensions to anon, authenticated, service_role;
grant execute on all functions in schema auth to anon, authenticated, service_role;
grant usage on schema public to anon, authenticated, service_role;
-- What a new project grants on everything later created in public.
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
create schema storage;
create table storage.buckets (id text primary key, name text not null, public boolean default false);
create table storage.objects (
    id uuid primary key default gen_random_uuid(),
    bucket_id text references storage.buckets (id),
    name text,
    owner uuid default auth.uid(),
    created_at timestamptz default now(),
    unique (bucket_id, name)
);
alter table storage.objects enable row level security;
create function storage.foldername(name text) returns text[] language sql immutable as
    $$ select (string_to_array(name, '/'))[1:array_length(string_to_array(name, '/'), 1) - 1] $$;
grant usage on schema storage to anon, authenticated;
grant select, insert on storage.objects to authenticated;
grant select on storage.buckets to anon, authenticated;
)SQL";

// Committed changes of the followed tables, read by the gateway's realtime
// stand-in after each request (the hosted server reads the write-ahead log).
const char* kChangeCapture = R"SQL(
create schema gateway_realtime;
create table gateway_realtime.changes (
    id bigserial primary key,
    table_name text not null,
    kind text not null,
    record jsonb,
    old_record jsonb
);
create function gateway_realtime.capture() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    insert into gateway_realtime.changes (table_name, kind, record, old_record)
    values (tg_table_name, tg_op,
            case when tg_op = 'DELETE' then null else to_jsonb(new) end,
            case when tg_op = 'INSERT' then null else to_jsonb(old) end);
    return null;
end $$;
do $$
declare
    t text;
begin
    for t in select tablename from pg_publication_tables
              where pubname = 'supabase_realtime' and schemaname = 'public'
    loop
        execute format('create trigger gateway_realtime_capture after insert or update or delete on public.%I '
                       'for each row execute function gateway_realtime.capture()', t);
    end loop;
end $$;
revoke all on schema gateway_realtime from public;
)SQL";

// ORIBEL_SOURCE_DIR has to be a string literal supplied by the build, because it is joined to the
// path at compile time.
QString migrationsFolder() {
    return QStringLiteral(ORIBEL_SOURCE_DIR "/supabase/migrations");
}

// Stays empty until shared() has a server with a finished template, and becomes empty again when
// the post routine resets it.
std::unique_ptr<PgServer>& sharedSlot() {
    static std::unique_ptr<PgServer> server;
    return server;
}

QString& sharedError() {
    static QString error;
    return error;
}

} // namespace

PgServer::PgServer() = default;

// The body runs before the members are destroyed, so the server is down before m_dir removes the
// folder it works in.
PgServer::~PgServer() {
    stop();
}

PgServer* PgServer::shared() {
    auto& slot = sharedSlot();
    // Set before the attempt, so a failure is not retried: later calls return null at once and
    // startError() keeps the first reason.
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto server = std::make_unique<PgServer>();
        QString why = server->start();
        // If the template fails, the slot stays empty and the local pointer destroys the server,
        // which stops the process already started.
        if (why.isEmpty())
            why = server->prepareTemplate();
        if (why.isEmpty()) {
            slot = std::move(server);
            // Stopped before the application's objects go away.
            qAddPostRoutine([] { sharedSlot().reset(); });
        } else {
            sharedError() = why;
        }
    }
    return slot.get();
}

QString PgServer::startError() {
    return sharedError();
}

QString PgServer::start() {
    QStringList candidates =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compares as numbers, newest first: as text "9" would come ahead of "16". A folder name that
    // is not a whole number counts as 0 and goes last.
    std::sort(candidates.begin(), candidates.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const auto& version : candidates) {
        const QString dir = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        // A version folder counts only if it holds initdb, so one with client tools alone is
        // passed over.
        if (QFile::exists(dir + QStringLiteral("/initdb"))) {
            m_bin = dir;
            break;
        }
    }
    if (m_bin.isEmpty()) {
        const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
        if (initdb.isEmpty())
            return QStringLiteral("PostgreSQL is not installed (Debian package postgresql)");
        m_bin = QFileInfo(initdb).absolutePath();
    }
    // The versioned binary, not Debian's wrapper script (which costs a Perl start per call).
    m_psql = m_bin + QStringLiteral("/psql");
    if (!QFile::exists(m_psql))
        m_psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");

    // The server refuses to run as root; run it as the postgres account.
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (!pw)
            return QStringLiteral("running as root and no postgres account exists");
        // The temporary folder is private to its creator, so without the new owner the postgres
        // account could not create the data directory or socket in it. This has to happen before
        // initdb runs.
        if (chown(QFile::encodeName(m_dir.path()).constData(), pw->pw_uid, pw->pw_gid) != 0)
            return QStringLiteral("cannot hand the temporary folder to postgres");
        m_runAs = QStringLiteral("postgres");
    }
    QString out;
    // The superuser is named postgres whatever account runs the tests, matching run() and
    // connectionString(), and "trust" lets both connect without a password. The C locale makes
    // text sort the same way on each machine.
    if (!runServerTool(
            QStringLiteral("initdb"),
            {"-D", dataDir(), "-A", "trust", "-U", "postgres", "-E", "UTF8", "--locale=C", "--no-sync"},
            &out))
        return QStringLiteral("initdb failed: ") + out;
    // With no listen address there is no TCP port; 5432 only names the socket file inside the
    // folder, so a server already installed on the machine does not clash. The three "off"
    // settings give up crash durability for speed, which suits data that is thrown away. pg_ctl
    // receives this as one string and it is split at spaces, so the folder path must contain none.
    const QString options =
        QStringLiteral("-k %1 -c listen_addresses= -p 5432 -c fsync=off -c "
                       "synchronous_commit=off -c full_page_writes=off -c wal_level=logical "
                       "-c max_connections=60")
            .arg(m_dir.path());
    // pg_ctl waits up to 60 seconds for the server to accept connections, less than the 120
    // seconds runServerTool() allows, so its own message arrives first. The log file keeps the
    // server from writing into the pipe of the finished tool.
    if (!runServerTool(
            QStringLiteral("pg_ctl"),
            {"-D", dataDir(), "-o", options, "-l", m_dir.filePath("server.log"), "-w", "-t", "60", "start"},
            &out))
        return QStringLiteral("the server did not start: ") + out;
    m_running = true;
    return {};
}

void PgServer::stop() {
    if (!m_running)
        return;
    QString out;
    // Immediate mode skips the final checkpoint and does not wait for open connections. The
    // recovery it would require at a next start never matters, since the data is discarded.
    runServerTool(QStringLiteral("pg_ctl"), {"-D", dataDir(), "-m", "immediate", "-w", "stop"}, &out);
    m_running = false;
}

PgServer::Result PgServer::run(const QString& sql, const QString& database) const {
    QProcess p;
    // ON_ERROR_STOP makes psql exit with a non-zero code at a failed statement, which is what
    // turns ok false; otherwise it would carry on and exit with 0. Statements before the failure
    // stay committed unless the script opens its own transaction. A row ('a', 2) comes back as
    // "a|2", and a null as an empty field.
    p.start(m_psql, {"-X", "-q", "-A", "-t", "-F", "|", "-v", "ON_ERROR_STOP=1", "-h", m_dir.path(), "-p",
                     "5432", "-U", "postgres", "-d", database});
    if (!p.waitForStarted(10000))
        return {false, {}, QStringLiteral("psql did not start")};
    // Verbose errors include the SQLSTATE, as in "ERROR:  23505: ...". Feeding the script through
    // standard input also lets it hold psql commands such as \echo.
    p.write(("\\set VERBOSITY verbose\n" + sql + "\n").toUtf8());
    // psql reads until end of input, so without this it would wait for more until the timeout.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
            QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

QString PgServer::connectionString(const QString& database) const {
    // libpq takes a host that begins with a slash as a socket folder, and the port selects the
    // socket file in it.
    return QStringLiteral("host=%1 port=5432 user=postgres dbname=%2").arg(m_dir.path(), database);
}

QString PgServer::hostedStandIn() {
    return QString::fromUtf8(kHostedStandIn);
}

QStringList PgServer::migrationFiles() {
    const QDir dir(migrationsFolder());
    QStringList files;
    // File names decide the order, compared as text: "002_b.sql" follows "001_a.sql", but
    // "10_x.sql" comes before "9_x.sql".
    for (const auto& name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}

QString PgServer::prepareTemplate() {
    if (m_templateReady)
        return {};
    auto created = run(QStringLiteral("create database oribel_template"));
    if (!created.ok)
        return created.error;
    QString script = hostedStandIn();
    // Without this check a wrong source folder would yield a template with no application tables,
    // and the tests would fail later for unclear reasons.
    if (migrationFiles().isEmpty())
        return QStringLiteral("no migration found in ") + migrationsFolder();
    for (const auto& path : migrationFiles()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read ") + path;
        // The echoed name lands in the output, so after an error the last "applying" line tells
        // which file failed. The leading newline keeps \echo on its own line when the preceding
        // file lacks a final one.
        script += QStringLiteral("\n\\echo applying %1\n").arg(QFileInfo(path).fileName());
        script += QString::fromUtf8(file.readAll());
    }
    // Must come last: it puts triggers on the tables that are in the publication at this moment.
    // Captured rows are written in the same transaction as the change, so a rollback removes them
    // too.
    script += QString::fromUtf8(kChangeCapture);
    const auto applied = run(script, QStringLiteral("oribel_template"));
    if (!applied.ok)
        return QStringLiteral("the migrations failed: ") + applied.out.right(200) + QLatin1Char('\n') +
               applied.error;
    m_templateReady = true;
    return {};
}

QString PgServer::freshDatabase() {
    const QString name = QStringLiteral("oribel_test_%1").arg(m_nextDatabase++);
    // PostgreSQL refuses to copy a database that other sessions are using, so nothing may stay
    // connected to the template. The number goes up even when a copy fails, and the name is
    // returned in that case as well.
    const auto r = run(QStringLiteral("create database %1 template oribel_template").arg(name));
    if (!r.ok)
        qWarning().noquote() << "could not copy the template:" << r.error;
    return name;
}

void PgServer::dropDatabase(const QString& name) {
    // "force" ends sessions still connected, which would otherwise block the drop. The name is
    // inserted unquoted, so it should be one that freshDatabase() returned.
    run(QStringLiteral("drop database if exists %1 with (force)").arg(name));
}

QString PgServer::dataDir() const {
    // A subfolder, because initdb wants an empty directory while the socket and log sit beside it.
    return m_dir.filePath(QStringLiteral("data"));
}

bool PgServer::runServerTool(const QString& tool, const QStringList& args, QString* out) const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The postgres account may be unable to enter the directory the tests were started from, but
    // it owns this one.
    p.setWorkingDirectory(m_dir.path());
    // When m_runAs is set, runuser switches the account, and "--" ends its own options so that the
    // rest reach the tool.
    if (m_runAs.isEmpty())
        p.start(m_bin + QLatin1Char('/') + tool, args);
    else
        p.start(QStringLiteral("runuser"),
                QStringList{"-u", m_runAs, "--", m_bin + QLatin1Char('/') + tool} + args);
    if (!p.waitForStarted(10000))
        return false;
    p.waitForFinished(120000);
    *out = QString::fromUtf8(p.readAll()).trimmed().right(2000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace testsupport
