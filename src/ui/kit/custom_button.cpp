/*
 * Two push buttons drawn by hand on top of QAbstractButton, one filled and one outlined. Both take
 * their content width from contentWidth(), which serves the size hint and the painting alike, so
 * text and icon fit the room asked for. The filled one has a loading state: setLoading() runs an
 * animation that stores a phase and asks for a repaint, and paintEvent() then draws a ring in
 * place of the content. While that flag is set, event() and hitButton() keep presses from reaching
 * the base class.
 */
#include "kit/custom_button.h"

#include "config/app_theme.h"
#include "kit/progress_ring.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {

constexpr int kHeight = 50;
constexpr int kIconSize = 20;
constexpr int kGap = 8;
constexpr int kRadius = 12;

// Measuring and drawing must share this font, or the centring in paintContent() would be off.
QFont buttonFont() {
    return AppStyle::font(Kit::TextRole::CardTitle);
}

int contentWidth(const QString& text, const QString& icon) {
    const int textWidth = QFontMetrics(buttonFont()).horizontalAdvance(text);
    // An icon adds 20 + 8 = 28 pixels; without one no gap is kept.
    return textWidth + (icon.isEmpty() ? 0 : kIconSize + kGap);
}

// Icon then text in reading order, centred in `rect`.
void paintContent(QPainter& p, const QRect& rect, const QString& text, const QString& icon,
                  const QColor& color, Qt::LayoutDirection direction) {
    const int width = contentWidth(text, icon);
    // For a 200-pixel rect at x = 0 with 72 pixels of text and an icon, the content is 100 wide
    // and starts at 50. Left to right the icon is at 50 and the text at 78; right to left the text
    // starts at 50 and the icon at 130.
    const int left = rect.x() + (rect.width() - width) / 2;
    QRect textRect(left, rect.y(), width, rect.height());
    if (!icon.isEmpty()) {
        const int iconX = direction == Qt::RightToLeft ? left + width - kIconSize : left;
        p.drawPixmap(iconX, rect.y() + (rect.height() - kIconSize) / 2,
                     oribel::Icons::pixmap(icon, color, kIconSize));
        textRect = direction == Qt::RightToLeft
                       ? QRect(left, rect.y(), width - kIconSize - kGap, rect.height())
                       : QRect(left + kIconSize + kGap, rect.y(), width - kIconSize - kGap, rect.height());
    }
    p.setFont(buttonFont());
    p.setPen(color);
    p.drawText(textRect, Qt::AlignCenter, text);
}

} // namespace

CustomButton::CustomButton(const QString& text, const QString& icon, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The body covers y 1 to 51 and its shadow lies 2 pixels lower, so it ends at 53 of the 54.
    setFixedHeight(kHeight + 4); // room for the shadow
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0);
    m_spin->setEndValue(1440);
    m_spin->setDuration(1400);
    // A loop count of -1 repeats until stop() is called.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_phase = v.toInt();
        update();
    });
}

void CustomButton::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    setCursor(loading ? Qt::BusyCursor : Qt::PointingHandCursor);
    if (loading)
        m_spin->start();
    else
        m_spin->stop();
    // A stopped animation sends no more values, so without this repaint the last ring would stay
    // on screen.
    update();
}

void CustomButton::setIconName(const QString& icon) {
    m_icon = icon;
    // Gaining or losing an icon changes sizeHint() by 28 pixels, so the layout has to ask again.
    updateGeometry();
    update();
}

void CustomButton::setBackground(const QColor& color) {
    // An invalid colour brings the primary one back, because paintEvent() tests isValid().
    m_background = color;
    update();
}

QSize CustomButton::sizeHint() const {
    // The 48 leaves 24 pixels on each side: 100 of text with an icon asks for 176. Loading plays
    // no part, so the button keeps its width when the ring appears.
    return {contentWidth(text(), m_icon) + 48, kHeight + 4};
}

QSize CustomButton::minimumSizeHint() const {
    return {80, kHeight + 4};
}

bool CustomButton::hitButton(const QPoint& pos) const {
    // Mouse moves are not swallowed in event(), and the base class asks here during a drag whether
    // the button should look pressed.
    return !m_loading && QAbstractButton::hitButton(pos);
}

bool CustomButton::event(QEvent* e) {
    if (m_loading) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
            // Accepting also keeps the key or click from passing on to the parent widget.
            e->accept();
            return true; // pressing does nothing while loading
        default:
            break;
        }
    }
    return QAbstractButton::event(e);
}

void CustomButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(1, 1, width() - 2, kHeight);
    QColor bg = m_background.isValid() ? m_background : AppTheme::primaryColor();
    // The order sets the priority: disabled beats even a colour from setBackground(), and pressed
    // beats hover.
    if (!isEnabled())
        bg = AppStyle::disabledFill();
    else if (isDown())
        bg = bg.darker(110);
    else if (underMouse() && !m_loading)
        bg = bg.lighter(108);

    // Elevation 2: a soft shadow under the body.
    QPainterPath shadow;
    // Filled before the body, which then covers all but the shadow's lower edge.
    shadow.addRoundedRect(body.translated(0, 2), kRadius, kRadius);
    p.fillPath(shadow, AppStyle::shadow(isEnabled() ? 28 : 0));
    QPainterPath path;
    path.addRoundedRect(body, kRadius, kRadius);
    p.fillPath(path, bg);
    if (hasFocus() && !m_loading) {
        p.setPen(QPen(AppStyle::onPrimary(140), 2));
        // The ring is inset by 3 and its radius is 3 smaller, so its corners run parallel to the
        // body's.
        p.drawRoundedRect(body.adjusted(3, 3, -3, -3), kRadius - 3, kRadius - 3);
    }

    if (m_loading) {
        const QRectF ring(body.center().x() - 12, body.center().y() - 12, 24, 24);
        ProgressRing::paintRing(p, ring, AppStyle::onPrimary(), 2, m_phase);
        return;
    }
    // Centred in the body and not in the widget, whose extra height belongs to the shadow.
    paintContent(p, body.toRect(), text(), m_icon, AppStyle::onPrimary(), layoutDirection());
}

CustomOutlinedButton::CustomOutlinedButton(const QString& text, const QString& icon, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // No shadow here, so the height needs no extra 4 pixels.
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_Hover);
}

QSize CustomOutlinedButton::sizeHint() const {
    return {contentWidth(text(), m_icon) + 48, kHeight};
}

void CustomOutlinedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = isEnabled() ? AppTheme::primaryColor() : AppStyle::disabledFill();
    // Half of the 2-pixel pen falls outside the path; the inset of 1 keeps it within the widget.
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (underMouse() || isDown()) {
        QPainterPath path;
        path.addRoundedRect(body, kRadius, kRadius);
        // The tint goes under the border and doubles from 0.08 to 0.16 while pressed.
        p.fillPath(path, AppStyle::withAlpha(primary, isDown() ? 0.16 : 0.08));
    }
    p.setPen(QPen(primary, 2));
    p.drawRoundedRect(body, kRadius, kRadius);
    paintContent(p, rect(), text(), m_icon, primary, layoutDirection());
}
