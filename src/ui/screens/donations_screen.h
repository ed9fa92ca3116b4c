/*
 * Declares a widget that holds one selected year, two panes of entries, one for donations and one
 * for supports, and labels for their totals. The accessors hand out the child widgets themselves,
 * so callers work on the live objects.
 */
#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

class AppBar;
class LedgerEntriesPane;
class FloatingActionButton;
class LedgerYearStepper;
class QLabel;
class QStackedWidget;
class LedgerTabBar;

// Donations and supports of one year, in two tabs, with the year's totals.
class DonationsScreen : public QWidget {
    Q_OBJECT
public:
    explicit DonationsScreen(QWidget* parent = nullptr);

    int selectedYear() const { return m_year; }
    LedgerTabBar* tabs() const { return m_tabs; }
    LedgerEntriesPane* donationsPane() const { return m_donations; }
    LedgerEntriesPane* supportsPane() const { return m_supports; }
    LedgerYearStepper* yearStepper() const { return m_stepper; }
    FloatingActionButton* addButton() const { return m_fab; }

public Q_SLOTS:
    void refresh();

private:
    // A coroutine hands control back at its first real wait, so code after a call can't assume
    // that the load has ended.
    QCoro::Task<void> _loadData();
    void _showDonationDialog();
    void _showSupportDialog();
    void updateSummary();
    void updateFab();
    void onYearChanged(int year);

    // Has no default here, so the constructor must set it before selectedYear() is used.
    int m_year;
    AppBar* m_bar = nullptr;
    LedgerTabBar* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    LedgerEntriesPane* m_donations = nullptr;
    LedgerEntriesPane* m_supports = nullptr;
    LedgerYearStepper* m_stepper = nullptr;
    FloatingActionButton* m_fab = nullptr;
    QLabel* m_donationsTotal = nullptr;
    QLabel* m_supportsTotal = nullptr;
    QLabel* m_grandTotal = nullptr;
    bool m_loadRunning = false;
    bool m_loadAgain = false;
};
