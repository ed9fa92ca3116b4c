/*
 * Saves a backup from the settings section, changes the live data, restores the backup and checks
 * that the loaded stores and the open members screen show the old rows again. The harness supplies
 * the database, the chosen files and the answers to dialogs, so these must be set before the step
 * that uses them.
 */
#include "screens_admin/admin_harness.h"

#include "backend/local/local_backend.h"
#include "data/database_backup.h"
#include "providers/expenses_provider.h"
#include "providers/members_provider.h"
#include "screens/backup_section.h"
#include "screens/members_screen.h"
#include "support/test_registry.h"
#include "utils/bidi.h"

#include <QDir>
#include <QStandardItemModel>

namespace {

const QString kCreated = QStringLiteral("2024-01-01T00:00:00.000");

// Inserts the row directly through the fixture and not through MembersProvider, so the test loads
// the store itself afterwards.
void addMember(admintest::Harness& h, const QString& id, const QString& name) {
    h.fixture->insertRow("members",
                         {{"id", id}, {"full_name", name}, {"balance", 0}, {"created_at", kCreated}});
}

// Sorted, so comparisons do not depend on the order in which the store holds the members.
QStringList names(const QList<Member>& members) {
    QStringList out;
    for (const Member& m : members)
        out << m.fullName;
    out.sort();
    return out;
}

} // namespace

// A restore made from the settings card brings the restored books to every open
// screen, without restarting the program.
class RestoreReloadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openScreensShowTheRestoredBooks() {
        admintest::Harness h(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), QStringLiteral("live.sqlite"));
        h.signInAs(QStringLiteral("admin"));
        addMember(h, "1", QStringLiteral("علي"));
        addMember(h, "2", QStringLiteral("سارة"));
        h.fixture->insertRow("expenses", {{"id", "e1"},
                                          {"title", "كهرباء"},
                                          {"amount", 100},
                                          {"date", "2025-03-10"},
                                          {"created_at", kCreated}});
        auto* members = h.open<MembersScreen>();
        auto* section = new BackupSection;
        // The section is pushed from the members screen, which stays alive and can be inspected
        // after the restore.
        Navigator::push(members, section);
        QTest::qWait(0);
        const QString copy = h.dir.filePath(QStringLiteral("copy.sqlite"));
        h.files->files = {copy};
        testsupport::await(section->_saveBackup());

        // After the copy: one member more, one gone, another expense.
        addMember(h, "3", QStringLiteral("يوسف"));
        testsupport::await(h.fixture->backend()
                               .from(QStringLiteral("members"))
                               .eq(QStringLiteral("id"), QStringLiteral("2"))
                               .remove());
        h.fixture->insertRow("expenses", {{"id", "e2"},
                                          {"title", "ماء"},
                                          {"amount", 50},
                                          {"date", "2025-04-10"},
                                          {"created_at", kCreated}});
        // Loading both stores now gives them the changed data. The check below proves that the
        // members store holds it, so the later result cannot come from values left over from
        // before the copy.
        auto& store = OribelApp::store<MembersProvider>();
        testsupport::await(store.loadMembers());
        testsupport::await(OribelApp::store<ExpensesProvider>().loadExpensesForYear(2025));
        QCOMPARE(names(store.allMembers()), (QStringList{"علي", "يوسف"}));

        h.files->files = {copy};
        // Answers the question asked during the restore; it has to be set before the call.
        h.dialogs->answers = {true};
        testsupport::await(section->_restoreBackup());
        QCOMPARE(h.dialogs->messages("error"), QStringList());
        // Member 2 is back and member 3 is gone. No load is called here after the restore, so the
        // refresh must have come from the restore itself.
        QCOMPARE(names(store.allMembers()), (QStringList{"سارة", "علي"}));
        QCOMPARE(OribelApp::store<ExpensesProvider>().entries().size(), 1);
        QCOMPARE(members->tableModel()->rowCount(), 2);

        // The path of the copy of the replaced data reads left to right inside the Arabic sentence.
        const QStringList done = h.dialogs->messages("success");
        // One message from the save and one from the restore, so index 1 is the restore.
        QCOMPARE(done.size(), 2);
        const QString folder =
            QDir::toNativeSeparators(DatabaseBackup::backupFolder(h.dir.filePath("live.sqlite")));
        // U+2066 opens a left-to-right isolate and U+2069 closes it. The path must follow the
        // opening mark directly, and the closing mark must end the message.
        QVERIFY2(done[1].contains(QChar(0x2066) + folder), qPrintable(done[1]));
        QVERIFY(done[1].endsWith(QChar(0x2069)));
    }
};

ORIBEL_TEST(RestoreReloadTest)
#include "restore_reload_test.moc"
