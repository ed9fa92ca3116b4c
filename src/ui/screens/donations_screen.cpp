/*
 * Shows one year of donations and of supports on two tabs, with both totals and their sum above.
 * The tabs differ in their texts and their store; the same pane class lists and edits the entries
 * of each. The selected tab decides which page, export table and add button apply, and m_year is
 * the year shared by the panes, the export and the loading. Changing the year starts _loadData(),
 * and the stores' changed signals bring the totals up to date.
 */
#include "screens/donations_screen.h"

#include "kit/app_bar.h"
#include "kit/export_action.h"
#include "kit/floating_action_button.h"
#include "kit/kit.h"
#include "kit/ledger_entries_pane.h"
#include "kit/ledger_ui.h"
#include "providers/auth_provider.h"
#include "providers/donations_provider.h"
#include "providers/supports_provider.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/icons.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

static ScreenRegistrar registerDonationsScreen("donations", [] { return new DonationsScreen; });

namespace {

// Both colours are computed once, during static initialization, and then used for the entry texts
// and for the add button of the matching tab.
const QColor kDonationAccent = Kit::color(Kit::Tone::Orange);
const QColor kSupportAccent = Kit::color(Kit::Tone::Teal);

// Collects what sets the donations pane apart from the supports pane: wording, icons, accent and
// the kind key. The pane's behaviour is shared, so a field added here needs its counterpart in
// supportTexts().
LedgerEntryTexts donationTexts() {
    LedgerEntryTexts t;
    t.kindKey = QStringLiteral("donation");
    t.emptyText = QStringLiteral("لا توجد مساهمات لهذه السنة");
    t.addTitle = QStringLiteral("إضافة مساهمة");
    t.editTitle = QStringLiteral("تعديل مساهمة");
    t.nameLabel = QStringLiteral("اسم المساهم");
    t.nameHint = QStringLiteral("أدخل اسم المساهم");
    t.nameIcon = QStringLiteral("person");
    t.dateLabel = QStringLiteral("تاريخ المساهمة");
    t.emptyName = QStringLiteral("الرجاء إدخال اسم المساهم");
    t.added = QStringLiteral("تم إضافة المساهمة بنجاح");
    t.edited = QStringLiteral("تم تعديل المساهمة بنجاح");
    t.deleted = QStringLiteral("تم حذف المساهمة بنجاح");
    // Ends with an opening quotation mark, so it is the start of a question that has to be
    // completed with the entry's name and a closing mark.
    t.deleteStart = QStringLiteral("هل تريد حذف مساهمة \"");
    t.rowIcon = QStringLiteral("volunteer_activism");
    t.accent = kDonationAccent;
    return t;
}

LedgerEntryTexts supportTexts() {
    LedgerEntryTexts t;
    t.kindKey = QStringLiteral("support");
    t.emptyText = QStringLiteral("لا يوجد دعم لهذه السنة");
    t.addTitle = QStringLiteral("إضافة دعم");
    t.editTitle = QStringLiteral("تعديل دعم");
    t.nameLabel = QStringLiteral("مصدر الدعم");
    t.nameHint = QStringLiteral("الجهة الداعمة أو مصدر الدعم");
    t.nameIcon = QStringLiteral("business");
    t.dateLabel = QStringLiteral("تاريخ الدعم");
    t.emptyName = QStringLiteral("الرجاء إدخال مصدر الدعم");
    t.added = QStringLiteral("تم إضافة الدعم بنجاح");
    t.edited = QStringLiteral("تم تعديل الدعم بنجاح");
    t.deleted = QStringLiteral("تم حذف الدعم بنجاح");
    t.deleteStart = QStringLiteral("هل تريد حذف دعم \"");
    t.rowIcon = QStringLiteral("handshake");
    t.accent = kSupportAccent;
    return t;
}

DonationsProvider& donationsStore() {
    return OribelApp::store<DonationsProvider>();
}
SupportsProvider& supportsStore() {
    return OribelApp::store<SupportsProvider>();
}
AuthProvider& auth() {
    return OribelApp::store<AuthProvider>();
}

} // namespace

// Starts on the current year. The order of construction matters: the tabs exist before the export
// action and the add button that ask for their index, and the first updates run once all widgets
// are in place.
DonationsScreen::DonationsScreen(QWidget* parent) : QWidget(parent), m_year(Clock::today().year()) {
    setObjectName(QStringLiteral("DonationsScreen"));
    Kit::page(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new AppBar(QStringLiteral("المساهمات والدعم"), this);
    column->addWidget(m_bar);

    m_tabs = new LedgerTabBar;
    m_tabs->setObjectName(QStringLiteral("ledgerTabs"));
    // Donations must stay at index 0: the export, the add button and updateFab() test for 0, and
    // the pages below are added in the same order.
    m_tabs->addTab(QStringLiteral("volunteer_activism"), QStringLiteral("المساهمات"));
    m_tabs->addTab(QStringLiteral("handshake"), QStringLiteral("الدعم"));
    column->addWidget(m_tabs);
    // Table and year are passed as functions, so an export can follow the tab and the year showing
    // at that moment instead of those at construction.
    ExportAction::attach(
        m_bar,
        [this] { return m_tabs->currentIndex() == 0 ? ExportTable::Donations : ExportTable::Supports; },
        [this] { return m_year; });

    auto* content = new QVBoxLayout;
    content->setContentsMargins(16, 16, 16, 0);
    content->setSpacing(12);
    column->addLayout(content, 1);

    auto* summary = new LedgerYearSummary(
        m_year, [] { return Kit::color(Kit::Tone::Primary); },
        [] { return Kit::color(Kit::Tone::Secondary); });
    m_donationsTotal = summary->addFigure(QStringLiteral("المساهمات"), QStringLiteral("donationsTotal"),
                                          QStringLiteral("volunteer_activism"));
    m_supportsTotal = summary->addFigure(QStringLiteral("الدعم"), QStringLiteral("supportsTotal"),
                                         QStringLiteral("handshake"));
    m_grandTotal = summary->addFigure(QStringLiteral("المجموع"), QStringLiteral("grandTotal"),
                                      QStringLiteral("account_balance_wallet"));
    m_stepper = summary->stepper();
    content->addWidget(summary);

    m_pages = new QStackedWidget;
    // Both panes receive this function and not a number, so they see the new year as soon as
    // onYearChanged() has stored it.
    const auto year = [this] { return m_year; };
    m_donations = new LedgerEntriesPane(donationTexts(), bindLedgerStore<Donation>(donationsStore()), year);
    m_supports = new LedgerEntriesPane(supportTexts(), bindLedgerStore<Support>(supportsStore()), year);
    m_pages->addWidget(m_donations);
    m_pages->addWidget(m_supports);
    content->addWidget(m_pages, 1);

    // The button starts without a label; updateFab() gives it the text and colour of the current
    // tab.
    m_fab = new FloatingActionButton(this, QString(), QStringLiteral("add"), kDonationAccent);
    m_fab->setObjectName(QStringLiteral("addFab"));
    connect(m_fab, &QPushButton::clicked, this, [this] {
        if (m_tabs->currentIndex() == 0)
            _showDonationDialog();
        else
            _showSupportDialog();
    });

    // Tab bar and pages are separate widgets, kept in step by passing the index on unchanged. The
    // button has to follow as well, since its label names the kind of entry it adds.
    connect(m_tabs, &LedgerTabBar::currentChanged, this, [this](int index) {
        m_pages->setCurrentIndex(index);
        updateFab();
    });
    connect(m_stepper, &LedgerYearStepper::yearChanged, this, &DonationsScreen::onYearChanged);
    connect(&donationsStore(), &LedgerStore::changed, this, &DonationsScreen::updateSummary);
    connect(&supportsStore(), &LedgerStore::changed, this, &DonationsScreen::updateSummary);
    connect(&auth(), &AuthProvider::changed, this, &DonationsScreen::updateFab);
    // Needed once by hand, since the stores and the signed-in user may already be loaded and send
    // no signal.
    updateSummary();
    updateFab();

    // After the first frame, as the page appears.
    QTimer::singleShot(0, this, [this] { _loadData(); });
}

void DonationsScreen::refresh() {
    _loadData();
}

// The year must be stored before loading starts, because _loadData() reads m_year and not an
// argument.
void DonationsScreen::onYearChanged(int year) {
    m_year = year;
    _loadData();
}

// Loads both stores for m_year, and again if a request came in meanwhile. It can be called freely:
// a call during a running load just leaves a note and returns.
QCoro::Task<void> DonationsScreen::_loadData() {
    // One load at a time; a year step during a load loads again afterwards, so the
    // stores end up holding the year on screen.
    if (m_loadRunning) {
        // A flag is enough, however many requests arrive. If the user steps from 2024 to 2023 and
        // on to 2022 while 2024 loads, one more pass follows, and it reads 2022 from m_year.
        m_loadAgain = true;
        co_return;
    }
    m_loadRunning = true;
    QPointer<DonationsScreen> self(this);
    try {
        do {
            // Cleared before the year is read, so a step made during this pass sets it again and
            // is not lost.
            m_loadAgain = false;
            const int year = m_year;
            // Both loads are started before either is awaited, so they run side by side and the
            // wait is about that of the slower one.
            auto donations = donationsStore().loadDonationsForYear(year);
            auto supports = supportsStore().loadSupportsForYear(year);
            co_await std::move(donations);
            co_await std::move(supports);
            // Must come before the loop condition, which reads a member of the screen.
            if (!self)
                co_return;
        } while (m_loadAgain);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error loading donations and supports: ") + QString::fromUtf8(e.what()));
    }
    // Reached after a failure too; if the flag stayed set, later calls would return without
    // loading anything.
    if (self)
        m_loadRunning = false;
}

// Recomputes all three figures when either store changes, because the grand total depends on both.
void DonationsScreen::updateSummary() {
    const Money donations = donationsStore().totalDonations();
    const Money supports = supportsStore().totalSupports();
    m_donationsTotal->setText(Kit::money(donations));
    m_supportsTotal->setText(Kit::money(supports));
    m_grandTotal->setText(Kit::money(donations + supports));
}

// Called on a tab change and on a change of user, so it settles both what the button offers and
// whether it is shown at all.
void DonationsScreen::updateFab() {
    m_fab->setVisible(auth().canAdd());
    if (m_tabs->currentIndex() == 0)
        m_fab->setLook(QStringLiteral("إضافة مساهمة"), QStringLiteral("add"), kDonationAccent);
    else
        m_fab->setLook(QStringLiteral("إضافة دعم"), QStringLiteral("add"), kSupportAccent);
}

// Called without an entry, which makes the pane open its dialog for a new donation.
void DonationsScreen::_showDonationDialog() {
    m_donations->showEntryDialog();
}

void DonationsScreen::_showSupportDialog() {
    m_supports->showEntryDialog();
}
