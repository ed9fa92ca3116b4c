#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Screens opened from the dashboard's menu are found by key, so that each screen
// plugs itself in from its own file without the dashboard naming its class:
//
//   // members_screen.cpp
//   static ScreenRegistrar registerMembers("members", [] { return new MembersScreen; });
//
// Keys used by the dashboard menu: "members", "payment", "balance", "reports",
// "users", "settings", "expenses", "donations", "member_accounts", "notifications".
// A key with no registered screen opens a simple page titled with the menu entry's
// title. (The executables link the interface library whole, so the registrars run.)
class ScreenRegistry {
public:
    using Factory = std::function<QWidget*()>;

    static void add(const QString& key, Factory factory);
    static bool has(const QString& key);
    static QStringList keys();
    // A new page for `key`, or the placeholder page titled `title` when none is registered.
    static QWidget* create(const QString& key, const QString& title = {});
    // Creates the page and pushes it over the page that holds `from`; returns it.
    static QWidget* open(const QString& key, QWidget* from, const QString& title = {});
};

struct ScreenRegistrar {
    ScreenRegistrar(const char* key, ScreenRegistry::Factory factory) {
        ScreenRegistry::add(QString::fromLatin1(key), std::move(factory));
    }
};

// The page shown for a menu entry whose screen is not part of this build.
QWidget* makePlaceholderPage(const QString& title);
