/*
 * Shows who is in arrears in a sortable table and starts payments and reminders from its rows.
 * _load() reads the arrears and then the last reminders, stores both and calls showList(), which
 * filters them into m_rows, sorts that list and fills the table. A change in either combo box only
 * runs showList() again on the stored data. Table row numbers are indexes into m_rows, so the row
 * actions, the round and the letters all depend on the two staying in step. When a reminder action
 * reports that something was kept, _load() runs again.
 */
#include "screens/arrears_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "kit/app_bar.h"
#include "kit/kit.h"
#include "kit/loading_widget.h"
#include "kit/row_action_column.h"
#include "providers/members_provider.h"
#include "screens/member_actions.h"
#include "screens/reminder_actions.h"
#include "services/reminder_service.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/responsive.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"
#include "utils/icons.h"
#include "utils/name_order.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

static ScreenRegistrar registerArrearsScreen("arrears", [] { return new ArrearsScreen; });

namespace {

// Sorts in two stable passes: by name first, then by the chosen key, so members with equal keys
// stay in name order. With A and B owing 200 and C owing 300, the largest amount first gives C, A,
// B and the smallest first gives A, B, C.
void sortRows(QList<MemberArrears>& rows, ArrearsScreen::Order order) {
    using Order = ArrearsScreen::Order;
    const auto byName = [](const MemberArrears& a, const MemberArrears& b) {
        return NameOrder::compare(a.memberName, b.memberName) < 0;
    };
    std::stable_sort(rows.begin(), rows.end(), byName);
    switch (order) {
    case Order::ByName:
        return;
    case Order::MostOwedFirst:
    case Order::LeastOwedFirst: {
        const bool most = order == Order::MostOwedFirst;
        // The comparison is turned round instead of the finished list, because reversing the list
        // would also reverse the names among equal amounts.
        std::stable_sort(rows.begin(), rows.end(), [most](const MemberArrears& a, const MemberArrears& b) {
            return most ? a.owed > b.owed : a.owed < b.owed;
        });
        return;
    }
    case Order::MostMonthsFirst:
    case Order::FewestMonthsFirst:
        break;
    }
    const bool most = order == Order::MostMonthsFirst;
    std::stable_sort(rows.begin(), rows.end(), [most](const MemberArrears& a, const MemberArrears& b) {
        // Equal month counts are decided by the amount, in the same direction. For 3 months/300, 3
        // months/450 and 5 months/200, most first gives 5/200, 3/450, 3/300 and fewest first gives
        // 3/300, 3/450, 5/200.
        if (a.monthsOwed() != b.monthsOwed())
            return most ? a.monthsOwed() > b.monthsOwed() : a.monthsOwed() < b.monthsOwed();
        return most ? a.owed > b.owed : a.owed < b.owed;
    });
}

QPushButton* bandButton(const QString& text, const QString& icon, Kit::Tone tone, const QString& name) {
    auto* button = new QPushButton(oribel::Icons::icon(icon, Kit::color(tone), 20), text);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    Kit::setKind(button, QStringLiteral("outlined"));
    return button;
}

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // Qt swaps left and right alignment in a right-to-left layout; AlignAbsolute keeps the text at
    // the physical right edge whatever the layout direction.
    item->setTextAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

ArrearsScreen::ArrearsScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ArrearsScreen"));
    // Filled in by pageFrame(); the band and the stack are added to this layout further down.
    QVBoxLayout* body = nullptr;
    AppBar* bar = Kit::pageFrame(this, QStringLiteral("المتأخرات"), &body);
    QToolButton* reload = bar->addAction(QStringLiteral("refresh"), QStringLiteral("تحديث"));
    reload->setObjectName(QStringLiteral("refreshButton"));
    connect(reload, &QToolButton::clicked, this, [this] { _load(); });

    QFrame* band = Kit::surface(Kit::Surface::Band, QStringLiteral("arrearsBand"), this);
    auto* bandColumn = new QVBoxLayout(band);
    bandColumn->setContentsMargins(16, 12, 16, 12);
    bandColumn->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    m_summary = Kit::text(Kit::TextRole::Strong, {}, Kit::Tone::Text, QStringLiteral("arrearsSummary"), this);
    m_summary->setWordWrap(true);
    m_order = Kit::comboBox(QStringLiteral("arrearsOrder"));
    // These entries must stay in the order of the Order enum, since order() and setOrder() cast
    // between the index and the enum value. The first entry is therefore also the order the page
    // opens with.
    m_order->addItem(QStringLiteral("الأكثر أشهراً أولاً"));
    m_order->addItem(QStringLiteral("الأقل أشهراً أولاً"));
    m_order->addItem(QStringLiteral("حسب الاسم"));
    m_order->addItem(QStringLiteral("الأكبر مبلغاً أولاً"));
    m_order->addItem(QStringLiteral("الأصغر مبلغاً أولاً"));
    // Connected after the entries are added, as adding the first one to an empty box already
    // changes its current index.
    connect(m_order, &QComboBox::currentIndexChanged, this, [this] { showList(); });
    top->addWidget(m_summary, 1);
    top->addWidget(Kit::fieldLabel(QStringLiteral("الترتيب"), this));
    top->addWidget(m_order);
    bandColumn->addLayout(top);

    // Reminders: who was reminded lately can be left out; the rest are reminded
    // one by one through WhatsApp, or by letter.
    auto* reminders = new QHBoxLayout;
    reminders->setSpacing(12);
    m_hide = Kit::comboBox(QStringLiteral("arrearsHideReminded"));
    // The number of days travels as the entry's data, so the texts can change freely. Arabic uses
    // the plural noun after 3 to 10 and the singular from 11 on: 3 and 7 get the first wording, 14
    // and 30 the second.
    for (int days : hideChoices())
        m_hide->addItem(days == 0 ? QStringLiteral("إظهار الجميع")
                        : days <= 10 ? QStringLiteral("إخفاء من ذُكّر خلال %1 أيام").arg(days)
                                     : QStringLiteral("إخفاء من ذُكّر خلال %1 يوماً").arg(days),
                        days);
    connect(m_hide, &QComboBox::currentIndexChanged, this, [this] { showList(); });
    m_roundButton = bandButton(QStringLiteral("جولة تذكير عبر واتساب"), QStringLiteral("chat"),
                               Kit::Tone::Green, QStringLiteral("reminderRoundButton"));
    m_roundButton->setToolTip(QStringLiteral("المرور على المنخرطين المعروضين واحداً واحداً"));
    connect(m_roundButton, &QPushButton::clicked, this, [this] { _startRound(); });
    m_lettersButton = bandButton(QStringLiteral("رسائل مطبوعة"), QStringLiteral("print"), Kit::Tone::Primary,
                                 QStringLiteral("reminderLettersButton"));
    m_lettersButton->setToolTip(QStringLiteral("رسالة تذكير في كل صفحة للمنخرطين المعروضين"));
    connect(m_lettersButton, &QPushButton::clicked, this, [this] { _printLetters(); });
    reminders->addWidget(Kit::fieldLabel(QStringLiteral("التذكيرات"), this));
    reminders->addWidget(m_hide);
    reminders->addStretch(1);
    reminders->addWidget(m_roundButton);
    reminders->addWidget(m_lettersButton);
    bandColumn->addLayout(reminders);
    // Asked once, while the page is built; both buttons keep that visibility for as long as the
    // page lives.
    const bool mayRemind = ReminderActions::canRemind();
    m_roundButton->setVisible(mayRemind);
    m_lettersButton->setVisible(mayRemind);
    body->addWidget(band);

    m_stack = new QStackedWidget(this);
    m_loading = new LoadingWidget(QStringLiteral("جاري حساب المتأخرات..."), m_stack);
    m_empty = Kit::emptyState(QStringLiteral("check_circle"), QStringLiteral("لا يوجد منخرطون متأخرون"),
                              QStringLiteral("arrearsEmpty"));
    m_table = new QTableWidget(m_stack);
    m_table->setObjectName(QStringLiteral("arrearsTable"));
    m_table->setColumnCount(ColumnCount);
    m_table->setHorizontalHeaderLabels({QStringLiteral("الاسم الكامل"), QStringLiteral("عدد الأشهر"),
                                        QStringLiteral("الأشهر"), QStringLiteral("المبلغ المستحق"),
                                        QStringLiteral("الهاتف"), QStringLiteral("آخر تذكير"),
                                        QStringLiteral("الإجراءات")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    // The headings take clicks and show an arrow, but the table's own sorting is not switched on.
    // Were Qt to move the items itself, a table row would no longer match its index in m_rows;
    // onHeaderClicked() changes the order through the sort box instead.
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    // Only the months wrap: names, counts and amounts keep to one line.
    m_table->setWordWrap(true);
    m_table->setTextElideMode(Qt::ElideNone);
    // The row number is ignored: each row gets the same set of actions.
    m_actions = new RowActionColumn(m_table, ActionsColumn, [](int) { return MemberActions::rowActions(); });
    connect(m_actions, &RowActionColumn::triggered, this,
            [this](int row, const QString& id) { _onRowAction(row, id); });
    // Double clicks in the buttons' column are left out, so that two quick clicks there do not
    // also open the member's page.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (column != ActionsColumn)
            _onRowAction(row, QString::fromLatin1(MemberActions::kOpen));
    });
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this, &ArrearsScreen::onHeaderClicked);
    // The months wrap to the width their column ends up with: the rows' heights follow it.
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
        // Dragging a window edge resizes the column many times in a row. The first signal queues
        // one recalculation and the flag drops the others until it has run. The zero timer waits
        // for control to return to the event loop, and having this page as its context cancels it
        // if the page is destroyed first.
        if (section != MonthsColumn || m_rowsResizeQueued)
            return;
        m_rowsResizeQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_rowsResizeQueued = false;
            m_table->resizeRowsToContents();
        });
    });
    sizeColumns();
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_table);
    body->addWidget(m_stack, 1);
    // Must come last: the coroutine starts at once and switches m_stack to the loading page before
    // it first suspends, so the widgets have to exist by then.
    _load();
}

void ArrearsScreen::sizeColumns() {
    QHeaderView* header = m_table->horizontalHeader();
    // Names, counts, amounts and phones take what their text (and heading) needs;
    // the months' list takes the rest and wraps.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The call without a column sets every column's mode, so these two exceptions have to follow
    // it. A Fixed column takes its width from code alone, hence the resizeSection() call.
    header->setSectionResizeMode(MonthsColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ActionsColumn, QHeaderView::Fixed);
    header->resizeSection(ActionsColumn, RowActionColumn::widthFor(int(MemberActions::rowActions().size())));
    header->setMinimumSectionSize(60);
    // A narrow window keeps the months and the row's buttons in sight: the phone
    // and the last reminder are on the member's page, the months say their count.
    const bool narrow = !Responsive::isDesktop(this);
    m_table->setColumnHidden(PhoneColumn, narrow);
    m_table->setColumnHidden(LastReminderColumn, narrow);
    m_table->setColumnHidden(MonthsCountColumn, narrow);
}

void ArrearsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The three optional columns are hidden and shown together, so the phone column speaks for all
    // of them. Row heights are recalculated here only when the width has crossed the desktop
    // limit.
    const bool hidden = m_table->isColumnHidden(PhoneColumn);
    sizeColumns();
    if (hidden != m_table->isColumnHidden(PhoneColumn))
        m_table->resizeRowsToContents();
}

ArrearsScreen::Order ArrearsScreen::order() const {
    // A combo box without a selection reports -1, which is no Order value; it is read as 0,
    // MostMonthsFirst.
    return Order(std::max(0, m_order->currentIndex()));
}

void ArrearsScreen::setOrder(Order order) {
    m_order->setCurrentIndex(int(order)); // shows the list again through the box's signal
}

// A click on a heading sorts by that column; a second click turns the order round.
void ArrearsScreen::onHeaderClicked(int section) {
    switch (section) {
    case NameColumn:
        setOrder(Order::ByName);
        break;
    // Both month columns lead to the same pair of orders, so sorting by months stays within reach
    // when a narrow window hides the count column.
    case MonthsCountColumn:
    case MonthsColumn:
        // Coming from any other order, the first click puts the most months first: LeastOwedFirst
        // becomes MostMonthsFirst, then FewestMonthsFirst, then MostMonthsFirst again.
        setOrder(order() == Order::MostMonthsFirst ? Order::FewestMonthsFirst : Order::MostMonthsFirst);
        break;
    case OwedColumn:
        setOrder(order() == Order::MostOwedFirst ? Order::LeastOwedFirst : Order::MostOwedFirst);
        break;
    default:
        showList(); // puts the indicator back where the order is
        break;
    }
}

// Gives null for a row outside the list. The pointer leads into m_rows, which showList() clears
// and refills, so it must not be used after a co_await; copy what is needed first.
const MemberArrears* ArrearsScreen::rowMember(int row) const {
    return row >= 0 && row < m_rows.size() ? &m_rows[row] : nullptr;
}

QList<int> ArrearsScreen::hideChoices() {
    return {0, 3, 7, 14, 30};
}

int ArrearsScreen::hideRemindedDays() const {
    return m_hide->currentData().toInt();
}

void ArrearsScreen::setHideRemindedDays(int days) {
    // A number of days that is not among the entries changes nothing: 7 selects index 2, while 5
    // is not found and the current choice stays.
    const int index = m_hide->findData(days);
    if (index >= 0)
        m_hide->setCurrentIndex(index); // shows the list again through the box's signal
}

// The window is counted back from this very moment, not from midnight, and includes its edge. At
// 15:00 on the 10th with 7 days chosen, a reminder from 15:00 on the 3rd counts and one from 14:59
// does not. With 0 days, or no reminder on record, the answer is no.
bool ArrearsScreen::remindedLately(const QString& memberId) const {
    const int days = hideRemindedDays();
    const auto last = m_lastReminders.constFind(memberId);
    return days > 0 && last != m_lastReminders.cend() && last->createdAt >= Clock::now().addDays(-days);
}

QString ArrearsScreen::lastReminderText(const QString& memberId) const {
    // A question mark means the history could not be read; the dash below means it was read and
    // holds no reminder for this member.
    if (!m_remindersError.isEmpty())
        return QStringLiteral("؟");
    const auto last = m_lastReminders.constFind(memberId);
    if (last == m_lastReminders.cend())
        return QStringLiteral("—");
    return Format::slashDate(last->createdAt.date()) + QStringLiteral(" · ") +
           MemberReminder::channelLabel(last->channel);
}

QCoro::Task<void> ArrearsScreen::_load() {
    QPointer<ArrearsScreen> self(this);
    // Loads can overlap, for instance when refresh is clicked during a slow read. Each run takes
    // the next number and only the newest may write its result: if run 1 returns after run 2 has
    // begun, 1 no longer equals m_loadRun and its data is dropped.
    const quint64 run = ++m_loadRun;
    m_stack->setCurrentWidget(m_loading);
    // Results and error texts stay in locals across the reads, because the page may be gone by the
    // time they arrive.
    ArrearsList list;
    QString failure;
    QHash<QString, MemberReminder> last;
    QString remindersFailure;
    try {
        list = co_await ArrearsService(SupabaseService::client()).getArrears();
    } catch (const std::exception& e) {
        failure = userErrorText(e);
    }
    // The history only adds to the list: without it the arrears still show.
    if (failure.isEmpty()) {
        try {
            last = co_await ReminderService(SupabaseService::client()).fetchLastReminders();
        } catch (const std::exception& e) {
            consoleLog(QStringLiteral("Error reading the reminder history: ") + errorText(e));
            remindersFailure = userErrorText(e);
        }
    }
    // self has to be tested first: m_loadRun is a member, and reading it after the page was
    // destroyed would touch freed memory.
    if (!self || run != m_loadRun)
        co_return;
    if (!failure.isEmpty()) {
        m_summary->setText(QStringLiteral("تعذر حساب المتأخرات"));
        m_stack->setCurrentWidget(m_empty);
        DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + failure);
        co_return;
    }
    // Stored together after both reads, so the rows, the reminders and the reminder error belong
    // to the same run.
    m_arrears = list;
    m_lastReminders = last;
    m_remindersError = remindersFailure;
    m_loaded = true;
    showList();
}

// Rebuilds the rows, the summary and the table from the stored data, without reading anything.
// Until a load has succeeded it returns at once, so the combo boxes can be used while the first
// one is running.
void ArrearsScreen::showList() {
    if (!m_loaded)
        return;
    m_rows.clear();
    int hidden = 0;
    // Without the history nobody is left out: a failed read hides no one.
    const bool hiding = m_remindersError.isEmpty() && hideRemindedDays() > 0;
    for (const MemberArrears& m : m_arrears.members) {
        if (hiding && remindedLately(m.memberId))
            ++hidden;
        else
            m_rows.append(m);
    }
    // The choice would have no effect without a history, so the box is disabled until a later load
    // reads it.
    m_hide->setEnabled(m_remindersError.isEmpty());
    const Order current = order();
    sortRows(m_rows, current);
    const int indicator = current == Order::ByName ? NameColumn
                          : (current == Order::MostOwedFirst || current == Order::LeastOwedFirst)
                              ? OwedColumn
                              : MonthsCountColumn;
    const bool descending = current == Order::MostMonthsFirst || current == Order::MostOwedFirst;
    // This only draws the arrow; the rows were already put in order by sortRows().
    m_table->horizontalHeader()->setSortIndicator(indicator,
                                                  descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // The figures come from m_arrears and so include the members left out of the table: with 12 in
    // arrears and 3 hidden, the text says 12, adds that 3 are hidden, and the table has 9 rows.
    QString summary = QStringLiteral("%1 منخرط متأخر - %2 شهر غير مؤدى - المجموع المستحق: %3")
                          .arg(m_arrears.members.size())
                          .arg(m_arrears.totalMonthsOwed())
                          .arg(Kit::money(m_arrears.totalOwed()));
    if (hidden > 0)
        summary += QStringLiteral(" - %1 مخفي لتذكيره مؤخراً").arg(hidden);
    if (!m_remindersError.isEmpty())
        summary += QStringLiteral(" - تعذرت قراءة سجل التذكيرات: ") + m_remindersError;
    m_summary->setText(summary);
    // Rows beyond the new count are removed along with their items. In the rows that remain,
    // setItem() replaces and deletes the old item, so nothing has to be cleared first.
    m_table->setRowCount(int(m_rows.size()));
    for (int r = 0; r < m_rows.size(); ++r) {
        const MemberArrears& m = m_rows[r];
        m_table->setItem(r, NameColumn, cell(m.memberName));
        m_table->setItem(r, MonthsCountColumn, cell(QString::number(m.monthsOwed())));
        m_table->setItem(r, MonthsColumn, cell(Arrears::monthsText(m)));
        m_table->setItem(r, OwedColumn, cell(Kit::money(m.owed)));
        m_table->setItem(r, PhoneColumn, cell(m.phone));
        m_table->setItem(r, LastReminderColumn, cell(lastReminderText(m.memberId)));
        m_table->setItem(r, ActionsColumn, cell(QString()));
    }
    // The columns come before the rows, because the height of the wrapped months depends on the
    // width of their column.
    sizeColumns();
    m_table->resizeRowsToContents();
    m_stack->setCurrentWidget(m_rows.isEmpty() ? m_empty : static_cast<QWidget*>(m_table));
    // The round and the letters both work through m_rows, so there is nothing for them to do when
    // it is empty.
    m_roundButton->setEnabled(!m_rows.isEmpty());
    m_lettersButton->setEnabled(!m_rows.isEmpty());
}

// The action id is taken by value: a coroutine keeps its parameters in its own frame, where a
// reference could outlive the caller's string once the function suspends.
QCoro::Task<void> ArrearsScreen::_onRowAction(int row, QString actionId) {
    const MemberArrears* entry = rowMember(row);
    if (!entry)
        co_return;
    // Copied before anything is awaited, since a load finishing in the meantime refills m_rows and
    // leaves entry dangling.
    const QString id = entry->memberId;
    const QString months = Arrears::monthsText(*entry);
    if (actionId == QLatin1String(MemberActions::kOpen)) {
        MemberActions::openPage(this, id);
        co_return;
    }
    if (actionId == QLatin1String(MemberActions::kWhatsApp)) {
        QPointer<ArrearsScreen> guard(this);
        const bool kept = co_await ReminderActions::whatsApp(this, *entry);
        // A kept reminder changes the last reminder column, and perhaps whether the row is still
        // shown, so the list is read again.
        if (guard && kept)
            _load();
        co_return;
    }
    QPointer<ArrearsScreen> self(this);
    auto& members = OribelApp::store<MembersProvider>();
    // The actions work on the member as stored (the balance above all), never on the row's copy.
    try {
        // The backend is asked only when the store does not hold the member yet; the lookup
        // further down then serves both cases.
        if (!members.getMemberById(id))
            co_await members.reloadMember(id);
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
        co_return;
    }
    if (!self)
        co_return;
    // Looked up again after the wait, because a reload that raised no error may still leave the
    // store without this member.
    const std::optional<Member> member = members.getMemberById(id);
    if (!member) {
        DialogUtils::showErrorDialog(this, QStringLiteral("تعذر قراءة بيانات المنخرط"));
        co_return;
    }
    // An id that matches none of these actions ends here without doing anything.
    if (actionId == QLatin1String(MemberActions::kPay))
        MemberActions::recordPayment(this, *member);
    else if (actionId == QLatin1String(MemberActions::kTopUp))
        MemberActions::topUp(this, *member);
    else if (actionId == QLatin1String(MemberActions::kRemind))
        MemberActions::sendReminder(this, *member, months);
}

QCoro::Task<void> ArrearsScreen::_startRound() {
    QPointer<ArrearsScreen> self(this);
    if (m_rows.isEmpty())
        co_return;
    const int reminded = co_await ReminderActions::round(this, m_rows);
    // A round that reminded nobody leaves the list as it is. After a reload, members whose new
    // reminder is in the history drop out if the hide box covers today.
    if (self && reminded > 0)
        _load();
}

QCoro::Task<void> ArrearsScreen::_printLetters() {
    QPointer<ArrearsScreen> self(this);
    // Collected from m_rows, so the letters cover the members shown, in the table's order, and
    // leave out the hidden ones.
    QStringList ids;
    for (const MemberArrears& m : m_rows)
        ids << m.memberId;
    if (ids.isEmpty())
        co_return;
    const int kept = co_await ReminderActions::printLetters(this, ids);
    if (self && kept > 0)
        _load();
}
