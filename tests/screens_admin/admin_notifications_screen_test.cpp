/*
 * Drives the admin notifications screen inside a shown window and compares three things: what the
 * widgets show, which messages the dialog recorder caught, and which rows the embedded database
 * holds. A test builds a Harness first, then a PushService if the outcome depends on push
 * settings, signs in as admin and opens the screen through openLoaded. Rows that the screen has to
 * list are inserted before it opens. Answers and handlers for dialogs are set before the action
 * that opens the dialog. The clock stands at 2025-06-15 12:00, so the dates in the tests count as
 * past or future from there.
 */
#include "admin_harness.h"
#include "config/app_config.h"
#include "config/app_theme.h"
#include "kit/custom_text_field.h"
#include "kit/member_picker.h"
#include "providers/members_provider.h"
#include "providers/notifications_provider.h"
#include "screens/admin_notifications_screen.h"
#include "support/http_test_server.h"
#include "support/test_registry.h"
#include "utils/formatting.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>

using admintest::Harness;
using testsupport::await;

namespace {

// Returns the screen once both stores have settled: members are inserted and loaded before it is
// built, and the notifications store must be idle before a test looks for cards. Members and
// notifications inserted later are not part of these loads.
AdminNotificationsScreen* openLoaded(Harness& h, int members = 0) {
    // Number 1 becomes id "m1" and name "Member 01". The two-digit padding makes alphabetical
    // order equal numeric order, so a test can pick a member by position.
    for (int i = 0; i < members; ++i)
        h.fixture->insertRow(QStringLiteral("members"),
                             {{"id", QStringLiteral("m%1").arg(i)},
                              {"full_name", QStringLiteral("Member %1").arg(i, 2, 10, QLatin1Char('0'))},
                              {"join_date", "2024-01-01"}});
    await(OribelApp::store<MembersProvider>().loadMembers());
    auto* screen = h.open<AdminNotificationsScreen>();
    auto& store = OribelApp::store<NotificationsProvider>();
    testsupport::waitUntil([&] { return !store.isLoading(); });
    // Lets events queued at the end of the load run, so that widgets are looked up after the
    // screen has had a chance to react.
    QTest::qWait(10);
    return screen;
}

// Replaces the whole text of both form fields, looked up by object name. An earlier text does not
// remain in front of the new one.
void fill(AdminNotificationsScreen* s, const QString& title, const QString& message) {
    s->findChild<CustomTextField*>(QStringLiteral("titleField"))->setText(title);
    s->findChild<CustomTextField*>(QStringLiteral("messageField"))->setText(message);
}

// Searches by type alone, so it relies on the screen having a single picker. The search also finds
// hidden widgets, which lets a test ask whether the picker is visible. The screen keeps ownership.
MemberPicker* picker(AdminNotificationsScreen* s) {
    return s->findChild<MemberPicker*>();
}

// Keeps the order in which the picker proposes members, so comparing with a list checks order as
// well as content.
QStringList suggestionNames(AdminNotificationsScreen* s) {
    QStringList out;
    for (const Member& m : picker(s)->proposals())
        out << m.fullName;
    return out;
}

// The push service answers from a local server for the life of the object.
struct PushService {
    testsupport::HttpTestServer server;
    // Copied before the constructor body replaces the current configuration, so it holds the
    // settings to put back.
    AppConfig saved = AppConfig::current();
    // With `configured` false the id and key are empty, but the host still points at the local
    // server. A test can then prove from the request count that nothing was sent.
    explicit PushService(bool configured = true) {
        AppConfig config = saved;
        config.onesignalAppId = configured ? QStringLiteral("app-1") : QString();
        config.onesignalRestApiKey = configured ? QStringLiteral("key-1") : QString();
        config.onesignalApiHost = server.url();
        AppConfig::setCurrent(config);
    }
    // The body runs before the members are destroyed, so the settings stop naming the server while
    // it still exists. Tests declare this object after the Harness, so it also goes first at the
    // end of a test, including one that returns early on a failed check.
    ~PushService() { AppConfig::setCurrent(saved); }
};

} // namespace

// Each test slot builds its own Harness, so no rows, messages or sign-in pass from one to the
// next. A slot ending in _data supplies the rows for the slot of the same name, which runs once
// per row.
class AdminNotificationsScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dateWithoutTimeMeansMidnightLocal() {
        Harness h;
        // Needed for the success message below: without push settings, scheduling reports a
        // warning instead.
        PushService push;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        fill(screen, QStringLiteral("اجتماع"), QStringLiteral("غداً"));
        // No time is set, which is the case under test.
        screen->setSelectedDate(QDate(2025, 6, 20));
        await(screen->_scheduleLater());
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم جدولة الإشعار بنجاح"});
        const auto rows = h.fixture->rows(QStringLiteral("notifications"));
        QCOMPARE(rows.size(), 1);
        const QDateTime stored =
            Format::parseIsoDateTime(rows.first().value(QStringLiteral("send_date")).toString());
        // QDateTime compares moments, not their text, so the check holds in whatever zone the
        // value was stored. On a machine one hour ahead of UTC, 2025-06-19 23:00 UTC equals local
        // midnight of the 20th.
        QCOMPARE(stored, QDateTime(QDate(2025, 6, 20), QTime(0, 0), Qt::LocalTime));
    }

    void scheduleDisabledUntilADateIsPicked() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        auto* schedule = screen->findChild<QAbstractButton*>(QStringLiteral("scheduleButton"));
        QVERIFY(!schedule->isEnabled());
        QVERIFY(screen->findChild<QAbstractButton*>(QStringLiteral("sendNowButton"))->isEnabled());
        // Works on the dialog that _pickDate opens, so it has to be in place before that call.
        // Clicking the accept button inside it is what gives the picked date back to the screen.
        h.dialogs->onModal = [](QDialog* d) {
            auto* calendar = d->findChild<QCalendarWidget*>();
            QCOMPARE(calendar->selectedDate(), QDate(2025, 6, 16)); // tomorrow
            // The earliest day is today, not tomorrow, because a later hour of the same day can
            // still be scheduled.
            QCOMPARE(calendar->minimumDate(), QDate(2025, 6, 15));
            calendar->setSelectedDate(QDate(2025, 7, 1));
            admintest::buttonWithText(d, QStringLiteral("اختيار"))->click();
        };
        await(screen->_pickDate());
        QCOMPARE(screen->selectedDate(), std::optional<QDate>(QDate(2025, 7, 1)));
        QVERIFY(schedule->isEnabled());
        QCOMPARE(screen->findChild<QAbstractButton*>(QStringLiteral("dateButton"))->text(),
                 QStringLiteral("2025/07/01"));
        // Clearing must undo the pick completely: with no date left, the button is disabled as it
        // was at the start.
        screen->findChild<QAbstractButton*>(QStringLiteral("clearSchedule"))->click();
        QVERIFY(!schedule->isEnabled());
    }

    // The time reads and takes digits left to right, hours first, whatever the
    // page's direction: 09:00 is shown as such and typing 2330 gives 23:30.
    void timeFieldReadsHoursFirst() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        // Filled inside the handler and compared after it. If the handler never ran, the text
        // would still be empty and the comparison with 09:00 would fail.
        QString shown;
        h.dialogs->onModal = [&shown](QDialog* d) {
            auto* edit = d->findChild<QTimeEdit*>(QStringLiteral("timeEdit"));
            QVERIFY(edit);
            shown = edit->text();
            // The dialog must be shown before the field can take the focus and the typed keys.
            d->show();
            edit->setFocus();
            // Typing starts in the hours. After 23 that section is full, so the field moves on and
            // 30 goes into the minutes.
            edit->setSelectedSection(QDateTimeEdit::HourSection);
            QTest::keyClicks(edit, QStringLiteral("2330"));
            admintest::buttonWithText(d, QStringLiteral("اختيار"))->click();
        };
        await(screen->_pickTime());
        QCOMPARE(shown, QStringLiteral("09:00"));
        QCOMPARE(screen->selectedTime(), std::optional<QTime>(QTime(23, 30)));
        QCOMPARE(screen->findChild<QAbstractButton*>(QStringLiteral("timeButton"))->text(),
                 QStringLiteral("23:30"));
    }

    // The arrows beside the field step the hours or the minutes, whichever the
    // field is on, and leave the keyboard in the field.
    void timeArrowsStepTheSectionInHand() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        h.dialogs->onModal = [](QDialog* d) {
            auto* edit = d->findChild<QTimeEdit*>(QStringLiteral("timeEdit"));
            auto* earlier = d->findChild<QAbstractButton*>(QStringLiteral("timeEarlier"));
            auto* later = d->findChild<QAbstractButton*>(QStringLiteral("timeLater"));
            QVERIFY(edit && earlier && later);
            // The spin box draws no arrows of its own, so the two separate buttons are what a user
            // clicks to step the time.
            QCOMPARE(edit->buttonSymbols(), QAbstractSpinBox::NoButtons);
            d->show();
            edit->setFocus();
            edit->setSelectedSection(QDateTimeEdit::HourSection);
            // The hour section is selected, so one step takes the initial 09:00 to 10:00.
            later->click();
            QCOMPARE(edit->time(), QTime(10, 0));
            edit->setSelectedSection(QDateTimeEdit::MinuteSection);
            // Two steps up and one down in the minutes leave a net gain of one: 10:00, 10:01,
            // 10:02, then 10:01. The hour must not move.
            later->click();
            later->click();
            earlier->click();
            QCOMPARE(edit->time(), QTime(10, 1));
            // A button that took the focus on a click would take the keyboard away from the field,
            // so the next digits would not reach it.
            QCOMPARE(earlier->focusPolicy(), Qt::NoFocus);
            admintest::buttonWithText(d, QStringLiteral("اختيار"))->click();
        };
        await(screen->_pickTime());
        QCOMPARE(screen->selectedTime(), std::optional<QTime>(QTime(10, 1)));
    }

    // The tab's icon stands beside its label, not at the tab's far edge.
    void tabIconsBesideTheirLabels() {
        // Checks the drawn pixels, since the distance between icon and label comes from painting
        // and cannot be read from the tab bar's properties. Pixels are sorted by colour into icon
        // and label, and the outer columns of each group are compared.
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        screen->resize(1280, 800);
        QTabBar* bar = screen->tabs()->tabBar();
        // The window must be on screen before the grab, so that layout and tab positions are
        // final.
        QVERIFY(QTest::qWaitForWindowExposed(screen->window()));
        const QImage image = bar->grab().toImage();
        const QColor icon = AppTheme::primaryColor();
        for (int i = 1; i < bar->count(); ++i) { // not the current tab, whose label is in the same colour
            const QRect r = bar->tabRect(i);
            // The limits start inverted, left at the far right and right at the far left, so the
            // first matching pixel sets both. If no pixel matches, left stays greater than right,
            // which the check after the loops catches.
            int iconLeft = r.right(), iconRight = r.left(), inkLeft = r.right(), inkRight = r.left();
            for (int x = r.left(); x <= r.right(); ++x)
                for (int y = r.top() + 4; y < r.bottom() - 4; ++y) {
                    // Turns widget coordinates into image pixels, because the grab is larger on a
                    // scaled display. With a bar 600 wide and an image 1200 wide, x 50 reads pixel
                    // 100.
                    const QColor c = image.pixelColor(x * image.width() / bar->width(),
                                                      y * image.height() / bar->height());
                    // Each channel may differ by less than 40, which takes in slightly blended
                    // shades of the icon colour. The saturation limit keeps greyish pixels out of
                    // this group.
                    if (qAbs(c.red() - icon.red()) < 40 && qAbs(c.green() - icon.green()) < 40 &&
                        qAbs(c.blue() - icon.blue()) < 40 && c.saturation() > 80) {
                        iconLeft = qMin(iconLeft, x);
                        iconRight = qMax(iconRight, x);
                    } else if (c.saturation() < 90 && c.lightness() < 160) {
                        // Dark pixels with little colour count as label text. Light ones are
                        // background and are left out.
                        inkLeft = qMin(inkLeft, x);
                        inkRight = qMax(inkRight, x);
                    }
                }
            QVERIFY2(iconLeft < iconRight && inkLeft < inkRight, qPrintable(bar->tabText(i)));
            // Right to left: the icon just right of the label, the pair in the middle.
            QVERIFY2(iconLeft > inkRight && iconLeft - inkRight < 16,
                     qPrintable(QStringLiteral("%1: label %2-%3, icon %4-%5")
                                    .arg(bar->tabText(i))
                                    .arg(inkLeft)
                                    .arg(inkRight)
                                    .arg(iconLeft)
                                    .arg(iconRight)));
            // For a label from 40 to 90 and an icon from 96 to 112, the gap is 6 and the middle of
            // the pair is 76. The tab's centre must then lie less than 12 away from 76.
            QVERIFY(qAbs((inkLeft + iconRight) / 2 - r.center().x()) < 12);
        }
    }

    // Chooses a member, switches to everybody and comes back. The choice must not survive the
    // detour, or a message could go to a member chosen earlier and since forgotten.
    void leavingSingleClearsTheMember() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h, 3);
        screen->findChild<QAbstractButton*>(QStringLiteral("chip_single"))->click();
        QVERIFY(picker(screen)->isVisibleTo(screen));
        picker(screen)->choose(picker(screen)->proposals().first());
        QVERIFY(screen->selectedMember());
        screen->findChild<QAbstractButton*>(QStringLiteral("chip_all"))->click();
        QVERIFY(!picker(screen)->isVisibleTo(screen));
        screen->findChild<QAbstractButton*>(QStringLiteral("chip_single"))->click();
        // The screen and the picker each report a selection and the field has its own text, so all
        // three are checked: clearing one does not prove the others empty.
        QVERIFY(!screen->selectedMember());
        QVERIFY(!picker(screen)->selectedMember());
        QCOMPARE(picker(screen)->field()->text(), QString());
        fill(screen, QStringLiteral("t"), QStringLiteral("m"));
        // With single chosen and no member, sending must stop at the member check. Title and
        // message are filled so that they cannot be the cause of the error.
        await(screen->_sendNow());
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")), QStringList{"يرجى اختيار المنخرط"});
    }

    void pickerOffersTenAndMatchesIgnoringCase() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        // Inserted before openLoaded, which loads the members. Together with the twelve made
        // there, the store holds thirteen.
        h.fixture->insertRow(QStringLiteral("members"),
                             {{"id", "k"}, {"full_name", "Khalid"}, {"join_date", "2024-01-01"}});
        auto* screen = openLoaded(h, 12);
        screen->findChild<QAbstractButton*>(QStringLiteral("chip_single"))->click();
        // The field is still empty, so the thirteen members are cut to ten proposals.
        QCOMPARE(picker(screen)->proposals().size(), 10);
        picker(screen)->field()->setText(QStringLiteral("AL"));
        // "AL" is found inside "Khalid", so a match may start in the middle of a name and ignores
        // case. The "Member" names do not contain it.
        QCOMPARE(suggestionNames(screen), QStringList{"Khalid"});
        picker(screen)->field()->setText(QStringLiteral("member"));
        QCOMPARE(picker(screen)->proposals().size(), 12); // no limit while searching
    }

    void successfulScheduleShowsTheScheduledTab() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        QCOMPARE(screen->tabs()->currentIndex(), 0);
        fill(screen, QStringLiteral("تذكير"), QStringLiteral("رسالة"));
        screen->setSelectedDate(QDate(2025, 6, 20));
        screen->setSelectedTime(QTime(9, 0));
        await(screen->_scheduleLater());
        // The first tab was current before scheduling, so index 1 proves that the screen itself
        // switched.
        QCOMPARE(screen->tabs()->currentIndex(), 1);
        QWidget* tab = screen->tabs()->widget(1);
        // The list is filled after the save, so the test waits for the title to appear before it
        // reads the date.
        QVERIFY(testsupport::waitUntil(
            [&] { return admintest::visibleTexts(tab).contains(QStringLiteral("تذكير")); }));
        QVERIFY(admintest::visibleTexts(tab).contains(QStringLiteral("2025/06/20 09:00")));
        // The form is back to its first state.
        QCOMPARE(screen->findChild<CustomTextField*>(QStringLiteral("titleField"))->text(), QString());
        QVERIFY(!screen->selectedDate());
    }

    void templateReplacesTypedText() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        fill(screen, QStringLiteral("typed title"), QStringLiteral("typed message"));
        // Both fields already hold text, so a template that appended, or filled only empty fields,
        // would fail the comparisons.
        screen->findChild<QAbstractButton*>(QStringLiteral("template_2"))->click();
        QCOMPARE(screen->findChild<CustomTextField*>(QStringLiteral("titleField"))->text(),
                 QStringLiteral("تهنئة بالعيد"));
        QCOMPARE(screen->findChild<CustomTextField*>(QStringLiteral("messageField"))->text(),
                 QStringLiteral("كل عام وأنتم بخير بمناسبة العيد المبارك."));
    }

    // Offsets are in seconds: 19800 is five and a half hours ahead of UTC and -14400 is four hours
    // behind.
    void nineOClockCardWhateverTheOffset_data() {
        QTest::addColumn<int>("offsetSeconds");
        QTest::newRow("UTC with Z") << 0;
        QTest::newRow("+01:00") << 3600;
        QTest::newRow("+05:30") << 19800;
        QTest::newRow("-04:00") << -14400;
    }
    void nineOClockCardWhateverTheOffset() {
        QFETCH(int, offsetSeconds);
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        const QDateTime nine(QDate(2025, 6, 20), QTime(9, 0), Qt::LocalTime);
        // The same moment is written in different ways. On a machine running on UTC, the +05:30
        // row stores 14:30 with that offset, and the card must still read 09:00, the local time.
        const QString text = offsetSeconds == 0
                                 ? Format::isoUtcTimestamp(nine)
                                 : nine.toOffsetFromUtc(offsetSeconds).toString(Qt::ISODateWithMs);
        h.fixture->insertRow(QStringLiteral("notifications"), {{"id", "n1"},
                                                               {"title", "اجتماع"},
                                                               {"message", "m"},
                                                               {"target_group", "all"},
                                                               {"send_date", text},
                                                               {"is_sent", false}});
        auto* screen = openLoaded(h);
        QWidget* card = screen->findChild<QWidget*>(QStringLiteral("notificationCard_n1"));
        QVERIFY2(card, qPrintable(text));
        QCOMPARE(card->findChild<QLabel*>(QStringLiteral("notificationDate"))->text(),
                 QStringLiteral("2025/06/20 09:00"));
    }

    void aFailedMessageSaysWhyInsteadOfLookingScheduled() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        // The first row carries a failed_reason and the second has none. Both are unsent, so the
        // reason is what must set their cards apart.
        h.fixture->insertRow(QStringLiteral("notifications"), {{"id", "n1"},
                                                               {"title", "x"},
                                                               {"message", "m"},
                                                               {"target_group", "single"},
                                                               {"member_id", "m1"},
                                                               {"send_date", "2025-06-10T08:00:00.000Z"},
                                                               {"is_sent", false},
                                                               {"failed_reason", "للعضو أكثر من حساب مفعل"}});
        h.fixture->insertRow(QStringLiteral("notifications"), {{"id", "n2"},
                                                               {"title", "y"},
                                                               {"message", "m"},
                                                               {"target_group", "all"},
                                                               {"send_date", "2025-06-20T08:00:00.000Z"},
                                                               {"is_sent", false}});
        auto* screen = openLoaded(h);
        QWidget* failed = screen->findChild<QWidget*>(QStringLiteral("notificationCard_n1"));
        QVERIFY(failed);
        QCOMPARE(failed->findChild<QLabel*>(QStringLiteral("notificationFailed"))->text(),
                 QStringLiteral("تعذر الإرسال: للعضو أكثر من حساب مفعل"));
        QWidget* waiting = screen->findChild<QWidget*>(QStringLiteral("notificationCard_n2"));
        QVERIFY(waiting);
        // The waiting card must lack the label altogether, so a label that is present but empty
        // would fail too.
        QVERIFY(!waiting->findChild<QLabel*>(QStringLiteral("notificationFailed")));
    }

    // A push that got no answer is listed apart, for a person to send it again,
    // record it as sent, or cancel it; clicking the card's buttons does each.
    void anUnansweredPushWaitsForADecision_data() {
        // `button` is the object name of the button to click and `pushes` the number of requests
        // the server must have received afterwards. Only sending again contacts the service.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("pushes");
        QTest::addColumn<QString>("after"); // sent, gone
        QTest::newRow("send again") << "resendNotification" << 1 << "sent";
        QTest::newRow("record as sent") << "markNotificationSent" << 0 << "sent";
        QTest::newRow("cancel") << "cancelNotification" << 0 << "gone";
    }
    void anUnansweredPushWaitsForADecision() {
        QFETCH(QString, button);
        QFETCH(int, pushes);
        QFETCH(QString, after);
        Harness h;
        PushService push;
        h.signInAs(QStringLiteral("admin"));
        h.fixture->insertRow(QStringLiteral("member_accounts"),
                             {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
        // The row is unsent and has unknown_since set. That puts it in the unknown list and keeps
        // it out of the scheduled one, as the two checks on the store confirm.
        h.fixture->insertRow(QStringLiteral("notifications"),
                             {{"id", "n1"},
                              {"title", "x"},
                              {"message", "m"},
                              {"target_group", "all"},
                              {"send_date", "2025-06-10T08:00:00.000Z"},
                              {"is_sent", false},
                              {"unknown_since", "2025-06-10T08:00:30.000Z"}});
        auto* screen = openLoaded(h);
        auto& store = OribelApp::store<NotificationsProvider>();
        QVERIFY(store.scheduledNotifications().isEmpty());
        QCOMPARE(store.unknownNotifications().size(), 1);
        auto* tab = screen->findChild<QWidget*>(QStringLiteral("unknownTab"));
        // Looked up inside the unknown tab rather than the whole screen, so a card shown in
        // another tab would not pass.
        QWidget* card = tab->findChild<QWidget*>(QStringLiteral("notificationCard_n1"));
        QVERIFY(card);
        QVERIFY(card->findChild<QLabel*>(QStringLiteral("notificationUnknown")));
        // Queued before the click, so that the answer is ready if the button asks for
        // confirmation.
        h.dialogs->answers << true;
        card->findChild<QAbstractButton*>(button)->click();
        // The click only starts the work. The success message marks its end, and requests and rows
        // are counted after that.
        QVERIFY(testsupport::waitUntil(
            [&] { return !h.dialogs->messages(QStringLiteral("success")).isEmpty(); }));
        QCOMPARE(push.server.requestCount(), pushes);
        const auto rows = h.fixture->rows(QStringLiteral("notifications"));
        if (after == QLatin1String("gone")) {
            QVERIFY(rows.isEmpty());
        } else {
            QCOMPARE(rows.size(), 1);
            QVERIFY(rows.first().value("is_sent").toBool());
        }
        // The tab is rebuilt separately from the database change, so the card may outlive the
        // message for a moment.
        QVERIFY(testsupport::waitUntil(
            [&] { return !tab->findChild<QWidget*>(QStringLiteral("notificationCard_n1")); }));
    }

    void deletingAScheduledNotification() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        h.fixture->insertRow(QStringLiteral("notifications"), {{"id", "n1"},
                                                               {"title", "x"},
                                                               {"message", "m"},
                                                               {"target_group", "late"},
                                                               {"send_date", "2025-06-20T08:00:00.000Z"},
                                                               {"is_sent", false}});
        auto* screen = openLoaded(h);
        // A copy, because the store's list changes once the deletion goes through while `n` is
        // still in use.
        const AppNotification n = OribelApp::store<NotificationsProvider>().scheduledNotifications().first();
        // Declining the question must leave the row in place. The same call is then repeated with
        // a yes.
        h.dialogs->answers << false;
        await(screen->_deleteNotification(n));
        QCOMPARE(h.fixture->rows(QStringLiteral("notifications")).size(), 1);
        h.dialogs->answers << true;
        await(screen->_deleteNotification(n));
        QVERIFY(h.fixture->rows(QStringLiteral("notifications")).isEmpty());
        // Exactly one message for the two calls, so the declined attempt reported no success.
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم حذف الإشعار"});
        QVERIFY(testsupport::waitUntil(
            [&] { return !screen->findChild<QWidget*>(QStringLiteral("notificationCard_n1")); }));
    }

    // "Send now" with the push service answering 200 or refusing, to everybody or
    // to one member (the row then names that member).
    void sendNowOutcome_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("single");
        QTest::newRow("delivered to all") << 200 << false;
        QTest::newRow("delivered to one member") << 200 << true;
        QTest::newRow("refused by the service") << 400 << false;
    }
    void sendNowOutcome() {
        QFETCH(int, status);
        QFETCH(bool, single);
        Harness h;
        PushService push;
        push.server.setDefaultResponse({status, "{}"});
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h, 3);
        // Refers to m1, one of the three members that openLoaded has just created.
        h.fixture->insertRow(QStringLiteral("member_accounts"),
                             {{"member_id", "m1"}, {"email", "m1@x.test"}, {"onesignal_player_id", "p1"}});
        if (single) {
            screen->findChild<QAbstractButton*>(QStringLiteral("chip_single"))->click();
            // Position 1 is "Member 01" with id m1, the member that owns the account row above.
            // The name and id are compared with the stored row further down.
            picker(screen)->choose(picker(screen)->proposals().at(1));
        }
        fill(screen, QStringLiteral("اجتماع"), QStringLiteral("غداً بعد العصر"));
        await(screen->_sendNow());

        const bool delivered = status == 200;
        // A refusal also counts as one request: the service was reached, and the send was not
        // repeated.
        QCOMPARE(push.server.requestCount(), 1);
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")),
                 delivered ? QStringList{"تم إرسال الإشعار بنجاح"} : QStringList{});
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")),
                 delivered ? QStringList{} : QStringList{"فشل إرسال الإشعار"});
        const auto rows = h.fixture->rows(QStringLiteral("notifications"));
        // The row exists even after a refusal. Its is_sent value, not its presence, tells the two
        // outcomes apart.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value("is_sent").toBool(), delivered);
        QCOMPARE(rows.first().value("member_id").toString(), single ? QStringLiteral("m1") : QString());
        QCOMPARE(rows.first().value("member_name").toString(),
                 single ? QStringLiteral("Member 01") : QString());
        // A success clears the form; a failure keeps what was typed.
        QCOMPARE(screen->findChild<CustomTextField*>(QStringLiteral("titleField"))->text(),
                 delivered ? QString() : QStringLiteral("اجتماع"));
        // For the delivered single send this is true and not true, so false: the chosen member
        // must be gone along with the text.
        QCOMPARE(screen->selectedMember().has_value(), single && !delivered);
    }

    // Missing settings are detected before anything is stored or requested, unlike a refusal by
    // the service, which leaves an unsent row. The typed title stays so that it can be sent later.
    void sendNowWithoutAPushServiceSaysSoAndMarksNothing() {
        Harness h;
        PushService push(false);
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        fill(screen, QStringLiteral("اجتماع"), QStringLiteral("غداً"));
        await(screen->_sendNow());
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 0);
        const QStringList errors = h.dialogs->messages(QStringLiteral("error"));
        QCOMPARE(errors.size(), 1);
        // Only the part that names the cause is compared, so the rest of the wording may change.
        QVERIFY2(errors.first().contains(QStringLiteral("غير مهيأة")), qPrintable(errors.first()));
        QVERIFY(h.fixture->rows(QStringLiteral("notifications")).isEmpty());
        QCOMPARE(push.server.requestCount(), 0);
        QCOMPARE(screen->findChild<CustomTextField*>(QStringLiteral("titleField"))->text(),
                 QStringLiteral("اجتماع"));
    }

    // Scheduling differs from sending at once: the row is stored for later although no push can go
    // out now, and the user gets a warning in place of the success message.
    void schedulingWithoutAPushServiceWarnsAndKeepsIt() {
        Harness h;
        PushService push(false);
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        fill(screen, QStringLiteral("اجتماع"), QStringLiteral("غداً"));
        screen->setSelectedDate(QDate(2025, 6, 20));
        await(screen->_scheduleLater());
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 0);
        const QStringList warnings = h.dialogs->messages(QStringLiteral("warning"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QStringLiteral("غير مهيأة")), qPrintable(warnings.first()));
        QCOMPARE(h.fixture->rows(QStringLiteral("notifications")).size(), 1);
        QCOMPARE(push.server.requestCount(), 0);
    }

    void scheduleMomentMustLieAhead_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<bool>("accepted");
        // The clock reads 2025-06-15 12:00.
        QTest::newRow("earlier today") << QDate(2025, 6, 15) << QTime(9, 0) << false;
        // Equal to the clock, so this is the boundary: the chosen moment must be later than now,
        // not merely no earlier.
        QTest::newRow("this minute") << QDate(2025, 6, 15) << QTime(12, 0) << false;
        QTest::newRow("later today") << QDate(2025, 6, 15) << QTime(12, 30) << true;
    }
    void scheduleMomentMustLieAhead() {
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(bool, accepted);
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = openLoaded(h);
        fill(screen, QStringLiteral("تذكير"), QStringLiteral("رسالة"));
        screen->setSelectedDate(date);
        screen->setSelectedTime(time);
        await(screen->_scheduleLater());
        // A rejected moment must leave no row behind. No PushService is set up here, so the test
        // looks at rows and errors and leaves aside whether success or a warning was shown.
        QCOMPARE(h.fixture->rows(QStringLiteral("notifications")).size(), accepted ? 1 : 0);
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")),
                 accepted ? QStringList{}
                          : QStringList{"وقت الإرسال المختار قد مضى. الرجاء اختيار وقت لاحق"});
    }
};

// The class has Q_OBJECT in a source file, so its generated meta-object code has to be included
// below, after the full declaration. Without it the test slots could not be found or linked.
ORIBEL_TEST(AdminNotificationsScreenTest)
#include "admin_notifications_screen_test.moc"
