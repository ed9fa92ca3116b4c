/*
 * Turns the AppTheme colours and the tables below into one palette, one stylesheet and the fonts
 * for text. apply() sets style, direction, locale and font and then forces the theme on; refresh()
 * goes through the same applyTheme, which then writes only what differs. The sheet is the general
 * rules of lightThemeStyleSheet followed by kitRules, which pick widgets by properties such as
 * kit, tone and textRole. Colours are written into the sheet as text, so a changed theme colour
 * reaches styled widgets only through a new sheet.
 */
#include "style/app_style.h"

#include "kit/kit.h"

#include "config/app_theme.h"
#include "utils/fonts.h"
#include "utils/icons.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

// Created on first use and not deleted, so that listeners can stay connected until the process
// ends. It gives the static functions an object to emit themeChanged from.
AppStyle* AppStyle::notifier() {
    static AppStyle* instance = new AppStyle;
    return instance;
}

QColor AppStyle::withAlpha(const QColor& color, double opacity) {
    QColor c = color;
    c.setAlphaF(float(opacity));
    return c;
}

// The alpha is written from 0 to 255, so OnPrimarySoft becomes rgba(255,255,255,220).
// QColor::name() would drop it.
QString AppStyle::css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QFont AppStyle::font(double pixelSize, int weight) {
    QFont f(oribel::Fonts::cairoFamily());
    // Qt refuses a pixel size of zero or less, so a tiny or zero scale still ends at one pixel.
    // Fractions are rounded: 15.4 gives 15.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

// The first tones are read from AppTheme at each call and follow the chosen theme; those written
// as numbers stay the same in any theme. The switch has no default, so a compiler that checks enum
// switches can point at a tone left out. A new tone also needs a place in kTones to get its
// stylesheet rules.
QColor AppStyle::color(Kit::Tone tone) {
    using Kit::Tone;
    switch (tone) {
    case Tone::Text:
        return AppTheme::textPrimaryColor();
    case Tone::Muted:
        return AppTheme::textSecondaryColor();
    case Tone::Primary:
        return AppTheme::primaryColor();
    case Tone::Secondary:
        return AppTheme::secondaryColor();
    case Tone::Accent:
        return AppTheme::accentColor();
    case Tone::Success:
        return AppTheme::successColor();
    case Tone::SuccessStrong:
        // darker(135) divides the brightness by 1.35, so a brightness of 135 becomes 100 while the
        // hue stays.
        return AppTheme::successColor().darker(135);
    case Tone::Error:
        return AppTheme::errorColor();
    case Tone::Warning:
        return AppTheme::warningColor();
    case Tone::OnPrimary:
        return Qt::white;
    case Tone::OnPrimarySoft:
        return QColor(255, 255, 255, 220);
    case Tone::Danger:
        return QColor(0xE5, 0x3E, 0x3E);
    case Tone::DangerStrong:
        return QColor(0xC5, 0x30, 0x30);
    case Tone::Orange:
        return QColor(0xFF, 0x98, 0x00);
    case Tone::OrangeStrong:
        return QColor(0xDD, 0x6B, 0x20);
    case Tone::Teal:
        return QColor(0x00, 0x96, 0x88);
    case Tone::Blue:
        return QColor(0x1E, 0x88, 0xE5);
    case Tone::Purple:
        return QColor(0x9C, 0x27, 0xB0);
    case Tone::Amber:
        return QColor(0xED, 0x89, 0x36);
    case Tone::Cyan:
        return QColor(0x38, 0xB2, 0xAC);
    case Tone::WarningStrong:
        return QColor(0xB7, 0x79, 0x1F);
    case Tone::Neutral:
        return QColor(0x9E, 0x9E, 0x9E);
    case Tone::Faint:
        return QColor(0xCB, 0xD5, 0xE0);
    case Tone::Pale:
        return QColor(0xED, 0xF2, 0xF7);
    case Tone::Subdued:
        return QColor(0x75, 0x75, 0x75);
    case Tone::Rose:
        return QColor(0xFC, 0x81, 0x81);
    case Tone::Sky:
        return QColor(0x42, 0x99, 0xE1);
    case Tone::Green:
        return QColor(0x48, 0xBB, 0x78);
    case Tone::Lavender:
        return QColor(0x9F, 0x7A, 0xEA);
    case Tone::Indigo:
        return QColor(0x66, 0x7E, 0xEA);
    case Tone::Gold:
        return QColor(0xD6, 0x9E, 0x2E);
    case Tone::Violet:
        return QColor(0x80, 0x5A, 0xD5);
    }
    // Reached only by a value outside the enumerators above, for instance one cast from a number;
    // it then reads as ordinary text.
    return AppTheme::textPrimaryColor();
}

// Colours for what is drawn from the palette instead of the stylesheet. Button is the primary
// colour, which is why ButtonText has to be white.
static QPalette lightPalette() {
    const QColor primary = AppTheme::primaryColor();
    QPalette p;
    p.setColor(QPalette::Window, AppTheme::backgroundColor());
    p.setColor(QPalette::WindowText, AppTheme::textPrimaryColor());
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, AppTheme::backgroundColor());
    p.setColor(QPalette::Text, AppTheme::textPrimaryColor());
    // The secondary text colour at 70 percent, so that a hint in an empty field stays weaker than
    // typed text.
    p.setColor(QPalette::PlaceholderText, AppStyle::withAlpha(AppTheme::textSecondaryColor(), 0.7));
    p.setColor(QPalette::Button, primary);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, AppTheme::textPrimaryColor());
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Link, primary);
    // The two Disabled entries come last on purpose: setColor without a group writes to every
    // group and would overwrite them.
    p.setColor(QPalette::Disabled, QPalette::Text, AppTheme::textSecondaryColor());
    // White at alpha 0xB0, which is 176 of 255 or about 69 percent.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xFF, 0xFF, 0xFF, 0xB0));
    return p;
}

namespace {
using Kit::TextRole;
using Kit::Tone;

// The tones toneRules writes rules for. A tone absent from this list still has a colour in
// color(), but a widget carrying its name would match no tone rule.
constexpr Tone kTones[] = {Tone::Text,          Tone::Muted,     Tone::Primary,       Tone::Secondary,
                           Tone::Accent,        Tone::Success,   Tone::SuccessStrong, Tone::Error,
                           Tone::Warning,       Tone::OnPrimary, Tone::OnPrimarySoft, Tone::Danger,
                           Tone::DangerStrong,  Tone::Orange,    Tone::OrangeStrong,  Tone::Teal,
                           Tone::Blue,          Tone::Purple,    Tone::Amber,         Tone::Cyan,
                           Tone::WarningStrong, Tone::Neutral,   Tone::Faint,         Tone::Pale,
                           Tone::Subdued,       Tone::Rose,      Tone::Sky,           Tone::Green,
                           Tone::Lavender,      Tone::Indigo,    Tone::Gold,          Tone::Violet};

// One row serves both the label rule written by roleRules and the QFont returned by font(role), so
// styled labels and hand-painted text of one role keep the same size and weight. The weight uses
// the scale shared by QFont and stylesheets, where 400 is normal and 700 is bold.
struct RoleFont {
    TextRole role;
    int pixelSize;
    int weight;
};
// Every role of text: its size in pixels and weight.
constexpr RoleFont kRoleFonts[] = {
    {TextRole::Display, 28, 700},       {TextRole::PageTitle, 24, 700},    {TextRole::Headline, 22, 700},
    {TextRole::BarTitle, 20, 700},      {TextRole::Money, 20, 700},        {TextRole::Initial, 19, 700},
    {TextRole::Title, 18, 700},         {TextRole::SectionTitle, 17, 700}, {TextRole::CardTitle, 16, 700},
    {TextRole::Subtitle, 16, 400},      {TextRole::Heading, 15, 700},      {TextRole::Emphasis, 15, 600},
    {TextRole::Tab, 15, 500},           {TextRole::BodyLarge, 15, 400},    {TextRole::Strong, 14, 700},
    {TextRole::Label, 14, 600},         {TextRole::Body, 14, 400},         {TextRole::CaptionStrong, 13, 700},
    {TextRole::CaptionMedium, 13, 600}, {TextRole::Caption, 13, 400},      {TextRole::SmallStrong, 12, 700},
    {TextRole::Small, 12, 400},         {TextRole::Tiny, 11, 400},         {TextRole::ChartLabel, 10, 400},
    {TextRole::Error, 12, 400},
};

// Returns a reference into the constant table, so it stays valid for the whole run. The first
// matching row wins.
const RoleFont& roleFont(TextRole role) {
    for (const RoleFont& f : kRoleFonts)
        if (f.role == role)
            return f;
    // A role without a row gets the first one, Display at 28 pixels and weight 700, which makes
    // the gap easy to see on screen.
    return kRoleFonts[0];
}

// The Title row, for example, gives a rule with font-size 18px and font-weight 700. Each chained
// arg call fills the lowest marker left, so the order of the calls has to follow name, size,
// weight.
QString roleRules() {
    QString sheet;
    for (const RoleFont& f : kRoleFonts)
        sheet += QStringLiteral("QLabel[textRole=\"%1\"] { font-size: %2px; font-weight: %3; }\n")
                     .arg(Kit::roleName(f.role))
                     .arg(f.pixelSize)
                     .arg(f.weight);
    return sheet;
}

// Colours of text by tone; then every tinted view in every tone.
QString toneRules() {
    // Qt matches these property selectors when it polishes a widget. A tone, kit or selected
    // property changed on a widget already polished takes effect once the widget is polished
    // again.
    QString sheet;
    for (Tone tone : kTones) {
        // Read from the current theme on each build, so the theme tones get new values when
        // applyTheme builds the sheet again.
        const QColor c = AppStyle::color(tone);
        const QString name = Kit::toneName(tone);
        // The first arg call fills %1 to %9 and the second %10 to %13, lowest number first;
        // two-digit markers are read whole, so %10 is not %1 followed by a zero. A further colour
        // takes %14 and goes at the end of the second call. %2 keeps the tone's own alpha while
        // %11 comes from name(), which drops it: for OnPrimarySoft they are rgba(255,255,255,220)
        // and #ffffff. A rule with both kit and tone outweighs the plain tone rule, so a pill
        // shows the darker %6 and not %2.
        sheet +=
            QStringLiteral(R"(
QLabel[tone="%1"] { color: %2; }
QFrame[kit="tint"][tone="%1"] { background: %3; border: 1px solid %4; border-radius: 12px; }
QLabel[kit="pill"][tone="%1"] { background: %5; color: %6; border-radius: 10px; padding: 4px 10px; font-weight: 600; }
QFrame[kit="iconPill"][tone="%1"] { background: %5; border-radius: 18px; }
QLabel[kit="tag"][tone="%1"] { color: %2; background: %5; border-radius: 8px; padding: 2px 10px;
    font-size: 12px; font-weight: 600; }
QLabel[kit="solidTag"][tone="%1"] { color: white; background: %2; border-radius: 8px; padding: 2px 10px;
    font-size: 12px; font-weight: 600; }
QToolButton[kit="iconButton"][tone="%1"]:hover { background: %5; }
QWidget[kit="resultBox"][tone="%1"] { background: %7; border: 1px solid %8; border-radius: 10px; }
QLabel[kit="badge"][tone="%1"] { background: %9; border-radius: 8px; }
QFrame[kit="softBox"][tone="%1"] { background: %5; border-radius: 10px; }
QFrame[kit="softBoxStrong"][tone="%1"] { background: %10; border-radius: 10px; }
QPushButton[kit="tintButton"][tone="%1"] { background: %9; color: %2; border: 1px solid %8; border-radius: 12px;
    padding: 0 14px; }
QFrame[kit="typeTile"][tone="%1"][selected="true"] { background: %9; border: 2px solid %11; }
QLabel[kit="typeBadge"][tone="%1"] { background: %9; border-radius: 10px; }
QPushButton[kit="solidButton"][tone="%1"] { background: %11; color: white; border: none; border-radius: 12px; }
QPushButton[kit="solidButton"][tone="%1"]:disabled { background: %12; }
QPushButton[kit="outlineButton"][tone="%1"] { background: white; color: %11; border: 2px solid %11;
    border-radius: 12px; }
QPushButton[kit="outlineButton"][tone="%1"]:disabled { color: %12; border-color: %12; }
QPushButton[kit="choiceTile"][tone="%1"]:checked { background: %9; border: 2px solid %2; color: %2; }
QPushButton[kit="fab"][tone="%1"] { background: %11; color: white; border: none; border-radius: 16px;
    padding: 0 22px; font-size: 15px; font-weight: 700; }
QPushButton[kit="fab"][tone="%1"]:hover { background: %13; }
QLabel[kit="activityBadge"][tone="%1"] { background: %9; border-radius: 10px; }
QLabel[kit="activityAmount"][tone="%1"] { background: %9; color: %2; border-radius: 10px; padding: 6px 12px; }
QLabel[kit="legendSquare"][tone="%1"] { background: %11; border-radius: 4px; }
)")
                .arg(name, AppStyle::css(c), Kit::rgba(c, 0.10), Kit::rgba(c, 0.35), Kit::rgba(c, 0.12),
                     c.darker(115).name(), AppStyle::css(AppStyle::withAlpha(c, 0.08)),
                     AppStyle::css(AppStyle::withAlpha(c, 0.3)), AppStyle::css(AppStyle::withAlpha(c, 0.1)))
                .arg(Kit::rgba(c, 0.15), c.name(), AppStyle::css(AppStyle::withAlpha(c, 0.4)),
                     c.darker(110).name());
    }
    // With 24 rules for each of 32 tones the result holds 768 rules, which is part of why
    // applyTheme avoids setting an unchanged sheet.
    return sheet;
}

// The kit's surfaces and small views.
QString surfaceRules() {
    // These rules depend on the kit name and not on the tone. The plain looks of choiceTile and
    // typeTile are here while their checked and selected looks are in toneRules; those carry more
    // conditions and so win although they come earlier. Markers %1 to %3 are background, text and
    // primary; %4, %5, %6, %8 and %9 are primary at 10, 10, 30, 6 and 12 percent, and %7 is the
    // error colour at 60. Written alphas use both scales: 18 counts up to 255, 0.2 is a fraction
    // of one.
    return QStringLiteral(R"(
QWidget[kit="page"] { background: %1; }
QFrame[kit="row"] { background: %1; border-radius: 12px; }
QLabel[kit="emptyNote"] { padding: 24px; }
QComboBox[kit="combo"] { background: white; border: 1px solid #E0E0E0; border-radius: 12px;
    padding: 0 12px; font-size: 14px; color: %2; }
QComboBox[kit="combo"]:focus { border: 2px solid %3; }
QComboBox[kit="combo"]::drop-down { border: none; width: 28px; }
QWidget[kit="card"] { background: white; border: 1px solid #E8ECF1; border-radius: 16px; }
QWidget[kit="smallCard"] { background: white; border: 1px solid #E8ECF1; border-radius: 14px; }
QWidget[kit="listCard"] { background: white; border-radius: 14px; border: 1px solid #EDF2F7; }
QWidget[kit="listCard"][current="true"] { border: 2px solid %3; }
QPushButton[kit="choiceTile"] { background: white; border: 1px solid #E0E0E0; border-radius: 12px; color: #9E9E9E;
    padding: 10px 6px; font-weight: 700; }
QLabel[kit="logoFrame"] { border: 2px solid %6; border-radius: 18px; background: white; }
QFrame[kit="dangerZone"] { background: white; border: 1.5px solid %7; border-radius: 16px; }
QWidget[kit="colorOption"] { background: %1; border-radius: 12px; }
QPushButton[kit="outlined"] { background: white; color: %3; border: 1.5px solid %3; border-radius: 12px;
    padding: 0 14px; text-align: center; }
QPushButton[kit="outlined"]:hover { background: %8; }
QPushButton[kit="chip"] { background: #EDF2F7; color: %2; border: 1px solid #E2E8F0; border-radius: 19px;
    padding: 0 14px; }
QPushButton[kit="chip"]:checked { background: %3; color: white; border: 1px solid %3; }
QTabWidget[kit="tabs"] QTabBar::tab { height: 44px; font-weight: 600; padding: 0 18px; }
QTabWidget[kit="tabs"] QTabBar::tab:selected { color: %3; border-bottom: 3px solid %3; }
QFrame[kit="hairline"] { color: #E2E8F0; }
QLineEdit[kit="pickerField"] { background: %1; border: 1px solid transparent; border-radius: 12px;
    padding: 0 10px; font-size: 14px; }
QLineEdit[kit="pickerField"]:focus { border: 2px solid %3; }
QListView[kit="popupList"] { background: white; border: 1px solid #E0E0E0; border-radius: 8px; }
QFrame[kit="dateTile"] { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }
QFrame[kit="dateTile"]:focus { border: 2px solid %3; }
QFrame[kit="popup"] { background: white; border: 1px solid #E0E0E0; }
QListView[kit="cardList"] { background: transparent; border: none; }
QTimeEdit[kit="timeField"] { font-weight: 600; }
QLabel[kit="welcomeInitials"] { color: %3; background: %9; border-radius: 47px; font-size: 36px; font-weight: 700; }
QLabel[kit="greeting"] { font-size: 18px; }
QLabel[kit="rolePill"] { color: %3; background: %5; border-radius: 14px; padding: 4px 18px; }
QLabel[kit="fieldError"] { padding: 4px 12px 0 12px; }
QFrame[kit="typeTile"] { background: white; border: 1px solid #E2E8F0; border-radius: 12px; }
QWidget[kit="tile"] { background: white; border: 1px solid #E2E8F0; border-radius: 12px; }
QWidget[kit="panel"] { background: white; border-radius: 24px; }
QWidget[kit="dialog"] { background: white; border-radius: 20px; }
QWidget[kit="sunken"] { background: #EDF0F4; border-radius: 16px; }
QWidget[kit="band"] { background: white; border-bottom: 1px solid #E8ECF1; }
QFrame[kit="searchFrame"] { border: 1px solid #E2E8F0; border-radius: 12px; background: white; }
QTableView[kit="table"] { background: white; border: none; border-radius: 16px; font-size: 14px; color: %2; }
QTableView[kit="table"]::item { border-bottom: 1px solid #EEF1F5; padding: 0 12px; }
QTableView[kit="table"] QHeaderView::section { background: %4; color: %2; font-weight: 700; font-size: 14px;
    border: none; padding: 0 12px; }
QLabel[kit="emptyText"] { font-size: 18px; }
QWidget[kit="logoBox"] { background: %5; border-radius: 25px; }
QLabel[kit="greyNote"] { color: grey; }
QWidget[kit="barLogo"] { background: white; border-radius: 8px; }
QLabel[kit="yearChip"] { color: white; background: %3; border-radius: 18px; padding: 6px 22px; }
QWidget[kit="splashLogo"] { background: white; border-radius: 30px; }
QLabel[kit="onPrimaryNote"] { color: rgba(255,255,255,230); }
QLabel[kit="onPrimaryBox"] { background: rgba(255,255,255,0.2); border-radius: 16px; }
QLabel[kit="onPrimaryCaption"] { color: rgba(255,255,255,0.9); }
QWidget[kit="onPrimaryPill"] { background: rgba(255,255,255,0.22); border-radius: 18px; }
QFrame[kit="figureDivider"] { background: rgba(255,255,255,0.35); }
QLabel[kit="figureCaption"] { color: rgba(255,255,255,0.85); font-size: 13px; }
QLabel[kit="yearLabel"] { color: white; font-size: 20px; font-weight: 700;
    background: rgba(255,255,255,0.2); border-radius: 14px; padding: 4px 16px; }
QLabel[kit="emptyMessage"] { font-size: 17px; font-weight: 600; }
QToolButton[kit="iconButton"] { border: none; border-radius: 8px; padding: 6px; }
QToolButton[kit="chartType"] { background: #EEEEEE; border: none; border-radius: 8px; padding: 8px; }
QToolButton[kit="chartType"][selected="true"] { background: %3; }
QChartView[kit="chartView"], QChartView[kit="chartView"] > QWidget { background: transparent; }
QPushButton[kit="sheetOption"] { text-align: right; padding: 12px; }
QToolButton[kit="roundIconButton"] { border: none; border-radius: 18px; padding: 6px; }
QToolButton[kit="roundIconButton"]:hover { background: rgba(0,0,0,18); }
QToolButton[kit="roundIconButton"]::menu-indicator { image: none; width: 0; }
)")
        .arg(AppStyle::css(AppTheme::backgroundColor()), AppStyle::css(AppTheme::textPrimaryColor()),
             AppStyle::css(AppTheme::primaryColor()), Kit::rgba(AppTheme::primaryColor(), 0.10),
             AppStyle::css(AppStyle::withAlpha(AppTheme::primaryColor(), 0.1)),
             Kit::rgba(AppTheme::primaryColor(), 0.3), Kit::rgba(AppTheme::errorColor(), 0.6),
             Kit::rgba(AppTheme::primaryColor(), 0.06),
             AppStyle::css(AppStyle::withAlpha(AppTheme::primaryColor(), 0.12)));
}

// The order settles ties, because of two rules with equal weight the later one wins. A label with
// a text role and kit greeting gets 18px from surfaceRules, whatever size its role has, and a
// rolePill label keeps the primary colour even when it has a tone.
QString kitRules() {
    return roleRules() + toneRules() + surfaceRules();
}
} // namespace

// For code that needs a QFont, such as a view that paints its own text; it gives the size and
// weight a QLabel of the same role gets from the sheet.
QFont AppStyle::font(Kit::TextRole role) {
    const RoleFont& f = roleFont(role);
    return font(f.pixelSize, f.weight);
}

// The scale is applied before font() rounds: Body at 1.25 is 14 * 1.25 = 17.5 and becomes 18
// pixels. The weight does not change.
QFont AppStyle::scaledFont(Kit::TextRole role, double scale) {
    const RoleFont& f = roleFont(role);
    return font(f.pixelSize * scale, f.weight);
}

// Takes only the weight from the role and ignores its size: SectionTitle at 30 gives 30 pixels and
// weight 700.
QFont AppStyle::sizedFont(Kit::TextRole role, double pixelSize) {
    return font(pixelSize, roleFont(role).weight);
}

// Twelve fixed colours that do not depend on the current theme. The list is built on the first
// call, and the returned copies share its data until one is changed.
QList<QColor> AppStyle::themeChoices() {
    static const QList<QColor> choices{
        QColor(0x1E, 0x88, 0xE5), QColor(0x26, 0xA6, 0x9A), QColor(0xFF, 0x70, 0x43),
        QColor(0x9C, 0x27, 0xB0), QColor(0xE9, 0x1E, 0x63), QColor(0x4C, 0xAF, 0x50),
        QColor(0xFF, 0x98, 0x00), QColor(0x60, 0x7D, 0x8B), QColor(0x79, 0x55, 0x48),
        QColor(0x3F, 0x51, 0xB5), QColor(0x00, 0xBC, 0xD4), QColor(0xCD, 0xDC, 0x39)};
    return choices;
}

// The general rules come first and kitRules last, and that order matters. QPushButton:hover and
// QPushButton[kit="chip"] weigh the same, so a chip keeps its own background under the mouse only
// because its rule is read later. The eight markers are filled in the order of the variables
// below, so a variable inserted in the middle would shift the colours after it.
QString AppStyle::lightThemeStyleSheet() {
    const QString primary = css(AppTheme::primaryColor());
    // lighter(110) multiplies the brightness by 1.1 and darker(110) divides by it: from 200, hover
    // gives 220 and pressed about 182. Where the brightness would pass its maximum, lighter lowers
    // the saturation instead.
    const QString primaryHover = css(AppTheme::primaryColor().lighter(110));
    const QString primaryPressed = css(AppTheme::primaryColor().darker(110));
    // Behind selected rows, menu entries and table headers. It is pale, so the text on it keeps
    // the dark text colour; selected text inside input fields sits on the full primary colour
    // instead.
    const QString primaryTint = css(withAlpha(AppTheme::primaryColor(), 0.12));
    const QString text = css(AppTheme::textPrimaryColor());
    const QString secondaryText = css(AppTheme::textSecondaryColor());
    // Colours the 2px border of a field whose error property is true. Where a border grows from 1
    // to 2 pixels on error or focus, the padding shrinks by one: 1 + 8 = 2 + 7 above and 1 + 12 =
    // 2 + 11 at the side, so the text does not jump. A changed padding needs the same change in
    // its focus and error rules.
    const QString error = css(AppTheme::errorColor());
    // Fills read-only line edits, which sets them apart from the white fields that can be edited.
    const QString background = css(AppTheme::backgroundColor());

    // Only classes and object names are styled here; custom-painted views read
    // the colours themselves when they paint.
    return QStringLiteral(R"(
QWidget#AppBar { background: %1; }
QWidget#AppBar QLabel#AppBarTitle { color: white; }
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
QComboBox { combobox-popup: 0; }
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
               .arg(primary, primaryHover, primaryPressed, primaryTint, text, secondaryText, error,
                    background) +
           kitRules();
}

// Needs the QApplication to exist. The order counts: the fonts are registered before font() asks
// for the family, and the style is set before the palette, since a change of style resets the
// application's palette.
void AppStyle::apply(QApplication& app) {
    oribel::Fonts::registerAppFonts();
    oribel::Icons::ensureLoaded();
    // Fusion draws the same everywhere and honours the stylesheet fully.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    QApplication::setLayoutDirection(Qt::RightToLeft);
    // The same locale as prepareLocale in startup.cpp sets, so numbers and dates look alike
    // whichever of the two runs first.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Morocco));
    // The base for text whose size no stylesheet rule sets: 14 pixels at weight 400.
    QApplication::setFont(font(TextRole::Body));
    // Forced, so that palette and sheet are written even if they equal what the application
    // already holds.
    applyTheme(true);
}

// For a change of theme colours after apply(); style, direction, locale and font are left as they
// are.
void AppStyle::refresh() {
    applyTheme(false);
}

void AppStyle::applyTheme(bool force) {
    // The cast gives null when there is no application object or it is not a QApplication. The
    // widgets are skipped then, but the signal below is still sent.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Setting the same sheet again polishes every widget anew (tens of
        // milliseconds), and the settings store notifies several times at start-up.
        const QPalette palette = lightPalette();
        if (force || QApplication::palette() != palette)
            app->setPalette(palette);
        // Built in full on each call, even if it is then found equal; building and comparing text
        // costs less than polishing the widgets again.
        const QString sheet = lightThemeStyleSheet();
        if (force || app->styleSheet() != sheet)
            app->setStyleSheet(sheet);
        // Views painted by hand pick the new colours up at their next paint.
        for (QWidget* w : QApplication::allWidgets())
            w->update();
    }
    // Sent on every call, also when neither palette nor sheet changed, so a listener has to cope
    // with repeated signals. It comes last, when the new palette and sheet are already in place.
    Q_EMIT notifier()->themeChanged();
}
