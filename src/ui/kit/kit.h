#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QString>
#include <functional>

#include "models/money.h"
#include "style/app_style.h"
#include "style/tones.h"

class AppBar;
class CardFrame;
class CustomTextField;
class QComboBox;
class QHBoxLayout;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The views every screen is built from. They carry no look of their own: each
// is marked with a role (the `kit`, `textRole` and `tone` properties) that the
// application stylesheet made by AppStyle turns into colours, fonts and shapes.
namespace Kit {

// A rounded square filled with a chosen colour (the association's colours).
class ColorSwatch : public QWidget {
public:
    explicit ColorSwatch(QWidget* parent = nullptr) : QWidget(parent) {}
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A label on a filled circle (or on nothing), with an optional ring; the colours are asked
// for at each paint, so a new theme shows at once.
class Disc : public QLabel {
public:
    using ColorSource = std::function<QColor()>;
    explicit Disc(QWidget* parent = nullptr) : QLabel(parent) {}
    void setColors(ColorSource fill, ColorSource ring = {}, int ringWidth = 0);
    // Text drawn in this colour, not the stylesheet's (a label whose font
    // follows a size it is given keeps that font).
    void setTextColor(ColorSource color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorSource m_fill;
    ColorSource m_ring;
    ColorSource m_text;
    int m_ringWidth = 0;
};

// The theme's colours by meaning (see style/tones.h).
inline QColor color(Tone tone) {
    return AppStyle::color(tone);
}
QString toneName(Tone tone);
QString roleName(TextRole role);

// Marks a widget for the stylesheet and has the new look applied at once.
void setTextRole(QWidget* widget, TextRole role);
void setTone(QWidget* widget, Tone tone);
// The `kit` property: the kind of view ("card", "tint", "pill"…).
void setKind(QWidget* widget, const QString& kind);
// A state the stylesheet reads ("selected", "current").
void setFlag(QWidget* widget, const char* name, bool on);
// The tone whose colour is `color` (colours kept as data, such as the report
// types', are tones of the palette); the primary tone otherwise.
Tone toneFor(const QColor& color);

// A screen's own background (the theme's background colour).
QWidget* page(QWidget* widget);
// A rounded choice box of the ledger forms.
QComboBox* comboBox(const QString& objectName);

// A label of `role`, in `tone` (the body text colour by default).
QLabel* text(TextRole role, const QString& text = {}, Tone tone = Tone::Text, const QString& objectName = {},
             QWidget* parent = nullptr);
// A field's label.
QLabel* fieldLabel(const QString& text, QWidget* parent = nullptr);

QLocale locale();
// 1500 -> "1500.00 د.م"
QString money(Money value);
// A colour at an opacity (0..1) as a stylesheet value.
QString rgba(const QColor& color, double opacity);

// Surfaces: a white rounded box, named `objectName` (tests find it by name).
enum class Surface {
    Card,      // the ledger screens' cards
    SmallCard, // a bar or footer card of a list
    ListCard,  // a row of an administration list
    Tile,      // a small choice box
    Panel,     // a large card (login, welcome)
    Dialog,    // the card of a dialog
    Sunken,    // a grey rounded area (report preview)
    Band,      // a white strip under the application bar
};
QFrame* surface(Surface kind, const QString& objectName, QWidget* parent = nullptr);
// A white rounded card (the ledger screens).
QFrame* card(const QString& objectName = {});
// A tinted box (current balance, chosen member) and its row.
QFrame* tintedBox(Tone tone, QHBoxLayout** layout, const QString& objectName = QStringLiteral("tintedBox"));

// A rounded label tinted with `tone` (the ledger's badges).
QLabel* pill(const QString& text, Tone tone, const QString& objectName = {});
// An icon and a bold text in a tinted rounded box.
QWidget* iconPill(const QString& icon, const QString& text, Tone tone, QLabel** textLabel = nullptr);
// A small rounded tag: `tone` text on `tone` at 12 % (white on `tone` when solid).
QLabel* tag(const QString& text, Tone tone, bool solid = false);
// A circle of `size` holding the first letter of a name.
QLabel* letterAvatar(const QString& name, Tone tone, int size = 44);
// A circle of `size` holding an icon (of `iconSize`, else a bit over half the
// circle) on the tone at `tint`.
QLabel* circleIcon(const QString& icon, Tone tone, int size = 44, int iconSize = 0, double tint = 0.1);
QLabel* iconLabel(const QString& icon, const QColor& color, int size);
inline QLabel* iconLabel(const QString& icon, Tone tone, int size) {
    return iconLabel(icon, color(tone), size);
}
// A large faded icon over a message (and an optional hint), centred.
QWidget* emptyState(const QString& icon, const QString& text, const QString& objectName = {});
QWidget* emptyStateWithHint(const QString& icon, const QString& text, const QString& hint = {},
                            QLabel** textLabel = nullptr);
// An icon button for rows and bars (square hover) or for cards (round hover).
QToolButton* iconButton(const QString& icon, Tone tone, const QString& tooltip,
                        const QString& objectName = {}, int size = 22);
QToolButton* roundIconButton(const QString& icon, Tone tone, const QString& toolTip, int size = 22);
// The "more" button at the end of a card, with its (right-to-left) menu.
QToolButton* cardMenuButton(const QString& objectName, QMenu** menu);
// A line of secondary text named `objectName`.
QLabel* secondaryText(const QString& text, const QString& objectName, TextRole role, QWidget* parent);

// Amounts and phone numbers typed in a right-to-left form stay at the right, under their label.
void alignNumberField(CustomTextField* field);

// A page: the application bar on top, then `body` filling the rest.
AppBar* pageFrame(QWidget* page, const QString& title, QVBoxLayout** body);
// A vertical scrolling column (contents margins follow Responsive::padding); the
// column is centred and at most `maxWidth` wide on wide windows.
QScrollArea* scrollColumn(QWidget* parent, QVBoxLayout** column, int maxWidth = 900);
// A shadowed card with an optional heading (icon + bold title); returns its body layout.
CardFrame* sectionCard(const QString& title, const QString& icon, QVBoxLayout** body,
                       QWidget* parent = nullptr);

} // namespace Kit
