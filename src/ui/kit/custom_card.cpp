/*
 * A clickable tile that paints itself from two animated numbers: m_scale for the growth under the
 * mouse and m_entrance for the fade and slide on first show. Each animation stores its value and
 * asks for a repaint. During the entrance paintEvent() moves a cached picture of the tile, and
 * otherwise it calls paintTile(), which draws shadow and gradient and then either the full layout
 * or, through paintCompact(), the low one. Whatever changes the look of the tile must also make
 * the cached picture invalid. Mouse and keyboard both end in clicked().
 */
#include "kit/custom_card.h"

#include "kit/motion.h"
#include "style/app_style.h"
#include "style/responsive.h"
#include "utils/icons.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>

namespace {
// At the hinted width of 180 the tile is 168 wide, so it grows by 4.2 pixels on each side, within
// the 6 left free there.
constexpr double kGrow = 1.05;
constexpr int kRadius = 20;
} // namespace

CustomCard::CustomCard(const QString& title, const QString& icon, const QColor& color, int index,
                       QWidget* parent)
    : QWidget(parent), m_title(title), m_icon(icon), m_color(color), m_index(index) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Without a focus policy keyPressEvent() would get no keys.
    setFocusPolicy(Qt::StrongFocus);
    // The title is only painted, so a screen reader needs it as the accessible name.
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // No start or end value here: animateHover() sets both before each run.
    m_hover = new QVariantAnimation(this);
    m_hover->setDuration(200);
    m_hover->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_hover, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toDouble();
        update();
    });

    m_enter = new QVariantAnimation(this);
    m_enter->setStartValue(0.0);
    m_enter->setEndValue(1.0);
    m_enter->setDuration(500);
    m_enter->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_enter, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_entrance = v.toDouble();
        // The cached picture serves the entrance alone, so its memory is released at the last
        // step.
        if (m_entrance >= 1.0)
            m_entranceImage = QPixmap();
        update();
    });
}

QSize CustomCard::sizeHint() const {
    return {180, Responsive::cardHeight(this)};
}

void CustomCard::finishEntrance() {
    // Setting the flag makes a later showEvent() return at once, so the entrance does not play
    // after being skipped.
    m_entranceStarted = true;
    m_enter->stop();
    m_entrance = 1.0;
    m_entranceImage = QPixmap();
    update();
}

void CustomCard::setCompact(bool compact) {
    if (compact == m_compact)
        return;
    m_compact = compact;
    // entranceImage() compares size, pixel ratio and focus but not the compact flag, so the old
    // picture has to be dropped here.
    m_entranceImage = QPixmap();
    update();
}

void CustomCard::showEvent(QShowEvent*) {
    // The entrance plays on the first show only; hiding and showing the tile again does not repeat
    // it.
    if (m_entranceStarted)
        return;
    if (!Motion::enabled()) {
        finishEntrance();
        return;
    }
    // Set before the delay runs out, so a second show in the meantime does not queue another
    // start.
    m_entranceStarted = true;
    // Tile 3 waits 300 ms, during which m_entrance is 0 and nothing is painted. With m_enter as
    // context, the timer's call is dropped if the card is destroyed first.
    QTimer::singleShot(entranceDelayMs(), m_enter, [this] { m_enter->start(); });
}

void CustomCard::animateHover(bool in) {
    m_hover->stop();
    // Starting from the current scale avoids a jump when the mouse turns back halfway: leaving at
    // 1.03 shrinks from 1.03.
    m_hover->setStartValue(m_scale);
    m_hover->setEndValue(in ? kGrow : 1.0);
    m_hover->start();
}

void CustomCard::enterEvent(QEnterEvent*) {
    animateHover(true);
}

void CustomCard::leaveEvent(QEvent*) {
    m_pressed = false;
    animateHover(false);
}

// The base handler is not called, as it would ignore the event and pass the press on to the
// parent.
void CustomCard::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        m_pressed = true;
}

void CustomCard::mouseReleaseEvent(QMouseEvent* e) {
    // Dragging off the card before letting go cancels the click.
    const bool inside = rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton && m_pressed && inside)
        Q_EMIT clicked();
    m_pressed = false;
}

void CustomCard::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
        Q_EMIT clicked();
        return;
    }
    // The base class ignores other keys, which lets the parent handle them.
    QWidget::keyPressEvent(e);
}

void CustomCard::paintEvent(QPaintEvent*) {
    if (m_entrance <= 0.0)
        return;
    QPainter p(this);
    // The tile starts 24 pixels low and rises: at 0.25 it is 18 pixels low and a quarter opaque.
    const double slide = (1.0 - m_entrance) * 24.0;
    // The cached picture is drawn at scale 1, so once the mouse makes the tile grow during its
    // entrance it is painted directly.
    if (m_entrance < 1.0 && m_scale == 1.0) {
        // While it slides in, the tile is drawn once and moved: ten tiles drawn
        // anew at every frame of their entrance held the window after sign-in.
        p.setOpacity(m_entrance);
        p.drawPixmap(QPointF(0, slide), entranceImage());
        return;
    }
    p.setOpacity(m_entrance);
    paintTile(p, slide);
}

const QPixmap& CustomCard::entranceImage() {
    const qreal ratio = devicePixelRatioF();
    // Focus is part of the check because paintTile() draws the focus ring into the picture.
    if (m_entranceImage.isNull() || m_entranceImage.deviceIndependentSize() != QSizeF(size()) ||
        m_entranceImage.devicePixelRatio() != ratio || m_entranceImageFocus != hasFocus()) {
        // Sized in device pixels: a 180 × 150 tile at ratio 2 needs 360 × 300. Setting the ratio
        // next lets paintTile() go on using widget coordinates.
        m_entranceImage = QPixmap(size() * ratio);
        m_entranceImage.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content, and the margins around the tile must stay
        // see-through.
        m_entranceImage.fill(Qt::transparent);
        m_entranceImageFocus = hasFocus();
        QPainter p(&m_entranceImage);
        // No slide in the picture, since paintEvent() adds it when drawing; it would count twice.
        paintTile(p, 0.0);
    }
    return m_entranceImage;
}

void CustomCard::paintTile(QPainter& p, double slide) {
    p.setRenderHint(QPainter::Antialiasing);
    const int radius = m_compact ? 12 : kRadius;

    // The tile leaves room around itself for the hover growth and the shadow.
    const QRectF full = QRectF(rect()).adjusted(6, 4, -6, -10);
    // Painter transforms apply last call first: the centre moves to the origin, the scale acts
    // there, then the tile moves back with the slide added. It therefore grows around its own
    // centre.
    p.translate(full.center() + QPointF(0, slide));
    p.scale(m_scale, m_scale);
    p.translate(-full.center());

    const bool hovered = m_scale > 1.0;
    // Shadow in the colour at 40 %, wider under the mouse (blur 20 instead of 10).
    const int blur = hovered ? 20 : 10;
    // Stacked faint layers imitate a blur, from the widest to the narrowest. At rest there are
    // five, with opacities from 0.008 at i = 10 to 0.04 at i = 2. The widest reaches 5 + 4 = 9
    // pixels below the tile, inside the margin of 10.
    for (int i = blur; i > 0; i -= 2) {
        QColor c = AppStyle::withAlpha(m_color, 0.40 * 0.12 * (1.0 - double(i) / (blur + 2)));
        QPainterPath sp;
        sp.addRoundedRect(full.adjusted(-i / 2.0, -i / 2.0 + 4, i / 2.0, i / 2.0 + 4), radius + i / 2.0,
                          radius + i / 2.0);
        p.fillPath(sp, c);
    }

    QLinearGradient gradient(full.topLeft(), full.bottomRight());
    gradient.setColorAt(0, m_color);
    gradient.setColorAt(1, AppStyle::withAlpha(m_color, 0.8));
    QPainterPath path;
    path.addRoundedRect(full, radius, radius);
    p.fillPath(path, gradient);
    if (m_compact) {
        paintCompact(p, full);
        return;
    }

    const bool wide = Responsive::isDesktop(this);
    const int iconSize = wide ? 40 : 24;
    // Gives a badge of 64 on a desktop layout and 40 otherwise.
    const int badge = iconSize + (wide ? 24 : 16);
    const int gap = wide ? 12 : 8;

    // Title: at most two lines, shrunk until it fits the width.
    const double textWidth = full.width() - 16;
    const Kit::TextRole role = wide ? Kit::TextRole::CardTitle : Kit::TextRole::SmallStrong;
    QFont font = AppStyle::font(role);
    int px = font.pixelSize();
    // Lays the title out as drawText() will below. Word wrap does not split a word, so a word
    // wider than the tile shows up as overflow; 99 then stands for "does not fit" and makes the
    // loop shrink the font. The 0.5 allows for rounding.
    auto lineCount = [&](const QFont& f) {
        QTextLayout layout(m_title, f);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        bool overflow = false;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(textWidth);
            if (line.naturalTextWidth() > textWidth + 0.5)
                overflow = true;
            ++lines;
        }
        layout.endLayout();
        return overflow ? 99 : lines;
    };
    // Stops at 8 pixels even if the title still does not fit.
    while (px > 8 && lineCount(font) > 2) {
        --px;
        font = AppStyle::sizedFont(role, px);
    }
    // The limit is needed because lineCount() may still return 99 at the smallest size, which
    // would push the badge far out of the tile.
    const int lines = qMin(2, lineCount(font));
    const int textHeight = QFontMetrics(font).lineSpacing() * lines;

    const double blockHeight = badge + gap + textHeight;
    // Badge, gap and text are centred as one block: 64 + 12 + 40 = 116 puts the top 58 above the
    // centre.
    const double top = full.center().y() - blockHeight / 2;
    const QRectF badgeRect(full.center().x() - badge / 2.0, top, badge, badge);
    QPainterPath badgePath;
    badgePath.addRoundedRect(badgeRect, 15, 15);
    p.fillPath(badgePath, AppStyle::onPrimary(51));
    p.drawPixmap(QPointF(badgeRect.center().x() - iconSize / 2.0, badgeRect.center().y() - iconSize / 2.0),
                 oribel::Icons::pixmap(m_icon, AppStyle::onPrimary(), iconSize));

    p.setFont(font);
    p.setPen(AppStyle::onPrimary());
    // Same width as in the measurement, so the lines break at the same places.
    const QRectF textRect(full.left() + 8, badgeRect.bottom() + gap, textWidth, textHeight + 2);
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_title);

    if (hasFocus()) {
        p.setPen(QPen(AppStyle::onPrimary(180), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(full.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
    }
}

void CustomCard::paintCompact(QPainter& p, const QRectF& full) {
    const int radius = 12;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int iconSize = 22;
    // The badge shrinks with a low tile: a height of 40 gives 30, and from 46 up it stays at 36.
    const double badge = qMin(full.height() - 10, 36.0);
    const double margin = 10;
    const double badgeX = rtl ? full.right() - margin - badge : full.left() + margin;
    const QRectF badgeRect(badgeX, full.center().y() - badge / 2, badge, badge);
    QPainterPath badgePath;
    badgePath.addRoundedRect(badgeRect, 10, 10);
    p.fillPath(badgePath, AppStyle::onPrimary(51));
    p.drawPixmap(QPointF(badgeRect.center().x() - iconSize / 2.0, badgeRect.center().y() - iconSize / 2.0),
                 oribel::Icons::pixmap(m_icon, AppStyle::onPrimary(), iconSize));

    const QFont font = AppStyle::font(Kit::TextRole::SmallStrong);
    p.setFont(font);
    p.setPen(AppStyle::onPrimary());
    // The text fills what the badge leaves. With the tile from x = 6 to 206 and a 36-pixel badge,
    // left to right, the badge spans 16 to 52 and the text 62 to 196.
    const double textLeft = rtl ? full.left() + margin : badgeRect.right() + margin;
    const double textRight = rtl ? badgeRect.left() - margin : full.right() - margin;
    // A tile too narrow for any text gets width 0 and not a negative one.
    const QRectF textRect(textLeft, full.top(), qMax(0.0, textRight - textLeft), full.height());
    const QString text = QFontMetrics(font).elidedText(m_title, Qt::ElideRight, int(textRect.width()));
    // The side is already chosen from the direction; without AlignAbsolute Qt would mirror it
    // again in a right-to-left window.
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft), text);

    if (hasFocus()) {
        p.setPen(QPen(AppStyle::onPrimary(180), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(full.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
    }
}
