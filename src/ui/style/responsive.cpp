#include "style/responsive.h"

#include <QWidget>

int Responsive::padding(int width) {
    return pick(width, 12, 16, 24);
}

double Responsive::fontSize(int width) {
    // A base of 18, scaled by 0.9 on narrow and 1.1 on wide windows.
    return pick(width, 16.2, 18.0, 19.8);
}

int Responsive::gridColumns(int width) {
    return isMobile(width) ? 3 : 4;
}

int Responsive::cardHeight(int width) {
    return pick(width, 130, 145, 160);
}

int Responsive::windowWidth(const QWidget* w) {
    if (!w)
        return kDesktopMin;
    const QWidget* top = w->window();
    return top ? top->width() : w->width();
}
