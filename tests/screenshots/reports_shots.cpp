/*
 * Fills a fixture with members, shows the reports screen and grabs it for three report types at
 * each size of shots::sizes(). Every type follows the same path: select it, wait until the screen
 * has stopped generating, then save() one PNG per size. Nothing is checked.
 */
#include "screens_home/screen_fixture.h"
#include "shots.h"

#include "screens/reports_screen.h"
#include "support/async.h"

#include <QTest>

// The reports screen: the member report before a member is chosen, and the
// monthly report with its document.
class ReportsShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reports() {
        ScreenFixture f;
        const QStringList names{"محمد العلوي", "فاطمة الزهراء", "يوسف بنعلي"};
        // Gives ids 100 to 102 with balances 0, 50 and 100.
        for (int i = 0; i < names.size(); ++i)
            f.db.insertRow("members", {{"id", QString::number(100 + i)},
                                       {"full_name", names[i]},
                                       {"join_date", "2024-01-01"},
                                       {"balance", 50.0 * i},
                                       {"created_at", "2024-01-01T10:00:00.000"}});
        auto* screen = new ReportsScreen;
        f.show(screen);
        auto idle = [&] { return testsupport::waitUntil([&] { return !screen->isGenerating(); }); };
        auto save = [&](const QString& name) {
            for (const QSize& size : shots::sizes()) {
                f.window->resize(size);
                // Lets the event loop handle the resize before the grab; idle() then covers a
                // report still being generated.
                QTest::qWait(300);
                idle();
                f.window->grab().save(
                    QStringLiteral("%1/%2_%3.png").arg(shots::folder(), name, shots::tag(size)));
            }
        };
        idle();
        save(QStringLiteral("reports_member"));
        screen->selectType(1);
        idle();
        save(QStringLiteral("reports_monthly"));
        screen->selectType(6); // the balances: no year to choose
        idle();
        save(QStringLiteral("reports_balances"));
    }
};

ORIBEL_SHOTS(ReportsShots)
#include "reports_shots.moc"
