#pragma once

#include "models/member.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

class AppBar;
class AppDialog;
class AutoDeductionService;
class LedgerCardList;
class MovementList;
class FloatingActionButton;
class PaymentService;
class QLabel;
class QStackedWidget;
class QToolButton;

// The members who hold a prepaid balance, their total, and the top-ups. A top-up
// from the 20th on takes the month's fee at once when the member has not paid it.
class BalanceScreen : public QWidget {
    Q_OBJECT
public:
    explicit BalanceScreen(QWidget* parent = nullptr);
    ~BalanceScreen() override;

    // "loading", "empty" or "list".
    QString mode() const;
    LedgerCardList* cards() const { return m_cards; }
    QLabel* totalLabel() const { return m_total; }
    QLabel* countLabel() const { return m_count; }
    QToolButton* barAddButton() const { return m_barAdd; }
    FloatingActionButton* addButton() const { return m_fab; }

    QToolButton* barHistoryButton() const { return m_barHistory; }
    // What the top-up dialog shows while the write runs.
    static QString topUpBusyText();

    void _showAddBalanceDialog(const Member& member);
    void _showAddBalanceToMemberDialog();
    // The member's movements, newest first, with the balance after each.
    void _showMovementsDialog(const Member& member);
    // Choose any member (also one whose balance is spent), then their movements.
    void _showMovementsForMemberDialog();
    // Administrators: a signed amount and a required reason.
    void _showCorrectionDialog(const Member& member);

public Q_SLOTS:
    void rebuild();
    // F5: reload the members.
    void refresh();

Q_SIGNALS:
    // A top-up and the deduction check after it have finished (whatever the outcome).
    void topUpFinished();
    void movementsShown();
    void correctionFinished();

private:
    QCoro::Task<void> topUp(QPointer<AppDialog> dialog, QString memberId, QString memberName);
    QCoro::Task<void> _checkAndProcessAutoDeduction(QString memberId, QString memberName);
    QCoro::Task<void> loadMovements(QPointer<MovementList> list, QString memberId);
    QCoro::Task<void> correct(QPointer<AppDialog> dialog, QString memberId, QString memberName);

    // Shared with running checks, so that closing the screen mid-check frees nothing in use.
    std::shared_ptr<AutoDeductionService> m_autoDeduction;
    std::shared_ptr<PaymentService> m_payments;
    AppBar* m_bar = nullptr;
    QToolButton* m_barAdd = nullptr;
    QToolButton* m_barHistory = nullptr;
    QLabel* m_total = nullptr;
    QLabel* m_count = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    LedgerCardList* m_cards = nullptr;
    FloatingActionButton* m_fab = nullptr;
    bool m_writing = false;
};
