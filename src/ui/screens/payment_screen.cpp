/*
 * Records monthly fee payments and lists, month by month, what was paid, with receipts and
 * deletion. One year and month, shared by both tabs, drive the proposed amount, the range of
 * months and the list; setYearMonth changes them and brings both pairs of combos back in line. The
 * form goes from the chosen member to the amounts already paid, then to a proposed amount, and a
 * payment passes through _makePayment, which settles the fee and the balance question, to
 * _processPayment, which checks the months again and writes. Loads are coroutines that test after
 * each wait that the screen still exists, and numbered requests let a newer load override an older
 * one.
 */
#include "screens/payment_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "kit/app_bar.h"
#include "kit/app_dialog.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "kit/export_action.h"
#include "kit/kit.h"
#include "kit/ledger_card_list.h"
#include "kit/ledger_ui.h"
#include "kit/loading_widget.h"
#include "kit/member_picker.h"
#include "kit/motion.h"
#include "providers/auth_provider.h"
#include "providers/members_provider.h"
#include "providers/payments_provider.h"
#include "providers/settings_provider.h"
#include "screens/receipt_offer.h"
#include "services/auto_deduction_service.h"
#include "services/payment_service.h"
#include "shell/dialog_utils.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/responsive.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/fee_months.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Runs during static initialisation, so the "payment" name is tied to this factory before main
// starts; the screen itself is built only when the factory is called.
static ScreenRegistrar registerPaymentScreen("payment", [] { return new PaymentScreen; });

namespace {

// Short names for the screen's public item roles, so that the delegate that reads them and
// _buildMonthList that writes them use the same values.
constexpr auto PosRole = PaymentScreen::PosRole;
constexpr auto NameRole = PaymentScreen::NameRole;
constexpr auto TimeRole = PaymentScreen::TimeRole;
constexpr auto FromBalanceRole = PaymentScreen::FromBalanceRole;
constexpr auto TotalRole = PaymentScreen::TotalRole;
constexpr auto CashRole = PaymentScreen::CashRole;

MembersProvider& membersStore() {
    return OribelApp::store<MembersProvider>();
}
PaymentsProvider& paymentsStore() {
    return OribelApp::store<PaymentsProvider>();
}
AuthProvider& auth() {
    return OribelApp::store<AuthProvider>();
}

constexpr int kRecentRows = 10;

// Offers ten years around the present one: with a clock in 2024 they run from 2019 to 2028. Each
// item carries its number as data, and the rest of the screen looks entries up with findData and
// currentData, so the visible text can change without touching the logic.
void fillYearMonthCombos(QComboBox* year, QComboBox* month) {
    const int current = Clock::today().year();
    for (int y = current - 5; y <= current + 4; ++y)
        year->addItem(QString::number(y), y);
    const QStringList& names = PaymentScreen::monthNames();
    // Months count from 1 in the data and from 0 in the list of names, hence the m - 1.
    for (int m = 1; m <= 12; ++m)
        month->addItem(names[m - 1], m);
}

// One payment of the month: its position, the member, the time, the parts paid
// from the balance and in cash, the total, and the delete button for administrators.
class PaymentCardDelegate : public LedgerCardDelegate {
public:
    using LedgerCardDelegate::LedgerCardDelegate;
    // Copied in by _buildMonthList on each rebuild, not read from the user store while painting,
    // so a change of rights shows once the list is built again.
    bool isAdmin = false;

    // The taller card makes room for the third line, the part taken from the balance. A row
    // without that role gives an invalid variant, which reads as an empty string and so gets 80.
    int cardHeight(const QModelIndex& index) const override {
        return index.data(FromBalanceRole).toString().isEmpty() ? 80 : 96;
    }
    // The ids "receipt" and "delete" are matched as strings by the actionTriggered handler in
    // _buildPaymentsListTab, so both places must change together. Leaving out the delete action
    // here is what hides it from users who are not administrators.
    QList<RowAction> actions(const QModelIndex&) const override {
        QList<RowAction> list{{QStringLiteral("receipt"),
                               QStringLiteral("receipt"),
                               Kit::color(Kit::Tone::Primary),
                               QStringLiteral("وصل الأداء"),
                               {}}};
        if (isAdmin)
            list.append({QStringLiteral("delete"),
                         QStringLiteral("delete"),
                         Kit::color(Kit::Tone::Error),
                         QStringLiteral("حذف"),
                         {}});
        return list;
    }
    // Lays the card out from both ends: the mark at the start, the money at the end measured
    // first, then the texts in what remains between them.
    void paintContent(QPainter* p, const QRect& content, const QModelIndex& index, bool rtl) const override {
        // AlignAbsolute stops Qt from mirroring left and right by itself in a right-to-left
        // layout; the side is already chosen here from rtl, and a second mirroring would undo it.
        const Qt::Alignment start = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
        const Qt::Alignment end = Qt::AlignAbsolute | (rtl ? Qt::AlignLeft : Qt::AlignRight);
        const QRect mark =
            paintStartMark(p, content, 40, Kit::color(Kit::Tone::Success),
                           Kit::color(Kit::Tone::Success).darker(140), index.data(PosRole).toString(), rtl);

        // The end side: total and the cash part.
        const QString total = index.data(TotalRole).toString();
        const QString cash = index.data(CashRole).toString();
        QList<Line> endLines{{total, Kit::TextRole::Heading, Kit::color(Kit::Tone::SuccessStrong)}};
        if (!cash.isEmpty())
            endLines.append({cash, Kit::TextRole::Small, Kit::color(Kit::Tone::Muted)});
        // As wide as the longer of the two texts plus 8 to spare. An empty cash text measures 0,
        // so the total alone then decides.
        const int endW = qMax(QFontMetrics(AppStyle::font(Kit::TextRole::Heading)).horizontalAdvance(total),
                              QFontMetrics(AppStyle::font(Kit::TextRole::Small)).horizontalAdvance(cash)) +
                         8;
        // QRect::right() is the last pixel inside, hence the + 1: with content from 0 to 299 and
        // endW 80 the box starts at 220 and ends exactly at 299.
        const QRect endRect(rtl ? content.left() : content.right() - endW + 1, content.top(), endW,
                            content.height());
        paintLines(p, endRect, endLines, end);

        QList<Line> lines{
            {index.data(NameRole).toString(), Kit::TextRole::Heading, Kit::color(Kit::Tone::Text)},
            {index.data(TimeRole).toString(), Kit::TextRole::Small, Kit::color(Kit::Tone::Muted)}};
        const QString fromBalance = index.data(FromBalanceRole).toString();
        if (!fromBalance.isEmpty())
            lines.append({fromBalance, Kit::TextRole::Small, Kit::color(Kit::Tone::Secondary).darker(120)});
        paintLines(p, between(content, mark.width(), endW, 12, rtl), lines, start);
    }
};

// Covers both a missing name and an empty one, so a card or a question never shows a blank where
// the member should be.
QString memberNameOf(const Payment& payment) {
    const QString name = payment.memberName.value_or(QString());
    return name.isEmpty() ? QStringLiteral("غير معروف") : name;
}

} // namespace

const QStringList& PaymentScreen::monthNames() {
    return Format::feeMonthNames();
}

// Builds both tabs before connecting anything, because the slots write straight to labels and
// layouts those builders create. The first fill is then done by hand, since the stores may have
// changed before the connections existed.
PaymentScreen::PaymentScreen(QWidget* parent)
    : QWidget(parent), m_autoDeduction(std::make_shared<AutoDeductionService>()),
      m_year(Clock::today().year()), m_month(Clock::today().month()) {
    setObjectName(QStringLiteral("PaymentScreen"));
    Kit::page(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new AppBar(QStringLiteral("الدفع (الشرط)"), this);
    // The year is read when the export asks for it, so it follows later changes of the combos.
    ExportAction::attach(m_bar, ExportTable::Payments, [this] { return m_year; });
    column->addWidget(m_bar);

    m_tabs = new LedgerTabBar;
    m_tabs->setObjectName(QStringLiteral("paymentTabs"));
    m_tabs->addTab(QStringLiteral("payment"), QStringLiteral("تسجيل دفعة"));
    m_tabs->addTab(QStringLiteral("list"), QStringLiteral("المدفوعات"));
    column->addWidget(m_tabs);

    m_pages = new QStackedWidget;
    // The pages must be added in the order of the tabs: _onTabChanged uses the tab's index as the
    // page's index, and refresh takes index 1 to be the list.
    m_pages->addWidget(_buildPaymentTab());
    m_pages->addWidget(_buildPaymentsListTab());
    column->addWidget(m_pages, 1);

    connect(m_tabs, &LedgerTabBar::currentChanged, this, &PaymentScreen::_onTabChanged);
    connect(&paymentsStore(), &LedgerStore::changed, this, &PaymentScreen::_buildRecentRows);
    connect(&OribelApp::store<SettingsProvider>(), &SettingsProvider::changed, this,
            &PaymentScreen::settingsChanged);
    connect(&auth(), &AuthProvider::changed, this, &PaymentScreen::_buildMonthList);
    syncCombos();
    updateFee();
    // Not awaited: the read goes on while the screen is shown, and its outcome reaches the form
    // through updateFee and settingsChanged.
    if (!heldFee())
        _confirmFee();
    _buildRecentRows();
    _buildMonthList();
    relayout();

    // After the first frame: the fee in the amount field and the "paid" badges.
    QTimer::singleShot(0, this, [this] {
        // When the fee is not read yet the field stays empty here, and settingsChanged fills it
        // later. The timer has the screen as its context, so nothing runs if the screen is
        // destroyed first.
        if (const std::optional<Money> fee = heldFee())
            m_amount->setText(fee->editText());
        _loadPaidMembersWithBalance();
        m_picker->focusField();
    });
}

PaymentScreen::~PaymentScreen() = default;

// Tells "not read yet" apart from an amount. Without this test the settings object's own value
// would be taken for the real fee and proposed to the user.
std::optional<Money> PaymentScreen::heldFee() const {
    const SettingsProvider& settings = OribelApp::store<SettingsProvider>();
    if (!settings.settingsRead())
        return std::nullopt;
    return settings.settings().annualFee;
}

QString PaymentScreen::feeUnreadMessage() {
    return QStringLiteral("تعذرت قراءة مبلغ الشرط الشهري من الإعدادات، فلم تُسجَّل الدفعة. "
                          "تحقق من الاتصال ثم أعد المحاولة.");
}

// Asks the settings store for a confirmed fee and records the outcome in the two flags behind the
// fee line. A read that throws is logged and comes back as no value, so callers test the result
// and need no catch for it.
QCoro::Task<std::optional<Money>> PaymentScreen::_confirmFee() {
    QPointer<PaymentScreen> self(this);
    // Set before the wait because the store may signal a change during the read; settingsChanged
    // sees the flag and does not start a second read.
    m_feeReading = true;
    std::optional<Money> fee;
    try {
        fee = co_await OribelApp::store<SettingsProvider>().confirmedFee();
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error reading the monthly fee: ") + errorText(e));
    }
    // The screen can be destroyed during the wait, and from here on members are touched, so the
    // guarded pointer is tested first.
    if (!self)
        co_return std::nullopt;
    m_feeReading = false;
    m_feeUnread = !fee;
    updateFee();
    co_return fee;
}

// Brings the form in line with the settings: the fee line first, then the month's state, and last
// the amount, which is left alone once the user has edited it.
void PaymentScreen::settingsChanged() {
    updateFee();
    const std::optional<Money> fee = heldFee();
    if (!fee) {
        // A failed read leaves the store as it was (no new signal): no loop.
        if (!m_feeReading)
            _confirmFee();
        return;
    }
    updateMonthState();
    // A fee read late (or changed) fills what the user has not typed.
    if (m_amount->lineEdit()->isModified())
        return;
    // With a member or a range the amount depends on what is owed, so it is worked out again.
    // Otherwise the plain fee goes in only if the field is empty.
    if (m_selected || m_rangeToggle->isChecked())
        proposeAmount();
    else if (m_amount->text().isEmpty())
        m_amount->setText(fee->editText());
}

QWidget* PaymentScreen::_buildPaymentTab() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("paymentTab"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("paymentTabInner"));
    Kit::page(inner);
    // The direction, margins and stretches set here are provisional: relayout empties this layout
    // and fills it again for the window's width.
    m_paymentLayout = new QBoxLayout(QBoxLayout::TopToBottom, inner);
    m_form = _buildPaymentForm();
    m_recent = _buildRecentPayments();
    m_paymentLayout->addWidget(m_form, 0, Qt::AlignTop);
    m_paymentLayout->addWidget(m_recent, 0, Qt::AlignTop);
    scroll->setWidget(inner);
    return scroll;
}

QWidget* PaymentScreen::_buildPaymentForm() {
    auto* card = Kit::card(QStringLiteral("paymentForm"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->addWidget(Kit::iconLabel(QStringLiteral("add_card"), Kit::Tone::Primary, 26));
    head->addWidget(Kit::text(Kit::TextRole::Title, QStringLiteral("تسجيل دفعة جديدة"), Kit::Tone::Text), 1);
    column->addLayout(head);

    column->addWidget(Kit::fieldLabel(QStringLiteral("المنخرط")));
    m_picker = new MemberPicker;
    m_picker->setDetailed(true);
    // A function rather than a copy of the list, so the picker can ask for the members the store
    // holds at that moment.
    m_picker->setSource([] { return membersStore().members(); });
    column->addWidget(m_picker);

    QHBoxLayout* selectedRow = nullptr;
    auto* selectedBox = Kit::tintedBox(Kit::Tone::Success, &selectedRow);
    selectedBox->setObjectName(QStringLiteral("selectedMemberBox"));
    auto* selectedTexts = new QVBoxLayout;
    selectedTexts->setSpacing(2);
    m_selectedName =
        Kit::text(Kit::TextRole::Heading, QString(), Kit::Tone::Text, QStringLiteral("selectedName"));
    m_selectedBalance =
        Kit::text(Kit::TextRole::Caption, QString(), Kit::Tone::Muted, QStringLiteral("selectedBalance"));
    selectedTexts->addWidget(m_selectedName);
    selectedTexts->addWidget(m_selectedBalance);
    selectedRow->addLayout(selectedTexts, 1);
    selectedRow->addWidget(Kit::iconLabel(QStringLiteral("check_circle"), Kit::Tone::Success, 26));
    selectedBox->hide();
    m_selectedBox = selectedBox;
    column->addWidget(selectedBox);

    auto* dates = new QHBoxLayout;
    dates->setSpacing(12);
    auto* yearColumn = new QVBoxLayout;
    yearColumn->addWidget(Kit::fieldLabel(QStringLiteral("السنة")));
    m_formYear = Kit::comboBox(QStringLiteral("formYear"));
    yearColumn->addWidget(m_formYear);
    auto* monthColumn = new QVBoxLayout;
    monthColumn->addWidget(Kit::fieldLabel(QStringLiteral("الشهر")));
    m_formMonth = Kit::comboBox(QStringLiteral("formMonth"));
    monthColumn->addWidget(m_formMonth);
    fillYearMonthCombos(m_formYear, m_formMonth);
    dates->addLayout(yearColumn, 1);
    dates->addLayout(monthColumn, 1);
    column->addLayout(dates);

    // Several months in one action: up to a month of the same year.
    m_rangeToggle = new QCheckBox(QStringLiteral("عدة أشهر دفعة واحدة"));
    m_rangeToggle->setObjectName(QStringLiteral("rangeToggle"));
    column->addWidget(m_rangeToggle);
    m_rangeRow = new QWidget;
    m_rangeRow->setObjectName(QStringLiteral("rangeRow"));
    auto* rangeLine = new QHBoxLayout(m_rangeRow);
    rangeLine->setContentsMargins(0, 0, 0, 0);
    rangeLine->setSpacing(12);
    rangeLine->addWidget(Kit::fieldLabel(QStringLiteral("إلى شهر")));
    m_rangeTo = Kit::comboBox(QStringLiteral("rangeTo"));
    for (int m = 1; m <= 12; ++m)
        m_rangeTo->addItem(monthNames()[m - 1], m);
    // The items' data is the month number, as in the other month combos; updateRange disables
    // those before the selected month.
    rangeLine->addWidget(m_rangeTo, 1);
    m_restOfYear = new QPushButton(QStringLiteral("باقي السنة"));
    m_restOfYear->setObjectName(QStringLiteral("restOfYearButton"));
    Kit::setKind(m_restOfYear, QStringLiteral("outlineButton"));
    Kit::setTone(m_restOfYear, Kit::Tone::Primary);
    m_restOfYear->setCursor(Qt::PointingHandCursor);
    rangeLine->addWidget(m_restOfYear);
    m_rangeRow->hide();
    column->addWidget(m_rangeRow);

    m_amount = new CustomTextField(QStringLiteral("المبلغ (درهم)"), QStringLiteral("أدخل المبلغ"),
                                   QStringLiteral("payments"));
    m_amount->setObjectName(QStringLiteral("amountField"));
    m_amount->setKeyboard(CustomTextField::Keyboard::Number);
    Kit::alignNumberField(m_amount);
    column->addWidget(m_amount);
    m_monthState =
        Kit::text(Kit::TextRole::Strong, QString(), Kit::Tone::WarningStrong, QStringLiteral("monthState"));
    m_monthState->setWordWrap(true);
    m_monthState->hide();
    column->addWidget(m_monthState);

    auto* info = new QHBoxLayout;
    info->setSpacing(6);
    info->addWidget(Kit::iconLabel(QStringLiteral("info_outline"), Kit::Tone::Muted, 18));
    m_feeLine = Kit::text(Kit::TextRole::Caption, QString(), Kit::Tone::Muted, QStringLiteral("feeLine"));
    info->addWidget(m_feeLine, 1);
    column->addLayout(info);

    m_payButton = new CustomButton(QStringLiteral("تسجيل الدفع"), QStringLiteral("check"));
    m_payButton->setObjectName(QStringLiteral("payButton"));
    column->addWidget(m_payButton);
    m_receiptOffer = new ReceiptOfferBar(card);
    column->addWidget(m_receiptOffer);

    // Choosing a member clears the previous member's paid months before proposing, otherwise the
    // new proposal would subtract someone else's payments. The first proposal is therefore the
    // full fee, and _loadMemberMonths corrects it when the real amounts arrive: with a fee of 50
    // and 20 already paid, the field goes from 50 to 30.
    connect(m_picker, &MemberPicker::memberChosen, this, [this](const Member& member) {
        m_selected = member;
        m_selectedName->setText(member.fullName);
        m_selectedBalance->setVisible(member.balance.isPositive());
        m_selectedBalance->setText(QStringLiteral("الرصيد: ") + Kit::money(member.balance));
        m_selectedBox->show();
        m_memberPaid.clear();
        m_memberPaidKnown = false;
        proposeAmount();
        updateMonthState();
        _loadMemberMonths();
        // Keyboard flow: the amount comes next, ready to accept with Enter or to retype;
        // once the proposals list has closed and handed the focus back to the member field.
        QTimer::singleShot(0, m_amount, [this] {
            m_amount->lineEdit()->setFocus(Qt::OtherFocusReason);
            m_amount->lineEdit()->selectAll();
        });
    });
    // The amount is not touched here: what was typed or proposed stays in the field when the
    // member is removed.
    connect(m_picker, &MemberPicker::selectionCleared, this, [this] {
        m_selected.reset();
        m_selectedBox->hide();
        m_memberPaid.clear();
        m_memberPaidKnown = false;
        updateMonthState();
    });
    connect(m_rangeToggle, &QCheckBox::toggled, this, [this] { updateRange(); });
    // The activated signal comes only from the user's choice, not from setCurrentIndex, so the
    // adjustments made in updateRange do not come back here.
    connect(m_rangeTo, &QComboBox::activated, this, [this] {
        proposeAmount();
        updateMonthState();
    });
    // Turning the toggle on runs updateRange with the old end month, and runs nothing if it was
    // already on. The amount and the state are therefore worked out again after December is
    // chosen.
    connect(m_restOfYear, &QPushButton::clicked, this, [this] {
        m_rangeToggle->setChecked(true);
        m_rangeTo->setCurrentIndex(m_rangeTo->findData(12));
        proposeAmount();
        updateMonthState();
    });
    // Does not load the month's payments: the list is on the other tab, and opening that tab loads
    // them.
    auto yearOrMonthChanged = [this] {
        setYearMonth(m_formYear->currentData().toInt(), m_formMonth->currentData().toInt());
        _loadPaidMembersWithBalance();
    };
    connect(m_formYear, &QComboBox::activated, this, yearOrMonthChanged);
    connect(m_formMonth, &QComboBox::activated, this, yearOrMonthChanged);
    connect(m_payButton, &QAbstractButton::clicked, this, [this] { _makePayment(); });
    // Enter in the amount field takes the same path as the button, so _makePayment itself has to
    // refuse a second start while one is running.
    connect(m_amount, &CustomTextField::returnPressed, this, [this] { _makePayment(); });
    return card;
}

QWidget* PaymentScreen::_buildRecentPayments() {
    auto* card = Kit::card(QStringLiteral("recentPayments"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(Kit::iconLabel(QStringLiteral("history"), Kit::Tone::Primary, 24));
    head->addWidget(Kit::text(Kit::TextRole::Title, QStringLiteral("آخر عمليات الدفع"), Kit::Tone::Text), 1);
    column->addLayout(head);
    m_recentBody = new QWidget;
    m_recentBody->setObjectName(QStringLiteral("recentBody"));
    m_recentLayout = new QVBoxLayout(m_recentBody);
    m_recentLayout->setContentsMargins(0, 0, 0, 0);
    m_recentLayout->setSpacing(8);
    column->addWidget(m_recentBody);
    return card;
}

// Rebuilds the recent payments from nothing on each change of the store, showing placeholders
// while it loads, a note when there are none, or at most kRecentRows rows in the store's own
// order.
void PaymentScreen::_buildRecentRows() {
    // takeAt hands the layout item over to the caller, so it is deleted here. The widget waits for
    // the event loop with deleteLater, which keeps it valid for events still being handled.
    while (QLayoutItem* item = m_recentLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    PaymentsProvider& store = paymentsStore();
    if (store.isLoading()) {
        m_recentLayout->addWidget(new ShimmerList(5));
        return;
    }
    const QList<Payment>& payments = store.payments();
    if (payments.isEmpty()) {
        auto* empty = Kit::text(Kit::TextRole::BodyLarge, QStringLiteral("لا توجد عمليات دفع"),
                                Kit::Tone::Muted, QStringLiteral("recentEmpty"));
        Kit::setKind(empty, QStringLiteral("emptyNote"));
        empty->setAlignment(Qt::AlignCenter);
        m_recentLayout->addWidget(empty);
        return;
    }
    // With 4 payments this gives 4, with 200 it gives 10, so the index below stays inside the
    // list.
    const int count = int(qMin<qsizetype>(kRecentRows, payments.size()));
    for (int i = 0; i < count; ++i) {
        const Payment& payment = payments[i];
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("recentRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        Kit::setKind(row, QStringLiteral("row"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 12, 8);
        line->setSpacing(12);
        auto* avatar = Kit::circleIcon(QStringLiteral("payments"), Kit::Tone::Success, 38, 20, 0.15);
        line->addWidget(avatar);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(Kit::text(Kit::TextRole::Strong, memberNameOf(payment), Kit::Tone::Text,
                                   QStringLiteral("recentName")));
        // A month outside 1 to 12 is shown as its number, since indexing the names with it would
        // read outside the list: month 13 of 2024 reads "13 2024".
        const QString period = (payment.month >= 1 && payment.month <= 12 ? monthNames()[payment.month - 1]
                                                                          : QString::number(payment.month)) +
                               QLatin1Char(' ') + QString::number(payment.year);
        texts->addWidget(
            Kit::text(Kit::TextRole::Small, period, Kit::Tone::Muted, QStringLiteral("recentPeriod")));
        line->addLayout(texts, 1);
        auto* ends = new QVBoxLayout;
        ends->setSpacing(0);
        auto* total = Kit::text(Kit::TextRole::Strong, Kit::money(payment.totalReceived()),
                                Kit::Tone::SuccessStrong, QStringLiteral("recentTotal"));
        // The absolute left keeps the money and the time on the same side in a right-to-left
        // layout too.
        total->setAlignment(Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignVCenter);
        auto* time = Kit::text(Kit::TextRole::Small, Format::hourMinute(payment.createdAt), Kit::Tone::Muted,
                               QStringLiteral("recentTime"));
        time->setAlignment(Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignVCenter);
        ends->addWidget(total);
        ends->addWidget(time);
        line->addLayout(ends);
        m_recentLayout->addWidget(row);
        // The second argument grows with the row, 0 for the first and 450 for the tenth, so the
        // rows do not all start together.
        Motion::fadeIn(row, i * 50, 300);
    }
}

QWidget* PaymentScreen::_buildPaymentsListTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("paymentsListTab"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* bar = Kit::surface(Kit::Surface::SmallCard, QStringLiteral("monthBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(14, 10, 14, 10);
    barRow->setSpacing(10);
    barRow->addWidget(Kit::iconLabel(QStringLiteral("calendar_month"), Kit::Tone::Primary, 22));
    m_listYear = Kit::comboBox(QStringLiteral("listYear"));
    m_listMonth = Kit::comboBox(QStringLiteral("listMonth"));
    fillYearMonthCombos(m_listYear, m_listMonth);
    barRow->addWidget(m_listYear, 1);
    barRow->addWidget(m_listMonth, 1);
    m_refresh = Kit::iconButton(QStringLiteral("refresh"), Kit::Tone::Primary, QStringLiteral("تحديث"),
                                QStringLiteral("refreshButton"), 24);
    barRow->addWidget(m_refresh);
    column->addWidget(bar);

    auto* headRow = new QHBoxLayout;
    m_monthHeading =
        Kit::text(Kit::TextRole::Title, QString(), Kit::Tone::Text, QStringLiteral("monthHeading"));
    headRow->addWidget(m_monthHeading, 1);
    m_monthCount = Kit::pill(QString(), Kit::Tone::Success, QStringLiteral("monthCount"));
    headRow->addWidget(m_monthCount);
    column->addLayout(headRow);

    m_monthStack = new QStackedWidget;
    m_monthLoadingView = new LoadingWidget;
    m_monthEmpty = Kit::emptyState(QStringLiteral("payment"), QStringLiteral("لا توجد مدفوعات لهذا الشهر"));
    m_monthList = new LedgerCardList;
    m_monthList->setObjectName(QStringLiteral("monthPayments"));
    // _buildMonthList casts this delegate back to PaymentCardDelegate without a check, so another
    // kind of delegate must not be set here without changing that cast.
    m_monthList->setCardDelegate(new PaymentCardDelegate(m_monthList));
    m_monthStack->addWidget(m_monthLoadingView);
    m_monthStack->addWidget(m_monthEmpty);
    m_monthStack->addWidget(m_monthList);
    column->addWidget(m_monthStack, 1);

    m_footer = Kit::surface(Kit::Surface::SmallCard, QStringLiteral("monthFooter"));
    auto* footRow = new QHBoxLayout(m_footer);
    footRow->setContentsMargins(18, 12, 18, 12);
    footRow->addWidget(
        Kit::text(Kit::TextRole::Heading, QStringLiteral("إجمالي المدفوعات:"), Kit::Tone::Text), 1);
    m_monthTotal = Kit::text(Kit::TextRole::SectionTitle, QString(), Kit::Tone::SuccessStrong,
                             QStringLiteral("monthTotal"));
    footRow->addWidget(m_monthTotal);
    column->addWidget(m_footer);

    // The month is set before the loads because both read m_year and m_month as they start.
    auto listChanged = [this] {
        setYearMonth(m_listYear->currentData().toInt(), m_listMonth->currentData().toInt());
        _loadMonthPayments();
        _loadPaidMembersWithBalance();
    };
    connect(m_listYear, &QComboBox::activated, this, listChanged);
    connect(m_listMonth, &QComboBox::activated, this, listChanged);
    // The refresh button keeps the month, so only the payments are read again.
    connect(m_refresh, &QToolButton::clicked, this, [this] { _loadMonthPayments(); });
    connect(m_monthList, &LedgerCardList::actionTriggered, this,
            [this](const QString& id, const QString& action) {
                if (action == QLatin1String("receipt")) {
                    ReceiptOffer::offer(this, id);
                    return;
                }
                if (action != QLatin1String("delete"))
                    return;
                // The card knows only the payment's id, so the payment is looked up in the list
                // last loaded. An id that is no longer there does nothing.
                for (const Payment& p : std::as_const(m_monthPayments))
                    if (p.id == id) {
                        _deletePayment(p);
                        return;
                    }
            });
    return page;
}

// Redraws the list tab from m_monthPayments and m_monthLoading without reading anything, so it can
// be called whenever the month, the payments or the user's rights change.
void PaymentScreen::_buildMonthList() {
    const QString period = monthNames()[m_month - 1] + QLatin1Char(' ') + QString::number(m_year);
    m_monthHeading->setText(QStringLiteral("مدفوعات ") + period);
    m_monthCount->setText(QString::number(m_monthPayments.size()) + QStringLiteral(" دفعة"));
    static_cast<PaymentCardDelegate*>(m_monthList->cardDelegate())->isAdmin = auth().isAdmin();
    // The total is written only when rows are filled, so the footer is hidden while loading and
    // for an empty month, when the label would still hold an earlier sum.
    m_footer->setVisible(!m_monthLoading && !m_monthPayments.isEmpty());
    if (m_monthLoading) {
        m_monthStack->setCurrentWidget(m_monthLoadingView);
        return;
    }
    QStandardItemModel* model = m_monthList->rows();
    model->clear();
    if (m_monthPayments.isEmpty()) {
        m_monthStack->setCurrentWidget(m_monthEmpty);
        return;
    }
    Money total;
    int position = 0;
    for (const Payment& p : std::as_const(m_monthPayments)) {
        total += p.totalReceived();
        auto* item = new QStandardItem;
        item->setData(p.id, LedgerCardList::KeyRole);
        item->setData(QString::number(++position), PosRole);
        item->setData(memberNameOf(p), NameRole);
        item->setData(Format::slashDateDashTime(p.createdAt), TimeRole);
        // The two parts are given only for payments that used the balance. A payment made wholly
        // in cash leaves both roles unset, and the card then shows just the total.
        const Money fromBalance = p.balanceUsed.value_or(Money());
        if (p.usedBalance && fromBalance.isPositive())
            item->setData(QStringLiteral("من الرصيد: ") + Kit::money(fromBalance), FromBalanceRole);
        item->setData(Kit::money(p.totalReceived()), TotalRole);
        if (p.usedBalance && p.amount.isPositive())
            item->setData(QStringLiteral("نقداً: ") + p.amount.fixed0(), CashRole);
        model->appendRow(item);
    }
    m_monthTotal->setText(Kit::money(total));
    m_monthStack->setCurrentWidget(m_monthList);
    m_monthList->restartEntrance();
}

// Read from the page on show rather than from the flags, so it reports what the user sees.
QString PaymentScreen::monthListState() const {
    if (m_monthStack->currentWidget() == m_monthLoadingView)
        return QStringLiteral("loading");
    return m_monthStack->currentWidget() == m_monthEmpty ? QStringLiteral("empty") : QStringLiteral("list");
}

// The one way to change the period. The new values are stored first, because the combos, the loads
// and the proposal below all read them from the members.
void PaymentScreen::setYearMonth(int year, int month) {
    const bool yearChanged = year != m_year;
    const bool changed = yearChanged || month != m_month;
    m_year = year;
    m_month = month;
    syncCombos();
    // The paid amounts are held by month for a single year, so a change of month alone can go on
    // using them while a change of year must empty them and read again.
    if (yearChanged) {
        m_memberPaid.clear();
        m_memberPaidKnown = false;
        _loadMemberMonths();
    }
    // The range's end may now lie before the selected month, and the amount owed differs, so
    // updateRange adjusts both.
    if (changed)
        updateRange();
    // During a load the rebuild is left to _loadMonthPayments, which does it when its answer
    // comes.
    if (!m_monthLoading)
        _buildMonthList();
}

void PaymentScreen::syncCombos() {
    for (QComboBox* year : {m_formYear, m_listYear}) {
        // Keeps the combo silent while it follows the screen's own change. A year that is not
        // among its items gives index -1, which leaves the combo without a selection.
        const QSignalBlocker block(year);
        year->setCurrentIndex(year->findData(m_year));
    }
    for (QComboBox* month : {m_formMonth, m_listMonth}) {
        const QSignalBlocker block(month);
        month->setCurrentIndex(month->findData(m_month));
    }
}

// Three cases for the fee line: a fee held, a read that failed, and a read not finished. A fee
// that is held clears the failure flag, so an old warning goes away however the fee arrived.
void PaymentScreen::updateFee() {
    const std::optional<Money> fee = heldFee();
    if (fee)
        m_feeUnread = false;
    if (fee)
        m_feeLine->setText(QStringLiteral("مبلغ الشرط الشهري: ") + Kit::money(*fee));
    else if (m_feeUnread)
        m_feeLine->setText(QStringLiteral("تعذرت قراءة مبلغ الشرط الشهري من الإعدادات"));
    else
        m_feeLine->setText(QStringLiteral("مبلغ الشرط الشهري: جاري القراءة…"));
    Kit::setTone(m_feeLine, fee || !m_feeUnread ? Kit::Tone::Muted : Kit::Tone::WarningStrong);
}

void PaymentScreen::updatePayButton() {
    m_payButton->setText(m_processing ? QStringLiteral("جاري التسجيل...") : QStringLiteral("تسجيل الدفع"));
    m_payButton->setEnabled(!m_processing);
}

// Empties and refills the layout, because the direction, the stretch factors and the closing
// stretch all depend on the width.
void PaymentScreen::relayout() {
    const bool wide = Responsive::isDesktop(this);
    const int pad = Responsive::padding(this);
    m_paymentLayout->setContentsMargins(pad, pad, pad, pad);
    m_paymentLayout->setSpacing(pad);
    m_wide = wide;
    // Side by side on wide windows (form two parts, recent payments three), else stacked.
    while (QLayoutItem* item = m_paymentLayout->takeAt(0))
        delete item;
    m_paymentLayout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_paymentLayout->addWidget(m_form, wide ? 2 : 0, Qt::AlignTop);
    m_paymentLayout->addWidget(m_recent, wide ? 3 : 0, Qt::AlignTop);
    // Takes up the spare height when stacked, so the two cards stay together at the top.
    if (!wide)
        m_paymentLayout->addStretch(1);
}

// The padding last used is remembered as the layout's spacing, which relayout sets to the same
// value. Changing one without the other would make each resize lay everything out again.
void PaymentScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (Responsive::isDesktop(this) != m_wide || Responsive::padding(this) != m_paymentLayout->spacing())
        relayout();
}

// The selected month comes first and is always present, so the result is never empty. With March
// selected and the range ending in June it gives 3, 4, 5, 6; with the range off, only 3.
QList<int> PaymentScreen::chosenMonths() const {
    QList<int> months{m_month};
    if (m_rangeToggle->isChecked())
        for (int m = m_month + 1; m <= m_rangeTo->currentData().toInt(); ++m)
            months.append(m);
    return months;
}

// Never negative: with a fee of 50, 20 paid leaves 30, and 50 or 70 paid leaves nothing. A month
// missing from the map counts as nothing paid. Without a fee the result is zero, so callers test
// heldFee before they trust it as "paid".
Money PaymentScreen::dueOf(int month) const {
    const Money paid = m_memberPaid.value(month);
    const Money fee = heldFee().value_or(Money());
    return paid >= fee ? Money() : fee - paid;
}

// Called when the toggle changes and when the period changes, to keep the end month valid before
// the amount and the state are worked out from it.
void PaymentScreen::updateRange() {
    const bool on = m_rangeToggle->isChecked();
    m_rangeRow->setVisible(on);
    // The range ends in the selected month or later.
    const int to = qMax(m_month, m_rangeTo->currentData().toInt());
    // With May selected, January to April are disabled, and an end left at March moves to May
    // while one at September stays.
    auto* model = qobject_cast<QStandardItemModel*>(m_rangeTo->model());
    for (int m = 1; m <= 12; ++m)
        if (QStandardItem* item = model ? model->item(m - 1) : nullptr)
            item->setEnabled(m >= m_month);
    m_rangeTo->setCurrentIndex(m_rangeTo->findData(to));
    // Over a range each month gets what it owes and the field is only their sum, so typing in it
    // would have no effect on the payment.
    m_amount->lineEdit()->setReadOnly(on);
    proposeAmount();
    updateMonthState();
}

// The fee, or what a month paid in part still owes; over a range, what all its
// months owe together.
void PaymentScreen::proposeAmount() {
    // Without a member the amount field keeps what it holds, as it always did;
    // without a fee read there is nothing to propose.
    const std::optional<Money> fee = heldFee();
    if ((!m_selected && !m_rangeToggle->isChecked()) || !fee)
        return;
    Money amount;
    if (m_rangeToggle->isChecked()) {
        for (const int m : chosenMonths())
            amount += dueOf(m);
    } else {
        // For one month only a part payment changes the proposal: with a fee of 50, 20 paid
        // proposes 30, while nothing paid or 50 paid both propose 50. Over a range a fully paid
        // month adds zero instead.
        const Money paid = m_memberPaid.value(m_month);
        amount = paid.isPositive() && paid < *fee ? *fee - paid : *fee;
    }
    QLineEdit* line = m_amount->lineEdit();
    // Leaves the cursor, the selection and the modified mark as they are when the text would not
    // change.
    if (line->text() == amount.editText())
        return;
    // If the text was selected for retyping when a late answer changes the amount, the new text is
    // selected again, so the user's next key still replaces it.
    const bool selected = line->hasFocus() && line->hasSelectedText();
    m_amount->setText(amount.editText());
    // A proposal does not count as typing. The mark tells later proposals whether they may replace
    // the text, and hasUnsavedInput whether there is work to lose.
    line->setModified(false);
    if (selected)
        line->selectAll();
}

// Says what the chosen month or range already holds. It stays hidden until the member, the paid
// amounts and the fee are all known, since a guess could call a paid month unpaid.
void PaymentScreen::updateMonthState() {
    if (!m_selected || !m_memberPaidKnown || !heldFee()) {
        m_monthState->hide();
        return;
    }
    QString text;
    Kit::Tone tone = Kit::Tone::WarningStrong;
    if (m_rangeToggle->isChecked()) {
        const QList<int> months = chosenMonths();
        QStringList full;
        Money total;
        // For March to May with a fee of 50, where March has 50 and April 20, the total is 0 + 30
        // + 50 = 80 and March is named as fully paid. The warning tone stays in that case, because
        // _processPayment refuses a range holding such a month.
        for (const int m : months) {
            // A month must hold a payment to count as full; owing nothing is not enough, as with a
            // fee of zero.
            if (m_memberPaid.value(m).isPositive() && !dueOf(m).isPositive())
                full << monthNames()[m - 1];
            total += dueOf(m);
        }
        text = QString::number(months.size()) + QStringLiteral(" أشهر، المجموع ") + Kit::money(total);
        if (!full.isEmpty())
            text += QStringLiteral(" (مدفوع بالكامل: ") + full.join(QStringLiteral("، ")) + QLatin1Char(')');
        else
            tone = Kit::Tone::Primary;
    } else {
        const Money paid = m_memberPaid.value(m_month);
        if (!paid.isPositive()) {
            m_monthState->hide();
            return;
        }
        if (dueOf(m_month).isPositive()) {
            text = QStringLiteral("جزئي، باقي ") + Kit::money(dueOf(m_month)) + QStringLiteral(" (مدفوع ") +
                   Kit::money(paid) + QLatin1Char(')');
        } else {
            text = QStringLiteral("مدفوع بالكامل لشهر ") + Format::feeMonthPeriod(m_month, m_year);
            tone = Kit::Tone::SuccessStrong;
        }
    }
    m_monthState->setText(text);
    Kit::setTone(m_monthState, tone);
    m_monthState->show();
}

// Reads what the chosen member paid in each month of the selected year. When the read fails the
// map is empty and marked unknown, so the proposal falls back to the full fee and no state is
// shown.
QCoro::Task<void> PaymentScreen::_loadMemberMonths() {
    if (!m_selected)
        co_return;
    QPointer<PaymentScreen> self(this);
    const quint64 request = ++m_memberRequest;
    const QString memberId = m_selected->id;
    const int year = m_year;
    QMap<int, Money> paid;
    bool known = false;
    try {
        paid = co_await paymentsStore().fetchPaidByMonth(memberId, year);
        known = true;
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error loading the member's months: ") + errorText(e));
    }
    // The number catches what the id and the year cannot: choosing one member, then another, then
    // the first again leaves an older request with the same id, and only the latest may answer.
    if (!self || request != m_memberRequest || !m_selected || m_selected->id != memberId || m_year != year)
        co_return;
    m_memberPaid = paid;
    m_memberPaidKnown = known;
    // What the user typed stays; the proposal follows what the member owes.
    if (!m_amount->lineEdit()->isModified())
        proposeAmount();
    updateMonthState();
}

// While a payment is being recorded the form's content is already on its way, so it is not
// reported as unsaved.
bool PaymentScreen::hasUnsavedInput() const {
    if (m_processing)
        return false;
    return m_selected.has_value() || m_amount->lineEdit()->isModified();
}

// Empties the form after a payment. The amount's text stays but is marked as not typed, so the
// next proposal may replace it and hasUnsavedInput turns false.
void PaymentScreen::forgetForm() {
    m_picker->clear();
    m_selected.reset();
    m_selectedBox->hide();
    m_memberPaid.clear();
    m_memberPaidKnown = false;
    m_amount->lineEdit()->setModified(false);
    updateMonthState();
}

void PaymentScreen::refresh() {
    if (m_tabs->currentIndex() == 1)
        _loadMonthPayments();
    _loadPaidMembersWithBalance();
}

void PaymentScreen::_onTabChanged(int index) {
    m_pages->setCurrentIndex(index);
    if (index == 1)
        _loadMonthPayments();
}

// Shows the loading page at once, then the payments. A failed read is logged and leaves an empty
// list, which shows as the empty month.
QCoro::Task<void> PaymentScreen::_loadMonthPayments() {
    QPointer<PaymentScreen> self(this);
    // The number, year and month are fixed before the wait, as the user may change the period
    // meanwhile.
    const quint64 request = ++m_monthRequest;
    const int year = m_year;
    const int month = m_month;
    m_monthLoading = true;
    _buildMonthList();
    QList<Payment> payments;
    try {
        payments = co_await paymentsStore().getPaymentsByYearAndMonth(year, month);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error loading the month's payments: ") + errorText(e));
    }
    // Only the latest request shows; an older one finishing late is dropped.
    if (!self || request != m_monthRequest)
        co_return;
    m_monthPayments = payments;
    m_monthLoading = false;
    _buildMonthList();
}

QCoro::Task<void> PaymentScreen::_loadPaidMembersWithBalance() {
    QPointer<PaymentScreen> self(this);
    // A shared copy held by the coroutine keeps the service alive until the call returns, even if
    // the screen is destroyed during the wait.
    const std::shared_ptr<AutoDeductionService> service = m_autoDeduction;
    const quint64 request = ++m_paidRequest;
    QStringList ids;
    try {
        const auto found = co_await service->getMemberIdsWithBalanceAndPaid(m_year, m_month);
        ids = QStringList(found.begin(), found.end());
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error loading paid members: ") + errorText(e));
    }
    if (!self || request != m_paidRequest)
        co_return;
    m_paidIds = ids;
    m_picker->setPaidIds(ids);
}

// Checks the form, confirms the fee and asks about the balance, in that order; any refusal or
// dismissal ends it with nothing written.
QCoro::Task<void> PaymentScreen::_makePayment() {
    if (m_processing)
        co_return;
    QPointer<PaymentScreen> self(this);
    try {
        if (!m_selected) {
            DialogUtils::showWarningDialog(this, QStringLiteral("الرجاء اختيار منخرط"));
            co_return;
        }
        // Over a range each month gets what it owes; the field only shows their sum.
        const Money amount = m_rangeToggle->isChecked()
                                 ? Money::fromCents(1)
                                 : Format::parseAmount(m_amount->text()).value_or(Money());
        if (!amount.isPositive()) {
            DialogUtils::showWarningDialog(this, Format::amountWarning(m_amount->text()));
            co_return;
        }
        // Money moves only by a fee that was read: asked before anything else is.
        m_processing = true;
        updatePayButton();
        const std::optional<Money> fee = co_await _confirmFee();
        if (!self)
            co_return;
        m_processing = false;
        updatePayButton();
        // The member may have been removed while the fee was read, so the selection is tested
        // again before it is used, and once more after the dialog.
        if (!fee || !m_selected) {
            if (!fee)
                DialogUtils::showWarningDialog(this, feeUnreadMessage());
            co_return;
        }
        bool useBalance = false;
        if (m_selected->balance.isPositive()) {
            const std::optional<bool> answer = co_await _showBalanceDialog(m_selected->balance);
            if (!self || !answer || !m_selected)
                co_return;
            useBalance = *answer;
        }
        co_await _processPayment(useBalance, amount, *fee);
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// Gives true for the balance, false for cash and no value when the dialog is closed otherwise. The
// caller must keep the last two apart: one records a payment, the other does not.
QCoro::Task<std::optional<bool>> PaymentScreen::_showBalanceDialog(Money balance) {
    enum { UseBalance = 1, PayCash = 2 };
    auto* dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("balanceDialog"));
    dialog->setHeader(QStringLiteral("رصيد متاح"), QStringLiteral("account_balance_wallet"),
                      Kit::color(Kit::Tone::Primary));
    dialog->setCardWidth(420);
    auto* intro =
        Kit::text(Kit::TextRole::BodyLarge, QStringLiteral("لدى هذا المنخرط رصيد متبقي:"), Kit::Tone::Text);
    intro->setWordWrap(true);
    dialog->body()->addWidget(intro);
    QHBoxLayout* boxRow = nullptr;
    QFrame* box = Kit::tintedBox(Kit::Tone::Primary, &boxRow);
    auto* amount = Kit::text(Kit::TextRole::Headline, Kit::money(balance), Kit::Tone::Primary,
                             QStringLiteral("availableBalance"));
    amount->setAlignment(Qt::AlignCenter);
    boxRow->addWidget(amount, 1);
    dialog->body()->addWidget(box);
    auto* question = Kit::text(Kit::TextRole::BodyLarge,
                               QStringLiteral("هل تريد استخدام الرصيد لتسديد هذه الدفعة؟"), Kit::Tone::Text);
    question->setWordWrap(true);
    dialog->body()->addWidget(question);
    // The keys answer as the buttons say: Enter uses the balance, Escape pays cash.
    auto* keys =
        Kit::text(Kit::TextRole::Caption, QStringLiteral("Enter: نعم، استخدم الرصيد   ·   Esc: لا، دفع نقداً"),
                  Kit::Tone::Muted, QStringLiteral("balanceKeys"));
    keys->setAlignment(Qt::AlignCenter);
    dialog->body()->addWidget(keys);
    QPushButton* cash =
        dialog->addButton(QStringLiteral("لا، دفع نقداً"), AppDialog::ButtonKind::Text, PayCash);
    cash->setObjectName(QStringLiteral("payCashButton"));
    cash->setToolTip(QStringLiteral("Esc"));
    QPushButton* use =
        dialog->addButton(QStringLiteral("نعم، استخدم الرصيد"), AppDialog::ButtonKind::Primary, UseBalance);
    use->setObjectName(QStringLiteral("useBalanceButton"));
    use->setToolTip(QStringLiteral("Enter"));
    dialog->setEscapeResult(PayCash);
    const int result = co_await DialogUtils::showModal(dialog);
    if (result == UseBalance)
        co_return true;
    if (result == PayCash)
        co_return false;
    co_return std::nullopt; // dismissed: nothing is recorded
}

// Needs a selected member, which _makePayment has just tested. The fee is passed in, so the checks
// and the write use the amount confirmed at the start even if the settings change meanwhile.
QCoro::Task<void> PaymentScreen::_processPayment(bool useBalance, Money amount, Money fee) {
    QPointer<PaymentScreen> self(this);
    // Member, year, months and range are copied before the first wait. Later changes in the form
    // then cannot split one payment between two members or periods.
    const Member member = *m_selected;
    const int year = m_year;
    const QList<int> months = chosenMonths();
    const bool range = m_rangeToggle->isChecked();
    m_processing = true;
    updatePayButton();
    try {
        // What the months hold now, not when the member was chosen.
        const QMap<int, Money> paid = co_await paymentsStore().fetchPaidByMonth(member.id, year);
        if (!self)
            co_return;
        QList<MonthAmount> plan;
        QString refusal;
        // The whole plan is checked before anything is written, and the first refusal stops it:
        // one fully paid month in a range means no month is recorded.
        for (const int m : months) {
            const Money before = paid.value(m);
            const Money rest = before >= fee ? Money() : fee - before;
            if (before.isPositive() && !rest.isPositive()) {
                refusal = PaymentService::monthPaidError(m, year).message();
                break;
            }
            // With a fee of 50 and 20 paid, the rest is 30, so 40 is refused and 30 passes. A
            // month with nothing paid yet has no such limit here: 80 goes on to the store.
            if (!range && before.isPositive() && amount > rest) {
                refusal = PaymentService::aboveRestError(m, year, rest).message();
                break;
            }
            plan.append({year, m, range ? rest : amount});
        }
        if (!refusal.isEmpty()) {
            DialogUtils::showWarningDialog(this, refusal);
        } else {
            const auto& user = auth().currentUser();
            const QString userId = user ? user->id : QString();
            const QString userName = user ? user->fullName.value_or(QString()) : QString();
            // All the months go in one call with one result, so a range is reported as a single
            // success or failure.
            const WriteResult result = co_await paymentsStore().makePayments(
                member.id, member.fullName, plan, fee, useBalance, userId, userName);
            if (!self)
                co_return;
            if (!result.ok) {
                DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + result.error);
            } else {
                // Ready for the next member: the success message hands the keyboard back here.
                forgetForm();
                // The toggle's signal runs updateRange, which hides the range row and makes the
                // amount editable again. The messages below still use the copied range value.
                if (range)
                    m_rangeToggle->setChecked(false);
                m_picker->focusField();
                DialogUtils::showSuccessDialog(this, range ? QStringLiteral("تم تسجيل دفعات ") +
                                                                 QString::number(plan.size()) +
                                                                 QStringLiteral(" أشهر بنجاح")
                                                           : QStringLiteral("تم تسجيل الدفع بنجاح"));
                // The plan holds at least the selected month, so it has a last entry; for a range
                // that is its latest month.
                m_receiptOffer->offerLatest(member.id, member.fullName, year, plan.constLast().month);
                _loadPaidMembersWithBalance();
                membersStore().reloadMember(member.id);
                // On the form's tab this can wait, as opening the list loads it.
                if (m_tabs->currentIndex() == 1)
                    _loadMonthPayments();
            }
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
    // Reached after success, refusal and error alike, so the button comes back in each case; only
    // a destroyed screen leaves earlier, with no button left to restore.
    m_processing = false;
    updatePayButton();
}

// Takes the payment by value because the caller passes an entry of m_monthPayments, which a reload
// may replace while the question is open or the deletion runs.
QCoro::Task<void> PaymentScreen::_deletePayment(Payment payment) {
    QPointer<PaymentScreen> self(this);
    try {
        const QString period = (payment.month >= 1 && payment.month <= 12 ? monthNames()[payment.month - 1]
                                                                          : QString::number(payment.month)) +
                               QLatin1Char(' ') + QString::number(payment.year);
        // What the payment took from the balance goes back to it.
        const Money refund = payment.usedBalance ? payment.balanceUsed.value_or(Money()) : Money();
        const QString refundLine =
            QStringLiteral("سيُرجع ") + Kit::money(refund) + QStringLiteral(" إلى رصيد المنخرط.");
        QString question = QStringLiteral("هل أنت متأكد من حذف دفعة ") + memberNameOf(payment) +
                           QStringLiteral(" لشهر ") + period + QStringLiteral("؟");
        if (refund.isPositive())
            question += QLatin1Char('\n') + refundLine;
        const bool confirmed = co_await DialogUtils::showConfirmDialog(this, question);
        if (!self || !confirmed)
            co_return;
        const WriteResult result = co_await paymentsStore().deletePayment(payment.id, payment.year);
        if (!self)
            co_return;
        if (!result.ok) {
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + result.error);
            co_return;
        }
        // The member and the list are awaited before the success message, so the screen behind it
        // already shows the result. Each wait is followed by its own test, as the screen may go
        // during any of them.
        co_await membersStore().reloadMember(payment.memberId);
        if (!self)
            co_return;
        co_await _loadMonthPayments();
        if (!self)
            co_return;
        _loadPaidMembersWithBalance();
        DialogUtils::showSuccessDialog(
            this, refund.isPositive() ? QStringLiteral("تم حذف الدفعة بنجاح وأُرجع ") + Kit::money(refund) +
                                            QStringLiteral(" إلى رصيد المنخرط")
                                      : QStringLiteral("تم حذف الدفعة بنجاح"));
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}
