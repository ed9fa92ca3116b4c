/*
 * Paints the action buttons of a table's rows into one column through an item delegate and turns
 * mouse events on the viewport into a signal, so no widget is made per row. The delegate and
 * actionRect() both start from area(), which keeps the drawn buttons and the places that react to
 * the pointer aligned. The event filter stores the pointer position in m_hover, and the delegate
 * reads it at the next paint. The actions of a row are asked for again at each paint and each hit
 * test, so the callback has to answer quickly and consistently.
 */
#include "kit/row_action_column.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>

class RowActionDelegate : public QStyledItemDelegate {
public:
    RowActionDelegate(RowActionColumn* owner, QObject* parent)
        : QStyledItemDelegate(parent), m_owner(owner) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QList<RowAction> actions = m_owner->m_actionsOf(index.row());
        if (actions.isEmpty())
            return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        RowActionPainter::paint(p, m_owner->area(option.rect), actions, option.direction == Qt::RightToLeft,
                                m_owner->m_hover);
        p->restore();
    }

private:
    RowActionColumn* m_owner;
};

RowActionColumn::RowActionColumn(QTableView* table, int column, ActionsOf actionsOf)
    : QObject(table), m_table(table), m_column(column), m_actionsOf(std::move(actionsOf)) {
    m_table->setItemDelegateForColumn(column, new RowActionDelegate(this, this));
    // Without tracking, moves would arrive only while a mouse button is held, and the hover look
    // and the cursor would not follow a free pointer.
    m_table->setMouseTracking(true);
    m_table->viewport()->installEventFilter(this);
}

int RowActionColumn::widthFor(int count) {
    // Three actions need 3 buttons, 2 gaps of 4 and the 16 pixels that area() cuts off, 8 at each
    // side. A count of 0 gives 16.
    return count * RowActionPainter::kButton + qMax(0, count - 1) * 4 + 16;
}

QRect RowActionColumn::area(const QRect& cell) const {
    return cell.adjusted(8, 0, -8, 0);
}

QRect RowActionColumn::actionRect(int row, const QString& actionId) const {
    const QList<RowAction> actions = m_actionsOf(row);
    const bool rtl = m_table->layoutDirection() == Qt::RightToLeft;
    const QRect cell = m_table->visualRect(m_table->model()->index(row, m_column));
    const QList<QRect> rects = RowActionPainter::layout(area(cell), int(actions.size()), rtl);
    for (int i = 0; i < actions.size(); ++i)
        if (actions[i].id == actionId)
            return rects[i];
    return {};
}

std::optional<std::pair<int, RowAction>> RowActionColumn::hit(const QPoint& pos) const {
    const QModelIndex index = m_table->indexAt(pos);
    if (!index.isValid() || index.column() != m_column)
        return std::nullopt;
    // Each button is looked up again by its id, so ids must differ within a row: of two equal
    // ones, only the first rectangle would be tested.
    for (const RowAction& a : m_actionsOf(index.row()))
        if (actionRect(index.row(), a.id).contains(pos))
            return std::make_pair(index.row(), a);
    return std::nullopt;
}

bool RowActionColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_table->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            if (auto h = hit(mouse->position().toPoint())) {
                Q_EMIT triggered(h->first, h->second.id);
                // Ending the event here keeps the table from also handling the release as part of
                // a click on the cell.
                return true;
            }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_hover = mouse->position().toPoint();
        m_table->viewport()->setCursor(hit(m_hover) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        m_table->viewport()->update();
        break;
    }
    case QEvent::Leave:
        // This point lies outside the viewport, so no button stays lit once the pointer has left.
        m_hover = QPoint(-1, -1);
        m_table->viewport()->update();
        break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        if (auto h = hit(help->pos())) {
            QToolTip::showText(help->globalPos(), h->second.tooltip, m_table->viewport());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
