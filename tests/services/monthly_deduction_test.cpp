// The month's automatic deduction as one write: the same rows per member as the
// query-by-query run, once a month, all or nothing, on either connection.
#include "backend/backend.h"
#include "backend/local/local_backend.h"
#include "backend/local/sqlite_connection.h"
#include "models/member.h"
#include "services/auto_deduction_service.h"
#include "services/member_service.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"
#include "yielding_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

namespace {

// The month under test is June 2025. The seed's payments are dated to fit: month 6 for thisMonth
// and 5 for lastMonth.
const QDateTime kDeductionDay(QDate(2025, 6, 20), QTime(12, 0));

// Says which payment row the seed writes for a member: none, one for June 2025 or one for May
// 2025. Only the June one should keep a member from being charged on the deduction day.
enum class Paid { never, thisMonth, lastMonth };

struct Seed {
    QString name;
    double balance;
    Paid paid;
};

// Mixed balances: above, at and just under the fee, cents, none, a month already
// paid, a month paid before, two members of the same name.
const QList<Seed> kMembers{
    {"سعاد", 250.75, Paid::never},    {"أحمد", 100.00, Paid::never},     {"بشير", 99.99, Paid::never},
    {"جمال", 0.00, Paid::never},      {"دنيا", 150.00, Paid::thisMonth}, {"هشام", 120.00, Paid::lastMonth},
    {"زينب", 100.01, Paid::never},    {"أحمد", 300.00, Paid::never},     {"ليلى", 1000000.10, Paid::never},
    {"Omar", 75.25, Paid::thisMonth}, {"Nadia", 75.25, Paid::never},
};

// An upsert on the row "main", so the call works whether or not a settings row is there. It must
// come before a deduction, which takes its fee from this row.
void setFee(testsupport::LocalFixture& fx, Money fee) {
    await(fx.backend().from("settings").upsert({{"id", "main"}, {"annual_fee", fee.toJson()}}));
}

// Fills an empty database and returns the members' ids in the order of kMembers, so ids.at(i)
// belongs to kMembers.at(i). Tests find members by that place, since one name occurs twice.
QStringList seed(testsupport::LocalFixture& fx, Money fee) {
    setFee(fx, fee);
    MemberService members(fx.backend());
    QStringList ids;
    int payment = 0;
    for (const Seed& s : kMembers) {
        const Member m = await(members.addMember(s.name, std::nullopt, std::nullopt, QDate(2024, 1, 1)));
        // The balance needs a write of its own because addMember is not given one.
        await(members.updateBalance(m.id, dh(s.balance)));
        ids << m.id;
        if (s.paid == Paid::never)
            continue;
        // Three members have a paid month, so the rows are seed1 to seed3. Ids and times are
        // fixed, which keeps them equal in each database that is seeded.
        fx.insertRow("payments", {{"id", "seed" + QString::number(++payment)},
                                  {"member_id", m.id},
                                  {"member_name", s.name},
                                  {"amount", 100.0},
                                  {"remaining_amount", 0.0},
                                  {"year", 2025},
                                  {"month", s.paid == Paid::thisMonth ? 6 : 5},
                                  {"payment_type", "full"},
                                  {"used_balance", false},
                                  {"balance_used", 0.0},
                                  {"user_name", "staff"},
                                  {"created_at", "2025-06-01T10:00:00.000"}});
    }
    return ids;
}

// Writes a JSON null as "null", so it stays apart from an empty text. A column that is absent
// gives an empty string, so a null and a missing value also differ in a snapshot.
QString text(const QJsonValue& v) {
    return v.isNull() ? QStringLiteral("null") : v.toVariant().toString();
}

// Everything a deduction writes, with members by their place in kMembers and
// payments by their member, so that two databases compare row for row.
struct Snapshot {
    // What the run returned, not what it stored; the other four lists come from the tables.
    QStringList results;
    QStringList members;
    QStringList payments;
    QStringList movements;
    QStringList activities;
};

// Turns the tables into lines of text that can be compared across databases. Ids generated per
// database are replaced by places: a member becomes its index in ids, or -1 if it is not there.
// The order of rows counts too, since the lists are compared element by element.
Snapshot snapshot(testsupport::LocalFixture& fx, const QStringList& ids,
                  const QList<AutoDeductionResult>& results) {
    Snapshot s;
    for (const AutoDeductionResult& r : results)
        s.results << QStringList{r.memberName, r.amount.fixed2(), r.success ? "ok" : "failed",
                                 r.newBalance ? r.newBalance->fixed2() : "none"}
                         .join(" | ");
    // Filled while the payments are read and used by the movements below, so the payments have to
    // come first. A movement then reads "payment of 0" rather than an id that differs from run to
    // run.
    QHash<QString, QString> paymentOf;
    for (const QJsonObject& row : fx.rows("payments")) {
        const QString who = QString::number(ids.indexOf(row.value("member_id").toString()));
        paymentOf.insert(row.value("id").toString(), "payment of " + who);
        QStringList fields{who};
        // The payment's own id is left out on purpose, as two runs do not share it. A new column
        // that a deduction fills has to be added here, or a difference in it goes unnoticed.
        for (const char* c :
             {"member_name", "amount", "remaining_amount", "year", "month", "payment_type", "used_balance",
              "balance_used", "user_id", "user_name", "created_at", "receipt_number"})
            fields << text(row.value(c));
        s.payments << fields.join(" | ");
    }
    // Balances go through Money and are written with two decimals, so how a number is stored does
    // not matter: 150.75 and a longer spelling of it give the same text. Each row must hold a
    // readable balance, because the result is dereferenced unchecked.
    for (const QJsonObject& row : fx.rows("members"))
        s.members << QStringList{QString::number(ids.indexOf(row.value("id").toString())),
                                 Money::fromJson(row.value("balance"))->fixed2(),
                                 text(row.value("updated_at"))}
                         .join(" | ");
    for (const QJsonObject& row : fx.rows("balance_movements"))
        s.movements << QStringList{QString::number(ids.indexOf(row.value("member_id").toString())),
                                   text(row.value("amount")),
                                   text(row.value("kind")),
                                   paymentOf.value(row.value("payment_id").toString(), "no payment"),
                                   text(row.value("reason")),
                                   text(row.value("user_id")),
                                   text(row.value("user_name")),
                                   text(row.value("created_at"))}
                           .join(" | ");
    for (const QJsonObject& row : fx.rows("activity_logs"))
        s.activities << QStringList{text(row.value("action_type")), text(row.value("description")),
                                    text(row.value("amount")),      text(row.value("user_id")),
                                    text(row.value("user_name")),   text(row.value("created_at"))}
                            .join(" | ");
    return s;
}

// Stops at the first list that differs. Results come first, then the tables, so a report about
// movements means that results, members and payments already agreed.
void compareSnapshots(const Snapshot& actual, const Snapshot& expected) {
    QCOMPARE(actual.results, expected.results);
    QCOMPARE(actual.members, expected.members);
    QCOMPARE(actual.payments, expected.payments);
    QCOMPARE(actual.movements, expected.movements);
    QCOMPARE(actual.activities, expected.activities);
}

// Builds the path and creates nothing. The file goes away with the directory, so the directory has
// to outlive what uses the database.
QString fileIn(const QTemporaryDir& dir, const char* name) {
    return dir.filePath(QString::fromLatin1(name));
}

// A statement run on a connection of the test's own, as another program would.
void execOn(const QString& file, const QString& sql) {
    localdb::SqliteConnection db;
    db.open(file);
    db.exec(sql);
}

} // namespace

// Each test seeds the same members, runs AutoDeductionService and looks at the rows it leaves. The
// first compares two ways of running, the second lets two processes run at once, the third makes a
// run fail near its end, and the last watches a live feed. Tests that need a second connection or
// process use a database file, since neither could reach one in memory.
class MonthlyDeductionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The fee is given as text so that it becomes Money without passing through a double. At
    // 75.25, Nadia's balance equals the fee exactly and the member with 99.99 can pay; at 100
    // neither can.
    void sameRowsAsTheQueryByQueryRun_data() {
        QTest::addColumn<QString>("fee");
        QTest::addColumn<bool>("onFile");
        QTest::newRow("fee 100, in memory") << "100" << false;
        QTest::newRow("fee 100, database file") << "100" << true;
        QTest::newRow("fee 75.25, database file") << "75.25" << true;
    }
    void sameRowsAsTheQueryByQueryRun() {
        QFETCH(QString, fee);
        QFETCH(bool, onFile);
        const Money monthlyFee = *Money::fromDecimalText(fee);
        // Declared before the fixtures, so it is destroyed after them and the database file is
        // still there while a fixture uses it.
        QTemporaryDir dir;

        // As the deduction ran before: a backend that answers query by query.
        Snapshot before;
        {
            // This fixture ends with the block, before the second one is built. Both start at the
            // same set time, which lets the written times be compared as well.
            testsupport::LocalFixture fx(kDeductionDay);
            const QStringList ids = seed(fx, monthlyFee);
            YieldingBackend queries(fx.backend());
            // Guards the comparison: if the wrapper also deducted in one call, both halves of the
            // test would take the same path and prove nothing.
            QVERIFY(!queries.deductsInOneCall());
            const auto results = await(AutoDeductionService(queries).processAutoDeductions());
            // Two runs that charged no one would compare equal, so the reference must hold at
            // least one charge.
            QVERIFY(!results.isEmpty());
            before = snapshot(fx, ids, results);
        }

        testsupport::LocalFixture fx(kDeductionDay,
                                     onFile ? fileIn(dir, "oribel.sqlite") : QStringLiteral(":memory:"));
        const QStringList ids = seed(fx, monthlyFee);
        QVERIFY(fx.backend().deductsInOneCall());
        const auto results = await(AutoDeductionService(fx.backend()).processAutoDeductions());
        const Snapshot after = snapshot(fx, ids, results);
        compareSnapshots(after, before);

        // The same month again: nobody left to charge, nothing written.
        const auto again = await(AutoDeductionService(fx.backend()).processAutoDeductions());
        QVERIFY(again.isEmpty());
        // The first run's results are passed in again, so this comparison is about the tables
        // alone: a payment, movement or log line added by the second run would show up.
        Snapshot unchanged = snapshot(fx, ids, results);
        compareSnapshots(unchanged, after);

        // The next month charges again, from the balances left.
        fx.setNow(kDeductionDay.addMonths(1));
        // With a fee of 100, the first member goes from 250.75 to 150.75 in June and can pay
        // again. The one who had exactly 100.00 is at zero and drops out, and the one whose June
        // was already paid is now charged.
        const auto july = await(AutoDeductionService(fx.backend()).processAutoDeductions());
        QVERIFY(!july.isEmpty());
        for (const AutoDeductionResult& r : july)
            QVERIFY(r.success && r.amount == monthlyFee);
    }

    void windowAndCommandLineChargeEachMemberOnce() {
        // The command-line tool runs on the real clock: this month, both sides.
        QTemporaryDir dir;
        // Both processes open this file, which is how the tool and the test come to share one set
        // of members.
        const QString file = fileIn(dir, "shared.sqlite");
        testsupport::LocalFixture fx(QDateTime::currentDateTime(), file);
        const QStringList ids = seed(fx, 100_dh);
        const QDate today = QDate::currentDate();

        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings from the surrounding environment could change what the tool does, so those with
        // this prefix are taken out. The loop runs over a copy of the keys, so removing entries on
        // the way does no harm to it.
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("ORIBEL_")))
                env.remove(key);
        // Home, configuration and data all point into the temporary directory, so the tool does
        // not read or write the files of whoever runs the test.
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(ORIBEL_CLI_PATH), {"--config", "/dev/null", "--database", file, "deduct"});
        // The tool has to be running before the window's deduction begins, so that the two can
        // overlap. Which of them charges a given member is left open.
        QVERIFY(cli.waitForStarted());
        AutoDeductionService window(fx.backend());
        const auto windowResults = await(window.processAutoDeductions());
        // Allows the tool up to 60 seconds. Its exit code and output are read after it has ended.
        QVERIFY(testsupport::waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(cli.exitCode(), 0);
        const QJsonArray cliResults = QJsonDocument::fromJson(cli.readAllStandardOutput()).array();

        // The seed's payments are of 2025: this month everyone whose balance covers the fee is due.
        const auto due =
            std::count_if(kMembers.cbegin(), kMembers.cend(), [](const Seed& m) { return m.balance >= 100; });
        // Seven seeded balances are 100 or more. The two runs may share them out as 7 and 0 or as
        // 3 and 4, but a member charged twice or missed would change the sum.
        QCOMPARE(windowResults.size() + cliResults.size(), qsizetype(due));
        for (int i = 0; i < kMembers.size(); ++i) {
            const auto rows = fx.rows("payments", "member_id", ids.at(i));
            // Counts this month's payments that carry no user id, the mark of a payment made by
            // the automatic run.
            const auto charged = std::count_if(rows.cbegin(), rows.cend(), [&](const QJsonObject& p) {
                return p.value("month").toInt() == today.month() && p.value("year").toInt() == today.year() &&
                       p.value("user_id").isNull();
            });
            QVERIFY2(charged <= 1, qPrintable(kMembers.at(i).name));
            // One movement for a member who was charged and none for the others. This relies on
            // the seed leaving no movements behind when it sets the balances.
            QCOMPARE(fx.rows("balance_movements", "member_id", ids.at(i)).size(), qsizetype(charged));
        }
    }

    void aFailedRunLeavesEverythingAsItWas() {
        QTemporaryDir dir;
        const QString file = fileIn(dir, "oribel.sqlite");
        testsupport::LocalFixture fx(kDeductionDay, file);
        const QStringList ids = seed(fx, 100_dh);
        // No run has taken place, so the results are empty. The same empty list is passed after
        // the failure, which leaves the tables to decide.
        const Snapshot untouched = snapshot(fx, ids, {});
        // The last table written refuses its rows, as a full disk would.
        execOn(file, QStringLiteral("CREATE TRIGGER refuse_deduction BEFORE INSERT ON activity_logs WHEN "
                                    "NEW.action_type = 'auto_deduction' BEGIN SELECT RAISE(ABORT, 'database "
                                    "or disk is full'); END"));
        const auto error =
            testsupport::awaitError(AutoDeductionService(fx.backend()).processAutoDeductions());
        QVERIFY(error.has_value());
        // Makes sure the run failed because of the trigger and not for some other reason, which
        // would leave the rollback untested.
        QVERIFY2(error->contains("disk is full"), qPrintable(*error));
        // By the time the log refuses its row, balances, payments and movements have been written.
        // They must all be back as they were.
        compareSnapshots(snapshot(fx, ids, {}), untouched);

        execOn(file, QStringLiteral("DROP TRIGGER refuse_deduction"));
        // With a fee of 100 and June unpaid, the balances 250.75, 100.00, 120.00, 100.01, 300.00
        // and 1000000.10 are charged. Getting all six shows that the failed run did not mark
        // anyone as paid.
        QCOMPARE(await(AutoDeductionService(fx.backend()).processAutoDeductions()).size(), 6);
    }

    void feedsSeeTheDeductionMadeOnTheOtherConnection() {
        QTemporaryDir dir;
        testsupport::LocalFixture fx(kDeductionDay, fileIn(dir, "oribel.sqlite"));
        const QStringList ids = seed(fx, 100_dh);
        // The feed's callback writes into this map by reference, so it is declared before the feed
        // and outlives it.
        QHash<QString, Money> balances;
        StreamRequest req;
        req.table = QStringLiteral("members");
        const auto feed = fx.backend().stream(req, [&](const QList<QJsonObject>& rows) {
            for (const QJsonObject& row : rows)
                balances.insert(row.value("id").toString(), *Money::fromJson(row.value("balance")));
        });
        // Waits for the feed's first delivery. Without it, the value seen later could come from a
        // first read made after the deduction and would say nothing about updates.
        QVERIFY(testsupport::waitUntil([&] { return balances.value(ids.at(0)) == 250.75_dh; }));
        await(AutoDeductionService(fx.backend()).processAutoDeductions());
        // Well before the once-a-second check for other programs' writes.
        QVERIFY(testsupport::waitUntil([&] { return balances.value(ids.at(0)) == 150.75_dh; }, 800));
        // Not waited for: the update that brought the first member's new balance must hold this
        // one too. Place 8 goes from 1000000.10 to 999900.10, a large amount whose cents must
        // survive.
        QCOMPARE(balances.value(ids.at(8)), 1000000.10_dh - 100_dh);
    }
};

ORIBEL_TEST(MonthlyDeductionTest)
#include "monthly_deduction_test.moc"
