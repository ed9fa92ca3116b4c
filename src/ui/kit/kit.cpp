/*
 * Builds the small widgets that screens are composed of: labels, cards, pills, icon buttons, empty
 * states and page frames. Colours reach them in three ways: style properties that the application
 * stylesheet matches, colour functions called at each paint, and pixmaps drawn again when AppStyle
 * signals a theme change. Property changes go through setStyleProperty, which polishes a widget
 * again when it was already polished. Many builders return a widget without a parent, which the
 * caller must put in a layout or give a parent so that it is owned. Out parameters hand back the
 * inner layout or label the caller goes on to fill.
 */
#include "kit/kit.h"

#include "config/app_theme.h"
#include "kit/app_bar.h"
#include "kit/custom_text_field.h"
#include "style/app_style.h"
#include "style/responsive.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace Kit {

void ColorSwatch::setColor(const QColor& color) {
    m_color = color;
    update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AppStyle::swatchBorder(), 1));
    p.setBrush(m_color);
    // The half pixel inset puts the centre of the 1 pixel border on pixel centres, so the whole
    // line lies inside the widget instead of being cut at its edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// An empty function means no fill or no ring. The functions are kept and called later from
// paintEvent, so whatever they capture must live as long as the disc.
void Disc::setColors(ColorSource fill, ColorSource ring, int ringWidth) {
    m_fill = std::move(fill);
    m_ring = std::move(ring);
    m_ringWidth = ringWidth;
    update();
}

// Circle first, content over it. With a text colour set, the text is drawn here and QLabel's own
// painting is skipped, so a pixmap would not show; without one, QLabel draws the content. The
// inner block ends the painter before QLabel opens its own on the same widget.
void Disc::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on the ellipse's edge, so the ellipse shrinks by half the ring: a
        // ring of 4 insets each side by 2 and its outer edge touches the widget's bounds.
        const double inset = m_ring ? m_ringWidth / 2.0 : 0.0;
        p.setPen(m_ring ? QPen(m_ring(), m_ringWidth) : QPen(Qt::NoPen));
        p.setBrush(m_fill ? QBrush(m_fill()) : QBrush(Qt::NoBrush));
        if (m_fill || m_ring)
            p.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
        if (m_text) {
            p.setPen(m_text());
            p.setFont(font());
            p.drawText(contentsRect(), int(alignment()), text());
            return;
        }
    }
    QLabel::paintEvent(event);
}

void Disc::setTextColor(ColorSource color) {
    m_text = std::move(color);
    update();
}

// Gives the value stored in the `tone` property, so each string is part of the contract with the
// stylesheet's selectors: renaming one here alone leaves its widgets unstyled. The switch has no
// default, which lets a compiler warn when a new tone lacks a case; a value outside the enum falls
// through to "text".
QString toneName(Tone tone) {
    switch (tone) {
    case Tone::Text:
        return QStringLiteral("text");
    case Tone::Muted:
        return QStringLiteral("muted");
    case Tone::Primary:
        return QStringLiteral("primary");
    case Tone::Secondary:
        return QStringLiteral("secondary");
    case Tone::Accent:
        return QStringLiteral("accent");
    case Tone::Success:
        return QStringLiteral("success");
    case Tone::SuccessStrong:
        return QStringLiteral("successStrong");
    case Tone::Error:
        return QStringLiteral("error");
    case Tone::Warning:
        return QStringLiteral("warning");
    case Tone::OnPrimary:
        return QStringLiteral("onPrimary");
    case Tone::OnPrimarySoft:
        return QStringLiteral("onPrimarySoft");
    case Tone::Danger:
        return QStringLiteral("danger");
    case Tone::DangerStrong:
        return QStringLiteral("dangerStrong");
    case Tone::Orange:
        return QStringLiteral("orange");
    case Tone::OrangeStrong:
        return QStringLiteral("orangeStrong");
    case Tone::Teal:
        return QStringLiteral("teal");
    case Tone::Blue:
        return QStringLiteral("blue");
    case Tone::Purple:
        return QStringLiteral("purple");
    case Tone::Amber:
        return QStringLiteral("amber");
    case Tone::Cyan:
        return QStringLiteral("cyan");
    case Tone::WarningStrong:
        return QStringLiteral("warningStrong");
    case Tone::Neutral:
        return QStringLiteral("neutral");
    case Tone::Faint:
        return QStringLiteral("faint");
    case Tone::Pale:
        return QStringLiteral("pale");
    case Tone::Subdued:
        return QStringLiteral("subdued");
    case Tone::Rose:
        return QStringLiteral("rose");
    case Tone::Sky:
        return QStringLiteral("sky");
    case Tone::Green:
        return QStringLiteral("green");
    case Tone::Lavender:
        return QStringLiteral("lavender");
    case Tone::Indigo:
        return QStringLiteral("indigo");
    case Tone::Gold:
        return QStringLiteral("gold");
    case Tone::Violet:
        return QStringLiteral("violet");
    }
    return QStringLiteral("text");
}

// The same contract as toneName, for the `textRole` property; a value outside the enum falls back
// to "body".
QString roleName(TextRole role) {
    switch (role) {
    case TextRole::Display:
        return QStringLiteral("display");
    case TextRole::PageTitle:
        return QStringLiteral("pageTitle");
    case TextRole::Headline:
        return QStringLiteral("headline");
    case TextRole::BarTitle:
        return QStringLiteral("barTitle");
    case TextRole::Money:
        return QStringLiteral("money");
    case TextRole::Title:
        return QStringLiteral("title");
    case TextRole::SectionTitle:
        return QStringLiteral("sectionTitle");
    case TextRole::CardTitle:
        return QStringLiteral("cardTitle");
    case TextRole::Initial:
        return QStringLiteral("initial");
    case TextRole::Subtitle:
        return QStringLiteral("subtitle");
    case TextRole::Heading:
        return QStringLiteral("heading");
    case TextRole::Emphasis:
        return QStringLiteral("emphasis");
    case TextRole::Tab:
        return QStringLiteral("tab");
    case TextRole::BodyLarge:
        return QStringLiteral("bodyLarge");
    case TextRole::Strong:
        return QStringLiteral("strong");
    case TextRole::Label:
        return QStringLiteral("label");
    case TextRole::Body:
        return QStringLiteral("body");
    case TextRole::CaptionStrong:
        return QStringLiteral("captionStrong");
    case TextRole::CaptionMedium:
        return QStringLiteral("captionMedium");
    case TextRole::Caption:
        return QStringLiteral("caption");
    case TextRole::SmallStrong:
        return QStringLiteral("smallStrong");
    case TextRole::Small:
        return QStringLiteral("small");
    case TextRole::Tiny:
        return QStringLiteral("tiny");
    case TextRole::ChartLabel:
        return QStringLiteral("chartLabel");
    case TextRole::Error:
        return QStringLiteral("error");
    }
    return QStringLiteral("body");
}

namespace {
// A property set after the widget was polished takes effect only on a new polish.
void setStyleProperty(QWidget* widget, const char* name, const QString& value) {
    // An unchanged value stops here, which spares a costly polish when callers set the same state
    // repeatedly. A property never set reads as an empty string, so setting an empty value on a
    // fresh widget also stops here.
    if (widget->property(name).toString() == value)
        return;
    widget->setProperty(name, value);
    // Before its first polish a widget needs only the stored value, since that polish will read
    // it. Afterwards the old rules must be removed before the new ones are applied, hence unpolish
    // and then polish.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
}

// A label painted on a tinted circle: letters or an icon. The tint is read at
// each paint, so a new theme shows at once.
class CircleLabel : public QLabel {
public:
    // The colour function is called at each paint and must not be empty. The fixed size is square,
    // so that the ellipse filling the rectangle is a circle.
    CircleLabel(std::function<QColor()> color, int size) : m_color(std::move(color)) {
        setFixedSize(size, size);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // This painter must be destroyed before QLabel::paintEvent below starts another on the
            // same widget, since only one may be active at a time; the braces see to that. The
            // order also puts the letter or icon over the circle.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(m_color());
            p.drawEllipse(rect());
        }
        QLabel::paintEvent(event);
    }

private:
    std::function<QColor()> m_color;
};

// Icons are pictures drawn in a tone's colour: drawn again whenever the theme
// changes, for as long as `view` lives.
void followTheme(QWidget* view, const std::function<void()>& draw) {
    draw();
    // `view` is the connection's context, so Qt drops the connection when the view is destroyed.
    // That is why the callers' lambdas may capture the raw pointer of the view they redraw, but
    // should not capture other widgets with a shorter life.
    QObject::connect(AppStyle::notifier(), &AppStyle::themeChanged, view, draw);
}

// An icon in a tone's colour that follows the theme.
QLabel* toneIcon(const QString& icon, Tone tone, int size) {
    // iconLabel supplies the fixed size and the centring. Its pixmap is replaced at once by the
    // first draw in followTheme, and again at each theme change.
    auto* label = iconLabel(icon, color(tone), size);
    followTheme(label, [label, icon, tone, size] {
        label->setPixmap(oribel::Icons::pixmap(icon, color(tone), size));
    });
    return label;
}
} // namespace

void setTextRole(QWidget* widget, TextRole role) {
    setStyleProperty(widget, "textRole", roleName(role));
}

void setTone(QWidget* widget, Tone tone) {
    setStyleProperty(widget, "tone", toneName(tone));
}

void setKind(QWidget* widget, const QString& kind) {
    setStyleProperty(widget, "kit", kind);
}

// Stored as text so that a selector can compare it with "true" or "false". On a widget without the
// property, turning the flag off still stores "false", as that differs from the empty value.
void setFlag(QWidget* widget, const char* name, bool on) {
    setStyleProperty(widget, name, on ? QStringLiteral("true") : QStringLiteral("false"));
}

// Compares with the palette as it is now, alpha included, so a colour taken from another theme may
// not match and then gives Primary. When two tones share a colour the one with the lower enum
// value wins. The loop relies on the tones being numbered from 0 without gaps and on Violet being
// the last: a tone added after it would not be found.
Tone toneFor(const QColor& color) {
    for (int t = 0; t <= int(Tone::Violet); ++t)
        if (AppStyle::color(Tone(t)).rgba() == color.rgba())
            return Tone(t);
    return Tone::Primary;
}

QWidget* page(QWidget* widget) {
    // A plain QWidget subclass does not paint a stylesheet background by itself; this attribute
    // makes Qt draw it.
    widget->setAttribute(Qt::WA_StyledBackground);
    setKind(widget, QStringLiteral("page"));
    return widget;
}

QComboBox* comboBox(const QString& objectName) {
    auto* combo = new QComboBox;
    combo->setObjectName(objectName);
    combo->setMinimumHeight(44);
    setKind(combo, QStringLiteral("combo"));
    return combo;
}

// The object name is set only when given. Role and tone are set on a label that is normally not
// yet polished, so they cost no extra style pass here.
QLabel* text(TextRole role, const QString& text, Tone tone, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    setTextRole(label, role);
    setTone(label, tone);
    return label;
}

QLabel* fieldLabel(const QString& label, QWidget* parent) {
    return text(TextRole::Label, label, Tone::Text, {}, parent);
}

QLocale locale() {
    return QLocale(QLocale::Arabic, QLocale::Morocco);
}

QString money(Money value) {
    return value.fixed2() + QStringLiteral(" د.م");
}

// The alpha is written on the 0 to 255 scale, rounded and clamped: an opacity of 0.15 gives 38
// (from 38.25), and 1.2 gives 255. The colour's own alpha is ignored.
QString rgba(const QColor& color, double opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(qBound(0, qRound(opacity * 255), 255));
}

QFrame* surface(Surface kind, const QString& objectName, QWidget* parent) {
    // Indexed by the enum's value, so the order must match Surface exactly: Tile is 3 and gives
    // "tile". A new surface needs its name at the same position, otherwise the lookup reads a
    // wrong name or runs past the end.
    static const char* const names[] = {"card",  "smallCard", "listCard", "tile",
                                        "panel", "dialog",    "sunken",   "band"};
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setAttribute(Qt::WA_StyledBackground);
    setKind(frame, QString::fromLatin1(names[int(kind)]));
    return frame;
}

QFrame* card(const QString& objectName) {
    return surface(Surface::Card, objectName.isEmpty() ? QStringLiteral("ledgerCard") : objectName);
}

QFrame* tintedBox(Tone tone, QHBoxLayout** layout, const QString& objectName) {
    auto* box = new QFrame;
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_StyledBackground);
    setKind(box, QStringLiteral("tint"));
    setTone(box, tone);
    // The row belongs to the box, so a caller that receives it through `layout` adds to it but
    // must not delete it.
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    if (layout)
        *layout = row;
    return box;
}

QLabel* pill(const QString& text, Tone tone, const QString& objectName) {
    auto* label = new QLabel(text);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    setKind(label, QStringLiteral("pill"));
    setTone(label, tone);
    return label;
}

QWidget* iconPill(const QString& icon, const QString& text, Tone tone, QLabel** textLabel) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("iconPill"));
    box->setAttribute(Qt::WA_StyledBackground);
    setKind(box, QStringLiteral("iconPill"));
    setTone(box, tone);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    // The icon is a pixmap and is redrawn by the theme signal, while the text beside it gets its
    // colour from the stylesheet through the same tone.
    row->addWidget(toneIcon(icon, tone, 18));
    auto* label = Kit::text(TextRole::Strong, text, tone);
    row->addWidget(label);
    if (textLabel)
        *textLabel = label;
    return box;
}

QLabel* tag(const QString& text, Tone tone, bool solid) {
    auto* label = new QLabel(text);
    setKind(label, solid ? QStringLiteral("solidTag") : QStringLiteral("tag"));
    setTone(label, tone);
    // Maximum keeps the tag from being stretched beyond its text in a wide row, and Fixed keeps
    // its height.
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

// Spaces around the name are dropped first, so "  Sara" gives "S", and an empty or blank name
// gives "?". The font size uses integer arithmetic: a circle of 44 asks for 44 * 2 / 5 = 17.
QLabel* letterAvatar(const QString& name, Tone tone, int size) {
    const QString trimmed = name.trimmed();
    auto* label = new CircleLabel([tone] { return AppStyle::withAlpha(color(tone), 0.15); }, size);
    label->setText(trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1));
    // The letter grows with the circle.
    label->setFont(AppStyle::sizedFont(TextRole::Initial, size * 2 / 5));
    setKind(label, QStringLiteral("avatarLetter"));
    setTone(label, tone);
    return label;
}

// The circle reads its tint at each paint, but the icon is a stored pixmap and so needs
// followTheme as well. With no icon size given, a circle of 44 holds an icon of 24.
QLabel* circleIcon(const QString& icon, Tone tone, int size, int iconSize, double tint) {
    auto* label = new CircleLabel([tone, tint] { return AppStyle::withAlpha(color(tone), tint); }, size);
    const int pixels = iconSize > 0 ? iconSize : size / 2 + 2;
    followTheme(label, [label, icon, tone, pixels] {
        label->setPixmap(oribel::Icons::pixmap(icon, color(tone), pixels));
    });
    return label;
}

// The pixmap is drawn once in the colour passed in, and nothing here follows the theme. toneIcon
// wraps this for icons that must change with it.
QLabel* iconLabel(const QString& icon, const QColor& color, int size) {
    auto* label = new QLabel;
    label->setPixmap(oribel::Icons::pixmap(icon, color, size));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QWidget* emptyState(const QString& icon, const QString& text, const QString& objectName) {
    auto* box = new QWidget;
    box->setObjectName(objectName.isEmpty() ? QStringLiteral("emptyState") : objectName);
    auto* column = new QVBoxLayout(box);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(16);
    // The icon's colour is computed when the view is built: the muted tone made 40 % brighter.
    column->addWidget(iconLabel(icon, color(Tone::Muted).lighter(140), 80), 0, Qt::AlignHCenter);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("emptyText"));
    setKind(label, QStringLiteral("emptyText"));
    setTone(label, Tone::Muted);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    column->addWidget(label, 0, Qt::AlignHCenter);
    return box;
}

QWidget* emptyStateWithHint(const QString& icon, const QString& text, const QString& hint,
                            QLabel** textLabel) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(12);
    // The divisor is a floating point number on purpose: withAlpha takes a fraction, and 110 / 255
    // in integers would be 0, an invisible icon. As written the opacity is about 0.43.
    layout->addWidget(iconLabel(icon, AppStyle::withAlpha(color(Tone::Muted), 110 / 255.0), 80), 0,
                      Qt::AlignHCenter);
    auto* message = new QLabel(text, box);
    message->setObjectName(QStringLiteral("EmptyStateText"));
    setKind(message, QStringLiteral("emptyMessage"));
    setTone(message, Tone::Muted);
    message->setAlignment(Qt::AlignCenter);
    layout->addWidget(message);
    // Without a hint no second label is created, so no spacing is left under the message.
    if (!hint.isEmpty()) {
        auto* small = Kit::text(TextRole::Caption, hint, Tone::Muted, QStringLiteral("EmptyStateHint"), box);
        small->setAlignment(Qt::AlignCenter);
        small->setWordWrap(true);
        layout->addWidget(small);
    }
    if (textLabel)
        *textLabel = message;
    return box;
}

QToolButton* iconButton(const QString& icon, Tone tone, const QString& tooltip, const QString& objectName,
                        int size) {
    auto* button = new QToolButton;
    if (!objectName.isEmpty())
        button->setObjectName(objectName);
    followTheme(button, [button, icon, tone, size] {
        button->setIcon(oribel::Icons::icon(icon, color(tone), size));
    });
    button->setIconSize(QSize(size, size));
    button->setToolTip(tooltip);
    // The button shows no text, so the tooltip also serves as the name that screen readers
    // announce.
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // The hover tint follows the icon's tone.
    setKind(button, QStringLiteral("iconButton"));
    setTone(button, tone);
    return button;
}

QToolButton* roundIconButton(const QString& icon, Tone tone, const QString& toolTip, int size) {
    auto* button = new QToolButton;
    // Same wiring as iconButton, with two differences: the kind selects another hover shape, and
    // no tone property is set, so the tone colours the icon only.
    followTheme(button, [button, icon, tone, size] {
        button->setIcon(oribel::Icons::icon(icon, color(tone), size));
    });
    button->setIconSize(QSize(size, size));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    setKind(button, QStringLiteral("roundIconButton"));
    return button;
}

QToolButton* cardMenuButton(const QString& objectName, QMenu** menu) {
    auto* button = roundIconButton(QStringLiteral("more_vert"), Tone::Muted, QStringLiteral("خيارات"));
    button->setObjectName(objectName);
    button->setPopupMode(QToolButton::InstantPopup);
    *menu = new QMenu(button);
    (*menu)->setLayoutDirection(Qt::RightToLeft);
    return button;
}

QLabel* secondaryText(const QString& label, const QString& objectName, TextRole role, QWidget* parent) {
    return text(role, label, Tone::Muted, objectName, parent);
}

void alignNumberField(CustomTextField* field) {
    if (QLineEdit* line = field->lineEdit())
        line->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                           (field->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
}

// `page` must not have a layout yet, because a widget accepts only one, and `body` must not be
// null. The stretch of 1 gives the inner layout the height the bar leaves; both layouts have no
// margins, so the body's content sets its own.
AppBar* pageFrame(QWidget* page, const QString& title, QVBoxLayout** body) {
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, AppTheme::backgroundColor());
    page->setPalette(pal);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new AppBar(title, page);
    layout->addWidget(bar);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    layout->addLayout(inner, 1);
    *body = inner;
    return bar;
}

namespace {
// Keeps the column's margins in step with the window's width class.
class PaddingFollower : public QObject {
public:
    // The content owns this object. The column is a child of the same content, so the stored
    // pointer is in use only while the scroll area's content exists.
    PaddingFollower(QWidget* content, QWidget* column) : QObject(content), m_column(column) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            const int pad = Responsive::padding(m_column);
            // The bottom keeps 72 more than the other sides: a padding of 24 gives 96, the same
            // margins scrollColumn starts with.
            m_column->layout()->setContentsMargins(pad, pad, pad, pad + 72);
        }
        // The event is passed on, not consumed, so the content still handles its own resize.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_column;
};
} // namespace

QScrollArea* scrollColumn(QWidget* parent, QVBoxLayout** column, int maxWidth) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ScrollContent"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* col = new QWidget(content);
    col->setMaximumWidth(maxWidth);
    auto* layout = new QVBoxLayout(col);
    layout->setSpacing(16);
    layout->setContentsMargins(24, 24, 24, 96);
    // The column has the only stretch factor, so it takes the full width until it reaches its
    // maximum; what is left then goes to the two spacers equally. With content 1200 wide and a
    // maximum of 900, each side gets 150.
    outer->addStretch(0);
    outer->addWidget(col, 1);
    outer->addStretch(0);
    // The content must already have its layout when it is handed over, or Qt would not show what
    // is added later. The scroll area owns it from here.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->installEventFilter(new PaddingFollower(content, col));
    *column = layout;
    return scroll;
}

CardFrame* sectionCard(const QString& title, const QString& icon, QVBoxLayout** body, QWidget* parent) {
    auto* card = new CardFrame(parent);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(22, 20, 22, 22);
    layout->setSpacing(14);
    // Without a title there is no heading row at all, and an icon passed alone is ignored. The
    // heading is the first item of the layout returned in `body`, so what the caller adds comes
    // below it.
    if (!title.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        if (!icon.isEmpty())
            row->addWidget(toneIcon(icon, Tone::Primary, 24));
        auto* heading = new QLabel(title, card);
        heading->setObjectName(QStringLiteral("SectionTitle"));
        // The heading's size follows the window's width class.
        heading->setFont(AppStyle::scaledFont(Kit::TextRole::Title, Responsive::textScale(parent)));
        setTone(heading, Tone::Text);
        row->addWidget(heading, 1);
        layout->addLayout(row);
    }
    *body = layout;
    return card;
}

} // namespace Kit
