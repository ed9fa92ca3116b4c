/*
 * Shows one member's page and keeps its sections current. setMember drops what was read for the
 * previous member and starts _load, which makes sure the store holds the record, then starts
 * separate reads for receipts, arrears, movements and reminders. Each read is a coroutine that
 * collects into locals and touches the page only after checking that the page still exists and
 * that its run number is current. Receipts and arrears both feed fillTable, so it runs after
 * either arrives, in whichever order. Name, phone and balance come from the members store and
 * follow its changed signal.
 */
#include "screens/member_page_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "kit/app_bar.h"
#include "kit/kit.h"
#include "kit/member_picker.h"
#include "kit/movement_list.h"
#include "kit/row_action_column.h"
#include "providers/members_provider.h"
#include "screens/member_actions.h"
#include "screens/payment_screen.h"
#include "screens/receipt_offer.h"
#include "screens/reminder_actions.h"
#include "services/balance_movement_service.h"
#include "services/reminder_service.h"
#include "services/supabase_service.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/responsive.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

// Registered during static initialization. The factory passes no member, so the constructor gets
// an empty id and the page opens on the prompt to choose one.
static ScreenRegistrar registerMemberPage("member", [] { return new MemberPageScreen; });

namespace {

MembersProvider& membersStore() {
    return OribelApp::store<MembersProvider>();
}

// Counts a running read of the page for as long as the page lives.
class Running {
public:
    // Works on the page's own counter by reference. The reads that _load starts each hold one of
    // these while they run, and isLoading() turns false when the last is destroyed.
    Running(MemberPageScreen* page, int& count) : m_page(page), m_count(count) { ++m_count; }
    // The counter is a field of the page and dies with it. A coroutine's frame can outlive the
    // page; the QPointer is null by then and keeps this from writing into freed memory.
    ~Running() {
        if (m_page)
            --m_count;
    }

private:
    QPointer<MemberPageScreen> m_page;
    int& m_count;
};

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    // AlignAbsolute keeps the text at the right edge. Without it Qt mirrors AlignRight to the left
    // in a right-to-left layout.
    item->setTextAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// The button is made without a parent; it gets one when the row it is added to is installed in the
// page's layout.
QPushButton* actionButton(const QString& text, const QString& icon, Kit::Tone tone, const QString& name) {
    auto* button = new QPushButton(oribel::Icons::icon(icon, Kit::color(tone), 20), text);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(42);
    Kit::setKind(button, QStringLiteral("outlined"));
    return button;
}

} // namespace

// Builds the sections once and empty. The call to setMember has to stay last, because it reaches
// the header labels, the buttons, the table and the movements list through updateHeader and _load.
MemberPageScreen::MemberPageScreen(const QString& memberId, QWidget* parent)
    : QWidget(parent), m_memberId(memberId), m_year(Clock::today().year()) {
    setObjectName(QStringLiteral("MemberPageScreen"));
    QVBoxLayout* body = nullptr;
    m_bar = Kit::pageFrame(this, QStringLiteral("صفحة المنخرط"), &body);
    QToolButton* reload = m_bar->addAction(QStringLiteral("refresh"), QStringLiteral("تحديث"));
    reload->setObjectName(QStringLiteral("refreshButton"));
    // A QCoro task starts running when it is called, so the returned task can be dropped here;
    // _load carries on by itself.
    connect(reload, &QToolButton::clicked, this, [this] { _load(); });

    // Another member can be chosen from here (and must be, when opened without one).
    QFrame* band = Kit::surface(Kit::Surface::Band, QStringLiteral("memberPageBand"), this);
    auto* bandRow = new QHBoxLayout(band);
    bandRow->setContentsMargins(16, 10, 16, 10);
    m_picker = new MemberPicker(band);
    m_picker->setObjectName(QStringLiteral("memberPagePicker"));
    m_picker->setPlaceholder(QStringLiteral("ابحث عن منخرط..."));
    m_picker->setSource([] { return membersStore().allMembers(); });
    connect(m_picker, &MemberPicker::memberChosen, this, [this](const Member& m) { setMember(m.id); });
    bandRow->addWidget(m_picker, 1);
    body->addWidget(band);

    m_emptyState = Kit::emptyState(QStringLiteral("person_search"), QStringLiteral("اختر منخرطاً لعرض صفحته"),
                                   QStringLiteral("memberPageEmpty"));
    // The empty state and the scrolling content share this place in the layout: setMember shows
    // exactly one of them, depending on whether the id is empty.
    body->addWidget(m_emptyState, 1);

    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = Kit::scrollColumn(this, &column, 1400);
    scroll->setObjectName(QStringLiteral("memberPageScroll"));
    m_content = scroll;
    body->addWidget(scroll, 1);
    buildHeader(column);
    buildActions(column);

    m_lower = new QBoxLayout(QBoxLayout::TopToBottom);
    m_lower->setSpacing(16);
    column->addLayout(m_lower);

    // Payments of the chosen year, by month.
    QVBoxLayout* paymentsBody = nullptr;
    CardFrame* payments = Kit::sectionCard(QStringLiteral("الدفعات حسب الشهر"),
                                           QStringLiteral("calendar_month"), &paymentsBody, this);
    payments->setObjectName(QStringLiteral("memberPayments"));
    auto* yearRow = new QHBoxLayout;
    yearRow->addStretch(1);
    // In a right-to-left row the first arrow sits at the right and goes back a year.
    QToolButton* previous =
        Kit::iconButton(QStringLiteral("chevron_right"), Kit::Tone::Primary, QStringLiteral("السنة السابقة"),
                        QStringLiteral("previousYearButton"), 26);
    QToolButton* next =
        Kit::iconButton(QStringLiteral("chevron_left"), Kit::Tone::Primary, QStringLiteral("السنة التالية"),
                        QStringLiteral("nextYearButton"), 26);
    m_yearLabel = Kit::pill(QString::number(m_year), Kit::Tone::Primary, QStringLiteral("memberPageYear"));
    m_yearLabel->setAlignment(Qt::AlignCenter);
    m_yearLabel->setMinimumWidth(80);
    yearRow->addWidget(previous);
    yearRow->addWidget(m_yearLabel);
    yearRow->addWidget(next);
    yearRow->addStretch(1);
    connect(previous, &QToolButton::clicked, this, [this] { setYear(m_year - 1); });
    connect(next, &QToolButton::clicked, this, [this] { setYear(m_year + 1); });
    paymentsBody->addLayout(yearRow);

    m_table = new QTableWidget(0, ColumnCount, payments);
    m_table->setObjectName(QStringLiteral("memberPaymentsTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("الشهر"), QStringLiteral("الحالة"),
                                        QStringLiteral("المبلغ"), QStringLiteral("رقم الوصل"), QString()});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(40);
    // The table does not scroll by itself. fillTable gives it the height of its rows, and the
    // surrounding scroll area moves it with the page.
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Kit::setKind(m_table, QStringLiteral("table"));
    QHeaderView* header = m_table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    // The call without a column sets the mode of all sections, so the exceptions for status and
    // reprint must come after it or they would be overwritten.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(StatusColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ReprintColumn, QHeaderView::Fixed);
    header->resizeSection(ReprintColumn, RowActionColumn::widthFor(1));
    // Asked by row: a row without a receipt has -1 in m_rowReceipt and gets no button. The bounds
    // check also covers a row that is in the table before its index has been appended.
    m_reprint = new RowActionColumn(m_table, ReprintColumn, [this](int row) {
        if (row < 0 || row >= m_rowReceipt.size() || m_rowReceipt[row] < 0)
            return QList<RowAction>{};
        return QList<RowAction>{{QStringLiteral("reprint"),
                                 QStringLiteral("print"),
                                 Kit::color(Kit::Tone::Primary),
                                 QStringLiteral("إعادة طباعة الوصل"),
                                 {}}};
    });
    connect(m_reprint, &RowActionColumn::triggered, this,
            [this](int row, const QString&) { onReprint(row); });
    paymentsBody->addWidget(m_table);
    m_tableMessage =
        Kit::text(Kit::TextRole::Body, {}, Kit::Tone::Muted, QStringLiteral("memberPaymentsMessage"));
    m_tableMessage->setWordWrap(true);
    m_tableMessage->hide();
    paymentsBody->addWidget(m_tableMessage);

    // The months owed and the balance's movements beside (or under) the payments.
    auto* side = new QVBoxLayout;
    side->setSpacing(16);
    QVBoxLayout* owedBody = nullptr;
    CardFrame* owed = Kit::sectionCard(QStringLiteral("الأشهر المستحقة"), QStringLiteral("pending_actions"),
                                       &owedBody, this);
    owed->setObjectName(QStringLiteral("memberOwed"));
    m_owedMonths = Kit::text(Kit::TextRole::Body, {}, Kit::Tone::Text, QStringLiteral("memberOwedMonths"));
    m_owedMonths->setWordWrap(true);
    owedBody->addWidget(m_owedMonths);
    m_lastReminder =
        Kit::text(Kit::TextRole::Caption, {}, Kit::Tone::Muted, QStringLiteral("memberLastReminder"));
    m_lastReminder->setWordWrap(true);
    owedBody->addWidget(m_lastReminder);
    side->addWidget(owed);
    QVBoxLayout* movementsBody = nullptr;
    CardFrame* movements =
        Kit::sectionCard(QStringLiteral("حركات الرصيد"), QStringLiteral("history"), &movementsBody, this);
    movements->setObjectName(QStringLiteral("memberMovements"));
    m_movements = new MovementList(movements);
    movementsBody->addWidget(m_movements);
    side->addWidget(movements);
    side->addStretch(1);

    // On a wide page the payments take three fifths of the width and the side column two fifths.
    m_lower->addWidget(payments, 3);
    m_lower->addLayout(side, 2);

    // A change in the store refreshes the header and the buttons alone. The arrears and the
    // receipts are read from their services, and would need _load.
    connect(&membersStore(), &MembersProvider::changed, this, [this] { updateHeader(); });
    setMember(memberId);
}

void MemberPageScreen::buildHeader(QBoxLayout* column) {
    auto* card = new CardFrame(this);
    card->setObjectName(QStringLiteral("memberHeader"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(16);
    m_avatar = Kit::letterAvatar(QString(), Kit::Tone::Primary, 56);
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_name = Kit::text(Kit::TextRole::Title, {}, Kit::Tone::Text, QStringLiteral("memberName"));
    m_name->setWordWrap(true);
    m_details = Kit::text(Kit::TextRole::Caption, {}, Kit::Tone::Muted, QStringLiteral("memberDetails"));
    m_details->setWordWrap(true);
    texts->addWidget(m_name);
    texts->addWidget(m_details);
    row->addLayout(texts, 1);
    // Puts a small caption over a value label and returns the label, so that updateHeader and
    // updateOwed can fill it later. It captures the local row by reference and must not be kept
    // beyond this method.
    auto figure = [&](const QString& title, Kit::Tone tone, const QString& name) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(Kit::text(Kit::TextRole::Tiny, title, Kit::Tone::Muted));
        QLabel* value = Kit::text(Kit::TextRole::Heading, {}, tone, name);
        box->addWidget(value);
        row->addLayout(box);
        return value;
    };
    m_balance = figure(QStringLiteral("الرصيد"), Kit::Tone::Success, QStringLiteral("memberBalance"));
    m_owed = figure(QStringLiteral("المبلغ المستحق"), Kit::Tone::Error, QStringLiteral("memberOwedTotal"));
    column->addWidget(card);
}

void MemberPageScreen::buildActions(QBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_pay = actionButton(QStringLiteral("تسجيل دفعة"), QStringLiteral("payment"), Kit::Tone::Green,
                         QStringLiteral("memberPayButton"));
    m_topUp = actionButton(QStringLiteral("إضافة رصيد"), QStringLiteral("add_card"), Kit::Tone::Lavender,
                           QStringLiteral("memberTopUpButton"));
    m_remind = actionButton(QStringLiteral("إرسال تذكير"), QStringLiteral("notifications_active"),
                            Kit::Tone::Orange, QStringLiteral("memberRemindButton"));
    m_whatsApp = actionButton(QStringLiteral("تذكير عبر واتساب"), QStringLiteral("chat"), Kit::Tone::Green,
                              QStringLiteral("memberWhatsAppButton"));
    connect(m_whatsApp, &QPushButton::clicked, this, [this] { _remindByWhatsApp(); });
    // The member is looked up at the click and not when the button is built, so the dialog gets
    // the store's present record, and nothing happens if the member is no longer there.
    connect(m_pay, &QPushButton::clicked, this, [this] {
        if (const auto m = member())
            MemberActions::recordPayment(this, *m);
    });
    connect(m_topUp, &QPushButton::clicked, this, [this] {
        if (const auto m = member())
            MemberActions::topUp(this, *m);
    });
    // The months owed go along as text. With nothing owed, or with the arrears not read yet, the
    // text is empty.
    connect(m_remind, &QPushButton::clicked, this, [this] {
        if (const auto m = member())
            MemberActions::sendReminder(this, *m, m_arrears ? Arrears::monthsText(*m_arrears) : QString());
    });
    row->addWidget(m_pay);
    row->addWidget(m_topUp);
    row->addWidget(m_whatsApp);
    row->addWidget(m_remind);
    row->addStretch(1);
    column->addLayout(row);
}

std::optional<Member> MemberPageScreen::member() const {
    if (m_memberId.isEmpty())
        return std::nullopt;
    return membersStore().getMemberById(m_memberId);
}

// Clears the previous member's receipts, arrears and reminder text before updateHeader runs;
// otherwise the WhatsApp button could be enabled by the debt of the member shown before. An empty
// id shows the empty state and starts no read.
void MemberPageScreen::setMember(const QString& memberId) {
    m_memberId = memberId;
    m_receipts.clear();
    m_arrears.reset();
    m_lastReminder->clear();
    m_arrearsLoaded = false;
    m_content->setVisible(!memberId.isEmpty());
    m_emptyState->setVisible(memberId.isEmpty());
    updateHeader();
    if (!memberId.isEmpty())
        _load();
}

// m_year has to change before _loadYear is called, as the read takes the year from it. Choosing
// the same year again costs no read.
void MemberPageScreen::setYear(int year) {
    if (year == m_year)
        return;
    m_year = year;
    m_yearLabel->setText(QString::number(year));
    _loadYear();
}

// Sets visibility from the user's rights and the enabled state from whether the member exists. It
// depends on m_arrears as well, so it must run again whenever that changes.
void MemberPageScreen::updateHeader() {
    const std::optional<Member> m = member();
    m_pay->setEnabled(m.has_value());
    m_topUp->setVisible(MemberActions::canTopUp());
    m_topUp->setEnabled(m.has_value());
    m_remind->setVisible(MemberActions::canRemind());
    m_remind->setEnabled(m.has_value());
    m_whatsApp->setVisible(ReminderActions::canRemind());
    // A reminder of months owed needs months owed.
    m_whatsApp->setEnabled(m.has_value() && m_arrears.has_value());
    // An id that the store does not know differs from no id at all: the first says that the member
    // was not found, the second leaves the name blank.
    if (!m) {
        m_name->setText(m_memberId.isEmpty() ? QString() : QStringLiteral("المنخرط غير موجود"));
        m_details->clear();
        m_balance->clear();
        return;
    }
    m_bar->setTitle(m->fullName);
    m_avatar->setText(m->fullName.trimmed().left(1));
    m_name->setText(m->fullName);
    QStringList details;
    if (m->phone && !m->phone->isEmpty())
        details << QStringLiteral("الهاتف: ") + *m->phone;
    if (m->address && !m->address->isEmpty())
        details << QStringLiteral("العنوان: ") + *m->address;
    details << QStringLiteral("تاريخ الانخراط: ") + Format::slashDate(m->joinDate);
    m_details->setText(details.join(QStringLiteral("  ·  ")));
    m_balance->setText(Kit::money(m->balance));
    Kit::setTone(m_balance, m->balance.isPositive() ? Kit::Tone::Success : Kit::Tone::Muted);
}

// The order of the tests matters. After a failure m_arrearsLoaded is false too, so the error has
// to be asked first, and an empty m_arrears means "nothing owed" only once the read is known to
// have succeeded.
void MemberPageScreen::updateOwed() {
    if (!m_arrearsError.isEmpty()) {
        m_owed->setText(QStringLiteral("—"));
        m_owedMonths->setText(m_arrearsError);
        return;
    }
    if (!m_arrearsLoaded) {
        m_owed->setText(QStringLiteral("…"));
        m_owedMonths->setText(QStringLiteral("جاري حساب المتأخرات..."));
        return;
    }
    if (!m_arrears) {
        m_owed->setText(Kit::money(Money()));
        m_owedMonths->setText(QStringLiteral("لا توجد أشهر مستحقة"));
        return;
    }
    m_owed->setText(Kit::money(m_arrears->owed));
    m_owedMonths->setText(QString::number(m_arrears->monthsOwed()) + QStringLiteral(" شهر: ") +
                          Arrears::monthsText(*m_arrears));
}

// Finds the member first so that the header can be filled before the slower sections. A failed
// reload is logged and the other reads still go on by id, while the header says that the member
// was not found.
QCoro::Task<void> MemberPageScreen::_load() {
    if (m_memberId.isEmpty())
        co_return;
    QPointer<MemberPageScreen> self(this);
    // The arrears, movements and reminders reads take this same number from m_run when they start.
    // A later _load, for another member or as a refresh, raises it, and their late answers are
    // dropped.
    const quint64 run = ++m_run;
    const QString id = m_memberId;
    // The store's copy first: a member added or changed elsewhere is read again.
    try {
        if (!membersStore().getMemberById(id))
            co_await membersStore().reloadMember(id);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error reading the member: ") + errorText(e));
    }
    if (!self || run != m_run)
        co_return;
    updateHeader();
    // The four tasks are all started before the first is awaited, so they overlap and the wait is
    // near that of the slowest, not the sum. Nothing after this point touches the page, so no
    // further guard is needed here.
    auto year = _loadYear();
    auto arrears = _loadArrears();
    auto movements = _loadMovements();
    auto reminders = _loadReminders();
    co_await year;
    co_await arrears;
    co_await movements;
    co_await reminders;
}

// Reads the receipts alone, so that a change of year does not repeat the other sections. It has
// its own run number for that reason: raising m_run here would make setYear discard the arrears,
// movements and reminders still under way.
QCoro::Task<void> MemberPageScreen::_loadYear() {
    const Running running(this, m_running);
    QPointer<MemberPageScreen> self(this);
    // Stepping quickly through three years starts, say, runs 5, 6 and 7. Whatever order the
    // answers come in, 5 and 6 no longer equal m_yearRun and are dropped, so the table ends on the
    // last year chosen.
    const quint64 run = ++m_yearRun;
    const QString id = m_memberId;
    const int year = m_year;
    m_tableMessage->setText(QStringLiteral("جاري التحميل..."));
    m_tableMessage->show();
    QList<Receipt> receipts;
    QString error;
    try {
        // The temporary service lives until the end of the full expression, the suspension
        // included, so it is still there when the answer arrives.
        receipts = co_await ReceiptService(SupabaseService::client()).receiptsOf(id, year);
    } catch (const std::exception& e) {
        error = QStringLiteral("تعذر تحميل الدفعات: ") + userErrorText(e);
        consoleLog(QStringLiteral("Error reading the member's payments: ") + errorText(e));
    }
    // self is tested first: with the page gone, reading m_yearRun would already touch freed
    // memory. Until here the code uses locals, which live in the coroutine's frame.
    if (!self || run != m_yearRun)
        co_return;
    m_receipts = receipts;
    m_receiptsError = error;
    fillTable();
    Q_EMIT loaded();
}

// Fetches the arrears list and picks out the entry for this id. No entry is a valid answer,
// nothing owed: found and error both stay empty, and m_arrearsLoaded becomes true.
QCoro::Task<void> MemberPageScreen::_loadArrears() {
    const Running running(this, m_running);
    QPointer<MemberPageScreen> self(this);
    const quint64 run = m_run;
    const QString id = m_memberId;
    // The old error goes before the read, so that a retry shows the waiting text in its place. On
    // a refresh after a good read m_arrearsLoaded is still true, and the former figure stays
    // visible meanwhile.
    m_arrearsError.clear();
    updateOwed();
    std::optional<MemberArrears> found;
    QString error;
    try {
        const ArrearsList list = co_await ArrearsService(SupabaseService::client()).getArrears();
        for (const MemberArrears& m : list.members)
            if (m.memberId == id)
                found = m;
    } catch (const std::exception& e) {
        error = QStringLiteral("تعذر حساب المتأخرات: ") + userErrorText(e);
        consoleLog(QStringLiteral("Error computing the member's arrears: ") + errorText(e));
    }
    if (!self || run != m_run)
        co_return;
    m_arrears = found;
    m_arrearsError = error;
    m_arrearsLoaded = error.isEmpty();
    updateOwed();
    // The WhatsApp button needs months owed, so it can be settled only now that m_arrears is
    // known.
    updateHeader();
    fillTable(); // the owed months mark the table's unpaid rows
}

// The line for each outcome, a failure included, is prepared in a local and set once at the end. A
// failed read shows up in this line and leaves the other sections as they are.
QCoro::Task<void> MemberPageScreen::_loadReminders() {
    const Running running(this, m_running);
    QPointer<MemberPageScreen> self(this);
    const quint64 run = m_run;
    const QString id = m_memberId;
    QString text;
    try {
        const QList<MemberReminder> list =
            co_await ReminderService(SupabaseService::client()).fetchRemindersOf(id);
        if (list.isEmpty()) {
            text = QStringLiteral("لم يذكّر بعد");
        } else {
            // Takes the first entry as the latest one, so it relies on fetchRemindersOf giving the
            // newest first.
            const MemberReminder& last = list.first();
            text = QStringLiteral("آخر تذكير: %1 عبر %2")
                       .arg(Format::slashDate(last.createdAt.date()),
                            MemberReminder::channelLabel(last.channel));
            if (!last.userName.isEmpty())
                text += QStringLiteral(" (") + last.userName + QLatin1Char(')');
            if (list.size() > 1)
                text += QStringLiteral(" · %1 تذكيرات في المجموع").arg(list.size());
        }
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error reading the member's reminders: ") + errorText(e));
        text = QStringLiteral("تعذرت قراءة سجل التذكيرات: ") + userErrorText(e);
    }
    if (!self || run != m_run)
        co_return;
    m_lastReminder->setText(text);
}

// Does nothing until arrears have been read and something is owed. When the reminder was kept, the
// history line is read again for the member shown at that moment, since _loadReminders takes the
// id from m_memberId itself.
QCoro::Task<void> MemberPageScreen::_remindByWhatsApp() {
    if (!m_arrears)
        co_return;
    QPointer<MemberPageScreen> self(this);
    const bool kept = co_await ReminderActions::whatsApp(this, *m_arrears);
    if (self && kept)
        co_await _loadReminders();
}

QCoro::Task<void> MemberPageScreen::_loadMovements() {
    const Running running(this, m_running);
    QPointer<MemberPageScreen> self(this);
    QPointer<MovementList> list(m_movements);
    const quint64 run = m_run;
    // The store outlives the page.
    BalanceMovementService& service = membersStore().movementService();
    m_movements->setMessage(QStringLiteral("جاري التحميل..."));
    QList<BalanceLine> lines;
    QString error;
    try {
        // m_memberId is read before the first suspension, while the page surely exists. What
        // follows the await uses a static function and locals, so the guard can wait until the
        // widgets are touched.
        lines = BalanceMovementService::withRunningBalance(co_await service.fetchMovementsOf(m_memberId));
    } catch (const std::exception& e) {
        error = QStringLiteral("حدث خطأ: ") + userErrorText(e);
    }
    if (!self || !list || run != m_run)
        co_return;
    if (!error.isEmpty())
        list->setMessage(error);
    else if (lines.isEmpty())
        list->setMessage(QStringLiteral("لا توجد حركات على الرصيد"));
    else
        list->setLines(lines);
}

// Without a read error, each month gets one row per receipt, or a single row when it has none, so
// there are at least 12. Receipts for months 2, 5 and 5 give 13 rows, and m_rowReceipt then holds
// -1, 0, -1, -1, 1, 2 and seven more times -1.
void MemberPageScreen::fillTable() {
    m_rowReceipt.clear();
    m_table->setRowCount(0);
    if (!m_receiptsError.isEmpty()) {
        m_tableMessage->setText(m_receiptsError);
        m_tableMessage->show();
        m_table->hide();
        return;
    }
    m_tableMessage->hide();
    m_table->show();
    // Months owed in other years are left out; they would otherwise mark the same month of the
    // year on display.
    QHash<int, ArrearsMonth> owed;
    if (m_arrears)
        for (const ArrearsMonth& month : m_arrears->months)
            if (month.year == m_year)
                owed.insert(month.month, month);
    // Adds to the table and to m_rowReceipt together, which keeps the two lined up. A row inserted
    // without its index would shift the receipts of the rows after it.
    auto addRow = [&](int month, const QString& status, const QString& amount, const QString& receipt,
                      int index) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setItem(row, MonthColumn, cell(PaymentScreen::monthNames().value(month - 1)));
        m_table->setItem(row, StatusColumn, cell(status));
        m_table->setItem(row, AmountColumn, cell(amount));
        m_table->setItem(row, ReceiptColumn, cell(receipt));
        m_rowReceipt.append(index);
    };
    for (int month = 1; month <= 12; ++month) {
        QString status;
        if (owed.contains(month)) {
            const ArrearsMonth& o = owed[month];
            // A partly paid month tells what remains, a wholly unpaid one says so. While the
            // arrears are unknown the status stays empty, and a month without a receipt shows a
            // dash.
            status =
                o.isPartial() ? QStringLiteral("جزئي، باقي ") + o.owed.fixed2() : QStringLiteral("غير مدفوع");
        }
        bool any = false;
        for (int i = 0; i < m_receipts.size(); ++i) {
            const Receipt& r = m_receipts[i];
            if (r.month != month)
                continue;
            // A receipt does not prove that the month is settled: if part is still owed, the row
            // keeps that status and shows the receipt's amount beside it. The suffix marks money
            // taken from the balance, alone or together with cash; a payment in cash alone has
            // none.
            QString line = status.isEmpty() ? QStringLiteral("مدفوع") : status;
            if (r.fromBalance.isPositive())
                line += r.cash.isPositive() ? QStringLiteral(" (نقداً ومن الرصيد)")
                                            : QStringLiteral(" (من الرصيد)");
            addRow(month, line, Kit::money(r.total()), r.numberText(), i);
            any = true;
        }
        if (!any)
            addRow(month, status.isEmpty() ? QStringLiteral("—") : status, QString(), QString(), -1);
    }
    // Every row shows: the table is as tall as its rows and the page scrolls.
    m_table->setFixedHeight(m_table->horizontalHeader()->sizeHint().height() +
                            m_table->verticalHeader()->length() + 2 * m_table->frameWidth());
    m_table->scrollToTop();
}

// Stops before the reprint column, which holds no text. A cell without an item gives an empty
// part, so each line has four parts.
QStringList MemberPageScreen::rowTexts() const {
    QStringList rows;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QStringList cells;
        for (int c = MonthColumn; c <= ReceiptColumn; ++c)
            cells << (m_table->item(r, c) ? m_table->item(r, c)->text() : QString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Goes from the table row to the receipt through m_rowReceipt, since the two numbers differ as
// soon as a month has no receipt or more than one.
void MemberPageScreen::onReprint(int row) {
    if (row < 0 || row >= m_rowReceipt.size() || m_rowReceipt[row] < 0)
        return;
    ReceiptOffer::offer(this, m_receipts[m_rowReceipt[row]].paymentId);
}

// Side by side on a desktop width, stacked otherwise. Qt mirrors LeftToRight when the layout
// direction is right-to-left.
void MemberPageScreen::relayout() {
    m_lower->setDirection(Responsive::isDesktop(this) ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void MemberPageScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// setMember has already started a read when the page was built for a member, so the first showing
// must not start a second. Spontaneous events come from the window system, such as a restored
// window, and do not mean that a page opened from here has closed.
void MemberPageScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    relayout();
    // Back from a payment or a top-up opened from here: the figures changed.
    if (m_shownOnce && !event->spontaneous())
        _load();
    m_shownOnce = true;
}
