#pragma once

#include <QObject>
#include <QString>

class QApplication;
class QColor;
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

    static QString lightThemeStyleSheet();
    // The interface font at a pixel size (pixel sizes ignore the system's text scale).
    static QFont font(double pixelSize, int weight = 400);
    // A colour at an opacity (0..1), for tints and shadows.
    static QColor withAlpha(const QColor& color, double opacity);
    // "#AARRGGBB" -> "rgba(r,g,b,a)" for stylesheets.
    static QString css(const QColor& color);

    // Emits themeChanged() after each refresh().
    static AppStyle* notifier();

Q_SIGNALS:
    void themeChanged();
};
