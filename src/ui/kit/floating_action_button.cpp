/*
 * Keeps a themed push button pinned to a bottom corner of its host widget, outside any layout. The
 * constructor sets the look and then watches the host's events. place() computes the geometry from
 * the current text, icon and host size, so both a new look and a host resize end there.
 */
#include "kit/floating_action_button.h"

#include "kit/kit.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>

FloatingActionButton::FloatingActionButton(QWidget* host, const QString& text, const QString& icon,
                                           const QColor& color)
    : QPushButton(host) {
    setObjectName(QStringLiteral("FloatingActionButton"));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(52);
    setIconSize(QSize(22, 22));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(AppStyle::shadow(60));
    setGraphicsEffect(shadow);
    setLook(text, icon, color);
    host->installEventFilter(this);
    raise();
    place();
}

void FloatingActionButton::setLook(const QString& text, const QString& icon, const QColor& color) {
    setText(QStringLiteral("  ") + text);
    setAccessibleName(text);
    setIcon(oribel::Icons::icon(icon, Kit::color(Kit::Tone::OnPrimary), 22));
    Kit::setKind(this, QStringLiteral("fab"));
    Kit::setTone(this, color.isValid() ? Kit::toneFor(color) : Kit::Tone::Primary);
    adjustSize();
    place();
}

bool FloatingActionButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
         event->type() == QEvent::Show)) {
        place();
        // Children added to the host later are stacked above the button, so it is lifted again
        // here.
        raise();
    }
    return QPushButton::eventFilter(watched, event);
}

void FloatingActionButton::place() {
    QWidget* host = parentWidget();
    if (!host)
        return;
    const QSize size = sizeHint().expandedTo(QSize(0, 52));
    const int margin = 20;
    const bool rtl = host->layoutDirection() == Qt::RightToLeft;
    // A button 150 wide and 52 high in an 800 by 600 host gets x 630 and y 528; right to left, x
    // is 20.
    const int x = rtl ? margin : host->width() - size.width() - margin;
    setGeometry(x, host->height() - size.height() - margin, size.width(), size.height());
}
