#pragma once

#include <QObject>
#include <functional>
#include <typeinfo>

class MainWindow;
class QWidget;

// The application root: the registry of the ten stores, the look of the
// application (rebuilt whenever the settings store notifies) and the window,
// which opens on the splash screen behind the minimum-width guard.
//
// Stores are looked up by class; each is created by its default constructor on
// the first lookup and then serves every screen until the end:
//
//   auto& members = OribelApp::store<MembersProvider>();
class OribelApp : public QObject {
    Q_OBJECT
public:
    OribelApp();
    ~OribelApp() override;

    // Builds the window (first page: the guard around the splash screen) and shows it.
    void start();
    MainWindow* window() const { return m_window; }

    template <typename T> static T& store() {
        if (QObject* existing = findStore(typeid(T)))
            return *static_cast<T*>(existing);
        T* created = new T(); // a failing constructor leaves no entry behind
        addStore(typeid(T), created);
        return *created;
    }
    template <typename T> static bool hasStore() { return findStore(typeid(T)) != nullptr; }
    // Disposes every store in reverse order of creation (end of program, tests).
    static void disposeStores();

    // The first page; tests replace it.
    static QWidget* makeFirstPage();

    // Rebuilds the application's style whenever the settings store notifies.
    void followSettings();

private:
    static QObject* findStore(const std::type_info& type);
    static void addStore(const std::type_info& type, QObject* store);

    MainWindow* m_window = nullptr;
};
