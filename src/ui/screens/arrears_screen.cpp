#include "screens/arrears_screen.h"

#include "backend/error_messages.h"
#include "kit/app_bar.h"
#include "kit/kit.h"
#include "kit/loading_widget.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/screen_registry.h"
#include "utils/name_order.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

static ScreenRegistrar registerArrearsScreen("arrears", [] { return new ArrearsScreen; });

namespace {

enum Column { NameColumn, MonthsCountColumn, MonthsColumn, OwedColumn, PhoneColumn, ColumnCount };

void sortRows(QList<MemberArrears>& rows, ArrearsScreen::Order order) {
    const auto byName = [](const MemberArrears& a, const MemberArrears& b) {
        return NameOrder::compare(a.memberName, b.memberName) < 0;
    };
    std::stable_sort(rows.begin(), rows.end(), byName);
    if (order == ArrearsScreen::Order::ByName)
        return;
    const bool most = order == ArrearsScreen::Order::MostMonthsFirst;
    std::stable_sort(rows.begin(), rows.end(), [most](const MemberArrears& a, const MemberArrears& b) {
        if (a.monthsOwed() != b.monthsOwed())
            return most ? a.monthsOwed() > b.monthsOwed() : a.monthsOwed() < b.monthsOwed();
        return most ? a.owed > b.owed : a.owed < b.owed;
    });
}

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

ArrearsScreen::ArrearsScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ArrearsScreen"));
    QVBoxLayout* body = nullptr;
    AppBar* bar = Kit::pageFrame(this, QStringLiteral("المتأخرات"), &body);
    QToolButton* reload = bar->addAction(QStringLiteral("refresh"), QStringLiteral("تحديث"));
    reload->setObjectName(QStringLiteral("refreshButton"));
    connect(reload, &QToolButton::clicked, this, [this] { _load(); });

    QFrame* band = Kit::surface(Kit::Surface::Band, QStringLiteral("arrearsBand"), this);
    auto* top = new QHBoxLayout(band);
    top->setContentsMargins(16, 12, 16, 12);
    top->setSpacing(12);
    m_summary = Kit::text(Kit::TextRole::Strong, {}, Kit::Tone::Text, QStringLiteral("arrearsSummary"), this);
    m_summary->setWordWrap(true);
    m_order = Kit::comboBox(QStringLiteral("arrearsOrder"));
    m_order->addItem(QStringLiteral("الأكثر أشهراً أولاً"));
    m_order->addItem(QStringLiteral("الأقل أشهراً أولاً"));
    m_order->addItem(QStringLiteral("حسب الاسم"));
    connect(m_order, &QComboBox::currentIndexChanged, this, [this] { showList(); });
    top->addWidget(m_summary, 1);
    top->addWidget(Kit::fieldLabel(QStringLiteral("الترتيب"), this));
    top->addWidget(m_order);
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
                                        QStringLiteral("الهاتف")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(MonthsColumn, QHeaderView::Stretch);
    m_table->setWordWrap(true);
    // A click on the months' heading turns the order round.
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == MonthsCountColumn)
            setOrder(m_order->currentIndex() == int(Order::MostMonthsFirst) ? Order::FewestMonthsFirst
                                                                            : Order::MostMonthsFirst);
    });
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_table);
    body->addWidget(m_stack, 1);
    _load();
}

void ArrearsScreen::setOrder(Order order) {
    m_order->setCurrentIndex(int(order)); // shows the list again through the box's signal
}

QCoro::Task<void> ArrearsScreen::_load() {
    QPointer<ArrearsScreen> self(this);
    const quint64 run = ++m_loadRun;
    m_stack->setCurrentWidget(m_loading);
    ArrearsList list;
    QString failure;
    try {
        list = co_await ArrearsService(SupabaseService::client()).getArrears();
    } catch (const std::exception& e) {
        failure = userErrorText(e);
    }
    if (!self || run != m_loadRun)
        co_return;
    if (!failure.isEmpty()) {
        m_summary->setText(QStringLiteral("تعذر حساب المتأخرات"));
        m_stack->setCurrentWidget(m_empty);
        DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + failure);
        co_return;
    }
    m_arrears = list;
    m_loaded = true;
    showList();
}

void ArrearsScreen::showList() {
    if (!m_loaded)
        return;
    QList<MemberArrears> rows = m_arrears.members;
    sortRows(rows, Order(std::max(0, m_order->currentIndex())));
    m_summary->setText(QStringLiteral("%1 منخرط متأخر - %2 شهر غير مؤدى - المجموع المستحق: %3")
                           .arg(rows.size())
                           .arg(m_arrears.totalMonthsOwed())
                           .arg(Kit::money(m_arrears.totalOwed())));
    m_table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const MemberArrears& m = rows[r];
        m_table->setItem(r, NameColumn, cell(m.memberName));
        m_table->setItem(r, MonthsCountColumn, cell(QString::number(m.monthsOwed())));
        m_table->setItem(r, MonthsColumn, cell(Arrears::monthsText(m)));
        m_table->setItem(r, OwedColumn, cell(Kit::money(m.owed)));
        m_table->setItem(r, PhoneColumn, cell(m.phone));
    }
    m_table->resizeRowsToContents();
    m_stack->setCurrentWidget(rows.isEmpty() ? m_empty : static_cast<QWidget*>(m_table));
}
