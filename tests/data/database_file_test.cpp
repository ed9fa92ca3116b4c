/*
 * Checks how the program treats a database file that is damaged, read-only, locked by another
 * program or newly made. The same conditions are tried in process, through the command-line tool
 * and through the window program run without a display. makeDatabase builds the file, damage
 * spoils its middle, and digest shows whether its bytes have changed since. The order matters:
 * sound backups are taken before the damage, because a damaged source is refused, and the digest
 * to compare with is taken after it.
 */
#include "cli_runner.h"
#include "file_modes.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "backend/local/local_backend.h"
#include "config/app_config.h"
#include "data/data_error.h"
#include "data/database_backup.h"
#include "shell/damaged_database.h"
#include "shell/dialog_utils.h"
#include "shell/startup.h"
#include "support/async.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// With the defaults this reads a whole table, since no filter is set.
QueryRequest request(const QString& table, QueryKind kind = QueryKind::Select,
                     const QJsonObject& values = {}) {
    QueryRequest req;
    req.table = table;
    req.kind = kind;
    req.values = values;
    return req;
}

// Ids start at 1000, so the 3000 members of a large test file take 1000 to 3999, and member(5000)
// gets the id 6000 without clashing with them.
QJsonObject member(int i, double balance = 0) {
    // The 80-letter address is there for bulk, so that a few thousand members fill many pages. Its
    // letter changes with the number: 27 % 26 is 1, which gives 'b'.
    return QJsonObject{{"id", QString::number(1000 + i)},
                       {"full_name", QStringLiteral("عضو رقم %1").arg(i)},
                       {"address", QString(80, QLatin1Char('a' + i % 26))},
                       {"balance", balance},
                       {"created_at", "2024-01-01T00:00:00.000"}};
}

// A database of `count` members (enough pages that damage can fall in the middle),
// the members written in one transaction.
void makeDatabase(const QString& file, int count, double balance = 0) {
    { LocalBackend db(file); }
    // The backend has only created the tables and is closed again; the rows go in through the C
    // API with one prepared statement.
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    // The transaction opened here lasts until the COMMIT after the loop. Without it every insert
    // would be a commit of its own, which is far slower for thousands of rows.
    sqlite3_exec(db,
                 "BEGIN; INSERT INTO settings (id, annual_fee, association_name) VALUES ('1', 600, 'جمعية')",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO members (id, full_name, address, balance, created_at) "
                       "VALUES (?, ?, ?, ?, '2024-01-01T00:00:00.000')",
                       -1, &insert, nullptr);
    for (int i = 0; i < count; ++i) {
        const QJsonObject m = member(i, balance);
        const QByteArray id = m["id"].toString().toUtf8(), name = m["full_name"].toString().toUtf8(),
                         address = m["address"].toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
        // depend on how long the byte arrays live.
        sqlite3_bind_text(insert, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, address.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 4, balance);
        sqlite3_step(insert);
        // Makes the statement ready for the next member; the old bindings stay until the next
        // round overwrites all four.
        sqlite3_reset(insert);
    }
    // Must come before the close: sqlite3_close refuses to close a connection that still has a
    // statement open.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Opens the file through the backend, so besides counting it shows that the program accepts the
// file; a refusal comes out as an exception.
qsizetype memberCount(const QString& file) {
    LocalBackend db(file);
    return db.executeNow(request(QStringLiteral("members"))).size();
}

// Covers the main file only, not a -wal file beside it, so the tests compare digests while they
// hold no backend open on the database.
QByteArray digest(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Overwrites a few pages in the middle of the file, as a failing disk would.
void damage(const QString& file) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // 4096 bytes is SQLite's default page size. In a file of 100 pages the write starts at 50 *
    // 4096 = 204800 and covers the 51st to 53rd page.
    const qint64 pages = f.size() / 4096;
    // The smallest size let through is 9 pages: 9 / 2 is 4, so the 5th to 7th page are hit. The
    // first page stays whole and the file does not grow. A failed check leaves only this helper,
    // and the test is still marked as failed.
    QVERIFY2(pages > 8, qPrintable(QString::number(pages)));
    QVERIFY(f.seek(pages / 2 * 4096));
    // The header at the start is untouched, so the file still passes for a SQLite database and
    // only a look at its contents finds the damage.
    f.write(QByteArray(3 * 4096, char(0xAB)));
}

// Only a BackendError is turned into its code; any other exception goes on and fails the test. The
// text for a successful opening cannot be mistaken for a code and shows in the failure output.
QString errorCode(const std::function<void()>& open) {
    try {
        open();
    } catch (const BackendError& e) {
        return e.code();
    }
    return QStringLiteral("<opened>");
}

// Another program holding the file's write lock until its standard input closes.
const char* kLocker = R"PY(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
for statement in sys.argv[2].split(";"):
    db.execute(statement)
print("locked", flush=True)
sys.stdin.read()
)PY";

} // namespace

class DatabaseFileTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Calling it again for the same name does no harm, as mkpath also succeeds when the folder
    // exists.
    QString folder(const QString& name) {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // The window program on `database`, its dialogs recorded on standard error.
    datatest::CliRun runWindow(const QString& home, const QString& database) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The ORIBEL_ variables must be cleared before ORIBEL_TEST_MODE is set below; the other
        // way round the loop would remove that one too.
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("ORIBEL_")))
                env.remove(key);
        env.insert(QStringLiteral("ORIBEL_TEST_MODE"), QStringLiteral("1"));
        // Qt's offscreen platform lets the window program run on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORIBEL_APP_PATH), {QStringLiteral("--database"), database});
        // The program is expected to end by itself. If it still runs after two minutes it is
        // killed, and the -1 given for a crash fails the caller's check of the exit code.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // QtTest calls this after every test function and every data row, also when a check in it has
    // failed, so a fixed clock does not outlive its test.
    void cleanup() { Clock::reset(); }

    void damagedFileIsFoundOnOpeningAndLeftAsItWas() {
        const QString home = folder(QStringLiteral("damaged"));
        const QString db = home + QStringLiteral("/oribel.sqlite");
        makeDatabase(db, 3000);
        damage(db);
        // Taken after the damage: what must stay the same are the damaged bytes, from which
        // something might still be rescued.
        const QByteArray before = digest(db);

        // Opening alone has to find the damage; no query is run here.
        QCOMPARE(errorCode([&] { LocalBackend open(db); }), QStringLiteral("database_damaged"));
        // The text given is a mere "x", so the Arabic wording has to come from the code.
        QVERIFY(arabicErrorMessage(BackendError(QStringLiteral("x"), QStringLiteral("database_damaged")))
                    .contains(QStringLiteral("تالفة")));

        const QString copy = home + QStringLiteral("/copy.sqlite");
        const auto backup = datatest::runCli(home, db, {"backup", copy});
        QCOMPARE(backup.exitCode, 1);
        QVERIFY2(backup.err.contains(QStringLiteral("تالفة")), qPrintable(backup.err));
        // A failed backup must not leave a file that could later be taken for a good copy.
        QVERIFY(!QFile::exists(copy));
        QCOMPARE(datatest::runCli(home, db, {"members", "list"}).exitCode, 1);
        // Compared after one opening in process and two runs of the tool, none of which may have
        // repaired or rewritten anything.
        QCOMPARE(digest(db), before);
    }

    // A damaged database is never copied over sound backups, however it is asked for.
    void damagedSourceNeverReplacesSoundBackups() {
        const QString db = folder(QStringLiteral("source")) + QStringLiteral("/oribel.sqlite");
        makeDatabase(db, 3000);
        const QString backups = DatabaseBackup::backupFolder(db);
        // Three copies with three kept fill the rotation, so one more copy on 4 January would push
        // out that of the 1st.
        for (int day = 1; day <= 3; ++day) {
            Clock::setFixed(QDateTime(QDate(2025, 1, day), QTime(9, 0)));
            QVERIFY(!DatabaseBackup::dailyBackupNow(db, backups, 3).isEmpty());
        }
        damage(db);
        Clock::setFixed(QDateTime(QDate(2025, 1, 4), QTime(9, 0)));
        const QString target = m_dir.filePath(QStringLiteral("manual.sqlite"));
        // Both ways of asking, the daily run and a backup to a chosen path, must be refused with
        // the same word for damage.
        for (const auto& backup :
             std::vector<std::function<void()>>{[&] { DatabaseBackup::dailyBackupNow(db, backups, 3); },
                                                [&] { DatabaseBackup::backupNow(db, target); }}) {
            try {
                backup();
                QFAIL("a damaged database was backed up");
            } catch (const DataError& e) {
                QVERIFY2(e.userMessage().contains(QStringLiteral("تالفة")), qPrintable(e.userMessage()));
            }
        }
        QVERIFY(!QFile::exists(target));
        // Nothing was added for 4 January and nothing was dropped: the failed run must not rotate
        // the old copies either.
        QCOMPARE(QDir(backups).entryList(QDir::Files, QDir::Name),
                 QStringList(
                     {"oribel-2025-01-01.sqlite", "oribel-2025-01-02.sqlite", "oribel-2025-01-03.sqlite"}));
        // The search checks the copies themselves and returns the full path of the newest one that
        // is sound.
        QCOMPARE(DatabaseBackup::newestVerifiedBackup(backups),
                 QDir(backups).absoluteFilePath(QStringLiteral("oribel-2025-01-03.sqlite")));
    }

    // Copies left by an older version may be damaged: rotation keeps the newest sound one.
    void rotationKeepsTheNewestSoundCopy() {
        const QString db = folder(QStringLiteral("rotation")) + QStringLiteral("/oribel.sqlite");
        makeDatabase(db, 3000);
        const QString backups = DatabaseBackup::backupFolder(db);
        QDir().mkpath(backups);
        DatabaseBackup::backupNow(db, backups + QStringLiteral("/oribel-2025-01-01.sqlite"));
        const QString damaged = m_dir.filePath(QStringLiteral("rotation-damaged.sqlite"));
        // The sound copy is duplicated first and only the duplicate is damaged, so 1 January
        // remains the one good file in the folder.
        QVERIFY(QFile::copy(backups + QStringLiteral("/oribel-2025-01-01.sqlite"), damaged));
        damage(damaged);
        for (int day = 2; day <= 5; ++day)
            QVERIFY(QFile::copy(damaged, backups + QStringLiteral("/oribel-2025-01-0%1.sqlite").arg(day)));

        Clock::setFixed(QDateTime(QDate(2025, 1, 5), QTime(9, 0))); // today's copy exists already
        // The file of 5 January counts as today's copy although it is damaged, so no new one is
        // made, but the rotation still runs.
        QVERIFY(DatabaseBackup::dailyBackupNow(db, backups, 3).isEmpty());
        // By date alone the 3rd, 4th and 5th would stay, and none of them is sound. The good copy
        // of the 1st therefore takes the place of the 3rd, and the number kept is still three.
        QCOMPARE(QDir(backups).entryList(QDir::Files, QDir::Name),
                 QStringList(
                     {"oribel-2025-01-01.sqlite", "oribel-2025-01-04.sqlite", "oribel-2025-01-05.sqlite"}));
    }

    // The window finds the damage, offers the newest sound backup and, when told
    // no, ends having changed nothing. Without a sound backup it only says so.
    void windowOffersTheNewestSoundBackup_data() {
        QTest::addColumn<bool>("withBackup");
        QTest::addColumn<QString>("said");
        QTest::newRow("a sound backup") << true << "Dialog (question) قاعدة البيانات تالفة";
        QTest::newRow("no sound backup") << false << "لا توجد نسخة احتياطية سليمة";
    }
    void windowOffersTheNewestSoundBackup() {
        QFETCH(bool, withBackup);
        QFETCH(QString, said);
        // The flag becomes 1 or 0, so the rows use window-1 and window-0 and the backup of one
        // cannot be found by the other.
        const QString home = folder(QStringLiteral("window-") + QString::number(withBackup));
        const QString db = home + QStringLiteral("/oribel.sqlite");
        makeDatabase(db, 3000);
        if (withBackup)
            DatabaseBackup::dailyBackupNow(db, DatabaseBackup::backupFolder(db), 14);
        damage(db);
        const QByteArray before = digest(db);
        const auto run = runWindow(home, db);
        // Both rows end with 1: the offer is turned down in the one, and there is nothing to offer
        // in the other.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("تالفة")), qPrintable(run.err));
        // The question must appear exactly when there is a backup to offer, so this one line
        // checks both rows.
        QCOMPARE(run.err.contains(QStringLiteral("Dialog (question)")), withBackup);
        QCOMPARE(digest(db), before);
    }

    // Accepted, the offer puts the backup in place and keeps the damaged bytes aside.
    void acceptedOfferRestoresAndKeepsTheDamagedFile() {
        const QString db = folder(QStringLiteral("accept")) + QStringLiteral("/oribel.sqlite");
        makeDatabase(db, 3000);
        const QString backups = DatabaseBackup::backupFolder(db);
        // Fixes the day so that the backup's file name is known and can be looked for in the
        // question.
        Clock::setFixed(QDateTime(QDate(2025, 1, 1), QTime(9, 0)));
        DatabaseBackup::dailyBackupNow(db, backups, 14);
        {
            LocalBackend open(db);
            // Added after the backup, so the live file has 3001 members and the backup 3000. The
            // end of the block closes the file before it is damaged.
            open.executeNow(request(QStringLiteral("members"), QueryKind::Insert, member(5000)));
        }
        damage(db);
        const QByteArray damagedBytes = digest(db);

        DialogRecorder recorder;
        // Stands for the user's yes to the one question, so it must be set before the offer is
        // made.
        recorder.answers = {true};
        QStringList failures;
        const bool restored = testsupport::await(
            DamagedDatabase::offerNewestBackup(db, [&](const QString& message) { failures << message; }));
        QVERIFY2(restored, qPrintable(failures.join('\n')));
        QCOMPARE(recorder.count(QStringLiteral("question")), 1);
        QVERIFY(recorder.messages(QStringLiteral("question"))
                    .first()
                    .contains(QStringLiteral("oribel-2025-01-01.sqlite")));
        // 3000 and not 3001: the file in place is the backup, and the member added after it is not
        // in it.
        QCOMPARE(memberCount(db), qsizetype(3000));
        // The damaged file is set aside in the backup folder under a name of its own kind, apart
        // from the oribel- copies, and its digest shows that it is the same byte for byte.
        const QStringList kept = QDir(backups).entryList({QStringLiteral("damaged-*.sqlite")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(digest(QDir(backups).filePath(kept.first())), damagedBytes);
    }

    // The owner's read-only mark is kept: reads work, every write is refused in
    // Arabic and the file stays as it was. (Tests run as root, whom the system
    // lets write anyway: the permission bits decide, not a failed write.)
    void readOnlyDatabaseIsReadNotWritten() {
        const QString home = folder(QStringLiteral("readonly"));
        const QString db = home + QStringLiteral("/oribel.sqlite");
        // Each member has a balance of 200, so a monthly fee of 50 could be taken if the file were
        // writable.
        makeDatabase(db, 2, 200);
        QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther));
        const QByteArray before = digest(db);
        {
            LocalBackend open(db);
            QVERIFY(open.isReadOnly());
            QCOMPARE(open.executeNow(request(QStringLiteral("members"))).size(), qsizetype(2));
            try {
                open.executeNow(request(QStringLiteral("members"), QueryKind::Insert, member(7)));
                QFAIL("a read-only database was written");
            } catch (const BackendError& e) {
                QCOMPARE(e.code(), QStringLiteral("25006"));
                QVERIFY2(arabicErrorMessage(e).contains(QStringLiteral("للقراءة فقط")),
                         qPrintable(arabicErrorMessage(e)));
            }
            // This call gives its result later, so its error is awaited instead of caught as it is
            // for executeNow above.
            const auto deduction = testsupport::awaitError(
                open.rpc(QStringLiteral("deduct_monthly_fee"),
                         QJsonObject{{"p_year", 2025}, {"p_month", 1}, {"p_fee", 50}}));
            QVERIFY(deduction.has_value());
        }
        const auto list = datatest::runCli(home, db, {"members", "list"});
        QCOMPARE(list.exitCode, 0);
        QVERIFY2(list.out.contains(QStringLiteral("عضو رقم 1")), qPrintable(list.out + list.err));
        const auto deduct = datatest::runCli(home, db, {"deduct"});
        QCOMPARE(deduct.exitCode, 1);
        QVERIFY2(deduct.err.contains(QStringLiteral("للقراءة فقط")), qPrintable(deduct.err));
        // The program must not have made the file writable in order to get its work done.
        QCOMPARE(datatest::unixMode(db), 0444);
        QCOMPARE(digest(db), before);
        // Nothing is left beside it that its owner could not write later.
        QVERIFY(!QFile::exists(db + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(db + QStringLiteral("-shm")));
    }

    // The same as the file's owner, an ordinary user, for whom the system refuses the write too.
    void readOnlyDatabaseOfAnOrdinaryUser() {
        if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
            QSKIP("needs root and setpriv to act as another user");
        // A folder of its own instead of one under m_dir: QTemporaryDir creates its folders for
        // their owner alone, so another user could not get through m_dir. The next step opens this
        // one to others.
        QTemporaryDir top(QDir::tempPath() + QStringLiteral("/oribel-owner-XXXXXX"));
        QVERIFY(QFile::setPermissions(top.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
        const QString home = top.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        const QString db = home + QStringLiteral("/oribel.sqlite");
        makeDatabase(db, 2, 200);
        // The folder is given away along with the file, so this user could create files beside the
        // database; that none remain is checked at the end.
        for (const QString& path : {home, db})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther));
        const QByteArray before = digest(db);
        // Runs the tool under the new owner's numeric ids. The environment starts out empty, so
        // apart from what is inserted here nothing of the caller's reaches the tool, and the UTF-8
        // locale has to be named for the Arabic output.
        auto asOwner = [&](const QStringList& args) {
            QProcess p;
            QProcessEnvironment env;
            env.insert(QStringLiteral("HOME"), home);
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
            env.insert(QStringLiteral("XDG_DATA_HOME"), home);
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            p.setProcessEnvironment(env);
            // setpriv changes the ids and then becomes the tool, so the exit code read below is
            // the tool's own.
            p.start(QStringLiteral("/usr/bin/setpriv"),
                    QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                QStringLiteral(ORIBEL_CLI_PATH), "--config",
                                QStringLiteral("/dev/null"), "--database", db} +
                        args);
            p.waitForFinished(120000);
            // Both streams are joined, since the list comes on standard output and the refusal may
            // come on standard error.
            return std::pair{p.exitCode(),
                             QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
        };
        const auto [listed, listOutput] = asOwner({"members", "list"});
        QCOMPARE(listed, 0);
        QVERIFY2(listOutput.contains(QStringLiteral("عضو رقم 1")), qPrintable(listOutput));
        const auto [deducted, deductOutput] = asOwner({"deduct"});
        QCOMPARE(deducted, 1);
        QVERIFY2(deductOutput.contains(QStringLiteral("للقراءة فقط")), qPrintable(deductOutput));
        QCOMPARE(datatest::unixMode(db), 0444);
        QCOMPARE(digest(db), before);
        QVERIFY(!QFile::exists(db + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(db + QStringLiteral("-shm")));
    }

    // 0600 for a file the program makes; a file the user gave other rights keeps them.
    void newFilesArePrivateExistingFilesKeepTheirMode() {
        const QString fresh = folder(QStringLiteral("modes")) + QStringLiteral("/new.sqlite");
        { LocalBackend open(fresh); }
        QCOMPARE(datatest::unixMode(fresh), 0600);

        // Lies in the "modes" folder that the call to folder() above has created.
        const QString shared = m_dir.filePath(QStringLiteral("modes/shared.sqlite"));
        makeDatabase(shared, 1);
        QVERIFY(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup));
        {
            LocalBackend open(shared);
            QVERIFY(!open.isReadOnly());
            open.executeNow(request(QStringLiteral("members"), QueryKind::Insert, member(9)));
            // Checked while the database is open, as SQLite normally removes the -wal file on the
            // last close. It has to carry the database's mode, or the group could read the one
            // file and not the other.
            QCOMPARE(datatest::unixMode(shared + QStringLiteral("-wal")), 0640);
        }
        QCOMPARE(datatest::unixMode(shared), 0640);
    }

    // Another program holding the write lock is named as such, and no restore is offered.
    void lockedDatabaseIsToldApartFromADamagedOne_data() {
        QTest::addColumn<QString>("lock");
        QTest::newRow("a writer in write-ahead mode") << "BEGIN IMMEDIATE";
        // The script runs these parts in order. Write-ahead mode is left first, so that the
        // exclusive lock shuts out readers as well as writers.
        QTest::newRow("an exclusive lock")
            << "PRAGMA journal_mode=DELETE;PRAGMA locking_mode=EXCLUSIVE;BEGIN EXCLUSIVE";
    }
    void lockedDatabaseIsToldApartFromADamagedOne() {
        QFETCH(QString, lock);
        // The hash turns the SQL text into a folder name without spaces or semicolons and gives
        // each row its own.
        const QString home = folder(QStringLiteral("locked-") + QString::number(qHash(lock)));
        const QString db = home + QStringLiteral("/oribel.sqlite");
        makeDatabase(db, 10);
        QProcess locker;
        locker.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QLatin1String(kLocker), db, lock});
        // The script prints once its statements have run, so the lock is surely held before the
        // opening below.
        QVERIFY(locker.waitForReadyRead(30000));

        // Kept outside the try block so that the checks can use the error afterwards, and so that
        // an opening that succeeds is noticed as a missing error.
        std::optional<BackendError> error;
        try {
            LocalBackend open(db);
        } catch (const BackendError& e) {
            error = e;
        }
        QVERIFY(error.has_value());
        QCOMPARE(error->code(), QStringLiteral("55P03"));
        // Only the path is set; together with the error it has to be enough for the message shown
        // at startup.
        AppConfig config;
        config.database = db;
        const QString message = startupFailureMessage(config, *error);
        QVERIFY2(message.contains(QStringLiteral("قاعدة البيانات مشغولة ببرنامج آخر، حاول بعد قليل")),
                 qPrintable(message));
        // A busy file must not be called an invalid database, which could lead the user to replace
        // a good file.
        QVERIFY(!message.contains(QStringLiteral("ليس قاعدة بيانات صالحة")));

        const auto run = runWindow(home, db);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("مشغولة ببرنامج آخر")), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("Dialog (question)")), qPrintable(run.err));
        // Ends the script's read of its standard input; it then exits, and the lock goes with its
        // connection.
        locker.closeWriteChannel();
        QVERIFY(locker.waitForFinished(30000));
        // With the lock gone the same file opens normally and still has its ten members, so
        // neither the lock nor the refused openings harmed it.
        QCOMPARE(memberCount(db), qsizetype(10));
    }
};

ORIBEL_TEST(DatabaseFileTest)
#include "database_file_test.moc"
