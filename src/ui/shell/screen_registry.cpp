/*
 * Maps text keys to factories that build pages, so a screen can be opened by key without its class
 * being known to the caller. open() builds the page through create() and pushes it on the stack
 * around `from`. Where no page can be built, a plain page with a title bar and a notice takes its
 * place.
 */
#include "shell/screen_registry.h"

#include "config/app_theme.h"
#include "kit/app_bar.h"
#include "kit/kit.h"
#include "shell/navigator.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// Built on first use, so add() works even from static initialisers.
QHash<QString, ScreenRegistry::Factory>& factories() {
    static QHash<QString, ScreenRegistry::Factory> map;
    return map;
}
} // namespace

void ScreenRegistry::add(const QString& key, Factory factory) {
    // Adding a key again replaces its earlier factory.
    factories().insert(key, std::move(factory));
}

bool ScreenRegistry::has(const QString& key) {
    return factories().contains(key);
}

QStringList ScreenRegistry::keys() {
    return factories().keys();
}

QWidget* ScreenRegistry::create(const QString& key, const QString& title) {
    auto it = factories().constFind(key);
    // An unknown key, an empty factory and a factory returning null all fall through to the
    // placeholder, so the result is not null.
    if (it != factories().constEnd() && *it)
        if (QWidget* page = (*it)())
            return page;
    return makePlaceholderPage(title.isEmpty() ? key : title);
}

QWidget* ScreenRegistry::open(const QString& key, QWidget* from, const QString& title) {
    QWidget* page = create(key, title);
    Navigator::push(from, page);
    return page;
}

QWidget* makePlaceholderPage(const QString& title) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("PlaceholderPage"));
    page->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(title, page));
    auto* body = new QVBoxLayout;
    body->setAlignment(Qt::AlignCenter);
    body->setSpacing(12);
    auto* icon = new QLabel(page);
    icon->setPixmap(
        oribel::Icons::pixmap(QStringLiteral("construction"), AppTheme::textSecondaryColor(), 64));
    icon->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(QStringLiteral("هذه الصفحة قيد الإعداد"), page);
    Kit::setTextRole(text, Kit::TextRole::CardTitle);
    text->setAlignment(Qt::AlignCenter);
    body->addWidget(icon);
    body->addWidget(text);
    layout->addLayout(body, 1);
    return page;
}
