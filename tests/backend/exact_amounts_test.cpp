#include "support/async.h"
#include "support/test_registry.h"

#include "backend/local/local_backend.h"

#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using testsupport::await;

namespace {

// Runs statements straight on the file, past the backend.
bool execRaw(const QString& file, const QString& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Whether the stored REAL is exactly the double nearest `cents` / 100.
bool storedExactly(const QString& file, const QString& table, const QString& column, qint64 cents) {
    sqlite3* db = nullptr;
    bool exact = false;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        const QString sql = QStringLiteral("SELECT %1 FROM %2").arg(column, table);
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            exact = sqlite3_column_type(stmt, 0) == SQLITE_FLOAT &&
                    sqlite3_column_double(stmt, 0) == double(cents) / 100.0;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return exact;
}

struct Amount {
    const char* table;
    const char* column;
    const char* noisy; // as an earlier version could have stored it
    qint64 cents;
};

const QList<Amount> kAmounts{
    {"members", "balance", "99.99999999999999", 10000},
    {"activity_logs", "amount", "0.30000000000000004", 30},
    {"payments", "amount", "64.09999999999999", 6410},
    {"payments", "remaining_amount", "35.900000000000006", 3590},
    {"payments", "balance_used", "0.1", 10},
    {"donations", "amount", "1.005", 101},
    {"supports", "amount", "-12.339999999999998", -1234},
    {"expenses", "amount", "250.75", 25075},
    {"yearly_balances", "total_income", "100.00000000000001", 10000},
    {"yearly_balances", "total_expenses", "20.000000000000004", 2000},
    {"yearly_balances", "net_balance", "79.99999999999999", 8000},
    {"yearly_balances", "closing_balance", "2.675", 268},
    {"settings", "annual_fee", "49.99999999999999", 5000},
};

void seedOneRowEach(LocalBackend& b) {
    await(b.from("members").insert({{"id", "m1"}, {"full_name", "Ali"}}));
    await(b.from("activity_logs").insert({{"id", "a1"}, {"action_type", "payment"}, {"description", "x"}}));
    await(b.from("payments")
              .insert({{"id", "p1"},
                       {"member_id", "m1"},
                       {"amount", 0},
                       {"year", 2025},
                       {"month", 1},
                       {"payment_type", "full"}}));
    const QList<std::pair<QString, QString>> entries{
        {"donations", "donor_name"}, {"supports", "source"}, {"expenses", "title"}};
    for (const auto& [table, nameColumn] : entries)
        await(b.from(table).insert({{"id", "x1"}, {nameColumn, "n"}, {"amount", 0}, {"date", "2025-01-02"}}));
    await(b.from("yearly_balances").insert({{"id", "balance_2025"}, {"year", 2025}}));
    await(b.from("settings").insert({{"id", "main"}}));
}

} // namespace

// Amounts in the embedded database are dirhams to the cent: whatever is written
// is rounded to the cent, and a file written by an earlier version, whose sums
// carry floating-point noise, is cleaned once when it is opened.
class ExactAmountsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writtenAmountsAreRoundedToTheCent() {
        QTemporaryDir dir;
        const QString file = dir.filePath("oribel.db");
        {
            LocalBackend b(file);
            seedOneRowEach(b);
            await(b.from("members").eq("id", "m1").update({{"balance", 0.1 + 64.1 + 35.8}}));
            await(
                b.from("payments").eq("id", "p1").update({{"amount", "64.10"}, {"balance_used", 0.1 + 0.2}}));
            // A filter on an amount compares in cents too.
            QCOMPARE(await(b.from("members").select().gte("balance", 100).rows()).size(), 1);
        }
        QVERIFY(storedExactly(file, "members", "balance", 10000));
        QVERIFY(storedExactly(file, "payments", "amount", 6410));
        QVERIFY(storedExactly(file, "payments", "balance_used", 30));
    }

    void anOlderFileIsCleanedOnceWhenOpened() {
        QTemporaryDir dir;
        const QString file = dir.filePath("old.db");
        {
            LocalBackend b(file);
            seedOneRowEach(b);
        }
        // What an earlier version left: noise in every amount, no record of the cleaning.
        QString noise = QStringLiteral("DROP TABLE schema_upgrades;");
        for (const auto& a : kAmounts)
            noise += QStringLiteral("UPDATE %1 SET %2 = %3;").arg(a.table, a.column, a.noisy);
        QVERIFY(execRaw(file, noise));
        QVERIFY(!storedExactly(file, "members", "balance", 10000));

        {
            LocalBackend reopened(file);
            const auto member = await(reopened.from("members").eq("id", "m1").single());
            QCOMPARE(member.value("balance").toDouble(), 100.0);
        }
        for (const auto& a : kAmounts)
            QVERIFY2(storedExactly(file, a.table, a.column, a.cents), a.column);

        // Once only: a later open leaves the stored values as they are.
        QVERIFY(execRaw(file, "UPDATE members SET balance = 99.99999999999999"));
        LocalBackend again(file);
        QVERIFY(!storedExactly(file, "members", "balance", 10000));
    }
};

ORIBEL_TEST(ExactAmountsTest)
#include "exact_amounts_test.moc"
