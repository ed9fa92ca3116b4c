/*
 * Draws a tab bar by hand so that icon and label sit together as one centred group. paintEvent
 * measures each label, asks layout() for the two rectangles, then paints icon, text and the
 * current tab's underline in theme colours read at that paint. IconTabWidget only puts this bar in
 * place.
 */
#include "kit/icon_tab_widget.h"

#include "kit/kit.h"
#include "style/app_style.h"

#include <QPainter>
#include <QStyleOptionTab>

IconTabBar::IconTabBar(QWidget* parent) : QTabBar(parent) {
    setExpanding(true);
    setDrawBase(false);
}

IconTabBar::Layout IconTabBar::layout(const QRect& tab, const QSize& icon, int textWidth,
                                      Qt::LayoutDirection direction, int gap) {
    const int total = icon.width() + gap + textWidth;
    // In a 200 wide tab at 0, a 20 wide icon, a gap of 8 and a 60 wide text total 88, so the pair
    // starts at 56: the icon is at 56, or at 124 right to left.
    const int start = tab.left() + (tab.width() - total) / 2;
    const int iconTop = tab.top() + (tab.height() - icon.height()) / 2;
    Layout l;
    if (direction == Qt::RightToLeft) {
        l.text = QRect(start, tab.top(), textWidth, tab.height());
        l.icon = QRect(QPoint(start + textWidth + gap, iconTop), icon);
    } else {
        l.icon = QRect(QPoint(start, iconTop), icon);
        l.text = QRect(start + icon.width() + gap, tab.top(), textWidth, tab.height());
    }
    return l;
}

void IconTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = AppStyle::font(Kit::TextRole::Label);
    p.setFont(font);
    const QColor current = Kit::color(Kit::Tone::Primary);
    const QColor other = Kit::color(Kit::Tone::Muted);
    const QSize iconSize = this->iconSize().isValid() ? this->iconSize() : QSize(20, 20);
    for (int i = 0; i < count(); ++i) {
        const QRect r = tabRect(i);
        const bool selected = i == currentIndex();
        const QString text = tabText(i);
        const Layout l = layout(r, iconSize, p.fontMetrics().horizontalAdvance(text), layoutDirection());
        tabIcon(i).paint(&p, l.icon, Qt::AlignCenter, isTabEnabled(i) ? QIcon::Normal : QIcon::Disabled);
        p.setPen(selected ? current : other);
        p.drawText(l.text.adjusted(-2, 0, 2, 0), Qt::AlignCenter, text);
        if (selected)
            p.fillRect(QRect(r.left(), r.bottom() - 2, r.width(), 3), current);
    }
}

IconTabWidget::IconTabWidget(QWidget* parent) : QTabWidget(parent) {
    // QTabWidget requires its bar to be replaced before the first tab is added, hence in the
    // constructor.
    setTabBar(new IconTabBar(this));
}
