#pragma once

#include "models/member_reminder.h"
#include "services/arrears_service.h"

#include <QHash>

#include <QWidget>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class RowActionColumn;

// Who owes which months, at the current fee, as the arrears rule counts them.
// Opened from the members screen by every role. Each row opens the member's page
// and offers the same actions as that page (payment, top-up, reminder) as the
// user's role allows. Shows each member's last reminder, can leave out those
// reminded lately, and reminds by WhatsApp one by one (a round) or by letters.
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
        LastReminderColumn,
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
    // The members shown, in the order shown.
    const QList<MemberArrears>& shownMembers() const { return m_rows; }
    // The newest reminder of each member (as last read).
    const QHash<QString, MemberReminder>& lastReminders() const { return m_lastReminders; }

    // Members reminded in the last `days` days are left out (0: everyone shown).
    static QList<int> hideChoices(); // the hide box's entries, in days
    int hideRemindedDays() const;
    void setHideRemindedDays(int days);
    QPushButton* roundButton() const { return m_roundButton; }
    QPushButton* lettersButton() const { return m_lettersButton; }

    // Started when the page opens and by F5 or the refresh button; public so that tests can wait for it.
    QCoro::Task<void> _load();
    // A row's button (MemberActions ids) or a double click ("open").
    QCoro::Task<void> _onRowAction(int row, QString actionId);
    // The round through the members shown, and their printed letters.
    QCoro::Task<void> _startRound();
    QCoro::Task<void> _printLetters();

public Q_SLOTS:
    void refresh() { _load(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showList();
    void sizeColumns();
    void onHeaderClicked(int section);
    bool remindedLately(const QString& memberId) const;
    QString lastReminderText(const QString& memberId) const;

    ArrearsList m_arrears;
    QHash<QString, MemberReminder> m_lastReminders;
    QString m_remindersError;    // why the history could not be read
    QList<MemberArrears> m_rows; // as shown
    quint64 m_loadRun = 0;
    bool m_loaded = false;
    bool m_rowsResizeQueued = false;

    QComboBox* m_order = nullptr;
    QComboBox* m_hide = nullptr;
    QPushButton* m_roundButton = nullptr;
    QPushButton* m_lettersButton = nullptr;
    QLabel* m_summary = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    QTableWidget* m_table = nullptr;
    RowActionColumn* m_actions = nullptr;
};
