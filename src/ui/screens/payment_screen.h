#pragma once

#include "models/member.h"
#include "models/payment.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppBar;
class AutoDeductionService;
class QCheckBox;
class QPushButton;
class CustomButton;
class CustomTextField;
class LedgerCardList;
class MemberPicker;
class QBoxLayout;
class QComboBox;
class QLabel;
class QStackedWidget;
class LedgerTabBar;
class QToolButton;
class QVBoxLayout;
class ReceiptOfferBar;

// Recording a member's monthly fee, and the payments of a month. Both tabs share
// one year and month.
class PaymentScreen : public QWidget {
    Q_OBJECT
public:
    static const QStringList& monthNames(); // January first
    // What the screen says when a payment is refused because the fee could not be read.
    static QString feeUnreadMessage();
    // What each card of the month list holds.
    enum CardRole { PosRole = Qt::UserRole + 1, NameRole, TimeRole, FromBalanceRole, TotalRole, CashRole };

    explicit PaymentScreen(QWidget* parent = nullptr);
    ~PaymentScreen() override;

    int selectedYear() const { return m_year; }
    int selectedMonth() const { return m_month; }
    LedgerTabBar* tabs() const { return m_tabs; }
    MemberPicker* memberPicker() const { return m_picker; }
    CustomTextField* amountField() const { return m_amount; }
    CustomButton* payButton() const { return m_payButton; }
    QComboBox* formYear() const { return m_formYear; }
    QComboBox* formMonth() const { return m_formMonth; }
    // Several months at once: from the selected month to `rangeTo` of the same year.
    QCheckBox* rangeToggle() const { return m_rangeToggle; }
    QComboBox* rangeTo() const { return m_rangeTo; }
    QPushButton* restOfYearButton() const { return m_restOfYear; }
    // What the chosen member owes for the chosen month(s): "جزئي، باقي …" and the like.
    QLabel* monthState() const { return m_monthState; }
    QComboBox* listYear() const { return m_listYear; }
    QComboBox* listMonth() const { return m_listMonth; }
    LedgerCardList* monthList() const { return m_monthList; }
    QWidget* recentBox() const { return m_recentBody; }
    const QList<Payment>& monthPayments() const { return m_monthPayments; }
    const QStringList& paidMemberIds() const { return m_paidIds; }
    bool isProcessing() const { return m_processing; }
    // "loading", "empty" or "list" for the month list tab.
    QString monthListState() const;
    // A member chosen or an amount typed and not recorded yet (asked about before leaving).
    Q_INVOKABLE bool hasUnsavedInput() const;
    // The months the next payment is for: the selected one, or the range.
    QList<int> chosenMonths() const;

public Q_SLOTS:
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> _loadPaidMembersWithBalance();
    void _onTabChanged(int index);
    QCoro::Task<void> _loadMonthPayments();
    QCoro::Task<void> _makePayment();
    QCoro::Task<void> _processPayment(bool useBalance, Money amount, Money fee);
    QCoro::Task<std::optional<bool>> _showBalanceDialog(Money balance);
    QCoro::Task<void> _deletePayment(Payment payment);
    QWidget* _buildPaymentTab();
    QWidget* _buildPaymentForm();
    QWidget* _buildRecentPayments();
    QWidget* _buildPaymentsListTab();
    void _buildRecentRows();
    void _buildMonthList();
    void setYearMonth(int year, int month);
    void syncCombos();
    void updatePayButton();
    void updateFee();
    void relayout();
    // The fee as the settings store holds it, when it comes from a read that succeeded.
    std::optional<Money> heldFee() const;
    // The fee money moves by (SettingsProvider::confirmedFee); none when it cannot
    // be read, and the fee line says so.
    QCoro::Task<std::optional<Money>> _confirmFee();
    void settingsChanged();
    QCoro::Task<void> _loadMemberMonths();
    // What a month still owes by what the member has paid so far (nothing when full).
    Money dueOf(int month) const;
    void updateMonthState();
    void proposeAmount();
    void updateRange();
    void forgetForm();

    std::shared_ptr<AutoDeductionService> m_autoDeduction;
    std::optional<Member> m_selected;
    int m_year;
    int m_month;
    bool m_processing = false;
    QStringList m_paidIds;
    QList<Payment> m_monthPayments;
    bool m_monthLoading = false;
    quint64 m_monthRequest = 0;
    quint64 m_paidRequest = 0;
    // The chosen member's payments of the selected year, by month; known once read.
    QMap<int, Money> m_memberPaid;
    bool m_memberPaidKnown = false;
    quint64 m_memberRequest = 0;
    bool m_wide = false;
    bool m_feeReading = false;
    bool m_feeUnread = false; // the last read of the fee failed

    AppBar* m_bar = nullptr;
    LedgerTabBar* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    QBoxLayout* m_paymentLayout = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_recent = nullptr;
    MemberPicker* m_picker = nullptr;
    QWidget* m_selectedBox = nullptr;
    ReceiptOfferBar* m_receiptOffer = nullptr; // the receipt of the payment just recorded
    QLabel* m_selectedName = nullptr;
    QLabel* m_selectedBalance = nullptr;
    QComboBox* m_formYear = nullptr;
    QComboBox* m_formMonth = nullptr;
    QCheckBox* m_rangeToggle = nullptr;
    QWidget* m_rangeRow = nullptr;
    QComboBox* m_rangeTo = nullptr;
    QPushButton* m_restOfYear = nullptr;
    QLabel* m_monthState = nullptr;
    CustomTextField* m_amount = nullptr;
    QLabel* m_feeLine = nullptr;
    CustomButton* m_payButton = nullptr;
    QWidget* m_recentBody = nullptr;
    QVBoxLayout* m_recentLayout = nullptr;

    QComboBox* m_listYear = nullptr;
    QComboBox* m_listMonth = nullptr;
    QToolButton* m_refresh = nullptr;
    QLabel* m_monthHeading = nullptr;
    QLabel* m_monthCount = nullptr;
    QStackedWidget* m_monthStack = nullptr;
    QWidget* m_monthLoadingView = nullptr;
    QWidget* m_monthEmpty = nullptr;
    LedgerCardList* m_monthList = nullptr;
    QWidget* m_footer = nullptr;
    QLabel* m_monthTotal = nullptr;
};
