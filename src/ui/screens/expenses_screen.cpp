/*
 * Builds the page for one year's expenses: a bar, a summary with the year and its total, a pane of
 * entries and two buttons for adding one. A change of year or a refresh() leads to _loadData(),
 * which asks the expenses store for m_year. The total is redrawn when that store signals a change,
 * and the rights of the current user decide whether the add buttons show.
 */
#include "screens/expenses_screen.h"

#include "kit/app_bar.h"
#include "kit/export_action.h"
#include "kit/floating_action_button.h"
#include "kit/kit.h"
#include "kit/ledger_entries_pane.h"
#include "kit/ledger_ui.h"
#include "providers/auth_provider.h"
#include "providers/expenses_provider.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "utils/clock.h"
#include "utils/console_log.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Constructed as a static object, so nothing has to call it. The key matches the "expenses" entry
// of HomeScreen::menuEntries().
static ScreenRegistrar registerExpensesScreen("expenses", [] { return new ExpensesScreen; });

namespace {

const QColor kExpenseAccent = Kit::color(Kit::Tone::Danger);

// Unlike donations and supports, expenses end without a success message.
LedgerEntryTexts expenseTexts() {
    LedgerEntryTexts t;
    t.kindKey = QStringLiteral("expense");
    t.emptyText = QStringLiteral("لا توجد مصاريف لهذه السنة");
    t.addTitle = QStringLiteral("إضافة مصروف");
    t.editTitle = QStringLiteral("تعديل مصروف");
    t.nameLabel = QStringLiteral("عنوان المصروف");
    t.nameHint = QStringLiteral("مثال: فاتورة الكهرباء");
    t.nameIcon = QStringLiteral("title");
    t.dateLabel = QStringLiteral("تاريخ المصروف");
    t.emptyName = QStringLiteral("الرجاء إدخال عنوان المصروف");
    t.deleteStart = QStringLiteral("هل تريد حذف المصروف \"");
    t.rowIcon = QStringLiteral("receipt_long");
    t.accent = kExpenseAccent;
    return t;
}

ExpensesProvider& expensesStore() {
    return OribelApp::store<ExpensesProvider>();
}
AuthProvider& auth() {
    return OribelApp::store<AuthProvider>();
}

} // namespace

ExpensesScreen::ExpensesScreen(QWidget* parent) : QWidget(parent), m_year(Clock::today().year()) {
    setObjectName(QStringLiteral("ExpensesScreen"));
    Kit::page(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new AppBar(QStringLiteral("المصاريف"), this);
    // The lambda reads m_year when it is called, so an export after a year change uses the new
    // year.
    ExportAction::attach(m_bar, ExportTable::Expenses, [this] { return m_year; });
    m_barAdd = m_bar->addAction(QStringLiteral("add"), QStringLiteral("إضافة مصروف"));
    m_barAdd->setObjectName(QStringLiteral("barAddButton"));
    column->addWidget(m_bar);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(16, 16, 16, 0);
    content->setSpacing(12);
    column->addLayout(content, 1);

    auto* summary = new LedgerYearSummary(
        m_year, [] { return kExpenseAccent; }, [] { return kExpenseAccent.darker(135); });
    m_total = summary->addFigure(QStringLiteral("إجمالي المصاريف"), QStringLiteral("expensesTotal"),
                                 QStringLiteral("money_off"));
    m_stepper = summary->stepper();
    content->addWidget(summary);

    m_pane = new LedgerEntriesPane(expenseTexts(), bindLedgerStore<Expense>(expensesStore()),
                                   [this] { return m_year; });
    content->addWidget(m_pane, 1);

    m_fab =
        new FloatingActionButton(this, QStringLiteral("إضافة مصروف"), QStringLiteral("add"), kExpenseAccent);
    m_fab->setObjectName(QStringLiteral("addFab"));
    connect(m_fab, &QPushButton::clicked, this, &ExpensesScreen::_showExpenseDialog);
    connect(m_barAdd, &QToolButton::clicked, this, &ExpensesScreen::_showExpenseDialog);
    // m_year must be set before the load, because _loadData() reads the member.
    connect(m_stepper, &LedgerYearStepper::yearChanged, this, [this](int year) {
        m_year = year;
        _loadData();
    });
    connect(&expensesStore(), &LedgerStore::changed, this, &ExpensesScreen::updateSummary);
    connect(&auth(), &AuthProvider::changed, this, &ExpensesScreen::updateRights);
    updateSummary();
    updateRights();

    // Waits for the event loop, so the first load starts after the constructor has returned. The
    // timer is dropped if the screen is deleted first.
    QTimer::singleShot(0, this, [this] { _loadData(); });
}

void ExpensesScreen::refresh() {
    _loadData();
}

// Keeps one load running at a time. Calls made meanwhile only set m_loadAgain, and the loop then
// makes one more pass with the m_year of that moment: going from 2023 to 2024 and 2025 during a
// load costs one extra load, for 2025.
QCoro::Task<void> ExpensesScreen::_loadData() {
    if (m_loadRunning) {
        m_loadAgain = true;
        co_return;
    }
    m_loadRunning = true;
    QPointer<ExpensesScreen> self(this);
    try {
        do {
            m_loadAgain = false;
            co_await expensesStore().loadExpensesForYear(m_year);
            // The screen may be deleted during the wait, and the loop condition reads a member.
            if (!self)
                co_return;
        } while (m_loadAgain);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error loading expenses: ") + QString::fromUtf8(e.what()));
    }
    // Reached after a logged exception too, so a failed load does not block later ones.
    if (self)
        m_loadRunning = false;
}

void ExpensesScreen::updateSummary() {
    m_total->setText(Kit::money(expensesStore().totalExpenses()));
}

void ExpensesScreen::updateRights() {
    const bool canAdd = auth().canAdd();
    m_fab->setVisible(canAdd);
    m_barAdd->setVisible(canAdd);
}

void ExpensesScreen::_showExpenseDialog() {
    m_pane->showEntryDialog();
}
