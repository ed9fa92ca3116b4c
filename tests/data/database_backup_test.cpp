/*
 * Tests copying and restoring a database through DatabaseBackup, through its service and through
 * the command-line tool. Sources are built with LocalBackend or raw SQL in one temporary folder
 * that the whole class shares, so the tests use different file names. Results are mostly read back
 * with sqlValue, which goes through the SQLite C API and so does not depend on the backend under
 * test. A restore is judged both by the rows now in the live file and by the safety copy of the
 * rows it replaced.
 */
#include "cli_runner.h"

#include "backend/local/local_backend.h"
#include "backend/local/local_schema.h"
#include "data/data_error.h"
#include "data/database_backup.h"
#include "support/async.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

namespace {

// Runs one query with the SQLite C API and returns the first column of the first row.
QString sqlValue(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    // Stays in place when the file does not open, the statement is wrong or no row comes back, so
    // those cases differ from an empty text value.
    QString value = QStringLiteral("<error>");
    // Opened read-only so that looking at a file cannot create it or change it.
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    // SQLite usually hands back a handle even when opening fails, so it is closed on both paths;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return value;
}

// Runs all the statements in the string, one after the other. Opening this way creates a missing
// file, which is how the "other" case below gets its foreign database.
void sqlExec(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void addMember(LocalBackend& db, const QString& id, const QString& name) {
    QueryRequest req;
    req.table = QStringLiteral("members");
    req.kind = QueryKind::Insert;
    req.values = QJsonObject{
        {"id", id}, {"full_name", name}, {"balance", 0}, {"created_at", "2024-01-01T00:00:00.000"}};
    db.executeNow(req);
}

// The inner query sorts by id so that the names come in a fixed order: ids 1 and 2 give
// "Ali,Badr".
QString memberNames(const QString& file) {
    return sqlValue(file,
                    "SELECT group_concat(full_name, ',') FROM (SELECT full_name FROM members ORDER BY id)");
}

// Writes from another process: each transaction adds one member and its activity row.
const char* kWriter = R"PY(
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
i = 0
while True:
    i += 1
    db.execute("BEGIN IMMEDIATE")
    db.execute("INSERT INTO members (id, full_name, balance, created_at) VALUES (?, ?, 0, '2024-01-01T00:00:00.000')", (str(i), "m%d" % i))
    db.execute("INSERT INTO activity_logs (id, action_type, description, created_at) VALUES (?, 'member_add', ?, '2024-01-01T00:00:00.000')", (str(i), "m%d" % i))
    db.execute("COMMIT")
    if i == 1:
        print("started", flush=True)
)PY";

} // namespace

class DatabaseBackupTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Gives the members the ids 1, 2, 3 and so on in list order. The backend is closed on return,
    // so the caller gets a file that nothing holds open. An empty list leaves just the tables.
    QString freshDatabase(const QString& name, const QStringList& members) {
        const QString file = m_dir.filePath(name);
        LocalBackend db(file);
        for (int i = 0; i < members.size(); ++i)
            addMember(db, QString::number(i + 1), members[i]);
        return file;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // A day fixed by one test would otherwise carry over into the next.
    void cleanup() { Clock::reset(); }

    void backupDuringWritesFromAnotherProcessIsConsistent() {
        const QString live = freshDatabase(QStringLiteral("busy.sqlite"), {});
        QProcess writer;
        writer.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QLatin1String(kWriter), live});
        // The script prints only after its first commit, so from here on the database holds at
        // least one member.
        QVERIFY(writer.waitForReadyRead(30000));
        QStringList copies;
        for (int i = 0; i < 4; ++i) {
            // Gives the writer time to commit more rows, so the four copies are taken at different
            // points of its work.
            QTest::qWait(150);
            const QString copy = m_dir.filePath(QStringLiteral("busy-%1.sqlite").arg(i));
            int lastDone = 0;
            // The callback receives the progress made so far; a backup that never reported any
            // would leave lastDone at 0.
            DatabaseBackup::backupNow(live, copy, [&](int done, int) { lastDone = done; });
            QVERIFY(lastDone > 0);
            copies << copy;
        }
        // The checks below read the copies and not the live file, so stopping the writer in the
        // middle of a transaction does not affect them.
        writer.kill();
        writer.waitForFinished();

        for (const QString& copy : copies) {
            DatabaseBackup::checkBackupFile(copy);
            QCOMPARE(sqlValue(copy, "PRAGMA integrity_check"), QStringLiteral("ok"));
            // Each transaction adds one row to both tables under the next number, so in a whole
            // copy three figures agree. After 500 commits there are 500 members, 500 activity rows
            // and a highest id of 500; half a transaction would show 500 and 499.
            const QString members = sqlValue(copy, "SELECT count(*) FROM members");
            QVERIFY2(members.toInt() > 0, qPrintable(members));
            QCOMPARE(sqlValue(copy, "SELECT count(*) FROM activity_logs"), members);
            // The ids are text, and as text '9' sorts after '10'; the cast makes max compare them
            // as numbers.
            QCOMPARE(sqlValue(copy, "SELECT max(CAST(id AS INTEGER)) FROM members"), members);
        }

        // The last copy restores into another database whole.
        const QString other = freshDatabase(QStringLiteral("other.sqlite"), {QStringLiteral("Ali")});
        LocalBackend open(other); // the window holds the file open during a restore
        // The result is the path of a copy of what the database held before the restore, which is
        // why it still names only Ali.
        const QString safety =
            DatabaseBackup::restoreNow(other, copies.last(), m_dir.filePath(QStringLiteral("safe")));
        QCOMPARE(sqlValue(other, "SELECT count(*) FROM members"),
                 sqlValue(copies.last(), "SELECT count(*) FROM members"));
        QCOMPARE(sqlValue(other, "SELECT count(*) FROM activity_logs"),
                 sqlValue(copies.last(), "SELECT count(*) FROM activity_logs"));
        QCOMPARE(memberNames(safety), QStringLiteral("Ali"));
        QueryRequest read;
        read.table = QStringLiteral("members");
        // Read through the connection opened before the restore: it must see the new rows rather
        // than pages it had cached.
        QCOMPARE(qsizetype(open.executeNow(read).size()),
                 qsizetype(sqlValue(other, "SELECT count(*) FROM members").toInt()));
    }

    void restoreRefusesWhatIsNotOurs_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("text file") << "text"
                                   << "هذا الملف ليس نسخة احتياطية من قاعدة بيانات هذا البرنامج";
        QTest::newRow("empty file") << "empty"
                                    << "هذا الملف ليس نسخة احتياطية من قاعدة بيانات هذا البرنامج";
        QTest::newRow("another program's database")
            << "other"
            << "هذا الملف ليس نسخة احتياطية من قاعدة بيانات هذا البرنامج";
        QTest::newRow("newer version")
            << "newer"
            << "هذه النسخة الاحتياطية من إصدار أحدث من البرنامج، يرجى تحديث البرنامج قبل استعادتها";
        // An empty message means that any DataError will do, since a file cut in half can fail in
        // more than one way.
        QTest::newRow("cut short") << "truncated"
                                   << "";
        QTest::newRow("missing") << "missing"
                                 << "الملف غير موجود";
    }
    void restoreRefusesWhatIsNotOurs() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // The row name becomes part of the file names, for example "newer version" gives
        // newer_version-live.sqlite, so the rows do not share files.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QString live = freshDatabase(tag + QStringLiteral("-live.sqlite"), {"Ali", "Badr"});
        const QString bad = m_dir.filePath(tag + QStringLiteral("-bad.sqlite"));
        // For "empty" the file is created and closed at zero bytes. The "missing" kind matches no
        // branch, so its path never comes to exist.
        if (kind == "text" || kind == "empty") {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 20 bytes repeated 300 times make 6000, so the file is longer than a database header
            // and cannot be refused merely for being short.
            if (kind == "text")
                f.write(QByteArray("name,phone\nAli,0600\n").repeated(300));
        } else if (kind == "other") {
            // A sound SQLite file, but with none of the program's tables: being readable is not
            // enough to be accepted.
            sqlExec(bad, "CREATE TABLE notes (id TEXT); INSERT INTO notes VALUES ('x')");
        } else if (kind == "newer" || kind == "truncated") {
            const QString good = freshDatabase(tag + QStringLiteral("-good.sqlite"), {"Omar"});
            DatabaseBackup::backupNow(good, bad);
            if (kind == "newer") {
                // Only the version number changes and the contents stay good, so nothing else can
                // be the cause of the refusal.
                sqlExec(bad, "PRAGMA user_version = 999");
            } else {
                QFile f(bad);
                QVERIFY(f.open(QIODevice::ReadWrite));
                // The first half keeps the SQLite header, so the file still looks right from its
                // start and the missing pages have to be noticed.
                QVERIFY(f.resize(f.size() / 2));
            }
        }
        LocalBackend open(live);
        try {
            DatabaseBackup::restoreNow(live, bad, m_dir.filePath(tag + QStringLiteral("-safe")));
            QFAIL("the file was restored");
        } catch (const DataError& e) {
            if (!message.isEmpty())
                QCOMPARE(e.userMessage(), message);
        }
        // The refusal must come before anything is touched: the live members stay, and not even
        // the folder for the safety copy is made.
        QCOMPARE(memberNames(live), QStringLiteral("Ali,Badr"));
        QVERIFY(!QDir(m_dir.filePath(tag + QStringLiteral("-safe"))).exists());
    }

    // A copy made before a column was added gains it when restored.
    void restoreOfAnOlderFileGainsNewColumns() {
        const QString old = freshDatabase(QStringLiteral("old.sqlite"), {"Sara"});
        // Zero is SQLite's default for both numbers, so the file looks as if no program had ever
        // marked it, and it lacks a column as well.
        sqlExec(
            old,
            "ALTER TABLE members DROP COLUMN address; PRAGMA user_version = 0; PRAGMA application_id = 0");
        // sqlExec reports no errors, and older SQLite libraries cannot drop a column, so this
        // makes sure that the column is really gone before the restore.
        QCOMPARE(sqlValue(old, "SELECT count(*) FROM pragma_table_info('members') WHERE name = 'address'"),
                 "0");
        const QString live = freshDatabase(QStringLiteral("current.sqlite"), {"Ali"});
        DatabaseBackup::restoreNow(live, old, m_dir.filePath(QStringLiteral("old-safe")));
        QCOMPARE(memberNames(live), QStringLiteral("Sara"));
        QCOMPARE(sqlValue(live, "SELECT count(*) FROM pragma_table_info('members') WHERE name = 'address'"),
                 "1");
    }

    void dailyCopiesKeepTheLastOnes() {
        const QString live = freshDatabase(QStringLiteral("daily.sqlite"), {"Ali"});
        const QString folder = m_dir.filePath(QStringLiteral("daily"));
        // Sixteen days with 14 copies kept: those of 1 and 2 January are dropped, and the 3rd to
        // the 16th remain.
        for (int day = 1; day <= 16; ++day) {
            Clock::setFixed(QDateTime(QDate(2025, 1, day), QTime(9, 0)));
            // The result is empty when the day already has its copy, which tells a run that wrote
            // a file from one that had nothing to do.
            QVERIFY(!DatabaseBackup::dailyBackupNow(live, folder, 14).isEmpty());
            QVERIFY(DatabaseBackup::dailyBackupNow(live, folder, 14).isEmpty()); // once a day
        }
        const QStringList kept = QDir(folder).entryList(QDir::Files, QDir::Name);
        QCOMPARE(kept.size(), 14);
        QCOMPARE(kept.first(), QStringLiteral("oribel-2025-01-03.sqlite"));
        QCOMPARE(kept.last(), QStringLiteral("oribel-2025-01-16.sqlite"));
        // The copy of the 16th exists, so nothing new is written, yet the old copies are still
        // trimmed, here from 14 down to 3.
        DatabaseBackup::dailyBackupNow(live, folder, 3);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
    }

    void serviceWorksOffThreadWithProgress() {
        const QString live = freshDatabase(QStringLiteral("service.sqlite"), {"Ali"});
        DatabaseBackupService service(live);
        QSignalSpy progress(&service, &DatabaseBackupService::progress);
        const QString copy = m_dir.filePath(QStringLiteral("service-copy.sqlite"));
        testsupport::await(service.backup(copy));
        // The work runs on another thread and its progress signals may arrive after the result
        // does, so the test waits for the last one to say 100.
        QVERIFY(testsupport::waitUntil(
            [&] { return !progress.isEmpty() && progress.last().first().toInt() == 100; }));
        QCOMPARE(memberNames(copy), QStringLiteral("Ali"));

        // A failure on the worker thread has to reach the caller through the awaited result;
        // awaitError hands it over as an optional.
        const auto error =
            testsupport::awaitError(service.restore(m_dir.filePath(QStringLiteral("none.sqlite"))));
        QVERIFY(error.has_value());
        QVERIFY(!testsupport::await(service.restore(copy)).isEmpty());
    }

    void cliBackupAndRestore() {
        const QString home = m_dir.filePath(QStringLiteral("cli"));
        QDir().mkpath(home);
        const QString db = home + QStringLiteral("/oribel.sqlite");
        {
            // The inner block closes the backend before the tool opens the same file.
            LocalBackend backend(db);
            addMember(backend, "1", "Ali");
        }
        const QString copy = m_dir.filePath(QStringLiteral("cli-copy.sqlite"));
        const auto backup = datatest::runCli(home, db, {"backup", copy});
        QCOMPARE(backup.exitCode, 0);
        // With the live table emptied, a member found after the restore can only have come from
        // the copy.
        sqlExec(db, "DELETE FROM members");

        const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("hello");
        // Closed here and not at the end of the test, because the tool must find the text on disk.
        f.close();
        const auto refused = datatest::runCli(home, db, {"restore", text});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("هذا الملف ليس نسخة احتياطية"), qPrintable(refused.err));

        const auto restored = datatest::runCli(home, db, {"restore", copy});
        QCOMPARE(restored.exitCode, 0);
        QCOMPARE(memberNames(db), QStringLiteral("Ali"));
        // A backup without a target path is a mistake in the command and ends with 2, apart from
        // the 1 of a file that was refused.
        QCOMPARE(datatest::runCli(home, db, {"backup"}).exitCode, 2);
    }
};

ORIBEL_TEST(DatabaseBackupTest)
#include "database_backup_test.moc"
