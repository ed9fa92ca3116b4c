#include "style/app_style.h"

#include "config/app_theme.h"
#include "utils/fonts.h"
#include "utils/icons.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

AppStyle* AppStyle::notifier() {
    static AppStyle* instance = new AppStyle;
    return instance;
}

QColor AppStyle::withAlpha(const QColor& color, double opacity) {
    QColor c = color;
    c.setAlphaF(float(opacity));
    return c;
}

QString AppStyle::css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QFont AppStyle::font(double pixelSize, int weight) {
    QFont f(oribel::Fonts::cairoFamily());
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

static QPalette lightPalette() {
    const QColor primary = AppTheme::primaryColor();
    QPalette p;
    p.setColor(QPalette::Window, AppTheme::backgroundColor());
    p.setColor(QPalette::WindowText, AppTheme::textPrimaryColor());
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, AppTheme::backgroundColor());
    p.setColor(QPalette::Text, AppTheme::textPrimaryColor());
    p.setColor(QPalette::PlaceholderText, AppStyle::withAlpha(AppTheme::textSecondaryColor(), 0.7));
    p.setColor(QPalette::Button, primary);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, AppTheme::textPrimaryColor());
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::Disabled, QPalette::Text, AppTheme::textSecondaryColor());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xFF, 0xFF, 0xFF, 0xB0));
    return p;
}

QString AppStyle::lightThemeStyleSheet() {
    const QString primary = css(AppTheme::primaryColor());
    const QString primaryHover = css(AppTheme::primaryColor().lighter(110));
    const QString primaryPressed = css(AppTheme::primaryColor().darker(110));
    const QString primaryTint = css(withAlpha(AppTheme::primaryColor(), 0.12));
    const QString text = css(AppTheme::textPrimaryColor());
    const QString secondaryText = css(AppTheme::textSecondaryColor());
    const QString error = css(AppTheme::errorColor());
    const QString background = css(AppTheme::backgroundColor());

    // Only classes and object names are styled here; custom-painted views read
    // the colours themselves when they paint.
    return QStringLiteral(R"(
QWidget#AppBar { background: %1; }
QWidget#AppBar QLabel#AppBarTitle { color: white; font-size: 20px; font-weight: 700; }
QWidget#AppBar QToolButton { background: transparent; border: none; border-radius: 20px; padding: 6px; color: white; }
QWidget#AppBar QToolButton:hover { background: rgba(255,255,255,40); }
QPushButton { background: %1; color: white; border: none; border-radius: 12px; padding: 12px 24px;
              font-size: 15px; font-weight: 700; }
QPushButton:hover { background: %2; }
QPushButton:pressed { background: %3; }
QPushButton:disabled { background: #CBD5E0; color: white; }
QPushButton[flat="true"] { background: transparent; color: %1; padding: 8px 16px; }
QPushButton[flat="true"]:hover { background: %4; }
QPushButton[danger="true"] { background: #C53030; color: white; }
QPushButton[danger="true"]:hover { background: #9B2C2C; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit, QDateTimeEdit, QComboBox {
    background: white; color: %5; border: 1px solid #E0E0E0; border-radius: 12px; padding: 8px 12px;
    selection-background-color: %1; font-size: 14px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus,
QDateEdit:focus, QTimeEdit:focus, QDateTimeEdit:focus, QComboBox:focus { border: 2px solid %1; padding: 7px 11px; }
QLineEdit[error="true"], QPlainTextEdit[error="true"] { border: 2px solid %7; padding: 7px 11px; }
QLineEdit#CustomTextFieldInput, QPlainTextEdit#CustomTextFieldInput { padding: 12px 14px; }
QLineEdit#CustomTextFieldInput:focus, QPlainTextEdit#CustomTextFieldInput:focus { border: 2px solid %1; padding: 11px 13px; }
QLineEdit#CustomTextFieldInput[error="true"], QPlainTextEdit#CustomTextFieldInput[error="true"] {
    border: 2px solid %7; padding: 11px 13px; }
QLineEdit#SearchInput, QLineEdit#SearchInput:focus { border: none; padding: 12px 14px; }
QLineEdit:read-only { background: %8; }
QComboBox::drop-down { border: none; width: 28px; }
QComboBox QAbstractItemView { background: white; border: 1px solid #E0E0E0; selection-background-color: %4;
    selection-color: %5; outline: none; }
QCheckBox, QRadioButton { color: %5; spacing: 8px; }
QTabWidget::pane { border: none; }
QTabBar::tab { background: transparent; color: %6; padding: 10px 18px; font-weight: 600; border: none;
    border-bottom: 3px solid transparent; }
QTabBar::tab:selected { color: %1; border-bottom: 3px solid %1; }
QToolTip { background: %5; color: white; border: none; border-radius: 6px; padding: 6px 8px; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: rgba(0,0,0,50); border-radius: 4px; min-height: 30px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:horizontal { background: rgba(0,0,0,50); border-radius: 4px; min-width: 30px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QTableView, QTableWidget, QListView, QListWidget { background: white; border: none; border-radius: 12px;
    gridline-color: #EDF2F7; selection-background-color: %4; selection-color: %5; }
QHeaderView::section { background: %4; color: %5; border: none; padding: 10px 8px; font-weight: 700; }
QDialog { background: white; }
QMenu { background: white; border: 1px solid #E0E0E0; border-radius: 8px; padding: 6px; }
QMenu::item { padding: 8px 20px; border-radius: 6px; color: %5; }
QMenu::item:selected { background: %4; }
QLabel { color: %5; }
)")
        .arg(primary, primaryHover, primaryPressed, primaryTint, text, secondaryText, error, background);
}

void AppStyle::apply(QApplication& app) {
    oribel::Fonts::registerAppFonts();
    oribel::Icons::ensureLoaded();
    // Fusion draws the same everywhere and honours the stylesheet fully.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    QApplication::setLayoutDirection(Qt::RightToLeft);
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Morocco));
    QApplication::setFont(font(14));
    refresh();
}

void AppStyle::refresh() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setPalette(lightPalette());
        app->setStyleSheet(lightThemeStyleSheet());
        // Views painted by hand pick the new colours up at their next paint.
        for (QWidget* w : QApplication::allWidgets())
            w->update();
    }
    Q_EMIT notifier()->themeChanged();
}
