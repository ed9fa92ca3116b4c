/*
 * Pictures the way from the splash to the dashboard, once for each size in shots::sizes(). Every
 * pass builds three fixtures: one for the splash, one with an empty database for the first-run
 * form, and one with a user and sample rows that goes through login, welcome and dashboard. The
 * steps on the third fixture depend on each other, since each picture is taken in the state the
 * step before it left. Fixed waits let the pages settle before they are grabbed.
 */
#include "screens_home/screen_fixture.h"
#include "shots.h"

#include "kit/app_bar.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "kit/welcome_overlay.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "support/async.h"

#include <QJsonObject>
#include <QTest>

class HomeShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The splash, the first-run form, the login card (empty and with its errors),
    // the welcome and the dashboard.
    void startAndHome() {
        const QString dir = shots::folder();
        // The QVERIFY returns from the lambda only: a picture that can't be saved marks the test
        // as failed, but the slot goes on to the next one. The pointer must not be null, as it is
        // used unchecked.
        auto save = [&](QWidget* w, const QString& name, const QString& width) {
            QVERIFY(w->grab().save(QStringLiteral("%1/%2_%3.png").arg(dir, name).arg(width)));
        };
        for (const QSize& size : shots::sizes()) {
            const QString width = shots::tag(size);
            {
                // The block destroys this fixture before the next one is built, so the splash and
                // the first-run form never share a window or a database.
                ScreenFixture f;
                f.window->resize(size);
                // A minute is far longer than the 1200 ms waited below, so the splash is still up
                // when it is grabbed. It is set before the first page is made.
                SplashScreen::setWaitMs(60000);
                f.show(OribelApp::makeFirstPage());
                QTest::qWait(1200);
                save(f.window.get(), QStringLiteral("splash"), width);
            }
            {
                ScreenFixture f; // empty database: the first-run form
                f.window->resize(size);
                auto* firstRun = new LoginScreen;
                f.show(firstRun);
                QTest::qWait(900);
                save(f.window.get(), QStringLiteral("first_run"), width);
                // Every field's message showing.
                firstRun->findChild<CustomButton*>(QStringLiteral("CreateAdminButton"))->click();
                QTest::qWait(100);
                save(f.window.get(), QStringLiteral("first_run_errors"), width);
            }
            ScreenFixture f;
            f.window->resize(size);
            // The user has to exist before the LoginScreen is made, because an empty database
            // brings up the first-run form instead. The same address and password are typed in
            // further down.
            f.db.createUser(QStringLiteral("a@oribel.test"), QStringLiteral("secret123"),
                            QStringLiteral("أحمد بن علي"), QStringLiteral("admin"));
            addSampleData(f);
            auto* login = new LoginScreen;
            f.show(login);
            QTest::qWait(900);
            save(f.window.get(), QStringLiteral("login"), width);
            login->loginButton()->click(); // both messages under the empty fields
            QTest::qWait(100);
            save(f.window.get(), QStringLiteral("login_errors"), width);
            login->emailField()->setText(QStringLiteral("a@oribel.test"));
            login->passwordField()->setText(QStringLiteral("secret123"));
            login->_login();
            // This check stands in the slot itself, so if the home screen doesn't appear the slot
            // ends here and the remaining sizes get no pictures.
            QVERIFY(testsupport::waitUntil([&] { return f.top<HomeScreen>() != nullptr; }));
            QTest::qWait(1000);
            save(f.window.get(), QStringLiteral("welcome"), width);
            auto* home = f.top<HomeScreen>();
            // The overlay has had its picture and would otherwise lie over the dashboard. It may
            // be null, so it is tested first.
            if (home->welcomeOverlay())
                home->welcomeOverlay()->hide();
            QTest::qWait(1500);
            save(f.window.get(), QStringLiteral("home"), width);
            save(home->findChild<QWidget*>(QStringLiteral("HomeBody")), QStringLiteral("home_body"), width);
            auto* bar = home->findChild<AppBar*>();
            // The whole bar cropped: grabbing only a region of it draws the children shifted.
            const QPixmap corner = bar->grab().copy(QRect(bar->width() - 200, 0, 200, bar->height()));
            // Enlarged four times to make small details visible: the strip 200 wide is saved 800
            // wide.
            QVERIFY(corner.scaled(corner.size() * 4)
                        .save(QStringLiteral("%1/bar_avatar_%2.png").arg(dir).arg(width)));
        }
    }

private:
    // A year of figures and a few activity rows for the dashboard pictures.
    static void addSampleData(ScreenFixture& f) {
        const QStringList names{"محمد العلوي", "فاطمة الزهراء", "يوسف بنعلي", "خديجة المرابط"};
        // The balances are picked by the same index as the names, so a name added to the list
        // needs a balance too, or the index runs past the end.
        for (int i = 0; i < names.size(); ++i)
            f.db.insertRow("members", {{"id", QString::number(100 + i)},
                                       {"full_name", names[i]},
                                       {"join_date", "2024-01-01"},
                                       {"balance", QList<double>{250, 40, 0, 120}[i]},
                                       {"created_at", "2024-01-01T10:00:00.000"}});
        // Payments rise from 100 to 600 while expenses fall from 360 to 60, so the two series
        // cross. Donations fall on the even months only, with ids 402, 404 and 406.
        for (int m = 1; m <= 6; ++m) {
            f.db.insertRow(
                "payments",
                {{"id", QString::number(200 + m)},
                 {"member_id", "100"},
                 {"member_name", names[0]},
                 {"amount", 100.0 * m},
                 {"remaining_amount", 0.0},
                 {"year", 2025},
                 {"month", m},
                 {"payment_type", "full"},
                 {"used_balance", false},
                 {"balance_used", 0.0},
                 {"created_at", QStringLiteral("2025-%1-05T10:00:00.000").arg(m, 2, 10, QLatin1Char('0'))}});
            // The month is padded to two digits, so 3 gives 2025-03-10. The expense and the
            // donation of a month share this date.
            const QString date = QStringLiteral("2025-%1-10").arg(m, 2, 10, QLatin1Char('0'));
            f.db.insertRow("expenses", {{"id", QString::number(300 + m)},
                                        {"title", "كهرباء"},
                                        {"amount", 60.0 * (7 - m)},
                                        {"date", date},
                                        {"created_at", date + "T09:00:00.000"}});
            if (m % 2 == 0)
                f.db.insertRow("donations", {{"id", QString::number(400 + m)},
                                             {"donor_name", "محسن"},
                                             {"amount", 150.0},
                                             {"date", date},
                                             {"created_at", date + "T09:00:00.000"}});
        }
        f.db.insertRow("supports", {{"id", "501"},
                                    {"source", "الجماعة"},
                                    {"amount", 500.0},
                                    {"date", "2025-03-15"},
                                    {"created_at", "2025-03-15T09:00:00.000"}});
        // Each row holds an action type, a description and an amount as text, empty for none. The
        // first two agree with the June rows above: a payment of 100 * 6 = 600 and an expense of
        // 60 * (7 - 6) = 60.
        const QList<QStringList> rows{
            {"payment", "دفع الشرط الشهري لمحمد العلوي - شهر 6/2025 (600.00 درهم)", "600"},
            {"expense", "مصروف: كهرباء (60.00 درهم)", "60"},
            {"member_add", "إضافة منخرط جديد: خديجة المرابط", ""},
            {"auto_deduction", "اقتطاع تلقائي لـ يوسف بنعلي - شهر 5/2025 (100.00 د.م من الرصيد)", "100"},
            {"unknown", "عملية أخرى", ""}};
        for (int i = 0; i < rows.size(); ++i) {
            // Both %1 marks take the same number, so row 0 is dated 15 June at 15:30 and row 4 is
            // dated 11 June at 11:30. The list therefore runs from newest to oldest. The pattern
            // needs 5 - i to stay a single digit.
            QJsonObject row{{"id", QString::number(600 + i)},
                            {"action_type", rows[i][0]},
                            {"description", rows[i][1]},
                            {"created_at", QStringLiteral("2025-06-1%1T1%1:30:00.000").arg(5 - i)}};
            // An empty amount leaves the key out of the row altogether instead of storing zero.
            if (!rows[i][2].isEmpty())
                row.insert("amount", rows[i][2].toDouble());
            // The row at index 2, the added member, goes in without a user name, so the pictures
            // include an entry with no author.
            if (i != 2)
                row.insert("user_name", "أحمد بن علي");
            f.db.insertRow("activity_logs", row);
        }
    }
};

ORIBEL_SHOTS(HomeShots)
#include "home_shots.moc"
