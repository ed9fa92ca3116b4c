/*
 * Builds the dashboard: a menu of screens, a year selector, a chart, five summary figures and the
 * recent activity, in one column or with the menu as a side rail. _loadData() and _changeYear()
 * ask the stores to load, and the update methods, connected to the stores' changed signals, read
 * the stores again and redraw. The page also runs automatic deductions on a deduction day and
 * shows low balance alerts once the welcome overlay is dismissed. Coroutines that use the page
 * after a wait first check a QPointer to it.
 */
#include "screens/home_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_theme.h"
#include "kit/activity_item.h"
#include "kit/app_bar.h"
#include "kit/busy_indicator.h"
#include "kit/chart_widget.h"
#include "kit/custom_card.h"
#include "kit/kit.h"
#include "kit/loading_widget.h"
#include "kit/logo_image.h"
#include "kit/motion.h"
#include "kit/result_list.h"
#include "kit/user_avatar.h"
#include "kit/welcome_overlay.h"
#include "providers/activity_provider.h"
#include "providers/auth_provider.h"
#include "providers/donations_provider.h"
#include "providers/expenses_provider.h"
#include "providers/members_provider.h"
#include "providers/payments_provider.h"
#include "providers/settings_provider.h"
#include "providers/supports_provider.h"
#include "screens/login_screen.h"
#include "services/auto_deduction_service.h"
#include "shell/dialog_utils.h"
#include "shell/navigator.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/app_style.h"
#include "style/responsive.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

struct LedgerFigures {
    QMap<int, Money> payments, expenses, donations, supports;
    Money totalPayments, totalExpenses, totalDonations, totalSupports;
    bool loading = false; // payments or expenses still loading
};

// Only reads what the stores hold now and starts no load. updateChart() and updateSummary() each
// take a fresh snapshot instead of sharing one.
LedgerFigures ledgerFigures() {
    LedgerFigures f;
    auto& payments = OribelApp::store<PaymentsProvider>();
    auto& expenses = OribelApp::store<ExpensesProvider>();
    auto& donations = OribelApp::store<DonationsProvider>();
    auto& supports = OribelApp::store<SupportsProvider>();
    f.loading = payments.isLoading() || expenses.isLoading();
    f.payments = payments.monthlyPayments();
    f.expenses = expenses.monthlyExpenses();
    f.donations = donations.monthlyDonations();
    f.supports = supports.monthlySupports();
    f.totalPayments = payments.totalPayments();
    f.totalExpenses = expenses.totalExpenses();
    f.totalDonations = donations.totalDonations();
    f.totalSupports = supports.totalSupports();
    return f;
}

// Passing home as the context object ends the four connections when the page is destroyed, so a
// slot that captures the page can't run after that.
template <typename Slot> void followLedger(HomeScreen* home, Slot slot) {
    QObject::connect(&OribelApp::store<PaymentsProvider>(), &PaymentsProvider::changed, home, slot);
    QObject::connect(&OribelApp::store<ExpensesProvider>(), &ExpensesProvider::changed, home, slot);
    QObject::connect(&OribelApp::store<DonationsProvider>(), &DonationsProvider::changed, home, slot);
    QObject::connect(&OribelApp::store<SupportsProvider>(), &SupportsProvider::changed, home, slot);
}

// The year's payments, expenses, donations and supports, loaded together.
QCoro::Task<void> loadLedgerYear(int year) {
    // QCoro tasks start when they are created, so all four loads are under way before the first
    // co_await. Awaiting each call directly would run them one after another.
    auto payments = OribelApp::store<PaymentsProvider>().loadPaymentsForYear(year);
    auto expenses = OribelApp::store<ExpensesProvider>().loadExpensesForYear(year);
    auto donations = OribelApp::store<DonationsProvider>().loadDonationsForYear(year);
    auto supports = OribelApp::store<SupportsProvider>().loadSupportsForYear(year);
    co_await payments;
    co_await expenses;
    co_await donations;
    co_await supports;
}

const QString kMoney = QStringLiteral(" د.م");

QString money(Money value) {
    return value.fixed2() + kMoney;
}

// Removes the widgets too, unlike the loops in arrange() and layoutMenu(), which delete only the
// layout items. Use it just where the widgets are built anew afterwards, as in updateActivities().
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

// A white summary card: tinted icon, small title, the value in its colour.
QWidget* summaryCard(const QString& title, const QString& icon, Kit::Tone tone, QLabel** valueOut,
                     QWidget* parent) {
    auto* card = new CardFrame(parent);
    card->setFixedHeight(110);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(4);
    auto* badge = new QLabel(card);
    badge->setFixedSize(32, 32);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(oribel::Icons::pixmap(icon, Kit::color(tone), 20));
    Kit::setKind(badge, QStringLiteral("badge"));
    Kit::setTone(badge, tone);
    column->addWidget(badge);
    auto* label = new QLabel(title, card);
    Kit::setTextRole(label, Kit::TextRole::Tiny);
    Kit::setTone(label, Kit::Tone::Muted);
    column->addWidget(label);
    auto* value = new QLabel(card);
    Kit::setTextRole(value, Kit::TextRole::Strong);
    Kit::setTone(value, tone);
    // Ignoring the width hint keeps a long amount from widening the card and its grid column.
    // updateSummary() repeats the amount in the tooltip.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(value);
    *valueOut = value;
    return card;
}

// The bold line over a list of result boxes painted by one view (hundreds of rows
// on a deduction day).
QWidget* resultListContent(const QString& line, const QList<ResultRow>& rows) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(line, content);
    heading->setObjectName(QStringLiteral("DialogLine"));
    Kit::setTextRole(heading, Kit::TextRole::Heading);
    heading->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(new ResultList(rows, content));
    return content;
}

} // namespace

// Built once, on the first call, in the order the tiles appear. The last field marks entries for
// administrators only. The key is the argument for ScreenRegistry::open(), part of the tile's
// object name and the value rebuildMenu() compares.
const QList<HomeScreen::MenuEntry>& HomeScreen::menuEntries() {
    static const QList<MenuEntry> entries{
        {QStringLiteral("members"), QStringLiteral("المنخرطين"), QStringLiteral("people"),
         Kit::color(Kit::Tone::Sky), false},
        {QStringLiteral("payment"), QStringLiteral("الدفع"), QStringLiteral("payment"),
         Kit::color(Kit::Tone::Green), false},
        {QStringLiteral("balance"), QStringLiteral("الرصيد"), QStringLiteral("account_balance_wallet"),
         Kit::color(Kit::Tone::Lavender), false},
        {QStringLiteral("reports"), QStringLiteral("التقارير"), QStringLiteral("assessment"),
         Kit::color(Kit::Tone::Indigo), false},
        {QStringLiteral("users"), QStringLiteral("المستخدمين"), QStringLiteral("admin_panel_settings"),
         Kit::color(Kit::Tone::Danger), true},
        {QStringLiteral("settings"), QStringLiteral("الإعدادات"), QStringLiteral("settings"),
         Kit::color(Kit::Tone::Cyan), true},
        {QStringLiteral("expenses"), QStringLiteral("المصاريف"), QStringLiteral("money_off"),
         Kit::color(Kit::Tone::Gold), false},
        {QStringLiteral("donations"), QStringLiteral("المساهمات والدعم"),
         QStringLiteral("volunteer_activism"), Kit::color(Kit::Tone::Amber), false},
        {QStringLiteral("member_accounts"), QStringLiteral("حسابات المنخرطين"),
         QStringLiteral("app_registration"), Kit::color(Kit::Tone::Violet), true},
        {QStringLiteral("notifications"), QStringLiteral("الإشعارات"), QStringLiteral("notifications_active"),
         Kit::color(Kit::Tone::Danger), true},
    };
    return entries;
}

HomeScreen::HomeScreen(QWidget* parent)
    : QWidget(parent), m_selectedYear(Clock::today().year()),
      m_autoDeductionService(std::make_unique<AutoDeductionService>()) {
    // The deduction service is made with the page (it needs the open client).
    setObjectName(QStringLiteral("HomeScreen"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildBar();
    outer->addWidget(m_bar);

    // On a wide window the menu is a rail at the start side and the year's figures
    // fill the rest; on a narrow one everything is one scrolling column.
    auto* main = new QHBoxLayout;
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    outer->addLayout(main, 1);
    m_rail = new QScrollArea(this);
    m_rail->setObjectName(QStringLiteral("HomeRail"));
    m_rail->setWidgetResizable(true);
    m_rail->setFrameShape(QFrame::NoFrame);
    m_rail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rail->setFixedWidth(kRailWidth);
    auto* railBody = new QWidget;
    railBody->setObjectName(QStringLiteral("HomeRailBody"));
    Kit::setKind(railBody, QStringLiteral("band"));
    railBody->setAttribute(Qt::WA_StyledBackground);
    m_railLayout = new QVBoxLayout(railBody);
    m_railLayout->setContentsMargins(10, 12, 10, 12);
    // Keeps the tiles at the top of the rail: arrange() inserts the menu at index 0, above this
    // stretch.
    m_railLayout->addStretch(1);
    m_rail->setWidget(railBody);
    main->addWidget(m_rail);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The tiles are sized from the viewport: a resize made while another screen
    // covered this one only reaches the viewport when it shows again.
    m_scroll->viewport()->installEventFilter(this);
    main->addWidget(m_scroll, 1);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("HomeBody"));
    // Stays empty until arrange() places the blocks made below, so they must all exist before that
    // call. The margins depend on the window and come from updateAll() and resizeEvent().
    m_content = new QVBoxLayout(body);
    m_content->setSpacing(20);
    m_scroll->setWidget(body);

    // 1. Menu
    m_menuHolder = new QWidget(body);
    m_menuHolder->setObjectName(QStringLiteral("HomeMenu"));
    m_menu = new QGridLayout(m_menuHolder);
    m_menu->setContentsMargins(0, 0, 0, 0);

    // 2. Year selector. In a right-to-left window the arrow on the right goes back
    // in time: the first button of the row, pointing right.
    auto* yearRow = new QWidget(body);
    m_yearRow = yearRow;
    auto* yearLayout = new QHBoxLayout(yearRow);
    yearLayout->setContentsMargins(0, 0, 0, 0);
    yearLayout->addStretch(1);
    auto* previous = new QToolButton(yearRow);
    previous->setObjectName(QStringLiteral("PreviousYear"));
    previous->setToolTip(QStringLiteral("السنة السابقة"));
    previous->setAccessibleName(QStringLiteral("السنة السابقة"));
    previous->setIcon(oribel::Icons::icon(QStringLiteral("chevron_right"), AppTheme::textPrimaryColor(), 28));
    previous->setIconSize(QSize(28, 28));
    previous->setAutoRaise(true);
    connect(previous, &QToolButton::clicked, this, &HomeScreen::previousYear);
    m_yearLabel = new QLabel(yearRow);
    m_yearLabel->setObjectName(QStringLiteral("YearPill"));
    Kit::setTextRole(m_yearLabel, Kit::TextRole::Title);
    m_yearLabel->setAlignment(Qt::AlignCenter);
    auto* next = new QToolButton(yearRow);
    next->setObjectName(QStringLiteral("NextYear"));
    next->setToolTip(QStringLiteral("السنة التالية"));
    next->setAccessibleName(QStringLiteral("السنة التالية"));
    next->setIcon(oribel::Icons::icon(QStringLiteral("chevron_left"), AppTheme::textPrimaryColor(), 28));
    next->setIconSize(QSize(28, 28));
    next->setAutoRaise(true);
    connect(next, &QToolButton::clicked, this, &HomeScreen::nextYear);
    yearLayout->addWidget(previous);
    yearLayout->addWidget(m_yearLabel);
    yearLayout->addWidget(next);
    yearLayout->addStretch(1);

    // 3. Chart or its placeholder
    m_chartSlot = new QVBoxLayout;
    m_chartSlot->setContentsMargins(0, 0, 0, 0);
    // updateChart() swaps the chart and its placeholder inside this holder, so arrange() can move
    // the holder without knowing which of them is shown.
    m_chartHolder = new QWidget(body);
    m_chartHolder->setObjectName(QStringLiteral("HomeChart"));
    m_chartHolder->setLayout(m_chartSlot);

    // 4. Summary cards: five in a row on a wide window, else three, then two.
    m_summaryHolder = new QWidget(body);
    m_summaryHolder->setObjectName(QStringLiteral("HomeSummary"));
    m_summaryGrid = new QGridLayout(m_summaryHolder);
    m_summaryGrid->setContentsMargins(0, 0, 0, 0);
    m_summaryGrid->setSpacing(12);
    struct SummaryCard {
        QString title, icon;
        Kit::Tone tone;
    };
    // The order matters: updateSummary() fills the cards by index, and arrange() puts the first
    // three in the upper row of a narrow window.
    const QList<SummaryCard> cards{
        {QStringLiteral("إجمالي المدخول"), QStringLiteral("trending_up"), Kit::Tone::Success},
        {QStringLiteral("المساهمات"), QStringLiteral("volunteer_activism"), Kit::Tone::Amber},
        {QStringLiteral("الدعم"), QStringLiteral("handshake"), Kit::Tone::Cyan},
        {QStringLiteral("إجمالي المصاريف"), QStringLiteral("trending_down"), Kit::Tone::Error},
        {QStringLiteral("الصافي"), QStringLiteral("account_balance"), Kit::Tone::Primary},
    };
    for (int i = 0; i < cards.size(); ++i) {
        QLabel* value = nullptr;
        QWidget* card = summaryCard(cards[i].title, cards[i].icon, cards[i].tone, &value, m_summaryHolder);
        value->setObjectName(QStringLiteral("SummaryValue_%1").arg(i));
        m_summaryValues << value;
        m_summaryCards << card;
    }

    // 5. Recent activity
    m_activityBlock = new QWidget(body);
    m_activityBlock->setObjectName(QStringLiteral("HomeActivity"));
    auto* activityColumn = new QVBoxLayout(m_activityBlock);
    activityColumn->setContentsMargins(0, 0, 0, 0);
    activityColumn->setSpacing(12);
    m_activityHeading = new QLabel(QStringLiteral("آخر العمليات"), m_activityBlock);
    activityColumn->addWidget(m_activityHeading);
    m_activitySlot = new QVBoxLayout;
    m_activitySlot->setSpacing(10);
    activityColumn->addLayout(m_activitySlot);
    activityColumn->addStretch(1);

    // The chart and the activity side by side on a wide window.
    m_lower = new QWidget(body);
    m_lowerLayout = new QHBoxLayout(m_lower);
    m_lowerLayout->setContentsMargins(0, 0, 0, 0);
    m_lowerLayout->setSpacing(20);
    arrange();

    Motion::fadeIn(yearRow, 400);
    Motion::fadeIn(m_chartHolder, 500);
    Motion::fadeIn(m_summaryHolder, 600);
    Motion::fadeIn(m_activityHeading, 700);

    // Redrawn whenever a store it reads notifies.
    auto& auth = OribelApp::store<AuthProvider>();
    // The menu depends on isAdmin(), and the welcome needs a current user, who may arrive after
    // the page was built.
    connect(&auth, &AuthProvider::changed, this, [this] {
        rebuildMenu();
        updateHeader();
        maybeShowWelcome();
    });
    connect(&OribelApp::store<SettingsProvider>(), &SettingsProvider::changed, this,
            &HomeScreen::updateHeader);
    // The members' remaining balances are part of the income figure, so the summary must follow
    // this store too.
    connect(&OribelApp::store<MembersProvider>(), &MembersProvider::changed, this,
            &HomeScreen::updateSummary);
    followLedger(this, [this] {
        updateChart();
        updateSummary();
    });
    connect(&OribelApp::store<ActivityProvider>(), &ActivityProvider::changed, this,
            &HomeScreen::updateActivities);
    connect(AppStyle::notifier(), &AppStyle::themeChanged, this, &HomeScreen::updateAll);

    updateAll();
    maybeShowWelcome();
}

HomeScreen::~HomeScreen() = default;

// Must run before updateHeader(), which uses the avatar, logo and name widgets created here
// without checking them.
void HomeScreen::buildBar() {
    m_bar = new AppBar(QString(), this, false);
    const int width = Responsive::windowWidth(this);
    m_avatar = new UserAvatar(Responsive::pick(width, 32, 40, 44));
    m_bar->addLeading(m_avatar);

    auto* title = new QWidget;
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addStretch(1);
    m_logoBox = new QWidget(title);
    m_logoBox->setObjectName(QStringLiteral("BarLogo"));
    m_logoBox->setAttribute(Qt::WA_StyledBackground);
    Kit::setKind(m_logoBox, QStringLiteral("barLogo"));
    auto* logoLayout = new QVBoxLayout(m_logoBox);
    logoLayout->setContentsMargins(4, 4, 4, 4);
    m_logo = new LogoImage(m_logoBox);
    m_logo->setFallbackIcon(QStringLiteral("groups"), 28);
    logoLayout->addWidget(m_logo);
    row->addWidget(m_logoBox);
    m_name = new QLabel(title);
    m_name->setObjectName(QStringLiteral("AppBarTitle"));
    Kit::setTextRole(m_name, Kit::TextRole::BarTitle);
    Kit::setTone(m_name, Kit::Tone::OnPrimary);
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(m_name);
    row->addStretch(1);
    m_bar->setTitleWidget(title);

    // This button (and F5, see MainWindow) stand in for pulling the page down.
    QToolButton* reload = m_bar->addAction(QStringLiteral("refresh"), QStringLiteral("تحديث"));
    reload->setObjectName(QStringLiteral("RefreshButton"));
    connect(reload, &QToolButton::clicked, this, &HomeScreen::refresh);

    QToolButton* logout = m_bar->addAction(QStringLiteral("logout"), QStringLiteral("تسجيل الخروج"));
    logout->setObjectName(QStringLiteral("LogoutButton"));
    // The returned task is dropped and nobody awaits it, so _logout() has to handle its own
    // exceptions.
    connect(logout, &QToolButton::clicked, this, [this] { _logout(); });
}

void HomeScreen::updateHeader() {
    const int width = Responsive::windowWidth(this);
    const AppSettings& s = OribelApp::store<SettingsProvider>().settings();
    m_avatar->setAvatarSize(Responsive::pick(width, 32, 40, 44));
    const int logo = Responsive::pick(width, 32, 40, 48);
    m_logoBox->setFixedSize(logo, logo);
    m_logo->setSource(s.logoUrl);
    // The bar's title takes its size from the stylesheet; measure with it.
    m_name->ensurePolished();
    // Half the window less 120 pixels, but at least 80: a width of 1000 leaves 380 for the name,
    // while 360 would give 60 and so gets 80. A name that doesn't fit is cut with an ellipsis, and
    // the tooltip has it whole.
    const int room = qMax(80, width / 2 - 120);
    m_name->setText(QFontMetrics(m_name->font()).elidedText(s.associationName, Qt::ElideRight, room));
    m_name->setToolTip(s.associationName);
}

// Works out which tiles the current user may see and recreates them only if that list changed, so
// other changes of the auth store leave the existing tiles in place.
void HomeScreen::rebuildMenu() {
    const bool admin = OribelApp::store<AuthProvider>().isAdmin();
    QStringList keys;
    for (const auto& e : menuEntries())
        if (!e.adminOnly || admin)
            keys << e.key;
    if (keys == m_menuKeys)
        return;
    m_menuKeys = keys;
    // Deletion is deferred, so the old tiles are still items of m_menu at this point. layoutMenu()
    // below empties the grid before the new ones go in.
    for (CustomCard* c : m_cards)
        c->deleteLater();
    m_cards.clear();
    int index = 0;
    for (const auto& e : menuEntries()) {
        if (e.adminOnly && !admin)
            continue;
        auto* card = new CustomCard(e.title, e.icon, e.color, index++, m_scroll->widget());
        card->setObjectName(QStringLiteral("Menu_") + e.key);
        const MenuEntry entry = e;
        connect(card, &CustomCard::clicked, this, [this, entry] { _navigateTo(entry); });
        m_cards << card;
    }
    layoutMenu();
}

// Moves the blocks between the two layouts when the window crosses the wide width.
void HomeScreen::arrange() {
    // Nothing happens while the window stays on the same side of the wide width, so layoutMenu()
    // can call this on each resize at little cost. m_arranged lets the first call through, when
    // there is no earlier layout to compare with.
    const bool wide = Responsive::isDesktop(this);
    if (m_arranged && wide == m_wide)
        return;
    m_arranged = true;
    m_wide = wide;
    // Deletes the layout items only. The blocks belong to their parent widgets, not to the items,
    // so they survive and are placed again below, while the old stretch goes with its item.
    while (QLayoutItem* item = m_content->takeAt(0))
        delete item;
    while (QLayoutItem* item = m_lowerLayout->takeAt(0))
        delete item;
    m_railLayout->removeWidget(m_menuHolder);
    if (wide) {
        m_railLayout->insertWidget(0, m_menuHolder);
        m_content->addWidget(m_yearRow);
        m_content->addWidget(m_summaryHolder);
        m_lowerLayout->addWidget(m_chartHolder, 3);
        m_lowerLayout->addWidget(m_activityBlock, 2);
        m_content->addWidget(m_lower);
        m_lower->show();
    } else {
        m_content->addWidget(m_menuHolder);
        m_content->addWidget(m_yearRow);
        m_content->addWidget(m_chartHolder);
        m_content->addWidget(m_summaryHolder);
        m_content->addWidget(m_activityBlock);
        // addWidget() moves a widget to the parent of the layout it joins, so the chart and the
        // activity have already left m_lower and are not hidden with it.
        m_lower->hide();
    }
    m_content->addStretch(1);
    m_rail->setVisible(wide);
    for (QWidget* card : m_summaryCards)
        m_summaryGrid->removeWidget(card);
    // Six grid columns: three cards of two, then two of three; or five of one.
    for (int i = 0; i < m_summaryCards.size(); ++i) {
        // In the narrow layout cards 0, 1 and 2 start at columns 0, 2 and 4 of row 0, and cards 3
        // and 4 at columns 0 and 3 of row 1.
        if (wide)
            m_summaryGrid->addWidget(m_summaryCards[i], 0, i);
        else if (i < 3)
            m_summaryGrid->addWidget(m_summaryCards[i], 0, i * 2, 1, 2);
        else
            m_summaryGrid->addWidget(m_summaryCards[i], 1, (i - 3) * 3, 1, 3);
    }
    // Column 5 is unused in the wide layout, so its stretch drops to 0 and the five cards share
    // the full width. The narrow layout needs six equal columns.
    for (int c = 0; c < 6; ++c)
        m_summaryGrid->setColumnStretch(c, wide && c == 5 ? 0 : 1);
}

// Places the tiles for the current width. arrange() has to come first, because it decides m_wide
// and moves the menu to the rail or into the page.
void HomeScreen::layoutMenu() {
    arrange();
    while (QLayoutItem* item = m_menu->takeAt(0))
        delete item;
    const int width = Responsive::windowWidth(this);
    // Remembered so that eventFilter() can ignore viewport resizes that leave the width as it was,
    // such as a change in height alone.
    m_menuLaidOutFor = m_scroll->viewport()->width();
    if (m_wide) {
        // The rail: one column of low tiles, in the menu's order.
        m_menu->setSpacing(2);
        for (int i = 0; i < m_cards.size(); ++i) {
            m_cards[i]->setCompact(true);
            m_cards[i]->setFixedHeight(kRailTileHeight);
            m_menu->addWidget(m_cards[i], i, 0);
        }
        // Stretch factors stay in a grid after its items are gone, so columns used by an earlier
        // narrow layout must be set back to 0.
        for (int c = 0; c < 4; ++c)
            m_menu->setColumnStretch(c, c == 0 ? 1 : 0);
        return;
    }
    const int columns = Responsive::gridColumns(width);
    const int spacing = Responsive::pick(width, 8, 12, 20);
    const double ratio = Responsive::isDesktop(width) ? 1.3 : 1.1;
    m_menu->setSpacing(spacing);
    const int available = m_scroll->viewport()->width() - 2 * Responsive::padding(width);
    // The width left after the gaps is split evenly, with a floor of 60. With 368 pixels
    // available, 2 columns and a spacing of 8, a cell is (368 - 8) / 2 = 180 wide, and a ratio of
    // 1.1 makes the tile 163 high, cut down from 163.6.
    const int cell = qMax(60, (available - (columns - 1) * spacing) / columns);
    for (int i = 0; i < m_cards.size(); ++i) {
        m_cards[i]->setCompact(false);
        m_cards[i]->setFixedHeight(int(cell / ratio));
        m_menu->addWidget(m_cards[i], i / columns, i % columns);
    }
    for (int c = 0; c < 4; ++c)
        m_menu->setColumnStretch(c, c < columns ? 1 : 0);
}

void HomeScreen::updateYear() {
    m_yearLabel->setText(QString::number(m_selectedYear));
    Kit::setKind(m_yearLabel, QStringLiteral("yearChip"));
}

// While payments or expenses are loading, the chart is removed and a placeholder stands in;
// further signals during the load keep that same placeholder. Afterwards the first call creates a
// chart, and later calls only pass it new data.
void HomeScreen::updateChart() {
    const LedgerFigures f = ledgerFigures();
    if (f.loading) {
        if (m_chart) {
            // The placeholder takes the card's place; the card comes back as bars.
            m_chart->deleteLater();
            m_chart = nullptr;
        }
        if (!m_chartPlaceholder) {
            m_chartPlaceholder = new ShimmerLoading(0, 350, 12);
            m_chartSlot->addWidget(m_chartPlaceholder);
        }
        return;
    }
    if (m_chartPlaceholder) {
        m_chartPlaceholder->deleteLater();
        m_chartPlaceholder = nullptr;
    }
    if (!m_chart) {
        m_chart = new ChartWidget(ChartWidget::plotted(f.payments), ChartWidget::plotted(f.expenses),
                                  ChartWidget::plotted(f.donations), ChartWidget::plotted(f.supports),
                                  m_selectedYear);
        m_chartSlot->addWidget(m_chart);
    } else {
        m_chart->setData(ChartWidget::plotted(f.payments), ChartWidget::plotted(f.expenses),
                         ChartWidget::plotted(f.donations), ChartWidget::plotted(f.supports), m_selectedYear);
    }
}

void HomeScreen::updateSummary() {
    const LedgerFigures f = ledgerFigures();
    const Money donations = f.totalDonations;
    const Money supports = f.totalSupports;
    const Money payments = f.totalPayments;
    const Money balances = OribelApp::store<MembersProvider>().totalRemainingBalance();
    const Money expenses = f.totalExpenses;
    // Income takes in the members' remaining balances as well as the sums from the ledger. With
    // donations 100, supports 50, payments 200 and balances 150 it is 500, and expenses of 120
    // leave 380 as the last value.
    const Money income = donations + supports + payments + balances;
    // Must keep the order and the length of the card list in the constructor, since each value
    // goes to the label with the same index.
    const QList<Money> values{income, donations, supports, expenses, income - expenses};
    for (int i = 0; i < values.size(); ++i) {
        m_summaryValues[i]->setText(money(values[i]));
        m_summaryValues[i]->setToolTip(money(values[i]));
    }
}

QStringList HomeScreen::summaryTexts() const {
    QStringList texts;
    for (QLabel* l : m_summaryValues)
        texts << l->text();
    return texts;
}

// Describes what should be on screen in a short string and rebuilds the list only if that string
// differs from the last one. For activities with the ids a1 and b2 it is "a1,b2,". A signal that
// brings the same ids in the same order leaves the rows alone and does not fade them in again.
void HomeScreen::updateActivities() {
    auto& store = OribelApp::store<ActivityProvider>();
    QString state;
    if (store.isLoading())
        state = QStringLiteral("loading");
    else if (store.activities().isEmpty())
        state = QStringLiteral("empty");
    else {
        // Uses the same limit of ten as the loop that builds the rows, so a change beyond the
        // tenth activity rebuilds nothing.
        for (int i = 0; i < qMin(10, int(store.activities().size())); ++i)
            state += store.activities()[i].id + QLatin1Char(',');
    }
    if (state == m_activityState)
        return;
    m_activityState = state;
    clearLayout(m_activitySlot);
    if (store.isLoading()) {
        m_activitySlot->addWidget(new ShimmerList(5));
        return;
    }
    if (store.activities().isEmpty()) {
        auto* box = new CardFrame;
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(24, 28, 24, 28);
        auto* text = new QLabel(QStringLiteral("لا توجد عمليات بعد"), box);
        text->setObjectName(QStringLiteral("NoActivity"));
        text->setAlignment(Qt::AlignCenter);
        Kit::setTone(text, Kit::Tone::Muted);
        l->addWidget(text);
        m_activitySlot->addWidget(box);
        return;
    }
    const auto& rows = store.activities();
    for (int i = 0; i < qMin(10, int(rows.size())); ++i) {
        auto* item = new ActivityItem(rows[i]);
        m_activitySlot->addWidget(item);
        Motion::fadeIn(item, i * 100);
    }
}

void HomeScreen::updateAll() {
    const int width = Responsive::windowWidth(this);
    const int padding = Responsive::padding(width);
    m_content->setContentsMargins(padding, padding, padding, padding);
    m_activityHeading->setFont(AppStyle::scaledFont(Kit::TextRole::Title, Responsive::textScale(width)));
    rebuildMenu();
    // rebuildMenu() skips the layout when the menu keys are unchanged, so it is asked for here in
    // any case.
    layoutMenu();
    updateHeader();
    updateYear();
    updateChart();
    updateSummary();
    // An empty state matches none of the strings built in updateActivities(), so the rows are made
    // again even if the activities are the same.
    m_activityState.clear();
    updateActivities();
}

void HomeScreen::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int width = Responsive::windowWidth(this);
    const int padding = Responsive::padding(width);
    m_content->setContentsMargins(padding, padding, padding, padding);
    m_activityHeading->setFont(AppStyle::scaledFont(Kit::TextRole::Title, Responsive::textScale(width)));
    layoutMenu();
    updateHeader();
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize &&
        m_scroll->viewport()->width() != m_menuLaidOutFor)
        layoutMenu();
    return QWidget::eventFilter(watched, event);
}

// The first show lays out the menu and starts the first load. m_started keeps later shows from
// repeating this; on the return from another screen the reload comes from _navigateTo().
void HomeScreen::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (m_started)
        return;
    m_started = true;
    layoutMenu();
    // After the first frame has been drawn.
    QTimer::singleShot(0, this, [this] { _loadData(); });
}

void HomeScreen::refresh() {
    _loadData();
}

WelcomeOverlay* HomeScreen::welcomeOverlay() const {
    return m_overlay.data();
}

bool HomeScreen::showsWelcome() const {
    return m_overlay && m_overlay->isVisible();
}

// Called at construction and on each change of the auth store, so it must bear repeating: it does
// nothing once the welcome was dismissed, without a user, or while there is an overlay.
void HomeScreen::maybeShowWelcome() {
    const auto& user = OribelApp::store<AuthProvider>().currentUser();
    if (!m_showWelcome || !user || m_overlay)
        return;
    m_overlay = new WelcomeOverlay(
        *user, [this] { _dismissWelcome(); }, this);
    m_overlay->show();
}

void HomeScreen::_dismissWelcome() {
    // Cleared first, so that a later change of the auth store does not bring the overlay back.
    m_showWelcome = false;
    // This runs from the overlay's own callback, so the overlay must outlive the call and is only
    // marked for deletion.
    if (m_overlay)
        m_overlay->deleteLater();
    if (m_lowBalanceAlertsShown)
        return;
    m_lowBalanceAlertsShown = true;
    consoleLog(QStringLiteral("Showing low balance alerts after welcome..."));
    QTimer::singleShot(500, this, [this] { _showLowBalanceAlerts(); });
}

// Loads the figures for the selected year, then runs the deductions if the service reports a
// deduction day. loaded() comes last, so its listeners are told after the deductions have finished
// as well. If one of the loads throws, the error is logged and loaded() is not emitted.
QCoro::Task<void> HomeScreen::_loadData() {
    QPointer<HomeScreen> self(this);
    try {
        const int year = m_selectedYear;
        // The six loads run together; each is awaited in turn.
        auto members = OribelApp::store<MembersProvider>().loadMembers();
        auto ledger = loadLedgerYear(year);
        auto activities = OribelApp::store<ActivityProvider>().loadRecentActivities();
        co_await members;
        co_await ledger;
        co_await activities;
        if (!self)
            co_return;
        if (m_autoDeductionService->isDeductionDay())
            co_await _processAutoDeductions();
        if (self)
            Q_EMIT loaded();
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error loading the dashboard: ") + errorText(e));
    }
}

QString HomeScreen::deductionBusyText() {
    return QStringLiteral("جاري اقتطاع الشرط الشهري من الأرصدة...");
}

// Shows a busy notice while the service works, and a result dialog only if at least one deduction
// succeeded. The catch block here keeps a failure from reaching _loadData(), which can then still
// emit loaded().
QCoro::Task<void> HomeScreen::_processAutoDeductions() {
    QPointer<HomeScreen> self(this);
    try {
        BusyScope busy(this, deductionBusyText());
        const auto results = co_await m_autoDeductionService->processAutoDeductions();
        if (results.isEmpty() || !self)
            co_return;
        // Only successful results are shown: of three results with two successes, the dialog lists
        // two rows and its heading says 2.
        QList<AutoDeductionResult> done;
        for (const auto& r : results)
            if (r.success)
                done << r;
        if (done.isEmpty())
            co_return;
        // Loaded again because the first loads in _loadData() were finished before the deductions
        // ran, so the activity list and the balances would otherwise be older than the result
        // dialog.
        co_await OribelApp::store<ActivityProvider>().loadRecentActivities();
        co_await OribelApp::store<MembersProvider>().loadMembers();
        if (!self)
            co_return;
        // Ends the busy notice before the dialog opens. Without this it would last until busy goes
        // out of scope, after showCustom().
        busy.finish();
        QList<ResultRow> rows;
        rows.reserve(done.size());
        for (const auto& r : done)
            rows.append({QStringLiteral("check_circle"), Kit::Tone::Success, r.memberName,
                         QStringLiteral("تم اقتطاع ") + money(r.amount), Kit::Tone::Muted,
                         QStringLiteral("الرصيد: ") +
                             (r.newBalance ? r.newBalance->fixed2() : QStringLiteral("0")) + kMoney});
        QWidget* content = resultListContent(QStringLiteral("تم اقتطاع الشرط تلقائياً لـ ") +
                                                 QString::number(done.size()) + QStringLiteral(" منخرط:"),
                                             rows);
        DialogUtils::showCustom(this, QStringLiteral("اقتطاع تلقائي"), QStringLiteral("autorenew"),
                                AppTheme::accentColor(), content);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error processing auto deductions: ") + errorText(e));
    }
}

// Started by the timer in _dismissWelcome(). The count is logged before the test for an empty
// list, so a run that shows no dialog still leaves a line in the log.
QCoro::Task<void> HomeScreen::_showLowBalanceAlerts() {
    QPointer<HomeScreen> self(this);
    try {
        const auto alerts = co_await m_autoDeductionService->getLowBalanceAlerts();
        consoleLog(QStringLiteral("Low balance alerts count: ") + QString::number(alerts.size()));
        if (alerts.isEmpty() || !self)
            co_return;
        QList<ResultRow> rows;
        rows.reserve(alerts.size());
        for (const auto& a : alerts) {
            // A depleted balance gets the error icon and no amount, as its text already says that
            // the balance has run out. Any other type shows the remaining balance.
            if (a.type == LowBalanceAlertType::depleted)
                rows.append({QStringLiteral("error"), Kit::Tone::Error, a.member.fullName,
                             QStringLiteral("نفد الرصيد"), Kit::Tone::Danger, QString()});
            else
                rows.append({QStringLiteral("warning_amber"), Kit::Tone::Warning, a.member.fullName,
                             QStringLiteral("الرصيد: ") + money(a.member.balance), Kit::Tone::WarningStrong,
                             QString()});
        }
        const Money fee = OribelApp::store<SettingsProvider>().settings().annualFee;
        // One painted list: thousands of boxes built as widgets froze the window for seconds.
        QWidget* content = resultListContent(QStringLiteral("المنخرطون التالية أسماؤهم رصيدهم أقل من ") +
                                                 fee.fixed2() + QStringLiteral(" د.م أو نفد:"),
                                             rows);
        DialogUtils::showCustom(this, QStringLiteral("تنبيه الرصيد"), QStringLiteral("warning_amber"),
                                AppTheme::warningColor(), content);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error showing low balance alerts: ") + errorText(e));
    }
}

// Moves the selection by delta years and updates the label at once; the chart and the totals
// follow when the stores signal their changes. Only the ledger is loaded, since members and
// activities are requested without a year.
void HomeScreen::_changeYear(int delta) {
    m_selectedYear += delta;
    updateYear();
    _changeYearLoads(m_selectedYear);
}

// Takes the year by value and uses no member after the wait, so it needs no QPointer to the page.
// A failure is only logged, and the label keeps the new year.
QCoro::Task<void> HomeScreen::_changeYearLoads(int year) {
    try {
        co_await loadLedgerYear(year);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error loading the year: ") + errorText(e));
    }
}

void HomeScreen::_navigateTo(const MenuEntry& entry) {
    // Held weakly, because the screen can be destroyed before the handler below runs. If no screen
    // was opened or there is no stack, nothing is connected and no reload follows.
    QPointer<QWidget> page = ScreenRegistry::open(entry.key, this, entry.title);
    PageStack* stack = PageStack::of(this);
    if (!page || !stack)
        return;
    // Closing that screen reloads the figures, if we are still here. One-shot, so
    // a later page that happens to reuse the address does not trigger it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(stack, &PageStack::pagePopped, this, [this, page, connection](QWidget* closed) {
        // While the opened screen is alive, the closing of other pages on the stack is ignored and
        // the handler stays connected. If the screen is already gone, the handler only disconnects
        // itself and loads nothing.
        if (!page || closed == page.data()) {
            disconnect(*connection);
            if (closed == page.data())
                _loadData();
        }
    });
}

// Asks for confirmation, signs out and only then puts the login screen in place of this page. If
// signOut() throws, the page therefore stays and an error dialog appears.
QCoro::Task<void> HomeScreen::_logout() {
    QPointer<HomeScreen> self(this);
    try {
        DialogUtils::Question q;
        q.title = QStringLiteral("تسجيل الخروج");
        q.message = QStringLiteral("هل أنت متأكد من تسجيل الخروج؟");
        q.icon = QStringLiteral("logout");
        q.confirmText = QStringLiteral("خروج");
        const bool yes = co_await DialogUtils::ask(this, q);
        if (!yes || !self)
            co_return;
        co_await OribelApp::store<AuthProvider>().signOut();
        if (!self)
            co_return;
        Navigator::replace(this, new LoginScreen);
    } catch (const std::exception& e) {
        // The exception can arrive after the page is gone, and the dialog is given the page as its
        // first argument.
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}
