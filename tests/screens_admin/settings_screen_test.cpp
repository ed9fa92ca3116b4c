/*
 * Drives the settings screen against a local database fixture and checks what a save, a colour
 * choice, a logo upload or the deletion of the data leaves behind. Each test builds its own
 * Harness, signs in with a role, opens the screen, then fills fields or scripts a dialog and
 * awaits the screen's own method. Results are read from up to three places: the table rows, the
 * settings held by SettingsProvider and the recorded dialogs. Rows, scripted dialogs and armed
 * failures must be in place before the call they affect, and tests that begin from stored settings
 * load the provider before opening the screen.
 */
#include "admin_harness.h"
#include "backend/query.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "providers/activity_provider.h"
#include "providers/expenses_provider.h"
#include "providers/members_provider.h"
#include "providers/payments_provider.h"
#include "providers/settings_provider.h"
#include "screens/reminder_settings_section.h"
#include "screens/settings_screen.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QBuffer>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

using admintest::Harness;
using testsupport::await;

namespace {

// The object names tie these four helpers to the screen. findChild returns null for a name that no
// child has, and the tests use the result directly, so a field renamed in the screen has to be
// renamed here too.
CustomTextField* feeField(QWidget* s) {
    return s->findChild<CustomTextField*>(QStringLiteral("feeField"));
}
CustomTextField* nameField(QWidget* s) {
    return s->findChild<CustomTextField*>(QStringLiteral("nameField"));
}
CustomTextField* headerField(QWidget* s) {
    return s->findChild<CustomTextField*>(QStringLiteral("reportHeaderField"));
}
CustomTextField* arrearsStartField(QWidget* s) {
    return s->findChild<CustomTextField*>(QStringLiteral("arrearsStartField"));
}

// Encodes a real image in memory, so the logo tests need no image file beside them. The buffer
// writes into bytes through a pointer, which is why bytes is declared first and outlives it.
QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Rows of every ledger-side table, plus a settings row and the signed-in user.
void seed(testsupport::LocalFixture& f) {
    // One row per table lets the deletion tests tell kept (size 1) from emptied (size 0) without
    // comparing contents. The movement, the payment and the account below carry the id m1, so they
    // belong to this member.
    f.insertRow(QStringLiteral("members"),
                {{"id", "m1"}, {"full_name", "Ahmed"}, {"join_date", "2024-01-01"}, {"balance", 50.0}});
    // The opening movement of 50 accounts for the balance of 50 on the member's row, so the seeded
    // history and balance agree.
    f.insertRow(QStringLiteral("balance_movements"),
                {{"id", "b1"}, {"member_id", "m1"}, {"amount", 50.0}, {"kind", "opening"}});
    f.insertRow(QStringLiteral("payments"), {{"id", "p1"},
                                             {"member_id", "m1"},
                                             {"member_name", "Ahmed"},
                                             {"amount", 100.0},
                                             {"year", 2025},
                                             {"month", 6},
                                             {"payment_type", "full"}});
    f.insertRow(QStringLiteral("expenses"),
                {{"id", "e1"}, {"title", "Water"}, {"amount", 30.0}, {"date", "2025-06-02"}});
    f.insertRow(QStringLiteral("donations"),
                {{"id", "d1"}, {"donor_name", "Ali"}, {"amount", 30.0}, {"date", "2025-06-02"}});
    f.insertRow(QStringLiteral("activity_logs"),
                {{"id", "a1"}, {"action_type", "payment"}, {"description", "x"}, {"amount", 100.0}});
    f.insertRow(QStringLiteral("member_accounts"), {{"member_id", "m1"}, {"email", "a@b.c"}});
    f.insertRow(QStringLiteral("notifications"),
                {{"id", "n1"}, {"title", "t"}, {"message", "m"}, {"target_group", "all"}});
    f.insertRow(QStringLiteral("settings"), {{"id", "main"}, {"annual_fee", 120.0}});
}

// Scripts the answer to the modals that follow, until onModal is replaced. A dialog without the
// wanted button is rejected, so the awaited call can still end and the test fails at its own
// checks instead of hanging on an open dialog.
void acceptWith(Harness& h, const QString& buttonText) {
    // buttonText is captured by value because the handler runs after this function has returned.
    h.dialogs->onModal = [buttonText](QDialog* d) {
        if (auto* b = admintest::buttonWithText(d, buttonText))
            b->click();
        else
            d->reject();
    };
}

} // namespace

class SettingsScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The column "why" holds the second line of the warning only; the first line is the same for
    // the three rows and is added in the test.
    void invalidFeeIsRefused_data() {
        QTest::addColumn<QString>("fee");
        QTest::addColumn<QString>("why");
        QTest::newRow("zero") << "0"
                              << "المبلغ يجب أن يكون أكبر من صفر";
        QTest::newRow("negative") << "-5"
                                  << "المبلغ لا يكون سالباً";
        QTest::newRow("letters") << "abc"
                                 << "اكتب المبلغ بالأرقام فقط (مثل 120 أو 120.50)";
    }
    // A refused fee must stop the save before anything is written. No settings row is inserted
    // here, so an empty table at the end shows that the save created none.
    void invalidFeeIsRefused() {
        QFETCH(QString, fee);
        QFETCH(QString, why);
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        feeField(screen)->setText(fee);
        await(screen->_saveSettings());
        QCOMPARE(h.dialogs->messages(QStringLiteral("warning")),
                 QStringList{"الرجاء إدخال مبلغ صحيح\n" + why});
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 0);
        QVERIFY(h.fixture->rows(QStringLiteral("settings")).isEmpty());
    }

    // Three forms of one fee: the text typed, the amount stored and the text shown on reopening. A
    // decimal comma is accepted but comes back as a point ("120,35" gives 120.35), and no zeros
    // are padded on: 150 is shown as "150" and 99.5 as "99.5".
    void feeSavedAndShownWhenReopened_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Money>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("whole") << "150" << 150_dh << "150";
        QTest::newRow("decimals") << "99.5" << 99.5_dh << "99.5";
        // 64.1 has no exact binary fraction, so an amount that went through careless double
        // arithmetic could come back with stray digits instead of "64.1".
        QTest::newRow("no exact binary form") << "64.1" << 64.1_dh << "64.1";
        QTest::newRow("decimal comma") << "120,35" << 120.35_dh << "120.35";
    }
    void feeSavedAndShownWhenReopened() {
        QFETCH(QString, typed);
        QFETCH(Money, stored);
        QFETCH(QString, shown);
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        feeField(screen)->setText(typed);
        await(screen->_saveSettings());
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم حفظ الإعدادات بنجاح"});
        const auto rows = h.fixture->rows(QStringLiteral("settings"));
        QCOMPARE(rows.size(), 1);
        // QCOMPARE on two doubles allows a tiny relative difference, so this checks the number in
        // the row, while the next line compares the provider's value as Money.
        QCOMPARE(rows.first().value(QStringLiteral("annual_fee")).toDouble(), stored.toDouble());
        QCOMPARE(OribelApp::store<SettingsProvider>().settings().annualFee, stored);

        // Reopening builds a new screen, so the text compared below comes from the stored settings
        // and not from the widget that was typed into. The old pointer is not used after the pop.
        Navigator::pop(screen);
        auto* again = h.open<SettingsScreen>();
        QCOMPARE(feeField(again)->text(), shown);
    }

    // Unlike the fee, the name may be empty: the save succeeds and creates the row, with no
    // warning in the way and no default name put in its place.
    void emptyNameIsSaved() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        nameField(screen)->setText(QString());
        await(screen->_saveSettings());
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 1);
        const auto rows = h.fixture->rows(QStringLiteral("settings"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(QStringLiteral("association_name")).toString(), QString());
    }

    // The field opens on the default line; a new line is stored as typed
    // (trimmed), and an emptied field saves the default line again.
    void reportHeaderSaved() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        QCOMPARE(headerField(screen)->text(), AppSettings::defaultReportHeader());
        // Two leading spaces and one trailing space are typed; the row and the provider must both
        // hold the line without them.
        headerField(screen)->setText(QStringLiteral("  جمعية النور بحي السلام "));
        await(screen->_saveSettings());
        QCOMPARE(h.fixture->rows(QStringLiteral("settings")).first().value("report_header").toString(),
                 QStringLiteral("جمعية النور بحي السلام"));
        QCOMPARE(OribelApp::store<SettingsProvider>().settings().reportHeader,
                 QStringLiteral("جمعية النور بحي السلام"));

        Navigator::pop(screen);
        auto* again = h.open<SettingsScreen>();
        QCOMPARE(headerField(again)->text(), QStringLiteral("جمعية النور بحي السلام"));
        // Three spaces trim to nothing and so count as an emptied field. The row holds the custom
        // line at this point, so finding the default afterwards proves that the save replaced it.
        headerField(again)->setText(QStringLiteral("   "));
        await(again->_saveSettings());
        QCOMPARE(h.fixture->rows(QStringLiteral("settings")).first().value("report_header").toString(),
                 AppSettings::defaultReportHeader());
    }

    // The month arrears are counted from: "YYYY-MM" (Arabic digits too) or empty
    // for each member's join date; anything else is refused and nothing is saved.
    void arrearsStartSaved_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QJsonValue>("stored"); // undefined: the save was refused
        QTest::newRow("a month") << " 2024-09 " << QJsonValue("2024-09");
        QTest::newRow("Arabic digits") << "٢٠٢٤-٠٩" << QJsonValue("2024-09");
        // Null is itself a value to store, meaning that no common month is set, so a refused save
        // needs the separate marker Undefined.
        QTest::newRow("emptied") << "" << QJsonValue(QJsonValue::Null);
        // The shape is right here but 13 is no month, while the next row starts with a valid month
        // and has a day too many. Together they require both a range check and a match of the
        // whole text.
        QTest::newRow("month 13") << "2024-13" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("a full date") << "2024-09-01" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("words") << "سبتمبر" << QJsonValue(QJsonValue::Undefined);
    }
    void arrearsStartSaved() {
        QFETCH(QString, typed);
        QFETCH(QJsonValue, stored);
        Harness h;
        // The starting month differs from the months typed below, so a refused save (still
        // 2023-01) cannot be confused with a successful one.
        h.fixture->insertRow(QStringLiteral("settings"), {{"id", "main"}, {"arrears_start", "2023-01"}});
        h.signInAs(QStringLiteral("admin"));
        // The field takes its text from the provider's settings when the screen opens, so the
        // inserted row must be loaded first. The comparison after opening confirms this starting
        // point.
        await(OribelApp::store<SettingsProvider>().loadSettings());
        auto* screen = h.open<SettingsScreen>();
        QCOMPARE(arrearsStartField(screen)->text(), QStringLiteral("2023-01"));
        arrearsStartField(screen)->setText(typed);
        await(screen->_saveSettings());
        // Read after the save and before the branch, so both outcomes are judged by what the table
        // really holds.
        const QJsonValue now = h.fixture->rows(QStringLiteral("settings")).first().value("arrears_start");
        if (stored.isUndefined()) {
            QCOMPARE(h.dialogs->messages(QStringLiteral("warning")),
                     QStringList{"الرجاء إدخال شهر بداية المتأخرات بالصيغة YYYY-MM، مثلاً 2024-09"});
            QCOMPARE(now, QJsonValue("2023-01"));
        } else {
            QCOMPARE(h.dialogs->count(QStringLiteral("success")), 1);
            // For the emptied case this compares with JSON null: the old 2023-01 must be cleared,
            // not left in place.
            QCOMPARE(now, stored);
        }
    }

    // The Hijri adjustment: saved when -2..+2, refused otherwise with nothing saved.
    void hijriAdjustmentSaved() {
        Harness h;
        // The starting value 1 differs from both values typed below, so an untouched row and a
        // saved one can be told apart.
        h.fixture->insertRow(QStringLiteral("settings"), {{"id", "main"}, {"hijri_adjustment", 1}});
        h.signInAs(QStringLiteral("admin"));
        await(OribelApp::store<SettingsProvider>().loadSettings());
        auto* screen = h.open<SettingsScreen>();
        auto* field = screen->findChild<CustomTextField*>(QStringLiteral("hijriAdjustmentField"));
        QCOMPARE(field->text(), QStringLiteral("1"));
        // Queries the table again on each call. A value read once would still show 1 after the
        // second save.
        const auto stored = [&] {
            return h.fixture->rows(QStringLiteral("settings")).first().value("hijri_adjustment").toInt();
        };
        // 3 is the first whole number above the upper limit of 2.
        field->setText(QStringLiteral("3"));
        await(screen->_saveSettings());
        QCOMPARE(h.dialogs->messages(QStringLiteral("warning")),
                 QStringList{"تعديل التاريخ الهجري عدد أيام من -2 إلى 2، مثلاً 1 أو -1 أو 0"});
        QCOMPARE(stored(), 1);
        // An ASCII minus with the Arabic digit two must be read as -2, which is the lower limit
        // and therefore still accepted. The screen is the same one that refused 3, so a refusal
        // does not block a later save.
        field->setText(QStringLiteral("-٢"));
        await(screen->_saveSettings());
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 1);
        QCOMPARE(stored(), -2);
    }

    void failedSaveIsReported() {
        // The tests here that arm a failure with failNext build their Harness with
        // Faults::Armable.
        Harness h(testsupport::Faults::Armable);
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        feeField(screen)->setText(QStringLiteral("200"));
        // Armed after the screen is open and limited to upserts on settings, so the failure meets
        // the save itself and not a query made earlier.
        h.fixture->failNext(QStringLiteral("settings"), QueryKind::Upsert, 1,
                            QStringLiteral("permission denied for table settings"));
        await(screen->_saveSettings());
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 0);
        // The database reports in English; the user must see the Arabic sentence for a missing
        // permission behind the usual prefix, without the raw text or the table name.
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")),
                 QStringList{"حدث خطأ: ليست لديك صلاحية للقيام بهذه العملية"});
        // The saving state has to be cleared on the failure path as well, otherwise the screen
        // would still count as busy after the error.
        QVERIFY(!screen->isSaving());
    }

    void colourChosenWithoutSavingChangesNothing() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        // The handler only clicks the swatch and presses no confirming button, so the click by
        // itself has to make the choice. QVERIFY inside the lambda leaves only the lambda, yet it
        // still marks the test as failed.
        h.dialogs->onModal = [](QDialog* d) {
            auto* swatch = d->findChild<QAbstractButton*>(QStringLiteral("swatch_3"));
            QVERIFY(swatch);
            swatch->click();
        };
        await(screen->_showColorPicker(QStringLiteral("primary")));
        // The screen holds the choice as a pending value: chosenColor changes at once, while the
        // provider and the theme are checked further down to be untouched.
        QCOMPARE(screen->chosenColor(QStringLiteral("primary")).rgba(), QRgb(0xFF9C27B0));
        auto* option = screen->findChild<QWidget*>(QStringLiteral("colorOption_primary"));
        // The label leaves out the alpha byte, so 0xFF9C27B0 appears as #9C27B0.
        QVERIFY(admintest::visibleTexts(option).contains(QStringLiteral("#9C27B0")));

        Navigator::pop(screen);
        // Gives events queued by closing the page a turn, so anything it still changes has
        // happened before the checks.
        QTest::qWait(0);
        QCOMPARE(OribelApp::store<SettingsProvider>().settings().primaryColor, AppTheme::defaultPrimaryColor);
        // The provider and AppTheme are checked separately because a colour applied to the theme
        // as a preview would not show in the provider's settings.
        QCOMPARE(AppTheme::primaryColor().rgba(), AppTheme::defaultPrimaryColor);
        QVERIFY(h.fixture->rows(QStringLiteral("settings")).isEmpty());
        // A new screen must start from the saved colour again, which shows that the pending choice
        // ended with the old page.
        auto* again = h.open<SettingsScreen>();
        QCOMPARE(again->chosenColor(QStringLiteral("primary")).rgba(), AppTheme::defaultPrimaryColor);
    }

    void savedColourReachesTheTheme() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        h.dialogs->onModal = [](QDialog* d) {
            d->findChild<QAbstractButton*>(QStringLiteral("swatch_5"))->click();
        };
        await(screen->_showColorPicker(QStringLiteral("accent")));
        // The save is what carries the chosen colour on: the theme is compared right after it,
        // without reopening the screen or loading the settings again.
        await(screen->_saveSettings());
        QCOMPARE(AppTheme::accentColor().rgba(), QRgb(0xFF4CAF50));
        // The colour is stored as an unsigned number with its alpha byte, here 4283215696. That is
        // above the largest 32-bit int (2147483647), so it is read and compared as a double.
        QCOMPARE(h.fixture->rows(QStringLiteral("settings")).first().value("accent_color").toDouble(),
                 double(0xFF4CAF50));
    }

    // Others may read the settings, so the text fields stay in view as read-only, while the
    // controls that would change something (save, change logo, delete) are hidden.
    void nonAdministratorView() {
        Harness h;
        h.signInAs(QStringLiteral("viewer"));
        auto* screen = h.open<SettingsScreen>();
        QVERIFY(nameField(screen)->lineEdit()->isReadOnly());
        QVERIFY(feeField(screen)->lineEdit()->isReadOnly());
        QVERIFY(headerField(screen)->lineEdit()->isReadOnly());
        QVERIFY(arrearsStartField(screen)->lineEdit()->isReadOnly());
        // isVisibleTo(screen) asks whether the widget would show if the screen did, so the answer
        // depends on the widget's own hidden state and that of its parents, not on the window
        // being on display.
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("saveButton"))->isVisibleTo(screen));
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("changeLogoButton"))->isVisibleTo(screen));
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("dangerZone"))->isVisibleTo(screen));
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("logoImage"))->isVisibleTo(screen));
        auto* option = screen->findChild<QWidget*>(QStringLiteral("colorOption_primary"));
        QVERIFY(option->isVisibleTo(screen));
        // The colour option is the one control that stays visible but disabled. The click below
        // confirms that it opens no dialog, and the wait lets a dialog queued by the click appear
        // before the count is taken.
        QVERIFY(!option->isEnabled());
        QTest::mouseClick(option, Qt::LeftButton);
        QTest::qWait(0);
        QCOMPARE(h.dialogs->count(QStringLiteral("modal")), 0);
        const QStringList texts = admintest::visibleTexts(screen);
        // Passing t as the message makes a failure name the text that was not found.
        for (const char* t : {"الإصدار", "1.0.0", "المطور", "نظام إدارة الجمعيات", "آخر تحديث", "2024"})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
    }

    void logoChooserRefusesBadFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // The name ends in .png but the bytes are plain text, so the content has to decide and not
        // the extension.
        QTest::newRow("not an image") << QByteArray("just some text") << "notes.png"
                                      << "الملف المختار ليس صورة. اختر ملف صورة (PNG أو JPG)";
        // Starts with a valid PNG so that size is the reason for refusal. The padding alone is 5 *
        // 1024 * 1024 = 5242880 bytes, and the image in front of it takes the file just over that.
        QByteArray big = pngBytes();
        big.append(QByteArray(5 * 1024 * 1024, '\0'));
        QTest::newRow("larger than 5 MB") << big << "big.png"
                                          << "حجم الصورة أكبر من 5 ميغابايت. اختر صورة أصغر";
    }
    void logoChooserRefusesBadFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, message);
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        // The queued file stands in for the user's choice in the file chooser, so it must be there
        // before _pickLogo runs.
        h.files->files << h.writeFile(name, bytes);
        await(screen->_pickLogo());
        QCOMPARE(h.dialogs->messages(QStringLiteral("error")), QStringList{message});
        // A refused file must leave no trace in the table or in the provider, where logoUrl is
        // still unset.
        QVERIFY(h.fixture->rows(QStringLiteral("settings")).isEmpty());
        QVERIFY(!OribelApp::store<SettingsProvider>().settings().logoUrl);
    }

    void logoUploadedAndShown() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        auto* screen = h.open<SettingsScreen>();
        // The upper-case extension must be recognised and written in lower case: Logo.PNG leads to
        // an address that ends in .png.
        h.files->files << h.writeFile(QStringLiteral("Logo.PNG"), pngBytes());
        await(screen->_pickLogo());
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم رفع الشعار بنجاح"});
        // No _saveSettings call comes before this, so the upload alone has to put the new logo
        // into the provider's settings. The check below tests that a value exists before looking
        // into it.
        const auto logo = OribelApp::store<SettingsProvider>().settings().logoUrl;
        QVERIFY(logo && logo->endsWith(QStringLiteral(".png")));

        h.files->files.clear(); // cancelled: nothing shown
        // Without this the success dialog of the first upload would still be in the record and the
        // emptiness check below would fail.
        h.dialogs->clear();
        await(screen->_pickLogo());
        QVERIFY(h.dialogs->shown.isEmpty());
    }

    // Tries both ways out of the question, the cancel button and closing the dialog, on the same
    // seeded rows. Neither may delete a row or report success.
    void cancellingDeletionDeletesNothing() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        seed(*h.fixture);
        auto* screen = h.open<SettingsScreen>();
        acceptWith(h, QStringLiteral("إلغاء"));
        await(screen->_showDeleteAllDataDialog());
        h.dialogs->onModal = [](QDialog* d) { d->reject(); }; // dismissed
        await(screen->_showDeleteAllDataDialog());
        for (const char* table : {"members", "payments", "expenses", "donations", "activity_logs",
                                  "member_accounts", "notifications"})
            QCOMPARE(h.fixture->rows(QString::fromLatin1(table)).size(), 1);
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 0);
    }

    void deletionEmptiesLedgerKeepsUsersAndSettings() {
        Harness h;
        h.signInAs(QStringLiteral("admin"));
        seed(*h.fixture);
        auto& members = OribelApp::store<MembersProvider>();
        auto& payments = OribelApp::store<PaymentsProvider>();
        auto& expenses = OribelApp::store<ExpensesProvider>();
        auto& activity = OribelApp::store<ActivityProvider>();
        // The providers are filled before the deletion because an empty list afterwards proves
        // nothing if it was empty from the start; the two checks below make sure of that. The year
        // 2025 matches the dates of the seeded payment and expense.
        await(members.loadMembers());
        await(payments.loadPaymentsForYear(2025));
        await(expenses.loadExpensesForYear(2025));
        await(activity.loadRecentActivities());
        QVERIFY(!members.members().isEmpty() && !payments.payments().isEmpty());
        QVERIFY(!expenses.expenses().isEmpty() && !activity.activities().isEmpty());

        auto* screen = h.open<SettingsScreen>();
        acceptWith(h, QStringLiteral("حذف الكل"));
        await(screen->_showDeleteAllDataDialog());
        QCOMPARE(h.dialogs->messages(QStringLiteral("success")), QStringList{"تم حذف جميع البيانات بنجاح"});
        QVERIFY(members.members().isEmpty());
        QVERIFY(payments.payments().isEmpty());
        QVERIFY(expenses.expenses().isEmpty());
        // The activity list may empty a little after the awaited call returns, so it is waited
        // for, while the three lists above must already be empty at that point.
        QVERIFY(testsupport::waitUntil([&] { return activity.activities().isEmpty(); }));
        for (const char* table : {"members", "payments", "expenses", "donations", "activity_logs",
                                  "member_accounts", "notifications", "yearly_balances", "balance_movements"})
            QVERIFY2(h.fixture->rows(QString::fromLatin1(table)).isEmpty(), table);
        // The accounts and the settings are no ledger data: the administrator must still have an
        // account, and the one seeded settings row must remain.
        QVERIFY(!h.fixture->rows(QStringLiteral("users")).isEmpty());
        QCOMPARE(h.fixture->rows(QStringLiteral("settings")).size(), 1);
    }

    // The tables are deleted independently of one another: a failure on payments is remembered and
    // the rest still goes. The outcome then counts as an error, with no success dialog beside it.
    void failedTableIsReportedAndTheRestDeleted() {
        Harness h(testsupport::Faults::Armable);
        h.signInAs(QStringLiteral("admin"));
        seed(*h.fixture);
        auto* screen = h.open<SettingsScreen>();
        h.fixture->failNext(QStringLiteral("payments"), QueryKind::Delete, 1,
                            QStringLiteral("database is locked"));
        acceptWith(h, QStringLiteral("حذف الكل"));
        await(screen->_showDeleteAllDataDialog());
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 0);
        const QStringList errors = h.dialogs->messages(QStringLiteral("error"));
        // Failures are reported in a single dialog at the end, which names the table and gives the
        // Arabic wording for a locked database. The check uses contains, so it does not fix what
        // else the text may say.
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith(QStringLiteral("حدث خطأ: ")));
        QVERIFY2(errors.first().contains(
                     QStringLiteral("payments: قاعدة البيانات مشغولة، الرجاء المحاولة بعد قليل")),
                 qPrintable(errors.first()));
        QCOMPARE(h.fixture->rows(QStringLiteral("payments")).size(), 1);
        // The member is removed although its payment p1 could not be, so a leftover payment does
        // not hold the member back.
        QVERIFY(h.fixture->rows(QStringLiteral("members")).isEmpty());
        QVERIFY(h.fixture->rows(QStringLiteral("expenses")).isEmpty());
        QVERIFY(h.fixture->rows(QStringLiteral("balance_movements")).isEmpty());
    }

    // A member the deletion could not remove keeps its balance history.
    void aMemberLeftBehindKeepsItsMovements() {
        // Compare with the failure on payments above, where the movements are deleted: only a
        // member that stays keeps them. Without the opening movement of 50, the balance of 50 on
        // the remaining row would have nothing to explain it.
        Harness h(testsupport::Faults::Armable);
        h.signInAs(QStringLiteral("admin"));
        seed(*h.fixture);
        auto* screen = h.open<SettingsScreen>();
        h.fixture->failNext(QStringLiteral("members"), QueryKind::Delete, 1,
                            QStringLiteral("database is locked"));
        acceptWith(h, QStringLiteral("حذف الكل"));
        await(screen->_showDeleteAllDataDialog());
        QCOMPARE(h.dialogs->count(QStringLiteral("error")), 1);
        QCOMPARE(h.fixture->rows(QStringLiteral("members")).size(), 1);
        QCOMPARE(h.fixture->rows(QStringLiteral("balance_movements")).size(), 1);
    }

    // The reminders' wording and country code: saved by administrators with the
    // rest; an emptied wording saves the program's own; a code that is not digits
    // stops the save. The preview fills the wording for the member owing most.
    void reminderSettingsSavedWithAPreview_data() {
        QTest::addColumn<QString>("wording");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("storedWording"); // empty: refused
        QTest::addColumn<QString>("storedCode");
        // The plus sign is dropped from the code (+33 is stored as 33), while the wording keeps
        // its placeholders as typed.
        QTest::newRow("own wording") << "{الاسم}، عليك {المبلغ} د.م. - {الجمعية}"
                                     << "+33"
                                     << "{الاسم}، عليك {المبلغ} د.م. - {الجمعية}"
                                     << "33";
        // Blank wording falls back to the default, and Arabic digits in the code are stored as 212
        // in ASCII digits.
        QTest::newRow("emptied") << "  "
                                 << "٢١٢" << AppSettings::defaultReminderTemplate() << "212";
        QTest::newRow("letters in the code") << "{الاسم}"
                                             << "ma" << QString() << QString();
        // An empty code is refused, unlike an empty wording: no default is put in its place.
        QTest::newRow("empty code") << "{الاسم}"
                                    << "" << QString() << QString();
    }
    void reminderSettingsSavedWithAPreview() {
        QFETCH(QString, wording);
        QFETCH(QString, code);
        QFETCH(QString, storedWording);
        QFETCH(QString, storedCode);
        Harness h;
        // Both members joined in 2024, before arrears_start, so counting begins at 2025-04 for
        // each. With a fee of 100 per month owed, three months come to the 300.00 expected in the
        // preview. The row has no wording or country code, so the fields must open on the
        // defaults.
        h.fixture->insertRow(QStringLiteral("settings"),
                             {{"id", "main"}, {"annual_fee", 100}, {"arrears_start", "2025-04"}});
        h.fixture->insertRow(
            QStringLiteral("members"),
            {{"id", "m1"}, {"full_name", "Amine"}, {"phone", "0612345678"}, {"join_date", "2024-01-01"}});
        h.fixture->insertRow(
            QStringLiteral("members"),
            {{"id", "m2"}, {"full_name", "Badr"}, {"phone", "0712345678"}, {"join_date", "2024-01-01"}});
        // This payment covers April for Amine, which leaves Badr as the one who owes most and
        // therefore as the member in the preview.
        h.fixture->insertRow(QStringLiteral("payments"), {{"id", "p1"},
                                                          {"member_id", "m1"},
                                                          {"amount", 100.0},
                                                          {"year", 2025},
                                                          {"month", 4},
                                                          {"payment_type", "full"}});
        h.signInAs(QStringLiteral("admin"));
        await(OribelApp::store<SettingsProvider>().loadSettings());
        auto* screen = h.open<SettingsScreen>();
        ReminderSettingsSection* section = screen->reminderSection();
        // The member for the preview is loaded asynchronously, so it has to be awaited before
        // previewMember and the preview texts are read.
        await(section->_loadPreviewMember());
        QCOMPARE(section->templateField()->text(), AppSettings::defaultReminderTemplate());
        QCOMPARE(section->countryCodeField()->text(), QStringLiteral("212"));
        // Badr owes three months (04 to 06/2025), Amine two.
        QCOMPARE(section->previewMember()->memberName, QStringLiteral("Badr"));
        QVERIFY2(section->previewText().contains(QStringLiteral("من 04/2025 إلى 06/2025")),
                 qPrintable(section->previewText()));

        // Typed but not saved: the preview must follow the fields on the screen, which is why its
        // text is expected to end with this name before _saveSettings is called.
        nameField(screen)->setText(QStringLiteral("جمعية النور"));
        section->templateField()->setText(wording);
        section->countryCodeField()->setText(code);
        if (!storedCode.isEmpty()) {
            const QString preview = section->previewText();
            // The first form belongs to the row with its own wording, the second to the emptied
            // row, where the preview already uses the default wording before the save.
            QVERIFY2(preview.startsWith(QStringLiteral("Badr، عليك 300.00")) ||
                         preview.startsWith(QStringLiteral("السلام عليكم Badr،")),
                     qPrintable(preview));
            QVERIFY2(preview.endsWith(QStringLiteral("جمعية النور")), qPrintable(preview));
            // The local number 0712345678 loses its leading zero and gets the code in front:
            // 33712345678 for the code 33, 212712345678 for 212.
            QVERIFY2(section->previewRecipient().contains(storedCode + QStringLiteral("712345678")),
                     qPrintable(section->previewRecipient()));
        }
        await(screen->_saveSettings());
        const auto rows = h.fixture->rows(QStringLiteral("settings"));
        if (storedWording.isEmpty()) {
            QCOMPARE(h.dialogs->messages(QStringLiteral("warning")),
                     QStringList{"الرجاء إدخال رمز الدولة بالأرقام فقط، مثلاً 212"});
            // The inserted row has no country code, so null here shows that the refused save wrote
            // none. The return skips the checks meant for a successful save.
            QVERIFY(rows.first().value("country_code").isNull());
            return;
        }
        QCOMPARE(h.dialogs->count(QStringLiteral("success")), 1);
        QCOMPARE(rows.first().value("reminder_template").toString(), storedWording);
        QCOMPARE(rows.first().value("country_code").toString(), storedCode);
        QCOMPARE(OribelApp::store<SettingsProvider>().settings().countryCode, storedCode);
    }

    // Viewers and editors read the wording and its preview but change nothing.
    void reminderSettingsReadOnlyForOthers() {
        Harness h;
        // No member is inserted, so nobody can be in arrears. The preview then has no name to fill
        // in and must show the wording with its placeholder left as it is.
        h.fixture->insertRow(QStringLiteral("settings"), {{"id", "main"}, {"reminder_template", "{الاسم}!"}});
        h.signInAs(QStringLiteral("editor"));
        await(OribelApp::store<SettingsProvider>().loadSettings());
        auto* screen = h.open<SettingsScreen>();
        ReminderSettingsSection* section = screen->reminderSection();
        await(section->_loadPreviewMember());
        QCOMPARE(section->templateField()->text(), QStringLiteral("{الاسم}!"));
        QVERIFY(section->templateField()->textEdit()->isReadOnly());
        QVERIFY(section->countryCodeField()->lineEdit()->isReadOnly());
        QVERIFY(!section->previewMember());
        QVERIFY2(section->previewRecipient().startsWith(QStringLiteral("لا يوجد منخرط متأخر")),
                 qPrintable(section->previewRecipient()));
        QCOMPARE(section->previewText(), QStringLiteral("{الاسم}!"));
    }
};

// A class with Q_OBJECT inside a .cpp file needs the generated .moc file included after it, or its
// meta-object would be missing at link time.
ORIBEL_TEST(SettingsScreenTest)
#include "settings_screen_test.moc"
