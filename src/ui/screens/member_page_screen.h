#pragma once

#include "models/member.h"
#include "services/arrears_service.h"
#include "services/receipt_service.h"

#include <QList>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class AppBar;
class MemberPicker;
class MovementList;
class QBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;
class RowActionColumn;

// One member on one page: details and balance, the payments of a chosen year by
// month with their receipt numbers (reprinted from here), the months owed, the
// balance's movements, and the actions: record a payment, top up, send a reminder.
// Opened from the members screen and the arrears view (or from the registry with
// no member, to choose one).
class MemberPageScreen : public QWidget {
    Q_OBJECT
public:
    enum Column { MonthColumn, StatusColumn, AmountColumn, ReceiptColumn, ReprintColumn, ColumnCount };

    explicit MemberPageScreen(const QString& memberId = {}, QWidget* parent = nullptr);

    QString memberId() const { return m_memberId; }
    std::optional<Member> member() const;
    int selectedYear() const { return m_year; }
    void setYear(int year);
    void setMember(const QString& memberId);

    QTableWidget* paymentsTable() const { return m_table; }
    RowActionColumn* reprintColumn() const { return m_reprint; }
    MovementList* movements() const { return m_movements; }
    QLabel* balanceLabel() const { return m_balance; }
    QLabel* owedLabel() const { return m_owed; }
    QPushButton* payButton() const { return m_pay; }
    QPushButton* topUpButton() const { return m_topUp; }
    QPushButton* remindButton() const { return m_remind; }
    QPushButton* whatsAppButton() const { return m_whatsApp; }
    QLabel* lastReminderLabel() const { return m_lastReminder; }
    // The receipts of the selected year, in the table's order.
    const QList<Receipt>& receipts() const { return m_receipts; }
    // The months owed, oldest first, as the arrears rule counts them (none: nothing owed).
    const std::optional<MemberArrears>& arrears() const { return m_arrears; }
    // The table's rows as text: "month|status|amount|receipt" (tests, screenshots).
    QStringList rowTexts() const;
    // Whether a read of the page is still running.
    bool isLoading() const { return m_running > 0; }

    // Each section read again (on opening, F5, after a page opened from here closes).
    QCoro::Task<void> _load();
    QCoro::Task<void> _loadYear();
    // Opens the member's WhatsApp chat with the reminder (see ReminderActions).
    QCoro::Task<void> _remindByWhatsApp();

public Q_SLOTS:
    void refresh() { _load(); }

Q_SIGNALS:
    // A run of _load or _loadYear has finished (tests wait for it).
    void loaded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> _loadArrears();
    QCoro::Task<void> _loadMovements();
    QCoro::Task<void> _loadReminders();
    void buildHeader(QBoxLayout* column);
    void buildActions(QBoxLayout* column);
    void updateHeader();
    void updateOwed();
    void fillTable();
    void relayout();
    void onReprint(int row);

    QString m_memberId;
    int m_year;
    QList<Receipt> m_receipts;
    std::optional<MemberArrears> m_arrears;
    QString m_receiptsError;
    QString m_arrearsError;
    bool m_arrearsLoaded = false;
    bool m_shownOnce = false;
    quint64 m_run = 0;
    quint64 m_yearRun = 0;
    int m_running = 0;
    QList<int> m_rowReceipt; // per table row, the receipt's index, or -1

    AppBar* m_bar = nullptr;
    MemberPicker* m_picker = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_emptyState = nullptr;
    QLabel* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_details = nullptr;
    QLabel* m_balance = nullptr;
    QLabel* m_owed = nullptr;
    QLabel* m_owedMonths = nullptr;
    QPushButton* m_pay = nullptr;
    QPushButton* m_topUp = nullptr;
    QPushButton* m_remind = nullptr;
    QPushButton* m_whatsApp = nullptr;
    QLabel* m_lastReminder = nullptr;
    QBoxLayout* m_lower = nullptr;
    QLabel* m_yearLabel = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_tableMessage = nullptr;
    RowActionColumn* m_reprint = nullptr;
    MovementList* m_movements = nullptr;
};
