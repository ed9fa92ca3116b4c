#pragma once

class QWidget;

// Width classes of the window and the sizes that follow from them. Everything is
// computed from the logical width of the whole window (not of the widget asked).
class Responsive {
public:
    static constexpr int kTabletMin = 600;
    static constexpr int kDesktopMin = 900;

    static bool isMobile(int width) { return width < kTabletMin; }
    static bool isTablet(int width) { return width >= kTabletMin && width < kDesktopMin; }
    static bool isDesktop(int width) { return width >= kDesktopMin; }
    static int padding(int width);
    static double fontSize(int width);
    // How much larger or smaller headings are than their role: 0.9, 1 or 1.1.
    static double textScale(int width) { return pick(width, 0.9, 1.0, 1.1); }
    static int gridColumns(int width);
    static int cardHeight(int width);
    // A size that depends on the class: narrow, medium, wide.
    template <typename T> static T pick(int width, T mobile, T tablet, T desktop) {
        return isMobile(width) ? mobile : (isTablet(width) ? tablet : desktop);
    }

    // The same, for the window that holds `w` (its top-level widget).
    static int windowWidth(const QWidget* w);
    static bool isMobile(const QWidget* w) { return isMobile(windowWidth(w)); }
    static bool isTablet(const QWidget* w) { return isTablet(windowWidth(w)); }
    static bool isDesktop(const QWidget* w) { return isDesktop(windowWidth(w)); }
    static int padding(const QWidget* w) { return padding(windowWidth(w)); }
    static double fontSize(const QWidget* w) { return fontSize(windowWidth(w)); }
    static double textScale(const QWidget* w) { return textScale(windowWidth(w)); }
    static int gridColumns(const QWidget* w) { return gridColumns(windowWidth(w)); }
    static int cardHeight(const QWidget* w) { return cardHeight(windowWidth(w)); }
    template <typename T> static T pick(const QWidget* w, T mobile, T tablet, T desktop) {
        return pick(windowWidth(w), mobile, tablet, desktop);
    }
};
