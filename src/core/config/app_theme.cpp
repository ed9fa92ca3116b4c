/*
 * Holds the three changeable colours in one process-wide object that starts at the defaults;
 * getters read it on every call, so a QColor obtained earlier does not follow a later change.
 */
#include "config/app_theme.h"

namespace {
struct Changeable {
    QRgb primary = AppTheme::defaultPrimaryColor;
    QRgb secondary = AppTheme::defaultSecondaryColor;
    QRgb accent = AppTheme::defaultAccentColor;
};

Changeable& changeable() {
    static Changeable colors;
    return colors;
}
} // namespace

// fromRgba keeps the stored alpha byte.
QColor AppTheme::primaryColor() {
    return QColor::fromRgba(changeable().primary);
}
QColor AppTheme::secondaryColor() {
    return QColor::fromRgba(changeable().secondary);
}
QColor AppTheme::accentColor() {
    return QColor::fromRgba(changeable().accent);
}

void AppTheme::setChangeableColors(QRgb primary, QRgb secondary, QRgb accent) {
    changeable() = Changeable{primary, secondary, accent};
}

void AppTheme::resetChangeableColors() {
    changeable() = Changeable{};
}
