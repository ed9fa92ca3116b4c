/*
 * Drives the export, backup and restore controls of the screens inside a test harness, then checks
 * the files and rows they leave behind. The screen tests queue paths in h.files and answers in
 * h.dialogs, await the action, and read back the messages the dialogs recorded. The later tests
 * cover the daily copy, which follows the fixture's clock, and the setting that says how many
 * copies stay. Paths and answers must be queued before the action that uses them.
 */
#include "python_reader.h"
#include "screens_admin/admin_harness.h"

#include "config/app_config.h"
#include "data/daily_backup.h"
#include "data/database_backup.h"
#include "kit/custom_button.h"
#include "kit/export_action.h"
#include "screens/backup_section.h"
#include "screens/expenses_screen.h"
#include "screens/members_screen.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kCreated = QStringLiteral("2024-01-01T00:00:00.000");

// Sorted by name, which for names like oribel-2025-06-15.sqlite is also the order of the days, so
// a test can compare the result with a list from oldest to newest.
QStringList dailyCopies(const QString& databaseFile) {
    return QDir(DatabaseBackup::backupFolder(databaseFile))
        .entryList({QStringLiteral("oribel-*.sqlite")}, QDir::Files, QDir::Name);
}

QVariantList cellValues(const QJsonArray& row) {
    QVariantList out;
    // The reader gives each cell as an object with its value under "v". A cell without one still
    // adds an invalid QVariant, so the positions in the list stay equal to the column numbers.
    for (const auto& cell : row)
        out << cell.toObject().value("v").toVariant();
    return out;
}

} // namespace

// A slot ending in _data supplies rows to the slot of the same name without that ending, and
// QtTest runs the latter once for each row. Q_OBJECT inside a source file is why the moc file is
// included at the end.
class DataScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The page's export button writes the list it shows; the independent reader finds the rows.
    void exportActionWritesWhatThePageShows() {
        admintest::Harness h;
        h.signInAs(QStringLiteral("viewer"));
        h.fixture->insertRow("members", {{"id", "1"},
                                         {"full_name", "علي"},
                                         {"phone", "0611"},
                                         {"balance", 150},
                                         {"join_date", "2023-04-02"},
                                         {"created_at", kCreated}});
        h.fixture->insertRow("expenses", {{"id", "e1"},
                                          {"title", "كهرباء"},
                                          {"amount", 320.5},
                                          {"date", "2025-03-10"},
                                          {"created_at", kCreated}});

        auto* members = h.open<MembersScreen>();
        auto* membersExport = members->findChild<ExportAction*>();
        QVERIFY(membersExport);
        // A viewer gets the button too. isVisibleTo(members) asks whether the button would show if
        // the page did, so the answer does not depend on the window being on screen.
        QVERIFY(membersExport->button()->isVisibleTo(members));
        const QString xlsx = h.dir.filePath(QStringLiteral("members.xlsx"));
        h.files->files = {xlsx};
        testsupport::await(membersExport->run());
        QCOMPARE(h.dialogs->messages("success"), QStringList{QStringLiteral("تم تصدير 1 سطر بنجاح")});
        const QJsonArray sheetRows = datatest::readXlsx(xlsx).array()[0].toObject()["rows"].toArray();
        // One member gives two rows: row 0 stands above the data and is not counted in the
        // message, which speaks of 1 row, and row 1 is the member.
        QCOMPARE(sheetRows.size(), 2);
        const QVariantList ali = cellValues(sheetRows[1].toArray());
        QCOMPARE(ali.value(0).toString(), QStringLiteral("علي"));
        QCOMPARE(ali.value(3).toString(), QStringLiteral("2023-04-02"));
        QCOMPARE(ali.value(4).toDouble(), 150.0);

        // The expenses of the page's year, to CSV chosen by the extension.
        auto* expenses = h.open<ExpensesScreen>();
        auto* expensesExport = expenses->findChild<ExportAction*>();
        QVERIFY(expensesExport);
        const QString csv = h.dir.filePath(QStringLiteral("expenses.csv"));
        h.files->files = {csv};
        testsupport::await(expensesExport->run());
        const QJsonObject read = datatest::readCsv(csv).object();
        // The byte order mark tells spreadsheet programs that the text is UTF-8; without it Arabic
        // titles may open garbled.
        QVERIFY(read["bom"].toBool());
        QCOMPARE(read["rows"].toArray().size(), 2);
        // The title is looked for anywhere in the row, so this check does not fix the order of the
        // CSV columns.
        QVERIFY(read["rows"].toArray()[1].toArray().toVariantList().contains(QStringLiteral("كهرباء")));
    }

    // Whatever fails, the user reads Arabic and no server or system text.
    void failedExportShowsAnArabicMessage_data() {
        QTest::addColumn<bool>("backendDown");
        QTest::newRow("unwritable folder") << false;
        QTest::newRow("backend unavailable") << true;
    }
    void failedExportShowsAnArabicMessage() {
        QFETCH(bool, backendDown);
        // Faults are armable rather than active from the start: signing in and opening the page
        // still need a working backend.
        admintest::Harness h(testsupport::Faults::Armable);
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<MembersScreen>();
        auto* action = screen->findChild<ExportAction*>();
        // The parent folder does not exist, so creating the file fails even for root, whom cleared
        // write bits would not stop.
        h.files->files = {backendDown ? h.dir.filePath(QStringLiteral("m.xlsx"))
                                      : h.dir.filePath(QStringLiteral("missing/folder/m.xlsx"))};
        h.fixture->setUnavailable(backendDown);
        testsupport::await(action->run());
        // Done before the checks, because a failing QCOMPARE or QVERIFY leaves the function at
        // once and would skip it.
        h.fixture->setUnavailable(false);
        const QStringList errors = h.dialogs->messages("error");
        QCOMPARE(errors.size(), 1);
        // A file path, an exception text or a system error would bring Latin letters into the
        // message, so a single one fails the test.
        QVERIFY(!errors[0].contains(QRegularExpression(QStringLiteral("[A-Za-z]"))));
        // Neither failure may leave a file, not even a partial one, at the path the user chose.
        QVERIFY(!QFileInfo::exists(h.files->files.value(0)));
    }

    // Only administrators of an embedded database file see the card.
    void backupCardIsForAdministratorsOfAFile_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("shown");
        QTest::newRow("admin, file") << "admin"
                                     << "live.sqlite" << true;
        QTest::newRow("editor, file") << "editor"
                                      << "live.sqlite" << false;
        QTest::newRow("viewer, file") << "viewer"
                                      << "live.sqlite" << false;
        // The null name gives a database without a file, so even an administrator has nothing to
        // copy and the card stays hidden.
        QTest::newRow("admin, in memory") << "admin" << QString() << false;
    }
    void backupCardIsForAdministratorsOfAFile() {
        QFETCH(QString, role);
        QFETCH(QString, database);
        QFETCH(bool, shown);
        admintest::Harness h(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), database);
        h.signInAs(role);
        // Inside a page, as the settings screen holds it: the page stack shows the
        // page it pushes, and only the section itself decides whether it shows.
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        auto* section = new BackupSection(page);
        layout->addWidget(section);
        Navigator::push(h.home, page);
        // Lets the event loop handle what the push has posted before the visibility is asked for.
        QTest::qWait(0);
        // Visibility is judged relative to the window: a hidden ancestor between the two counts,
        // while the window itself need not be shown.
        QCOMPARE(section->isVisibleTo(h.window.get()), shown);
    }

    // A saved backup is a database the restore accepts; a failed one says so in Arabic.
    void backupButtonWritesACopy() {
        admintest::Harness h(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), QStringLiteral("live.sqlite"));
        h.signInAs(QStringLiteral("admin"));
        h.fixture->insertRow("members",
                             {{"id", "1"}, {"full_name", "علي"}, {"balance", 0}, {"created_at", kCreated}});
        auto* section = new BackupSection;
        Navigator::push(h.home, section);
        QTest::qWait(0);

        const QString target = h.dir.filePath(QStringLiteral("copy.sqlite"));
        // The two saves below take these paths in order: the first can be written, the second lies
        // in a folder that does not exist.
        h.files->files = {target, h.dir.filePath(QStringLiteral("missing/folder/copy.sqlite"))};
        // Calling the method directly gives the test something to await; a click on the button
        // would not tell when the copy is finished.
        testsupport::await(section->_saveBackup());
        QCOMPARE(h.dialogs->messages("success"),
                 QStringList{QStringLiteral("تم حفظ النسخة الاحتياطية بنجاح")});
        DatabaseBackup::checkBackupFile(target);

        testsupport::await(section->_saveBackup());
        const QStringList errors = h.dialogs->messages("error");
        QCOMPARE(errors.size(), 1);
        QVERIFY(!errors[0].contains(QRegularExpression(QStringLiteral("[A-Za-z]"))));
        // The button must be usable again after a failure, or the user could not try another
        // folder without reopening the page.
        QVERIFY(section->findChild<CustomButton*>(QStringLiteral("saveBackupButton"))->isEnabled());
    }

    // A restore asks first; a text file is refused in Arabic; a backup brings its data back.
    void restoreButtonAsksAndRefusesWhatIsNotABackup() {
        admintest::Harness h(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), QStringLiteral("live.sqlite"));
        h.signInAs(QStringLiteral("admin"));
        h.fixture->insertRow("members",
                             {{"id", "1"}, {"full_name", "علي"}, {"balance", 0}, {"created_at", kCreated}});
        auto* section = new BackupSection;
        Navigator::push(h.home, section);
        QTest::qWait(0);
        const QString copy = h.dir.filePath(QStringLiteral("copy.sqlite"));
        h.files->files = {copy};
        testsupport::await(section->_saveBackup());
        // Added after the copy was made, so the number of members tells the states apart: 2 means
        // the database is untouched, 1 means the copy has replaced it.
        h.fixture->insertRow("members",
                             {{"id", "2"}, {"full_name", "سارة"}, {"balance", 0}, {"created_at", kCreated}});

        const QString text = h.writeFile(QStringLiteral("notes.sqlite"), "not a database");
        // Paths and answers line up with the three restores below: the copy declined, the text
        // file accepted, the copy accepted.
        h.files->files = {copy, text, copy};
        h.dialogs->answers = {false, true, true};
        testsupport::await(section->_restoreBackup()); // declined
        QCOMPARE(h.fixture->rows("members").size(), 2);
        testsupport::await(section->_restoreBackup()); // a text file
        QCOMPARE(h.dialogs->messages("error").size(), 1);
        QVERIFY(!h.dialogs->messages("error")[0].contains(QRegularExpression(QStringLiteral("[A-Za-z]"))));
        QCOMPARE(h.fixture->rows("members").size(), 2);
        testsupport::await(section->_restoreBackup());
        QCOMPARE(h.fixture->rows("members").size(), 1);
        // The messages add up over the whole test: one success from the save and one from the last
        // restore. The declined and the refused run add none.
        QCOMPARE(h.dialogs->messages("success").size(), 2);
    }

    // One copy a day however often it runs, and only the last `keep` stay.
    void dailyBackupMakesOneCopyADay() {
        admintest::Harness h(QDateTime(QDate(2025, 6, 15), QTime(8, 0)), QStringLiteral("live.sqlite"));
        const QString live = h.dir.filePath(QStringLiteral("live.sqlite"));
        h.fixture->insertRow("members",
                             {{"id", "1"}, {"full_name", "علي"}, {"balance", 0}, {"created_at", kCreated}});
        // Starting the service also sets off a first run, so the test waits for that run to end
        // before it counts files. The 2 is the number of copies to keep.
        DailyBackup* daily = DailyBackup::startIfEmbedded(2, h.window.get());
        QVERIFY(daily);
        QVERIFY(testsupport::waitUntil([&] { return !daily->isRunning(); }));
        QCOMPARE(dailyCopies(live).size(), 1);
        // The clock still stands on 15 June, so this run finds the day's copy in place and adds
        // nothing.
        testsupport::await(daily->runOnce());
        QCOMPARE(dailyCopies(live), QStringList{QStringLiteral("oribel-2025-06-15.sqlite")});

        // Together with 15 June this makes four days. With two copies kept, the 15th and 16th are
        // dropped and the 17th and 18th stay.
        for (int day = 16; day <= 18; ++day) {
            h.fixture->setNow(QDateTime(QDate(2025, 6, day), QTime(9, 0)));
            testsupport::await(daily->runOnce());
        }
        QCOMPARE(dailyCopies(live), (QStringList{QStringLiteral("oribel-2025-06-17.sqlite"),
                                                 QStringLiteral("oribel-2025-06-18.sqlite")}));
        DatabaseBackup::checkBackupFile(DatabaseBackup::backupFolder(live) +
                                        QStringLiteral("/oribel-2025-06-18.sqlite"));
    }

    // Callers must be ready for a null result: without a database file no service is created, so
    // the null parent given here never has to own anything.
    void noDailyBackupWithoutADatabaseFile() {
        testsupport::LocalFixture fixture;
        QCOMPARE(DailyBackup::startIfEmbedded(14, nullptr), nullptr);
    }

    void backupKeepComesFromTheSettings_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("kept");
        QTest::newRow("default") << QString() << 14;
        QTest::newRow("set") << "30" << 30;
        QTest::newRow("spaces") << " 5 " << 5;
        // Keeping zero copies would leave nothing to restore from, so zero falls back to 14 just
        // as text that is not a number does.
        QTest::newRow("zero") << "0" << 14;
        QTest::newRow("not a number") << "many" << 14;
    }
    void backupKeepComesFromTheSettings() {
        QFETCH(QString, value);
        QFETCH(int, kept);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("oribel.conf"));
        // Only the "default" row has a null value. For it no file is written, so load is given a
        // path that does not exist and must still answer 14.
        if (!value.isNull()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The QFile goes out of scope right after this write, which flushes and closes it
            // before load reads the same path.
            f.write("backup_keep=" + value.toUtf8() + "\n");
        }
        QCOMPARE(AppConfig::load(file, QStringLiteral(":memory:")).backupKeepCount(), kept);
    }
};

ORIBEL_TEST(DataScreensTest)
#include "data_screens_test.moc"
