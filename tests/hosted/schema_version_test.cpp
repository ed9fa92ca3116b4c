#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "providers/auth_provider.h"
#include "services/schema_version.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;
using testsupport::PgServer;

namespace {

QString migrationText(const QString& name) {
    for (const QString& path : PgServer::migrationFiles()) {
        if (QFileInfo(path).fileName() == name) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                return QString::fromUtf8(file.readAll());
        }
    }
    return {};
}

// Everything a migration can change that the rules live in: functions, grants,
// policies, triggers and constraints.
QString rulesFingerprint(GatewayFixture& f) {
    return f.gateway.value(
        "select md5(concat_ws('|', "
        "(select string_agg(p.oid::regprocedure::text || pg_get_functiondef(p.oid) || "
        "coalesce(array_to_string(p.proacl, ','), ''), ',' order by p.oid::regprocedure::text) "
        "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
        "where n.nspname in ('public', 'private') and p.prokind = 'f'), "
        "(select string_agg(c.relname || coalesce(array_to_string(c.relacl, ','), ''), ',' order by "
        "c.relname) "
        "from pg_class c join pg_namespace n on n.oid = c.relnamespace "
        "where n.nspname in ('public', 'private') and c.relkind = 'r'), "
        "(select string_agg(tablename || policyname || coalesce(qual, '') || coalesce(with_check, ''), ',' "
        "order by tablename, policyname) from pg_policies where schemaname = 'public'), "
        "(select string_agg(tgname || tgrelid::regclass::text, ',' order by tgname, tgrelid::regclass::text) "
        "from pg_trigger where not tgisinternal), "
        "(select string_agg(conname || pg_get_constraintdef(oid), ',' order by conname) from pg_constraint "
        "where connamespace = 'public'::regnamespace)))");
}

} // namespace

// The project says which migrations it ran; an older file never runs again on a
// newer project, and the program refuses a project behind it.
class HostedSchemaVersionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aMigratedProjectIsAtTheProgramsVersion() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto viewer = f.signedIn("viewer");
        const QList<int> ran = await(SchemaVersion::read(*viewer));
        QVERIFY(!SchemaVersion::firstMissing(ran));
        QCOMPARE(ran.first(), 22);
        QCOMPARE(f.gateway.value("select max(version) from private.schema_versions"),
                 QString::number(ran.last()));
    }

    void everyOlderFileStopsAndChangesNothing() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 30}});
        const QString before = rulesFingerprint(f);
        QVERIFY(!before.isEmpty());
        const QStringList files = PgServer::migrationFiles();
        const QString newest = QFileInfo(files.last()).fileName();
        for (const QString& path : files) {
            const QString name = QFileInfo(path).fileName();
            if (name == newest)
                continue;
            const auto r = f.gateway.sql(migrationText(name));
            QVERIFY2(!r.ok, qPrintable(name));
            QVERIFY2(r.error.contains("nothing was changed"), qPrintable(name + ": " + r.error));
            QCOMPARE(rulesFingerprint(f), before);
        }
        QCOMPARE(f.gateway.value("select count(*) from public.members where balance = 30"), QString("1"));
        // The newest file runs again and changes nothing either.
        const auto again = f.gateway.sql(migrationText(newest));
        QVERIFY2(again.ok, qPrintable(again.error));
        QCOMPARE(rulesFingerprint(f), before);
    }

    // Numbers are handed out when work starts: a file the project never ran runs
    // even after one with a higher number, and only then is it refused again.
    void aFileNeverRunRunsAfterAHigherOne() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        // A project that ran 0023 and 0028 but not yet 0024.
        QVERIFY(f.gateway.sql("delete from private.schema_versions where version = 24").ok);
        QVERIFY(f.gateway.value("select max(version) from private.schema_versions").toInt() > 24);
        const QString late = migrationText("0024_books_follow_up.sql");
        QVERIFY(!late.isEmpty());
        const auto first = f.gateway.sql(late);
        QVERIFY2(first.ok, qPrintable(first.error));
        QCOMPARE(f.gateway.value("select count(*) from private.schema_versions where version = 24"),
                 QString("1"));
        QVERIFY(!f.gateway.sql(late).ok);
    }

    // A project that stopped before the versions, or at an older one: signing in
    // names the file to run and leaves nobody signed in.
    void aProjectBehindIsRefusedAtSignIn_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("file");
        QTest::newRow("before versions") << "drop function public.schema_versions()"
                                         << SchemaVersion::fileOf(SchemaVersion::needed().first());
        for (int version : SchemaVersion::needed())
            QTest::newRow(qPrintable(QString("without %1").arg(version)))
                << QString("delete from private.schema_versions where version = %1").arg(version)
                << SchemaVersion::fileOf(version);
    }
    void aProjectBehindIsRefusedAtSignIn() {
        QFETCH(QString, sql);
        QFETCH(QString, file);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.staff("admin");
        f.staff("editor");
        QVERIFY(f.gateway.sql(sql).ok);
        auto client = f.client("editor");
        AuthProvider provider(*client);
        QVERIFY(!await(provider.signIn("editor@oribel.test", "secret123")));
        QVERIFY(provider.error().has_value());
        QVERIFY2(provider.error()->contains(file), qPrintable(*provider.error()));
        QVERIFY(!provider.currentUser().has_value());
        QVERIFY(!client->currentUser().has_value());
        // One question about the version, and nothing read from the books.
        QCOMPARE(f.gateway.requestCount("/rest/v1/payments"), 0);
        QCOMPARE(f.gateway.requestCount("/rest/v1/members"), 0);
    }
};

ORIBEL_TEST(HostedSchemaVersionTest)
#include "schema_version_test.moc"
