#pragma once

#include "kit/ledger_card_list.h"

#include <QObject>
#include <QPoint>
#include <functional>

class QTableView;

// Round buttons painted in one column of a table (a painted column costs nothing
// per row, so long lists stay light): clicks and tooltips are read from the
// viewport. The buttons of a row come from `actionsOf(row)`.
class RowActionColumn : public QObject {
    Q_OBJECT
public:
    using ActionsOf = std::function<QList<RowAction>(int row)>;

    RowActionColumn(QTableView* table, int column, ActionsOf actionsOf);

    int column() const { return m_column; }
    // The width the buttons of `count` actions need.
    static int widthFor(int count);
    // Where the button `actionId` of `row` is drawn (viewport coordinates); empty when absent.
    QRect actionRect(int row, const QString& actionId) const;

Q_SIGNALS:
    void triggered(int row, const QString& actionId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class RowActionDelegate;
    QRect area(const QRect& cell) const;
    // The row and action under a viewport point.
    std::optional<std::pair<int, RowAction>> hit(const QPoint& pos) const;

    QTableView* m_table;
    int m_column;
    ActionsOf m_actionsOf;
    QPoint m_hover{-1, -1};
};
