#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include "style/tones.h"

class QApplication;
class QFont;

// The light theme of the window, built from AppTheme's current colours: Cairo
// everywhere, primary application bars and buttons, rounded white fields with
// the focus border, white cards. Rebuilt whenever the stored colours change.
class AppStyle : public QObject {
    Q_OBJECT
public:
    // Applies font, palette, stylesheet, direction and locale to the application.
    static void apply(QApplication& app);
    // Rebuilds palette and stylesheet from the current AppTheme colours and tells
    // every listener (views that paint with the colours themselves).
    static void refresh();

    // The whole look in one sheet: the widgets of Qt, then the kit's views by
    // their `kit`, `textRole` and `tone` properties.
    static QString lightThemeStyleSheet();
    // The white of cards, dialogs and lists.
    static QColor surface() { return QColor(0xFF, 0xFF, 0xFF); }
    // The lines of a chart's grid.
    static QColor gridLine() { return QColor(0xEE, 0xEE, 0xEE); }
    // A thin card outline.
    static QColor outline() { return QColor(0xE8, 0xEC, 0xF1); }
    // The shadow under raised cards, at an opacity (0..255).
    static QColor shadow(int alpha) { return QColor(0, 0, 0, alpha); }
    // The thin outline of a colour swatch.
    static QColor swatchBorder() { return QColor(0, 0, 0, 30); }
    // Text, icons and marks on the primary colour, at an opacity (0..255).
    static QColor onPrimary(int alpha = 255) { return QColor(255, 255, 255, alpha); }
    // The dark veil behind a dialog or the greeting.
    static QColor veil() { return QColor(0, 0, 0, 138); }
    // A placeholder's grey and the lighter band that travels across it.
    static QColor shimmerBase() { return QColor(0xE0, 0xE0, 0xE0); }
    static QColor shimmerHighlight() { return QColor(0xF5, 0xF5, 0xF5); }
    // The grey of a button that cannot be used.
    static QColor disabledFill() { return QColor(0xCB, 0xD5, 0xE0); }
    // The ring around the colour swatch now chosen.
    static QColor swatchChosen() { return QColor(0, 0, 0); }
    // The colours offered for the association's theme.
    static QList<QColor> themeChoices();
    // The colour of a tone in the current theme.
    static QColor color(Kit::Tone tone);
    // The font of a text role, for views that paint their text themselves.
    static QFont font(Kit::TextRole role);
    // The same at `scale` times its size (headings that follow the window's width class).
    static QFont scaledFont(Kit::TextRole role, double scale);
    // A role's weight at a size that follows a view (a letter growing with its circle).
    static QFont sizedFont(Kit::TextRole role, double pixelSize);
    // A colour at an opacity (0..1), for tints and shadows.
    static QColor withAlpha(const QColor& color, double opacity);
    // "#AARRGGBB" -> "rgba(r,g,b,a)" for stylesheets.
    static QString css(const QColor& color);

    // Emits themeChanged() after each refresh().
    static AppStyle* notifier();

Q_SIGNALS:
    void themeChanged();

private:
    // `force`: set palette and sheet even when they are the ones in place.
    static void applyTheme(bool force);
    // Pixel sizes ignore the system's text scale.
    static QFont font(double pixelSize, int weight);
};
