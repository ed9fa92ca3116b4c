/*
 * Pictures the arrears list with and without the reminder round's dialog, then the reminder part
 * of the settings. The two slots use different harnesses and share no data. In the first, the
 * round is started once and stays pending while its dialog is hidden and shown for each size, and
 * it is ended only after the last picture. In the second, the settings and the preview's member
 * are loaded before anything is grabbed.
 */
#include "screens_admin/admin_harness.h"
#include "screens_ledger/ledger_screen_env.h"
#include "shots.h"

#include "providers/settings_provider.h"
#include "screens/arrears_screen.h"
#include "screens/reminder_settings_section.h"
#include "screens/settings_screen.h"
#include "shell/desktop_links.h"
#include "shell/navigator.h"

#include <QScrollArea>

using testsupport::waitUntil;

// The reminders: the arrears view with its last reminders, a round under way,
// and the settings' wording with its preview.
class ReminderShots : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { shots::folder(); }

    void arrearsAndRound() {
        LedgerScreenEnv env;
        env.fixture.insertRow("settings", {{"id", "main"},
                                           {"annual_fee", 120.5},
                                           {"arrears_start", "2025-01"},
                                           {"association_name", "جمعية النور"}});
        // The five phones cover different forms: plain local numbers, one that is too short, an
        // empty one, and one with a country prefix and spaces.
        const QString ahmed = env.addMember("أحمد العلوي", 0, "0612345670");
        env.addMember("فاطمة الزهراء بناني", 0, "06-12");
        env.addMember("محمد التازي", 0, "");
        const QString youssef = env.addMember("يوسف الإدريسي", 0, "+212 7 12 34 56 78");
        env.addMember("خديجة المريني", 0, "0661223344");
        env.fixture.insertRow("member_reminders", {{"id", "r1"},
                                                   {"member_id", ahmed},
                                                   {"channel", "whatsapp"},
                                                   {"user_name", "Admin User"},
                                                   {"created_at", "2025-06-12T09:00:00.000"}});
        // Unlike the first reminder, this one has no user name, and it is the older of the two.
        env.fixture.insertRow("member_reminders", {{"id", "r2"},
                                                   {"member_id", youssef},
                                                   {"channel", "letter"},
                                                   {"created_at", "2025-05-02T09:00:00.000"}});
        env.signInAs("admin");
        // Declared ahead of the stack and the round, so it is in place before the round starts and
        // is destroyed after the pages.
        DesktopLinks::Recorder links;
        PageStack stack;
        stack.resize(1366, 768);
        stack.show();
        auto* arrears = new ArrearsScreen;
        stack.push(arrears, PageStack::Transition::None);
        // No payments were inserted, so all five members owe and the full list is waited for
        // before the round begins.
        waitUntil([&] { return arrears->arrears().members.size() == 5; });
        // The result is kept instead of awaited, because the round ends only when its dialog
        // closes. Awaiting it here would block before any picture.
        auto running = arrears->_startRound();
        waitUntil([&] { return env.openDialog() != nullptr; });
        QDialog* round = env.openDialog();
        // Hiding keeps the round alive, whereas reject would end it. That allows a picture of the
        // bare list and one with the dialog at every size.
        round->hide();
        for (const QSize& size : shots::sizes()) {
            stack.resize(size);
            waitUntil([] { return false; }, 300);
            LedgerScreenEnv::shoot(&stack, "arrears_reminders_" + shots::tag(size));
            round->show();
            waitUntil([] { return false; }, 300);
            LedgerScreenEnv::shoot(&stack, "reminder_round_" + shots::tag(size));
            round->hide();
        }
        round->show();
        round->reject();
        // Awaited after the reject, so that the round has finished before the stack and the
        // environment it uses are destroyed.
        testsupport::await(std::move(running));
    }

    void settingsReminders() {
        admintest::Harness h;
        h.fixture->insertRow(QStringLiteral("settings"), {{"id", "main"},
                                                          {"annual_fee", 100},
                                                          {"arrears_start", "2025-03"},
                                                          {"association_name", "جمعية النور"}});
        h.fixture->insertRow(QStringLiteral("members"), {{"id", "m1"},
                                                         {"full_name", "أحمد العلوي"},
                                                         {"phone", "0612345678"},
                                                         {"join_date", "2024-01-01"}});
        h.signInAs(QStringLiteral("admin"));
        testsupport::await(OribelApp::store<SettingsProvider>().loadSettings());
        auto* screen = h.open<SettingsScreen>();
        // The preview is filled from a member loaded asynchronously. Awaiting it here keeps the
        // first size from being pictured with an unfinished preview.
        testsupport::await(screen->reminderSection()->_loadPreviewMember());
        for (const QSize& size : shots::sizes()) {
            h.window->resize(size);
            QTest::qWait(50);
            // Repeated for each size, because a new width changes the layout and may move the
            // section out of view.
            screen->findChild<QScrollArea*>()->ensureWidgetVisible(screen->reminderSection());
            QTest::qWait(500);
            h.window->grab().save(shots::folder() +
                                  QStringLiteral("/settings_reminders_%1.png").arg(shots::tag(size)));
        }
    }
};

ORIBEL_SHOTS(ReminderShots)
#include "reminder_shots.moc"
