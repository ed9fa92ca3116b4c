#pragma once

#include <QColor>
#include <QRgb>

// The interface colours. Primary, secondary and accent follow the stored
// settings at run time (SettingsProvider writes them before it notifies); the
// other seven are fixed. Views read the current values each time they are built.
class AppTheme {
public:
    AppTheme() = delete;

    static constexpr QRgb defaultPrimaryColor = 0xFF1E88E5;
    static constexpr QRgb defaultSecondaryColor = 0xFF26A69A;
    static constexpr QRgb defaultAccentColor = 0xFFFF7043;

    static QColor primaryColor();
    static QColor secondaryColor();
    static QColor accentColor();

    static QColor backgroundColor() { return QColor::fromRgba(0xFFF5F7FA); }
    static QColor cardColor() { return QColor::fromRgba(0xFFFFFFFF); }
    static QColor textPrimaryColor() { return QColor::fromRgba(0xFF2D3748); }
    static QColor textSecondaryColor() { return QColor::fromRgba(0xFF718096); }
    static QColor successColor() { return QColor::fromRgba(0xFF48BB78); }
    static QColor errorColor() { return QColor::fromRgba(0xFFFC8181); }
    static QColor warningColor() { return QColor::fromRgba(0xFFECC94B); }

    // Overwrites the three changeable colours (ARGB values as stored).
    static void setChangeableColors(QRgb primary, QRgb secondary, QRgb accent);
    // Back to the defaults (tests, sign-out of a store).
    static void resetChangeableColors();
};
