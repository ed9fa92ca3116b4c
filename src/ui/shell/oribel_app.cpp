#include "shell/oribel_app.h"

#include "providers/settings_provider.h"
#include "screens/splash_screen.h"
#include "shell/desktop_window_wrapper.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "style/app_style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QList>
#include <QPair>
#include <typeindex>

namespace {
// Creation order is kept so that stores are disposed in reverse.
QList<QPair<std::type_index, QObject*>>& stores() {
    static QList<QPair<std::type_index, QObject*>> list;
    return list;
}
} // namespace

QObject* OribelApp::findStore(const std::type_info& type) {
    for (const auto& entry : stores())
        if (entry.first == std::type_index(type))
            return entry.second;
    return nullptr;
}

void OribelApp::addStore(const std::type_info& type, QObject* store) {
    stores().append({std::type_index(type), store});
}

void OribelApp::disposeStores() {
    auto& list = stores();
    while (!list.isEmpty())
        delete list.takeLast().second;
}

OribelApp::OribelApp() = default;

OribelApp::~OribelApp() {
    delete m_window;
    disposeStores();
}

QWidget* OribelApp::makeFirstPage() {
    return new DesktopWindowWrapper([]() -> QWidget* { return new SplashScreen; });
}

void OribelApp::start() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        AppStyle::apply(*app);
    followSettings();
    m_window = new MainWindow;
    m_window->pages()->push(makeFirstPage(), PageStack::Transition::None);
    m_window->restoreLastGeometry();
    m_window->show();
}

namespace {
// The window takes its title from the display name, which the desktop also
// shows in its task switcher.
void showAssociationName() {
    const QString name = OribelApp::store<SettingsProvider>().settings().associationName.simplified();
    QGuiApplication::setApplicationDisplayName(name.isEmpty() ? AppSettings::defaultAssociationName() : name);
}
} // namespace

void OribelApp::followSettings() {
    // The settings store writes the stored colours into AppTheme before it
    // notifies; rebuilding the style then recolours every page.
    auto& settings = store<SettingsProvider>();
    connect(&settings, &SettingsProvider::changed, this, [] {
        AppStyle::refresh();
        showAssociationName();
    });
    showAssociationName();
}
