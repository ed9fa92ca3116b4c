/*
 * Runs the exact-money migration on a scratch database and checks its effect on each listed amount
 * column. The schema migration builds the tables, a seeding script gives each table one row, and
 * kAmounts then drives both the writing of the noisy doubles and the checks afterwards. A new
 * entry in kAmounts therefore needs a row for its table in the seeding script. The server is
 * shared with other users of PgServer, so the test works in a database of its own and drops it at
 * the end.
 */
#include "support/pg_server.h"
#include "support/test_registry.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

using testsupport::PgServer;

namespace {

// The amount columns and the noisy double each one holds before the migration.
struct NoisyAmount {
    const char* table;
    const char* column;
    // Kept as text so that the server parses the digits itself and no C++ double comes in between.
    const char* stored; // as float8
    const char* exact;  // as numeric(14,2) afterwards
};

// The half-cent rows matter most. As a double 1.005 lies slightly below 1.005, so rounding its
// binary value would give 1.00, while 1.01 is expected here; 2.675 and 2.68 are the same case.
// 250.75 is exact in binary and must come through unchanged, and the negative support covers
// rounding below zero.
const QList<NoisyAmount> kAmounts{
    {"members", "balance", "99.99999999999999", "100.00"},
    {"activity_logs", "amount", "0.30000000000000004", "0.30"},
    {"payments", "amount", "64.09999999999999", "64.10"},
    {"payments", "remaining_amount", "35.900000000000006", "35.90"},
    {"payments", "balance_used", "0.1", "0.10"},
    {"donations", "amount", "1.005", "1.01"},
    {"supports", "amount", "-12.339999999999998", "-12.34"},
    {"expenses", "amount", "250.75", "250.75"},
    {"yearly_balances", "total_income", "100.00000000000001", "100.00"},
    {"yearly_balances", "total_expenses", "20.000000000000004", "20.00"},
    {"yearly_balances", "net_balance", "79.99999999999999", "80.00"},
    {"yearly_balances", "closing_balance", "2.675", "2.68"},
    {"settings", "annual_fee", "49.99999999999999", "50.00"},
};

// A file that cannot be opened and an empty file both give an empty string, which the test rejects
// before using it.
QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Compares the bare file name, whatever directory the path has, and gives an empty string when no
// file matches.
QString migration(const QString& name) {
    for (const QString& path : PgServer::migrationFiles())
        if (QFileInfo(path).fileName() == name)
            return fileText(path);
    return {};
}

} // namespace

// A hosted project migrated before amounts were exact holds floating-point noise;
// the exact-money migration turns every amount column into numeric(14,2) with the
// values rounded to the cent, and running it again changes nothing.
class ExactMoneyMigrationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noisyAmountsBecomeExactCents() {
        PgServer* server = PgServer::shared();
        // Without a server there is nothing to test on, so the test is skipped with the start
        // error instead of failing.
        if (!server)
            QSKIP(qPrintable(PgServer::startError()));
        const QString schema = migration(QStringLiteral("0001_schema.sql"));
        const QString exact = migration(QStringLiteral("0002_exact_money.sql"));
        QVERIFY(!schema.isEmpty());
        QVERIFY(!exact.isEmpty());

        const QString db = QStringLiteral("exact_money_upgrade");
        // A failed check returns from the test before the drop at its end, so a database from an
        // earlier run may still be there.
        server->run(QStringLiteral("drop database if exists %1").arg(db));
        QVERIFY(server->run(QStringLiteral("create database %1").arg(db)).ok);
        const auto prepared = server->run(PgServer::hostedStandIn() + QLatin1Char('\n') + schema, db);
        QVERIFY2(prepared.ok, qPrintable(prepared.error));

        // One row in each table is the rule here: the updates below have no where clause, and each
        // value read back is compared as a single result. The zeros are placeholders that the loop
        // overwrites.
        const auto seeded = server->run(QStringLiteral(R"(
            insert into public.members (id, full_name) values ('m1', 'Ali');
            insert into public.activity_logs (id, action_type, description) values ('a1', 'payment', 'x');
            insert into public.payments (id, member_id, amount, year, month, payment_type)
                values ('p1', 'm1', 0, 2025, 1, 'full');
            insert into public.donations (id, donor_name, amount, date) values ('d1', 'Omar', 0, '2025-01-02');
            insert into public.supports (id, source, amount, date) values ('s1', 'Commune', 0, '2025-01-02');
            insert into public.expenses (id, title, amount, date) values ('e1', 'Water', 0, '2025-01-02');
            insert into public.yearly_balances (id, year) values ('balance_2025', 2025);
            insert into public.settings (id) values ('main');
        )"),
                                        db);
        QVERIFY2(seeded.ok, qPrintable(seeded.error));
        for (const auto& a : kAmounts) {
            const auto set = server->run(
                QStringLiteral("update public.%1 set %2 = %3::float8")
                    .arg(QLatin1String(a.table), QLatin1String(a.column), QLatin1String(a.stored)),
                db);
            QVERIFY2(set.ok, qPrintable(set.error));
        }

        // The second pass applies the migration to columns that are already numeric and expects
        // the same types and values.
        for (int run = 1; run <= 2; ++run) {
            const auto applied = server->run(exact, db);
            QVERIFY2(applied.ok, qPrintable(QStringLiteral("run %1: %2").arg(run).arg(applied.error)));
            for (const auto& a : kAmounts) {
                const QString what = QStringLiteral("%1.%2, run %3").arg(a.table, a.column).arg(run);
                // atttypmod carries the precision and scale; without it format_type would give
                // plain numeric and the (14,2) would go unchecked.
                const auto type =
                    server->run(QStringLiteral("select format_type(atttypid, atttypmod) from "
                                               "pg_attribute where attrelid = 'public.%1'::regclass "
                                               "and attname = '%2'")
                                    .arg(QLatin1String(a.table), QLatin1String(a.column)),
                                db);
                QVERIFY2(type.out.trimmed() == QStringLiteral("numeric(14,2)"),
                         qPrintable(what + ": " + type.out));
                // A numeric(14,2) prints both decimals, so comparing text such as 100.00 checks
                // the scale along with the value.
                const auto value = server->run(QStringLiteral("select %2 from public.%1")
                                                   .arg(QLatin1String(a.table), QLatin1String(a.column)),
                                               db);
                QVERIFY2(value.out.trimmed() == QLatin1String(a.exact), qPrintable(what + ": " + value.out));
            }
        }
        // Sums on the server are exact now: 0.1 + 64.1 + 35.8 makes the fee of 100.
        const auto sum = server->run(
            QStringLiteral(
                "update public.members set balance = 0.1; update public.members set balance = balance + "
                "64.1; update public.members set balance = balance + 35.8; select balance >= 100 from "
                "public.members"),
            db);
        // In doubles the three steps end at 99.99999999999999 and the comparison would be false;
        // in numeric they go 0.10, 64.20, 100.00.
        QCOMPARE(sum.out.trimmed(), QStringLiteral("t"));
        server->run(QStringLiteral("drop database %1").arg(db));
    }
};

ORIBEL_TEST(ExactMoneyMigrationTest)
#include "exact_money_migration_test.moc"
