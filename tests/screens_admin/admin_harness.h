#pragma once

#include "config/app_theme.h"
#include "providers/auth_provider.h"
#include "services/settings_service.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/oribel_app.h"
#include "style/app_style.h"
#include "support/async.h"
#include "support/local_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace admintest {

// One screen test: a fresh embedded database (fixed clock), the dialog and file
// chooser seams, and a window whose page stack holds a home page and the screen.
struct Harness {
    QTemporaryDir dir;
    std::unique_ptr<testsupport::LocalFixture> fixture;
    std::unique_ptr<DialogRecorder> dialogs;
    std::unique_ptr<FileChooserRecorder> files;
    std::unique_ptr<MainWindow> window;
    QWidget* home = nullptr;

    // `database`: a file name under the temporary folder, or empty for one in memory.
    // With Faults::Armable the test can fail calls through fixture->faults().
    explicit Harness(testsupport::Faults faults,
                     const QDateTime& now = QDateTime(QDate(2025, 6, 15), QTime(12, 0)),
                     const QString& database = {}) {
        SettingsService::setLocalPreferencesFile(dir.filePath(QStringLiteral("prefs.ini")));
        AppTheme::resetChangeableColors();
        // The application's look, as start-up applies it.
        AppStyle::apply(*qApp);
        fixture = std::make_unique<testsupport::LocalFixture>(
            now, database.isEmpty() ? QStringLiteral(":memory:") : dir.filePath(database), faults);
        dialogs = std::make_unique<DialogRecorder>();
        files = std::make_unique<FileChooserRecorder>();
        window = std::make_unique<MainWindow>();
        window->resize(1280, 800);
        home = new QWidget;
        window->pages()->push(home, PageStack::Transition::None);
        window->show();
    }
    explicit Harness(const QDateTime& now = QDateTime(QDate(2025, 6, 15), QTime(12, 0)),
                     const QString& database = {})
        : Harness(testsupport::Faults::Off, now, database) {}
    ~Harness() {
        window.reset();
        OribelApp::disposeStores();
        files.reset();
        dialogs.reset();
        fixture.reset();
        SettingsService::setLocalPreferencesFile({});
        AppTheme::resetChangeableColors();
    }

    // Signs in with `role` and waits until the auth store knows the profile.
    void signInAs(const QString& role) {
        fixture->signInAs(role);
        auto& auth = OribelApp::store<AuthProvider>();
        QVERIFY(testsupport::waitUntil(
            [&] { return auth.currentUser().has_value() && auth.currentUser()->role == role; }));
    }

    template <typename Screen> Screen* open() {
        auto* screen = new Screen;
        Navigator::push(home, screen);
        QTest::qWait(0);
        return screen;
    }

    // Writes a file under the temporary folder and returns its path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    // Saves the window at 1280×800, 1366×768 and 700×800 when ORIBEL_SCREENSHOT_DIR names a folder.
    void screenshots(const QString& name) {
        const QString folder = qEnvironmentVariable("ORIBEL_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        for (const QSize size : {QSize(1280, 800), QSize(1366, 768), QSize(1280, 720), QSize(700, 800)}) {
            window->resize(size);
            QTest::qWait(50);
            const QString tag =
                size == QSize(1280, 720) ? QStringLiteral("1280x720") : QString::number(size.width());
            window->grab().save(folder + QLatin1Char('/') + name + QLatin1Char('_') + tag +
                                QStringLiteral(".png"));
        }
        window->resize(1280, 800);
    }
};

// The first visible child of `root` with this object name and type.
template <typename T> T* find(QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
}

// Every label text under `root`, for "is this text shown" checks.
inline QStringList visibleTexts(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && !l->text().isEmpty())
            out << l->text();
    return out;
}

// The buttons of a dialog with this text.
inline QAbstractButton* buttonWithText(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace admintest
