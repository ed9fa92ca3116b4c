#pragma once

#include "services/arrears_service.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QStackedWidget;
class QTableWidget;
class RowActionColumn;

// Who owes which months, at the current fee, as the arrears rule counts them.
// Opened from the members screen by every role. Each row opens the member's page
// and offers the same actions as that page (payment, top-up, reminder) as the
// user's role allows.
class ArrearsScreen : public QWidget {
    Q_OBJECT
public:
    // How the rows are ordered (the sort box's entries, in this order).
    enum class Order { MostMonthsFirst, FewestMonthsFirst, ByName, MostOwedFirst, LeastOwedFirst };
    enum Column {
        NameColumn,
        MonthsCountColumn,
        MonthsColumn,
        OwedColumn,
        PhoneColumn,
        ActionsColumn,
        ColumnCount
    };

    explicit ArrearsScreen(QWidget* parent = nullptr);

    const ArrearsList& arrears() const { return m_arrears; }
    Order order() const;
    void setOrder(Order order);
    QTableWidget* table() const { return m_table; }
    RowActionColumn* actions() const { return m_actions; }
    // The member of a table row, in the order shown.
    const MemberArrears* rowMember(int row) const;

    // Started when the page opens and by F5 or the refresh button; public so that tests can wait for it.
    QCoro::Task<void> _load();
    // A row's button (MemberActions ids) or a double click ("open").
    QCoro::Task<void> _onRowAction(int row, QString actionId);

public Q_SLOTS:
    void refresh() { _load(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showList();
    void sizeColumns();
    void onHeaderClicked(int section);

    ArrearsList m_arrears;
    QList<MemberArrears> m_rows; // as shown
    quint64 m_loadRun = 0;
    bool m_loaded = false;
    bool m_rowsResizeQueued = false;

    QComboBox* m_order = nullptr;
    QLabel* m_summary = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    QTableWidget* m_table = nullptr;
    RowActionColumn* m_actions = nullptr;
};
