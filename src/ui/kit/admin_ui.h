#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

class AppBar;
class CardFrame;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// Small views shared by the settings, users, member accounts and notifications screens.
namespace AdminUi {

// A page: the application bar on top, then `body` filling the rest.
AppBar* pageFrame(QWidget* page, const QString& title, QVBoxLayout** body);
// A vertical scrolling column (contents margins follow Responsive::padding); the
// column is centred and at most `maxWidth` wide on wide windows.
QScrollArea* scrollColumn(QWidget* parent, QVBoxLayout** column, int maxWidth = 900);
// A white card with an optional heading (icon + bold title); returns its body layout.
CardFrame* sectionCard(const QString& title, const QString& icon, QVBoxLayout** body,
                       QWidget* parent = nullptr);
// A rounded tag: `color` text on `color` at 10 % (or white on `color` when `solid`).
QLabel* tag(const QString& text, const QColor& color, bool solid = false);
// A circle of `size` holding a Material icon in `color` on `color` at 10 %.
QLabel* circleIcon(const QString& icon, const QColor& color, int size = 44);
QLabel* iconLabel(const QString& icon, const QColor& color, int size);
// A large faded icon over a message (and an optional hint), centred.
QWidget* emptyState(const QString& icon, const QString& text, const QString& hint = {},
                    QLabel** textLabel = nullptr);
// A round icon button (e.g. the menu of a card).
QToolButton* iconButton(const QString& icon, const QColor& color, const QString& toolTip, int size = 22);
// A line of secondary text (grey, borderless) of `pixelSize`, named `objectName`.
QLabel* secondaryText(const QString& text, const QString& objectName, int pixelSize, QWidget* parent);
// The "more" button at the end of a card, with its (right-to-left) menu.
QToolButton* cardMenuButton(const QString& objectName, QMenu** menu);
// `color` at `opacity` as a style-sheet value.
QString rgba(const QColor& color, double opacity);

} // namespace AdminUi
