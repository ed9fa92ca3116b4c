#pragma once

#include "config/app_theme.h"
#include "screens/splash_screen.h"
#include "shell/desktop_window_wrapper.h"
#include "shell/dialog_utils.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/oribel_app.h"
#include "style/app_style.h"
#include "support/local_fixture.h"

#include <QApplication>
#include <memory>

// A window on a fresh database (in memory unless a file is named): the stores are created on first
// lookup, as in the program, and disposed at the end.
struct ScreenFixture {
    testsupport::LocalFixture db;
    DialogRecorder dialogs;
    std::unique_ptr<MainWindow> window;

    explicit ScreenFixture(const QDateTime& now = QDateTime(QDate(2025, 6, 15), QTime(12, 0)),
                           const QString& databaseFile = QStringLiteral(":memory:"))
        : db(now, databaseFile) {
        AppTheme::resetChangeableColors();
        AppStyle::apply(*qApp);
        SplashScreen::setWaitMs(0);
        window = std::make_unique<MainWindow>();
        window->resize(1280, 800);
    }
    ~ScreenFixture() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OribelApp::disposeStores();
        SplashScreen::setWaitMs(2000);
    }
    PageStack* pages() const { return window->pages(); }
    void show(QWidget* page) {
        pages()->push(page, PageStack::Transition::None);
        window->show();
    }
    template <typename T> T* top() const { return qobject_cast<T*>(pages()->top()); }
};
