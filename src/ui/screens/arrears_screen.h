#pragma once

#include "services/arrears_service.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QStackedWidget;
class QTableWidget;

// Who owes which months, at the current fee, as the arrears rule counts them.
// Opened from the members screen by every role; read only.
class ArrearsScreen : public QWidget {
    Q_OBJECT
public:
    // How the rows are ordered (the sort box's entries, in this order).
    enum class Order { MostMonthsFirst, FewestMonthsFirst, ByName };

    explicit ArrearsScreen(QWidget* parent = nullptr);

    const ArrearsList& arrears() const { return m_arrears; }
    void setOrder(Order order);

    // Started when the page opens and by F5 or the refresh button; public so that tests can wait for it.
    QCoro::Task<void> _load();

public Q_SLOTS:
    void refresh() { _load(); }

private:
    void showList();

    ArrearsList m_arrears;
    quint64 m_loadRun = 0;
    bool m_loaded = false;

    QComboBox* m_order = nullptr;
    QLabel* m_summary = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    QTableWidget* m_table = nullptr;
};
