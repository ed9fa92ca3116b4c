/*
 * Draws records as rounded cards in a vertical list and turns clicks on their drawn buttons into
 * actionTriggered signals. The buttons are not widgets: painting, hit testing and tooltips all
 * derive the button rectangles from the same actionsArea and layout calls, so these have to stay
 * in step. The list keeps the hover point and the entrance clock up to date, and the delegate
 * reads both while it paints. Setting a delegate links it to that clock; restartEntrance then
 * starts the clock and a timer that repaints until the last fade is over.
 */
#include "kit/ledger_card_list.h"

#include "kit/kit.h"
#include "kit/ledger_ui.h"
#include "kit/motion.h"
#include "utils/icons.h"

#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolTip>

namespace {
constexpr int kFadeMs = 250;
// Rows from this index on share one delay, so the lower cards of a long list do not stay invisible
// for long: with a stagger of 50 ms none waits more than 600 ms.
constexpr int kMaxStaggeredRows = 12;
} // namespace

// Actions run in list order from the start side, so the last one touches the end edge. In an area
// 100 wide from x 0, two buttons take 36 + 4 + 36 = 76: left to right they start at 24 and 64,
// right to left at 40 and 0. The + 1 makes up for QRect::right() being left + width - 1.
QList<QRect> RowActionPainter::layout(const QRect& area, int count, bool rtl, int spacing) {
    QList<QRect> rects;
    const int y = area.center().y() - kButton / 2;
    const int width = count * kButton + qMax(0, count - 1) * spacing;
    for (int i = 0; i < count; ++i) {
        const int x = rtl ? area.left() + (count - 1 - i) * (kButton + spacing)
                          : area.right() + 1 - width + i * (kButton + spacing);
        rects.append(QRect(x, y, kButton, kButton));
    }
    return rects;
}

void RowActionPainter::paint(QPainter* p, const QRect& area, const QList<RowAction>& actions, bool rtl,
                             const QPoint& hover) {
    const QList<QRect> rects = layout(area, int(actions.size()), rtl);
    for (int i = 0; i < actions.size(); ++i) {
        const QRect r = rects[i];
        if (r.contains(hover)) {
            QColor tint = actions[i].color;
            tint.setAlphaF(0.14f);
            p->setPen(Qt::NoPen);
            p->setBrush(tint);
            p->drawEllipse(r);
        }
        // QRect::center() rounds down for an even size, so a 36 wide button at 0 has its centre at
        // 17. Going back 11 and forward 1 starts the 22 wide icon at 7, which leaves 7 on both
        // sides.
        p->drawPixmap(r.center() - QPoint(11, 11) + QPoint(1, 1),
                      oribel::Icons::pixmap(actions[i].icon, actions[i].color, 22));
    }
}

int LedgerCardDelegate::cardHeight(const QModelIndex&) const {
    return 76;
}

QList<RowAction> LedgerCardDelegate::actions(const QModelIndex&) const {
    return {};
}

// The row is higher than its card by kGap, which cardRect takes off again: a 76 high card gets an
// 88 high row.
QSize LedgerCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return {option.rect.width(), cardHeight(index) + kGap};
}

QRect LedgerCardDelegate::cardRect(const QRect& row) {
    return row.adjusted(2, kGap / 2, -2, -kGap / 2);
}

// Expects the whole row rect and applies cardRect itself, so a caller must not pass a card rect.
// The 4 has to equal the default spacing of RowActionPainter::layout, which the callers use; one
// button gives a width of 36, two give 76.
QRect LedgerCardDelegate::actionsArea(const QRect& row, const QModelIndex& index, bool rtl) const {
    const int count = int(actions(index).size());
    // With no actions the width below would come out as -4.
    if (count == 0)
        return {};
    const QRect card = cardRect(row).adjusted(kPadding / 2, 0, -kPadding / 2, 0);
    const int width = count * RowActionPainter::kButton + (count - 1) * 4;
    return rtl ? QRect(card.left(), card.top(), width, card.height())
               : QRect(card.right() + 1 - width, card.top(), width, card.height());
}

double LedgerCardDelegate::opacity(int row) const {
    if (!m_clock || !m_clock->isValid())
        return 1.0;
    const qint64 delay = qint64(qMin(row, kMaxStaggeredRows)) * m_stagger;
    return qBound(0.0, double(m_clock->elapsed() - delay) / kFadeMs, 1.0);
}

void LedgerCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the shadow, card, buttons and subclass content fade as one.
    // The save and restore around it keep the opacity from carrying over to the next row.
    p->setOpacity(opacity(index.row()));
    const bool rtl = option.direction == Qt::RightToLeft;
    const QRect card = cardRect(option.rect);

    // A soft shadow under a white rounded card.
    QPainterPath shadow;
    shadow.addRoundedRect(QRectF(card).translated(0, 2), 16, 16);
    p->fillPath(shadow, AppStyle::shadow(12));
    QPainterPath path;
    // The half pixel inset centres the 1 wide outline on pixels, so it stays inside the card and
    // is not smeared over two rows of pixels.
    path.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p->fillPath(path, AppStyle::surface());
    p->setPen(QPen(AppStyle::outline(), 1));
    p->drawPath(path);

    const QList<RowAction> rowActions = actions(index);
    QRect content = card.adjusted(kPadding, 8, -kPadding, -8);
    // The content gives way to the buttons and stops 8 short of them. Left to right, one button
    // makes it end 50 before the card's right edge: 7 of inset, 35 to the button's first pixel,
    // then 8.
    if (!rowActions.isEmpty()) {
        const QRect area = actionsArea(option.rect, index, rtl);
        RowActionPainter::paint(p, area, rowActions, rtl, m_hover);
        if (rtl)
            content.setLeft(area.right() + 8);
        else
            content.setRight(area.left() - 8);
    }
    paintContent(p, content, index, rtl);
    p->restore();
}

// An empty text leaves just the tinted shape, so a caller can draw an icon into the returned rect
// instead.
QRect LedgerCardDelegate::paintStartMark(QPainter* p, const QRect& content, int size, const QColor& color,
                                         const QColor& textColor, const QString& text, bool rtl, int radius) {
    const QRect mark(rtl ? content.right() - size + 1 : content.left(), content.center().y() - size / 2, size,
                     size);
    QColor tint = color;
    tint.setAlphaF(0.15f);
    p->setPen(Qt::NoPen);
    p->setBrush(tint);
    if (radius < 0)
        p->drawEllipse(mark);
    else
        p->drawRoundedRect(mark, radius, radius);
    if (!text.isEmpty()) {
        // A member's initial in a large mark, a small number in a small one.
        p->setFont(AppStyle::font(size >= 44 ? Kit::TextRole::Initial : Kit::TextRole::Heading));
        p->setPen(textColor);
        p->drawText(mark, Qt::AlignCenter, text);
    }
    return mark;
}

int LedgerCardDelegate::paintEndBadge(QPainter* p, const QRect& content, const QString& text,
                                      const QColor& tint, const QColor& textColor, Kit::TextRole role,
                                      int height, bool rtl) {
    // The font must be set before measuring, because fontMetrics() describes the painter's current
    // font. The 24 gives 12 on each side: a text 60 wide makes a badge 84 wide.
    p->setFont(AppStyle::font(role));
    const int width = p->fontMetrics().horizontalAdvance(text) + 24;
    const QRect badge(rtl ? content.left() : content.right() - width + 1, content.center().y() - height / 2,
                      width, height);
    p->setPen(Qt::NoPen);
    p->setBrush(tint);
    p->drawRoundedRect(badge, 10, 10);
    p->setPen(textColor);
    p->drawText(badge, Qt::AlignCenter, text);
    return width;
}

// The block is centred as a whole: three lines take 66, so the first starts 33 above the centre.
// Nothing is clipped here, so the card height has to leave room for the lines.
void LedgerCardDelegate::paintLines(QPainter* p, const QRect& area, const QList<Line>& lines,
                                    Qt::Alignment alignment) {
    int y = area.center().y() - int(lines.size()) * kLineHeight / 2;
    for (const Line& line : lines) {
        p->setFont(AppStyle::font(line.role));
        p->setPen(line.color);
        // Each entry owns exactly one line height, so line breaks in the stored text become spaces
        // before it is shortened.
        QString text = line.text;
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        p->drawText(QRect(area.left(), y, area.width(), kLineHeight), alignment | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(text, Qt::ElideRight, area.width()));
        y += kLineHeight;
    }
}

// A width of 0 drops its gap too, so the text can reach that edge. With 300 of content, a mark of
// 44, a badge of 84 and a gap of 12, 56 and 96 go off the two sides and 148 remain.
QRect LedgerCardDelegate::between(const QRect& content, int startWidth, int endWidth, int gap, bool rtl) {
    const int start = startWidth > 0 ? startWidth + gap : 0;
    const int end = endWidth > 0 ? endWidth + gap : 0;
    return rtl ? content.adjusted(end, 0, -start, 0) : content.adjusted(start, 0, -end, 0);
}

LedgerCardList::LedgerCardList(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("cardList"));
    m_model = new QStandardItemModel(this);
    setModel(m_model);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events would arrive only while a button is held, and the hover tint
    // and cursor in mouseMoveEvent would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setResizeMode(QListView::Adjust);
    viewport()->setAutoFillBackground(false);
    Kit::setKind(this, QStringLiteral("cardList"));
    m_ticker = new QTimer(this);
    m_ticker->setInterval(16);
    connect(m_ticker, &QTimer::timeout, this, [this] {
        viewport()->update();
        // The 50 here must match the stagger given in setCardDelegate. The last row is opaque at
        // 600 + 250 = 850 ms and the timer stops after 900, so the final repaint shows full
        // opacity.
        if (m_clock.elapsed() > kMaxStaggeredRows * 50 + kFadeMs + 50)
            m_ticker->stop();
    });
}

// setItemDelegate does not take ownership, so the list becomes the delegate's parent. The delegate
// keeps a pointer to m_clock, a member of this list, and so must not be used beyond the list's
// life.
void LedgerCardList::setCardDelegate(LedgerCardDelegate* delegate) {
    m_delegate = delegate;
    delegate->setParent(this);
    delegate->setEntrance(&m_clock, 50);
    setItemDelegate(delegate);
}

QMenu* LedgerCardList::openMenu() const {
    return m_menu.data();
}

void LedgerCardList::restartEntrance() {
    // With motion off the clock is left untouched, and a clock that never started makes opacity()
    // return 1.
    if (!Motion::enabled())
        return;
    m_clock.start();
    m_ticker->start();
}

// Searches from the top and returns the first match, or -1 when no row has the key.
int LedgerCardList::rowOfKey(const QString& key) const {
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_model->index(r, 0).data(KeyRole).toString() == key)
            return r;
    return -1;
}

QList<RowAction> LedgerCardList::rowActions(int row) const {
    if (!m_delegate || row < 0 || row >= m_model->rowCount())
        return {};
    return m_delegate->actions(m_model->index(row, 0));
}

// Repeats the geometry that paint uses, so the result matches the drawn button. It is relative to
// the row's current place and goes stale on scrolling.
QRect LedgerCardList::actionRect(int row, const QString& actionId) const {
    const QList<RowAction> list = rowActions(row);
    const QModelIndex index = m_model->index(row, 0);
    const QRect rowRect = visualRect(index);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QList<QRect> rects =
        RowActionPainter::layout(m_delegate->actionsArea(rowRect, index, rtl), int(list.size()), rtl);
    for (int i = 0; i < list.size(); ++i)
        if (list[i].id == actionId)
            return rects[i];
    return {};
}

// A point on a card but beside its buttons yields nothing, just like a point outside the rows.
std::optional<std::pair<int, RowAction>> LedgerCardList::actionAt(const QPoint& pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !m_delegate)
        return std::nullopt;
    const QList<RowAction> list = m_delegate->actions(index);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QList<QRect> rects = RowActionPainter::layout(
        m_delegate->actionsArea(visualRect(index), index, rtl), int(list.size()), rtl);
    for (int i = 0; i < list.size(); ++i)
        if (rects[i].contains(pos))
            return std::make_pair(index.row(), list[i]);
    return std::nullopt;
}

void LedgerCardList::trigger(int row, const RowAction& action, const QPoint& pos) {
    // The key is read now and captured by value below, so a menu choice still reports the right
    // record if the rows are rebuilt while the menu is open.
    const QString key = m_model->index(row, 0).data(KeyRole).toString();
    if (action.menu.isEmpty()) {
        Q_EMIT actionTriggered(key, action.id);
        return;
    }
    if (m_menu)
        m_menu->close();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setLayoutDirection(Qt::RightToLeft);
    for (const RowAction& entry : action.menu) {
        QAction* item = menu->addAction(oribel::Icons::icon(entry.icon, entry.color, 20), entry.tooltip);
        item->setObjectName(entry.id);
        const QString id = entry.id;
        connect(item, &QAction::triggered, this, [this, key, id] { Q_EMIT actionTriggered(key, id); });
    }
    // The QPointer clears itself when WA_DeleteOnClose destroys the menu, so openMenu() returns
    // null from then on.
    m_menu = menu;
    // popup(), not exec(): no nested event loop.
    menu->popup(viewport()->mapToGlobal(pos));
}

// A hit is handled on release and kept from the base class; other clicks take QListView's normal
// path.
void LedgerCardList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (auto hit = actionAt(event->position().toPoint())) {
            trigger(hit->first, hit->second, event->position().toPoint());
            event->accept();
            return;
        }
    }
    QListView::mouseReleaseEvent(event);
}

void LedgerCardList::mouseMoveEvent(QMouseEvent* event) {
    if (m_delegate) {
        m_delegate->setHoverPoint(event->position().toPoint());
        viewport()->setCursor(actionAt(event->position().toPoint()) ? Qt::PointingHandCursor
                                                                    : Qt::ArrowCursor);
        // The tint is decided inside the delegate's paint, so moving the hover point has no
        // visible effect without a repaint.
        viewport()->update();
    }
    QListView::mouseMoveEvent(event);
}

void LedgerCardList::leaveEvent(QEvent* event) {
    if (m_delegate) {
        // No button covers this point, so the tint goes away when the pointer leaves.
        m_delegate->setHoverPoint({-1, -1});
        viewport()->update();
    }
    QListView::leaveEvent(event);
}

// Tooltip events end here and do not reach the base class: over a button its own text appears,
// elsewhere a tip still showing is hidden.
bool LedgerCardList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (auto hit = actionAt(help->pos())) {
            QToolTip::showText(help->globalPos(), hit->second.tooltip, viewport());
            return true;
        }
        QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}
