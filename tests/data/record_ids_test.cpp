/*
 * Runs the command-line tool as separate processes against a database in a temporary folder, then
 * opens the same file in this process with LocalBackend to check what was stored. The first class
 * compares row counts after imports, deductions and direct service calls, first one after the
 * other and then at once. The second looks at how the first administrator account is made or
 * refused. Each scenario creates its own subfolder first, because the database path is built
 * inside it.
 */
#include "cli_runner.h"

#include "backend/local/local_backend.h"
#include "models/member.h"
#include "services/donation_service.h"
#include "services/member_service.h"
#include "services/payment_service.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QFile>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

namespace {

// Writes a CSV of numbered names where rows 0, 3, 6 and so on carry a balance of 250 and the
// others 0. An empty result means the file could not be opened. The file is closed when the
// function returns, so a process started afterwards reads complete content.
QString writeMembers(const QString& path, const QString& prefix, int count) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("name,balance\n");
    for (int i = 0; i < count; ++i)
        file.write(QStringLiteral("%1 %2,%3\n").arg(prefix).arg(i).arg(i % 3 == 0 ? 250 : 0).toUtf8());
    return path;
}

// Counts by fetching the id of every row, with no filter, so rows written by other processes are
// included.
int rowCount(LocalBackend& backend, const QString& table) {
    QueryRequest read;
    read.table = table;
    read.columns = QStringList{QStringLiteral("id")};
    return int(backend.executeNow(read).size());
}

} // namespace

// Ids come from the database file inside the write that uses them: processes
// that write to one file one after the other or at the same time never take
// the same id, however many ids one of them took just before.
class RecordIdsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void aProcessThatTookManyIdsIsFollowedByOthers() {
        const QString home = m_dir.filePath("many");
        const QString db = home + "/oribel.sqlite";
        QVERIFY(QDir().mkpath(home));
        const QString big = writeMembers(home + "/big.csv", "منخرط", 2500);
        QVERIFY(!big.isEmpty());
        // The tool works on an existing database: the first administrator makes it.
        const auto created = datatest::finishCli(*datatest::startCli(
            home, db, {"init-admin", "--email", "admin@oribel.test", "--name", "Admin"}, "secret123\n"));
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        const auto bigRun = datatest::runCli(home, db, {"import", "members", big});
        QVERIFY2(bigRun.exitCode == 0, qPrintable(bigRun.err));
        // Right after: small imports and a deduction by other processes, and this one.
        for (int round = 0; round < 3; ++round) {
            // Each round uses its own file name and name prefix. Of its three rows only row 0 has
            // a balance, so a round adds three members and one that can be charged.
            const QString small =
                writeMembers(home + QString("/small%1.csv").arg(round), QString("جديد %1").arg(round), 3);
            const auto run = datatest::runCli(home, db, {"import", "members", small});
            QVERIFY2(run.exitCode == 0 && run.out.contains("imported: 3"), qPrintable(run.err));
        }
        const auto deduct = datatest::runCli(home, db, {"deduct"});
        QVERIFY2(deduct.exitCode == 0, qPrintable(deduct.err));
        LocalBackend backend(db);
        const Member here =
            await(MemberService(backend).addMember("هنا", std::nullopt, std::nullopt, QDate(2025, 1, 1)));
        QCOMPARE(here.id.size(), 13);
        // 2500 from the big file, 3 rounds of 3 and the one added here make 2510.
        QCOMPARE(rowCount(backend, "members"), 2510);
        // Every member with 250 was charged once: an opening and a deduction movement each.
        QCOMPARE(rowCount(backend, "payments"), 837);
        QCOMPARE(rowCount(backend, "balance_movements"), 837 * 2);
    }

    // Two command-line processes and this one write to one file at once.
    void processesRacingOnOneFile() {
        const QString home = m_dir.filePath("race");
        const QString db = home + "/oribel.sqlite";
        QVERIFY(QDir().mkpath(home));
        QStringList seeded;
        {
            // This scope closes the seeding backend before the two processes start. The fee and
            // the five funded members must be in the file by then, since the deduction reads them
            // and the loop below pays for these members.
            LocalBackend backend(db);
            backend.executeNow([] {
                QueryRequest r;
                r.table = "settings";
                r.kind = QueryKind::Upsert;
                r.values = {{"id", "main"}, {"annual_fee", 100}};
                return r;
            }());
            MemberService members(backend);
            for (int i = 0; i < 5; ++i) {
                const Member m = await(members.addMember(QString("قديم %1").arg(i), std::nullopt,
                                                         std::nullopt, QDate(2024, 1, 1)));
                await(members.updateBalance(m.id, Money::fromDirhams(2000)));
                seeded << m.id;
            }
        }
        const QString file = writeMembers(home + "/race.csv", "متسابق", 800);
        auto import = datatest::startCli(home, db, {"import", "members", file});
        auto deduct = datatest::startCli(home, db, {"deduct"});

        LocalBackend backend(db);
        MemberService members(backend);
        DonationService donations(backend);
        PaymentService payments(backend);
        QStringList failures;
        int written = 0;
        // True while at least one of the two processes has not ended; the loop uses it to keep
        // writing alongside them.
        auto running = [&] {
            return import->state() != QProcess::NotRunning || deduct->state() != QProcess::NotRunning;
        };
        // Bounded: at most 60 rounds, or until both processes are done.
        for (int i = 0; i < 60 && (i < 10 || running()); ++i) {
            try {
                await(members.addMember(QString("هنا %1").arg(i), std::nullopt, std::nullopt,
                                        QDate(2025, 1, 1)));
                await(donations.add(QDate(2025, 6, 1), "متبرع", std::nullopt, std::nullopt, std::nullopt,
                                    Money::fromDirhams(5)));
                // Each round pays for a different member and month: i = 0 to 4 gives month 1 for
                // the five members, i = 5 starts month 2 and i = 59 is the fifth member in month
                // 12. Sixty rounds therefore never pay the same month twice for one member.
                await(payments.makePayment(seeded[i % 5], "قديم", 2024, 1 + (i / 5) % 12,
                                           Money::fromDirhams(100), Money::fromDirhams(100), i % 2 == 0,
                                           QString(), "staff"));
                // Reached only when all three writes of the round succeeded, so it can stand for
                // both the members and the donations added here.
                ++written;
            } catch (const std::exception& e) {
                // A failed write is noted and the loop goes on, so both processes are still waited
                // for and every message is shown together.
                failures << QString::fromUtf8(e.what());
            }
            // QProcess notices that its child has ended while events are handled; this lets
            // running() turn false.
            QCoreApplication::processEvents();
        }
        // Both processes are finished before the first check, because a failing QVERIFY2 leaves
        // the function at once and the counts below need all their writes done.
        const auto imported = datatest::finishCli(*import);
        const auto deducted = datatest::finishCli(*deduct);
        QVERIFY2(imported.exitCode == 0 && imported.out.contains("imported: 800"), qPrintable(imported.err));
        QVERIFY2(deducted.exitCode == 0, qPrintable(deducted.err));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
        // Five seeded members, 800 imported ones and one for each complete round; a row lost to a
        // clash would make the sum too small.
        QCOMPARE(rowCount(backend, "members"), 5 + 800 + written);
        QCOMPARE(rowCount(backend, "donations"), written);
    }
};

// The first administrator is decided where the account is written: of two
// installers at the same moment one wins and the other is told why.
class FirstAdministratorTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void twoInstallersAtOnce() {
        for (int round = 0; round < 4; ++round) {
            // A new folder for each round means both installers start without a database.
            const QString home = m_dir.filePath(QString("round%1").arg(round));
            QVERIFY(QDir().mkpath(home));
            const QString db = home + "/oribel.sqlite";
            auto one = datatest::startCli(
                home, db, {"init-admin", "--email", "one@oribel.test", "--name", "One"}, "secret123\n");
            auto two = datatest::startCli(
                home, db, {"init-admin", "--email", "two@oribel.test", "--name", "Two"}, "secret456\n");
            const auto first = datatest::finishCli(*one);
            const auto second = datatest::finishCli(*two);
            // Comparing sets leaves open which process wins. Two successes would give {0} and two
            // refusals {1}, and both fail the check.
            QCOMPARE(QSet<int>({first.exitCode, second.exitCode}), QSet<int>({0, 1}));
            const auto& refused = first.exitCode == 1 ? first : second;
            // Refused by the rule, or by the lock when both made the new file at once.
            QVERIFY2(refused.err.contains(QStringLiteral("يوجد مستخدم بالفعل")) ||
                         refused.err.contains(QStringLiteral("مشغولة")),
                     qPrintable(refused.err));

            LocalBackend backend(db);
            QueryRequest read;
            read.table = "users";
            const auto users = backend.executeNow(read);
            // Exit codes alone would not show a second account left behind by the refused process,
            // so the stored rows are counted too.
            QCOMPARE(users.size(), 1);
            QCOMPARE(users.first().value("role").toString(), QStringLiteral("admin"));
        }
    }

    void passwordsOfBlanksAreRefused_data() {
        QTest::addColumn<QByteArray>("password");
        // The tag of each row also becomes part of a folder name in the test below, so tags must
        // be unique and valid in a path.
        QTest::newRow("six spaces") << QByteArray("      ");
        QTest::newRow("tabs") << QByteArray("\t\t\t\t\t\t");
        QTest::newRow("spaces and tabs") << QByteArray("   \t   \t");
    }
    void passwordsOfBlanksAreRefused() {
        QFETCH(QByteArray, password);
        // A separate folder for each data row keeps the database of one case from affecting the
        // next.
        const QString home = m_dir.filePath(QString("blank_%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(home));
        const QString db = home + "/oribel.sqlite";
        auto p = datatest::startCli(home, db, {"init-admin", "--email", "a@oribel.test", "--name", "A"},
                                    password + "\n");
        const auto run = datatest::finishCli(*p);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("مسافات")), qPrintable(run.err));
        LocalBackend backend(db);
        QueryRequest read;
        read.table = "users";
        // The refusal must come without a stored account, so the users table is read back and has
        // to be empty.
        QVERIFY(backend.executeNow(read).isEmpty());
    }
};

ORIBEL_TEST(RecordIdsTest)
ORIBEL_TEST(FirstAdministratorTest)
#include "record_ids_test.moc"
