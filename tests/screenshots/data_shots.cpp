/*
 * Saves pictures of the member import screen and of the backup part of the settings screen,
 * without checking any values. Each slot builds its own Harness, signs in and opens its screen
 * before anything is grabbed, so no rows carry over from one slot to the next.
 */
#include "data/python_reader.h"
#include "screens_admin/admin_harness.h"
#include "shots.h"

#include "screens/backup_section.h"
#include "screens/member_import_screen.h"
#include "screens/settings_screen.h"

#include <QJsonArray>
#include <QScrollArea>

using admintest::Harness;

class DataShots : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { shots::folder(); }

    void memberImport() {
        Harness h;
        h.signInAs(QStringLiteral("editor"));
        h.fixture->insertRow("members", {{"id", "1"},
                                         {"full_name", "علي بن أحمد"},
                                         {"balance", 0},
                                         {"created_at", "2024-01-01T00:00:00.000"}});
        // After the header, the rows mix good and bad input: the first repeats the member inserted
        // above, the third has no name, the fourth has a word for its date, and the last repeats
        // the second's name. The 250,5 contains the separator used below, so it must be quoted to
        // stay one cell.
        const QJsonArray rows{QJsonArray{"الاسم", "الهاتف", "العنوان", "تاريخ الانخراط", "الرصيد"},
                              QJsonArray{"علي بن أحمد", "0611223344", "حي السلام", "2023-01-05", "100"},
                              QJsonArray{"خديجة العلوي", "0622334455", "حي النصر", "2023-02-11", "250,5"},
                              QJsonArray{"", "0633", "", "", ""},
                              QJsonArray{"يوسف المرابط", "0644556677", "المدينة القديمة", "غدا", "0"},
                              QJsonArray{"خديجة العلوي", "0655", "", "", ""}};
        const QString file = h.dir.filePath(QStringLiteral("members.csv"));
        datatest::writeTable("csv", file, QJsonDocument(rows).toJson(), "utf-8-sig", ",");
        auto* screen = h.open<MemberImportScreen>();
        h.screenshots(QStringLiteral("member_import_empty"));
        h.files->files = {file};
        testsupport::await(screen->_chooseFile());
        h.screenshots(QStringLiteral("member_import"));
    }

    void settingsBackup() {
        Harness h(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), QStringLiteral("live.sqlite"));
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        auto* section = screen->findChild<BackupSection*>();
        for (const QSize& size : shots::sizes()) {
            const QString width = shots::tag(size);
            h.window->resize(size);
            QTest::qWait(50);
            // Scrolling waits for the resize to be laid out, as the section's position depends on
            // the new width.
            screen->findChild<QScrollArea*>()->ensureWidgetVisible(section);
            QTest::qWait(50);
            h.window->grab().save(shots::folder() + QStringLiteral("/settings_backup_%1.png").arg(width));
        }
    }
};

ORIBEL_SHOTS(DataShots)
#include "data_shots.moc"
