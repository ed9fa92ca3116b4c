#pragma once

#include "kit/app_dialog.h"
#include "kit/custom_text_field.h"
#include "kit/floating_action_button.h"
#include "providers/auth_provider.h"
#include "providers/members_provider.h"
#include "shell/dialog_utils.h"
#include "shell/oribel_app.h"
#include "style/app_style.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "utils/formatting.h"
#include "utils/ids.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

// One test's world: a fresh backend (in memory unless given a file) with a fixed
// clock, fresh stores, the dialog recorder, and helpers to put rows in and drive the screens.
class LedgerScreenEnv {
public:
    explicit LedgerScreenEnv(const QDateTime& now = QDateTime(QDate(2025, 6, 15), QTime(12, 0)),
                             const QString& databaseFile = QStringLiteral(":memory:"),
                             testsupport::Faults faults = testsupport::Faults::Off)
        : fixture(now, databaseFile, faults) {
        // The window's look: right to left, Arabic locale, Cairo, the theme's style sheet.
        static const bool styled = [] {
            AppStyle::apply(*qApp);
            return true;
        }();
        Q_UNUSED(styled);
    }
    // A world whose calls the test can fail through fixture.faults().
    explicit LedgerScreenEnv(testsupport::Faults faults,
                             const QDateTime& now = QDateTime(QDate(2025, 6, 15), QTime(12, 0)))
        : LedgerScreenEnv(now, QStringLiteral(":memory:"), faults) {}
    ~LedgerScreenEnv() {
        screen.reset();
        QApplication::processEvents();
        OribelApp::disposeStores();
    }

    // Data rows "viewer", "editor", "admin" with the columns role, canAdd and a second
    // right held by administrators only (named `adminRight`).
    static void addRoleRows(const char* adminRight) {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("canAdd");
        QTest::addColumn<bool>(adminRight);
        QTest::newRow("viewer") << "viewer" << false << false;
        QTest::newRow("editor") << "editor" << true << false;
        QTest::newRow("admin") << "admin" << true << true;
    }

    testsupport::LocalFixture fixture;
    DialogRecorder dialogs;
    std::unique_ptr<QWidget> screen;

    // Signs in a user of `role` and waits until the auth store knows the profile.
    void signInAs(const QString& role) {
        fixture.signInAs(role);
        auto& auth = OribelApp::store<AuthProvider>();
        QVERIFY(
            testsupport::waitUntil([&] { return auth.currentUser() && auth.currentUser()->role == role; }));
    }

    QString addMember(const QString& name, double balance = 0.0, const QString& phone = QString()) {
        const QString id = Ids::next();
        QJsonObject row{{"id", id},
                        {"full_name", name},
                        {"join_date", "2024-01-10"},
                        {"balance", balance},
                        {"created_at", "2024-01-10T10:00:00.000"}};
        if (!phone.isNull())
            row.insert("phone", phone);
        fixture.insertRow("members", row);
        return id;
    }

    void loadMembers() { testsupport::await(OribelApp::store<MembersProvider>().loadMembers()); }

    template <class Screen> Screen* open(int width = 1280, int height = 800) {
        auto* s = new Screen;
        screen.reset(s);
        s->resize(width, height);
        s->show();
        QApplication::processEvents();
        return s;
    }

    // The topmost dialog given to DialogUtils::showModal and still open.
    QDialog* openDialog() const {
        const auto list = dialogs.openModals();
        return list.isEmpty() ? nullptr : list.last();
    }
    bool waitForDialog() const {
        return testsupport::waitUntil([this] { return openDialog() != nullptr; });
    }

    static void setField(QWidget* dialog, const char* name, const QString& text) {
        auto* field = dialog->findChild<CustomTextField*>(QString::fromLatin1(name));
        QVERIFY2(field, name);
        field->setText(text);
    }
    static QString field(QWidget* dialog, const char* name) {
        auto* f = dialog->findChild<CustomTextField*>(QString::fromLatin1(name));
        return f ? f->text() : QStringLiteral("<missing>");
    }
    static void click(QWidget* dialog, const char* buttonName) {
        auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(buttonName));
        QVERIFY2(button, buttonName);
        button->click();
    }

    int count(const QString& kind) const { return dialogs.count(kind); }
    QStringList messages(const QString& kind) const { return dialogs.messages(kind); }
    bool waitForMessage(const QString& kind, int n = 1) const {
        return testsupport::waitUntil([&] { return dialogs.count(kind) >= n; });
    }

    // Writes a screenshot when ORIBEL_SCREENSHOT_DIR is set.
    static void shoot(QWidget* w, const QString& name) {
        const QString dir = qEnvironmentVariable("ORIBEL_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};
