/*
 * Declares a screen that holds one year, its pane of entries, its total and two add buttons, with
 * refresh() as the public way to reload.
 */
#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

class AppBar;
class LedgerEntriesPane;
class FloatingActionButton;
class LedgerYearStepper;
class QLabel;
class QToolButton;

// The expenses of one year with their total.
class ExpensesScreen : public QWidget {
    Q_OBJECT
public:
    explicit ExpensesScreen(QWidget* parent = nullptr);

    int selectedYear() const { return m_year; }
    LedgerEntriesPane* pane() const { return m_pane; }
    LedgerYearStepper* yearStepper() const { return m_stepper; }
    FloatingActionButton* addButton() const { return m_fab; }
    QToolButton* barAddButton() const { return m_barAdd; }

public Q_SLOTS:
    void refresh();

private:
    QCoro::Task<void> _loadData();
    void _showExpenseDialog();
    void updateRights();
    void updateSummary();

    int m_year;
    AppBar* m_bar = nullptr;
    QToolButton* m_barAdd = nullptr;
    LedgerEntriesPane* m_pane = nullptr;
    LedgerYearStepper* m_stepper = nullptr;
    FloatingActionButton* m_fab = nullptr;
    QLabel* m_total = nullptr;
    // Set while _loadData() is running; a second call then returns at once.
    bool m_loadRunning = false;
    // Asks the running load for one more pass, however many calls arrived meanwhile.
    bool m_loadAgain = false;
};
