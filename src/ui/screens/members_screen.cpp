/*
 * Lists the members as a table on wide windows and as cards on narrow ones, with search, filters,
 * sorting and dialogs to add, edit and delete. The members store holds the records and takes the
 * search text; its changed signal, like that of the sign-in store, leads to rebuild, which picks
 * the page to show and fills one of the two views from shownMembers. Filters and sorting belong to
 * the screen and are applied there. Table buttons and card menus both end in onRowAction, which
 * works by member id.
 */
#include "screens/members_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "kit/app_bar.h"
#include "kit/app_dialog.h"
#include "kit/custom_text_field.h"
#include "kit/export_action.h"
#include "kit/floating_action_button.h"
#include "kit/kit.h"
#include "kit/ledger_card_list.h"
#include "kit/ledger_date_tile.h"
#include "kit/ledger_ui.h"
#include "kit/loading_widget.h"
#include "providers/auth_provider.h"
#include "providers/members_provider.h"
#include "screens/arrears_screen.h"
#include "screens/member_actions.h"
#include "screens/member_import_screen.h"
#include "services/arrears_service.h"
#include "services/member_account_service.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/navigator.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/responsive.h"
#include "utils/clock.h"
#include "utils/formatting.h"
#include "utils/icons.h"
#include "utils/name_order.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

// Registered during static initialization; the screen itself is built when the factory is called.
static ScreenRegistrar registerMembersScreen("members", [] { return new MembersScreen; });

namespace {

// The order is shared: the model indexes its heading titles by these numbers, and the delegates
// and the sort handler address columns by them. A new column needs its title at the same place in
// that list.
enum Column { NameCol, PhoneCol, AddressCol, JoinCol, BalanceCol, ActionsCol, ColumnCount };
// BalanceRole carries whole cents as a number, which the delegates turn back into Money. The other
// two carry text made ready for the cards.
enum Role { BalanceRole = Qt::UserRole + 1, PhoneRole, JoinRole };

MembersProvider& membersStore() {
    return OribelApp::store<MembersProvider>();
}
AuthProvider& auth() {
    return OribelApp::store<AuthProvider>();
}

// The ids "edit" and "delete" are what onRowAction compares with. The table's buttons and the
// card's menu are both made from this list, so a change here reaches both.
QList<RowAction> editActions() {
    return {{QStringLiteral("edit"),
             QStringLiteral("edit"),
             Kit::color(Kit::Tone::Primary),
             QStringLiteral("تعديل"),
             {}},
            {QStringLiteral("delete"),
             QStringLiteral("delete"),
             Kit::color(Kit::Tone::Error),
             QStringLiteral("حذف"),
             {}}};
}

// The balance in a small rounded chip: green above zero, grey otherwise.
class BalanceChipDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the cell without the base class. The chip hangs 8 pixels from the side where reading
    // starts: in a right-to-left cell from 0 to 149, a text 60 wide gives a chip 80 wide that
    // begins at 149 - 80 - 8 = 61.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Money balance = Money::fromCents(index.data(BalanceRole).toLongLong());
        const QString text = Kit::money(balance);
        // The view uses the same painter for other cells, so the font, pen and brush set here must
        // be undone at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setFont(AppStyle::font(Kit::TextRole::CaptionStrong));
        const int w = p->fontMetrics().horizontalAdvance(text) + 20;
        const int h = 26;
        const bool rtl = option.direction == Qt::RightToLeft;
        const QRect chip(rtl ? option.rect.right() - w - 8 : option.rect.left() + 8,
                         option.rect.center().y() - h / 2, w, h);
        const bool positive = balance.isPositive();
        QColor bg = positive ? Kit::color(Kit::Tone::Success) : Kit::color(Kit::Tone::Pale);
        if (positive)
            bg.setAlphaF(0.15f);
        p->setPen(Qt::NoPen);
        p->setBrush(bg);
        p->drawRoundedRect(chip, 8, 8);
        p->setPen(Kit::color(positive ? Kit::Tone::SuccessStrong : Kit::Tone::Muted));
        p->drawText(chip, Qt::AlignCenter, text);
        p->restore();
    }
};

// The edit and delete buttons of a row (only for users who may edit).
class ActionsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Set by fillTable from the user's rights. While it is false actions() is empty, so nothing is
    // painted and a click finds no button.
    bool canEdit = false;
    // Last mouse position in viewport coordinates. It starts outside the visible area, so no
    // button is highlighted before the mouse has moved.
    QPoint hover{-1, -1};
    QList<RowAction> actions() const { return canEdit ? editActions() : QList<RowAction>{}; }
    // The strip at the start of the cell that holds the buttons: n buttons and n - 1 gaps of 4, so
    // two take 2 * kButton + 4. Painting and hit testing both use it, which keeps the clickable
    // places on the drawn ones.
    QRect area(const QRect& cell, bool rtl) const {
        const int count = int(actions().size());
        const int width = count * RowActionPainter::kButton + qMax(0, count - 1) * 4;
        return rtl ? QRect(cell.right() - width - 8, cell.top(), width, cell.height())
                   : QRect(cell.left() + 8, cell.top(), width, cell.height());
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        if (!canEdit)
            return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool rtl = option.direction == Qt::RightToLeft;
        RowActionPainter::paint(p, area(option.rect, rtl), actions(), rtl, hover);
        p->restore();
    }
};

// The row buttons are painted by the delegate and are not widgets, so this class works out which
// one lies under the mouse. actionsDelegate must be set before the table receives mouse events,
// because the handlers dereference it.
class MembersTable : public QTableView {
public:
    std::function<void(const QString& id, const QString& action)> onAction;
    ActionsDelegate* actionsDelegate = nullptr;

    // Without tracking, Qt sends move events just while a mouse button is held, and the highlight
    // and the cursor would not follow the mouse.
    explicit MembersTable(QWidget* parent = nullptr) : QTableView(parent) { setMouseTracking(true); }

    // Gives the rectangle in viewport coordinates, like the mouse positions it is compared with in
    // hit. An id that is not among the actions gives an empty rectangle, which contains no point.
    QRect actionRect(int row, const QString& id) const {
        const QModelIndex index = model()->index(row, ActionsCol);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QList<RowAction> list = actionsDelegate->actions();
        const QList<QRect> rects =
            RowActionPainter::layout(actionsDelegate->area(visualRect(index), rtl), int(list.size()), rtl);
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id == id)
                return rects[i];
        return {};
    }

protected:
    // Returns the member's id with the action under the point. The id is read from the name
    // column, because the model answers KeyRole there alone.
    std::optional<std::pair<QString, RowAction>> hit(const QPoint& pos) const {
        const QModelIndex index = indexAt(pos);
        if (!index.isValid() || index.column() != ActionsCol)
            return std::nullopt;
        const QList<RowAction> list = actionsDelegate->actions();
        for (const RowAction& a : list)
            if (actionRect(index.row(), a.id).contains(pos))
                return std::make_pair(
                    model()->index(index.row(), NameCol).data(LedgerCardList::KeyRole).toString(), a);
        return std::nullopt;
    }
    // A release on a button ends here and is not passed on, so the view does not treat it as a
    // click on the cell too. Elsewhere the base class takes it, and its clicked signal can open
    // the member's page.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            if (auto h = hit(event->position().toPoint()); h && onAction) {
                onAction(h->first, h->second.id);
                return;
            }
        QTableView::mouseReleaseEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        actionsDelegate->hover = event->position().toPoint();
        // Every row opens the member's page; the buttons act on their own.
        viewport()->setCursor(indexAt(event->position().toPoint()).isValid() ? Qt::PointingHandCursor
                                                                             : Qt::ArrowCursor);
        // The delegate looks at hover while painting, so a repaint is what makes the highlight
        // move with the mouse.
        viewport()->update();
        QTableView::mouseMoveEvent(event);
    }
    // A button's own tooltip comes first. Returning true marks the event as handled; otherwise the
    // base class would go on to the cell's ToolTipRole.
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            if (auto h = hit(help->pos())) {
                QToolTip::showText(help->globalPos(), h->second.tooltip, viewport());
                return true;
            }
        }
        return QTableView::viewportEvent(event);
    }
};

// A member as a card: the initial on a primary tint, the name, the phone and the join date.
class MemberCardDelegate : public LedgerCardDelegate {
public:
    using LedgerCardDelegate::LedgerCardDelegate;
    bool canEdit = false;

    // Must agree with paintContent, which leaves the phone's line out under the same condition:
    // without a phone the card is 18 lower.
    int cardHeight(const QModelIndex& index) const override {
        return index.data(PhoneRole).toString().isEmpty() ? 78 : 96;
    }
    // Both actions sit in the menu of a single button. Without the right to edit the card has no
    // button at all.
    QList<RowAction> actions(const QModelIndex&) const override {
        if (!canEdit)
            return {};
        return {{QStringLiteral("menu"), QStringLiteral("more_vert"), Kit::color(Kit::Tone::Muted),
                 QStringLiteral("خيارات"), editActions()}};
    }
    // The mark and the badge are painted first because their calls return the space they take; the
    // lines of text are then laid out between the two.
    void paintContent(QPainter* p, const QRect& content, const QModelIndex& index, bool rtl) const override {
        const QString name = index.data(Qt::DisplayRole).toString();
        const QRect mark = paintStartMark(p, content, 46, Kit::color(Kit::Tone::Primary),
                                          Kit::color(Kit::Tone::Primary), name.trimmed().left(1), rtl);
        // The balance, as the table's chip shows it: green above zero, grey otherwise.
        const Money balance = Money::fromCents(index.data(BalanceRole).toLongLong());
        QColor tint = Kit::color(balance.isPositive() ? Kit::Tone::Success : Kit::Tone::Pale);
        if (balance.isPositive())
            tint.setAlphaF(0.15f);
        const int badge =
            paintEndBadge(p, content, Kit::money(balance), tint,
                          Kit::color(balance.isPositive() ? Kit::Tone::SuccessStrong : Kit::Tone::Muted),
                          Kit::TextRole::CaptionStrong, 26, rtl);
        QList<Line> lines{{name, Kit::TextRole::Heading, Kit::color(Kit::Tone::Text)}};
        const QString phone = index.data(PhoneRole).toString();
        if (!phone.isEmpty())
            lines.append({phone, Kit::TextRole::Caption, Kit::color(Kit::Tone::Muted)});
        lines.append({QStringLiteral("تاريخ الانخراط: ") + index.data(JoinRole).toString(),
                      Kit::TextRole::Small, Kit::color(Kit::Tone::Muted)});
        paintLines(p, between(content, mark.width(), badge, 14, rtl), lines,
                   Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft));
    }
};

} // namespace

// The members as table rows, read from the held records when a cell is drawn:
// thousands of members cost no more than the rows on screen.
class MembersTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // A reset makes the attached view drop all it knew about rows, which fits a list that may come
    // back in another order or length. Assigning a QList shares the data until one side changes
    // it, so the records are not copied here.
    void setMembers(const QList<Member>& members) {
        beginResetModel();
        m_members = members;
        endResetModel();
    }

    // The table is flat: a valid parent asks for the children of a cell, and those are none.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_members.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
            return {};
        // The largest balance and the newest member come first on the first click.
        if (role == Qt::InitialSortOrderRole)
            return int(section == BalanceCol || section == JoinCol ? Qt::DescendingOrder
                                                                   : Qt::AscendingOrder);
        if (role != Qt::DisplayRole)
            return {};
        // One title for each Column value, in the same order. The range check above keeps at()
        // inside the list.
        static const QStringList titles{QStringLiteral("الاسم الكامل"), QStringLiteral("رقم الهاتف"),
                                        QStringLiteral("العنوان"),      QStringLiteral("تاريخ الانخراط"),
                                        QStringLiteral("الرصيد"),       QStringLiteral("الإجراءات")};
        return titles.at(section);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_members.size())
            return {};
        const Member& m = m_members.at(index.row());
        const int column = index.column();
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            // The chip delegate draws the amount from BalanceRole, so the display text stays empty
            // and the tooltip alone gives the amount as text.
            if (column == BalanceCol)
                return role == Qt::ToolTipRole ? Kit::money(m.balance) : QString();
            return text(m, column);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
        case Qt::FontRole:
            if (column == NameCol)
                return AppStyle::font(Kit::TextRole::Label);
            return {};
        case LedgerCardList::KeyRole:
            if (column == NameCol)
                return m.id;
            return {};
        case BalanceRole:
            if (column == BalanceCol)
                return m.balance.cents();
            return {};
        default:
            return {};
        }
    }

private:
    // A phone or address that is not set shows as a dash. The cards do otherwise with the phone:
    // they store an empty text, and the line is left out.
    static QString text(const Member& m, int column) {
        switch (column) {
        case NameCol:
            return m.fullName;
        case PhoneCol:
            return m.phone.value_or(QStringLiteral("-"));
        case AddressCol:
            return m.address.value_or(QStringLiteral("-"));
        case JoinCol:
            return Format::slashDate(m.joinDate);
        default:
            return {};
        }
    }

    QList<Member> m_members;
};

namespace {

std::optional<QString> signedInId() {
    const auto& user = auth().currentUser();
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

// Two things can be missing, the signed-in user or that user's name, and both come out as nullopt.
std::optional<QString> signedInName() {
    const auto& user = auth().currentUser();
    return user ? user->fullName : std::nullopt;
}

} // namespace

// Builds both views once and leaves the choice between them to rebuild. The search is reset before
// the store's signal is connected, so that the reset cannot call rebuild while the widgets it uses
// do not exist yet.
MembersScreen::MembersScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MembersScreen"));
    Kit::page(this);
    // The field starts empty, so the list starts unfiltered too.
    membersStore().searchMembers(QString());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new AppBar(QStringLiteral("المنخرطين"), this);
    m_barAdd = m_bar->addAction(QStringLiteral("person_add"), QStringLiteral("إضافة منخرط"));
    m_barImport = m_bar->addAction(QStringLiteral("upload_file"), QStringLiteral("استيراد من ملف"));
    m_barImport->setObjectName(QStringLiteral("importMembersButton"));
    connect(m_barImport, &QToolButton::clicked, this,
            [this] { Navigator::push(this, new MemberImportScreen); });
    // Every role may see who owes what.
    QToolButton* arrears = m_bar->addAction(QStringLiteral("pending_actions"), QStringLiteral("المتأخرات"));
    arrears->setObjectName(QStringLiteral("arrearsButton"));
    connect(arrears, &QToolButton::clicked, this, [this] { Navigator::push(this, new ArrearsScreen); });
    ExportAction::attach(m_bar, ExportTable::Members);
    m_barAdd->setObjectName(QStringLiteral("barAddButton"));
    column->addWidget(m_bar);

    auto* band = new QWidget;
    band->setObjectName(QStringLiteral("searchBand"));
    band->setAttribute(Qt::WA_StyledBackground);
    Kit::setKind(band, QStringLiteral("band"));
    auto* bandColumn = new QVBoxLayout(band);
    const int pad = Responsive::padding(this);
    bandColumn->setContentsMargins(pad, 12, pad, 12);
    bandColumn->setSpacing(10);
    auto* bandRow = new QHBoxLayout;
    bandRow->setSpacing(12);
    bandColumn->addLayout(bandRow);
    // The field is white like the band, so a thin outline shows where it is.
    auto* searchFrame = new QFrame;
    searchFrame->setObjectName(QStringLiteral("searchFrame"));
    Kit::setKind(searchFrame, QStringLiteral("searchFrame"));
    auto* searchRow = new QHBoxLayout(searchFrame);
    searchRow->setContentsMargins(1, 1, 1, 1);
    m_search = new SearchTextField(searchFrame);
    m_search->setObjectName(QStringLiteral("memberSearch"));
    searchRow->addWidget(m_search);
    bandRow->addWidget(searchFrame, 1);
    auto* pill = Kit::iconPill(QStringLiteral("people"), QStringLiteral("0"), Kit::Tone::Primary, &m_count);
    m_count->setObjectName(QStringLiteral("memberCount"));
    pill->setToolTip(QStringLiteral("عدد المنخرطين"));
    bandRow->addWidget(pill, 0, Qt::AlignVCenter);
    column->addWidget(band);

    // Filters, on a line of their own under the search.
    auto* filterRow = new QHBoxLayout;
    bandColumn->addLayout(filterRow);
    filterRow->setSpacing(8);
    // The order must follow the Filter values: filterChip and updateFilterChips use int(filter) as
    // the index into m_filterChips, which is filled in this order.
    const struct {
        Filter filter;
        QString text, name;
    } filters[] = {{Filter::WithBalance, QStringLiteral("له رصيد"), QStringLiteral("filterWithBalance")},
                   {Filter::Late, QStringLiteral("متأخر"), QStringLiteral("filterLate")},
                   {Filter::WithoutAppAccount, QStringLiteral("بدون حساب في التطبيق"),
                    QStringLiteral("filterWithoutAccount")}};
    for (const auto& f : filters) {
        auto* chip = new QPushButton(f.text);
        chip->setObjectName(f.name);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setMinimumHeight(34);
        Kit::setKind(chip, QStringLiteral("chip"));
        const Filter which = f.filter;
        // setChecked does not emit clicked. With toggled in its place, updateFilterChips would
        // start setFilter again each time it corrects a chip, and with it another read.
        connect(chip, &QPushButton::clicked, this, [this, which](bool on) { setFilter(which, on); });
        filterRow->addWidget(chip);
        m_filterChips << chip;
    }
    filterRow->addStretch(1);

    m_stack = new QStackedWidget;
    m_loading = new LoadingWidget(QStringLiteral("جاري تحميل المنخرطين..."));
    m_empty = Kit::emptyState(QStringLiteral("people_outline"), QStringLiteral("لا يوجد منخرطين"));

    m_tablePage = new QWidget;
    auto* tableOuter = new QVBoxLayout(m_tablePage);
    tableOuter->setContentsMargins(pad, pad, pad, pad);
    auto* tableCard = Kit::card(QStringLiteral("membersTableCard"));
    auto* tableInner = new QVBoxLayout(tableCard);
    tableInner->setContentsMargins(1, 1, 1, 1);
    // Held in a typed local to set the delegate and the callback below. fillTable and
    // tableActionRect cast m_table back to this type without a check, so it must stay a
    // MembersTable.
    auto* table = new MembersTable;
    m_table = table;
    m_table->setObjectName(QStringLiteral("membersTable"));
    m_tableModel = new MembersTableModel(this);
    m_table->setModel(m_tableModel);
    m_table->setItemDelegateForColumn(BalanceCol, new BalanceChipDelegate(m_table));
    table->actionsDelegate = new ActionsDelegate(m_table);
    m_table->setItemDelegateForColumn(ActionsCol, table->actionsDelegate);
    table->onAction = [this](const QString& id, const QString& action) { onRowAction(id, action); };
    // A click in the actions column that misses the buttons is ignored, so that missing one by a
    // few pixels does not open the member's page.
    connect(m_table, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() != ActionsCol)
            MemberActions::openPage(this,
                                    index.siblingAtColumn(NameCol).data(LedgerCardList::KeyRole).toString());
    });
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(54);
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    QHeaderView* header = m_table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setMinimumHeight(48);
    // The dates all have one width: a few rows tell it (0 would measure every
    // row of a table that is not shown yet).
    header->setResizeContentsPrecision(50);
    // A click on a heading sorts by it (name, join date, balance); again, the other way.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Section -1 stands for no column: the list starts in the store's order. Set before the
    // connection below, so it does not reach onSortIndicator.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // The header only reports the wanted column and direction. The sorting happens in
    // shownMembers, so the table and the cards come in the same order.
    connect(header, &QHeaderView::sortIndicatorChanged, this, &MembersScreen::onSortIndicator);
    sizeColumns();
    Kit::setKind(m_table, QStringLiteral("table"));
    tableInner->addWidget(m_table);
    tableOuter->addWidget(tableCard);

    m_cards = new LedgerCardList;
    m_cards->setObjectName(QStringLiteral("memberCards"));
    // fillCards casts this delegate back to MemberCardDelegate to set canEdit; a delegate of
    // another type would break that.
    m_cards->setCardDelegate(new MemberCardDelegate(m_cards));
    m_cards->setListMargins(pad, pad / 2, pad, FloatingActionButton::kClearance);
    connect(m_cards, &LedgerCardList::actionTriggered, this, &MembersScreen::onRowAction);
    // A card or a row opens the member's page.
    connect(m_cards, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        MemberActions::openPage(this, index.data(LedgerCardList::KeyRole).toString());
    });

    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_tablePage);
    m_stack->addWidget(m_cards);
    column->addWidget(m_stack, 1);

    m_fab = new FloatingActionButton(this, QStringLiteral("إضافة منخرط"), QStringLiteral("add"),
                                     Kit::color(Kit::Tone::Primary));
    m_fab->setObjectName(QStringLiteral("addFab"));

    connect(m_barAdd, &QToolButton::clicked, this, [this] { _showMemberDialog(); });
    connect(m_fab, &QPushButton::clicked, this, [this] { _showMemberDialog(); });
    // The screen does not search by itself: the text goes to the store, and the result comes back
    // through the changed signal connected below.
    connect(m_search, &SearchTextField::changed, this,
            [](const QString& text) { membersStore().searchMembers(text); });
    connect(m_search, &SearchTextField::cleared, this, [] { membersStore().searchMembers(QString()); });
    connect(&membersStore(), &MembersProvider::changed, this, &MembersScreen::rebuild);
    // Another user or role can change which buttons are allowed, so a change in the sign-in store
    // rebuilds the screen as well.
    connect(&auth(), &AuthProvider::changed, this, &MembersScreen::rebuild);
    m_wide = Responsive::isDesktop(this);
    // The list is filled at the first resize, when the width tells the table from
    // the cards: filled now, it would make thousands of cards for nothing.
    rebuild();
}

// Asks hasStore before touching the store, for a screen that is destroyed after it. With no search
// text there is nothing to reset, and the store is left alone.
MembersScreen::~MembersScreen() {
    // Other screens read the same list; leave it unfiltered (without filling this
    // screen's table once more on the way out).
    if (OribelApp::hasStore<MembersProvider>() && !membersStore().searchQuery().isEmpty()) {
        disconnect(&membersStore(), nullptr, this, nullptr);
        membersStore().searchMembers(QString());
    }
}

// The first call sets the mode of all sections, so the single columns must follow it. Name, phone
// and address share the width left over by the dates, the 150 of the balance and the 110 of the
// actions.
void MembersScreen::sizeColumns() {
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(JoinCol, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(BalanceCol, QHeaderView::Fixed);
    header->setSectionResizeMode(ActionsCol, QHeaderView::Fixed);
    header->resizeSection(BalanceCol, 150);
    header->resizeSection(ActionsCol, 110);
}

// Compares the current page with three of the stack's four; what remains is the card list.
QString MembersScreen::mode() const {
    QWidget* current = m_stack->currentWidget();
    if (current == m_loading)
        return QStringLiteral("loading");
    if (current == m_empty)
        return QStringLiteral("empty");
    return current == m_tablePage ? QStringLiteral("table") : QStringLiteral("cards");
}

QAbstractItemModel* MembersScreen::tableModel() const {
    return m_tableModel;
}

QRect MembersScreen::tableActionRect(int row, const QString& actionId) const {
    return static_cast<MembersTable*>(m_table)->actionRect(row, actionId);
}

// Rebuilds at the first resize and when the width crosses the desktop limit, not at each step
// while the window is dragged. m_sized must be set before the call, because rebuild stays on the
// loading page without it.
void MembersScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wide = Responsive::isDesktop(this);
    if (wide != m_wide || !m_sized) {
        m_sized = true;
        m_wide = wide;
        rebuild();
    }
}

void MembersScreen::refresh() {
    membersStore().loadMembers();
}

// Works from the stores and the screen's own state alone, so a change of any of them can simply
// call it. The number in the pill is the store's totalCount(), which the filter chips do not
// change.
void MembersScreen::rebuild() {
    MembersProvider& store = membersStore();
    const bool canAdd = auth().canAdd();
    m_barAdd->setVisible(canAdd);
    m_barImport->setVisible(canAdd);
    m_fab->setVisible(canAdd);
    // The floating add button sits under the list, never over its last row.
    const int pad = Responsive::padding(this);
    const int room = canAdd ? FloatingActionButton::kClearance : pad;
    m_tablePage->layout()->setContentsMargins(pad, pad, pad, room);
    m_cards->setListMargins(pad, pad / 2, pad, room);
    m_count->setText(QString::number(store.totalCount()));
    m_wide = Responsive::isDesktop(this);

    // Also taken before the first resize, when it is not known yet which view will be needed.
    // Returning here leaves the rows of the last fill in place while the store loads.
    if (store.isLoading() || !m_sized) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    // Has to come before shownMembers: it removes the app account filter for a user who is not an
    // administrator, and the list must be made without it.
    updateFilterChips();
    // Reached with an empty store and also when the search or the filters leave nobody. Both views
    // are cleared so that no old rows wait behind the empty page.
    if (shownMembers().isEmpty()) {
        m_tableModel->setMembers({});
        m_cards->rows()->clear();
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    // The view that is not shown is emptied, so the members are held in one of them at a time. An
    // emptied card list also counts as fresh the next time fillCards runs.
    if (m_wide) {
        fillTable();
        m_cards->rows()->clear();
        m_stack->setCurrentWidget(m_tablePage);
    } else {
        fillCards();
        m_tableModel->setMembers({});
        m_stack->setCurrentWidget(m_cards);
    }
}

// The right to edit is asked at each fill, because a change of user leads to rebuild and not to a
// new screen. The column widths are set again after the actions column has been shown or hidden.
void MembersScreen::fillTable() {
    const bool canEdit = auth().canEdit();
    static_cast<MembersTable*>(m_table)->actionsDelegate->canEdit = canEdit;
    // Without the right to edit the column would stay empty.
    m_table->setColumnHidden(ActionsCol, !canEdit);
    m_tableModel->setMembers(shownMembers());
    sizeColumns();
}

void MembersScreen::fillCards() {
    static_cast<MemberCardDelegate*>(m_cards->cardDelegate())->canEdit = auth().canEdit();
    const QList<Member> members = shownMembers();
    QStandardItemModel* model = m_cards->rows();
    // Taken before clear(), after which the list would count as empty each time. The entrance is
    // restarted when cards appear in an empty list, not when a search, a sort or an edit refills
    // it.
    const bool fresh = model->rowCount() == 0;
    model->clear();
    for (const Member& m : members) {
        auto* item = new QStandardItem(m.fullName);
        item->setData(m.id, LedgerCardList::KeyRole);
        // An empty text here makes the delegate choose the lower card without a phone line.
        item->setData(m.phone.value_or(QString()), PhoneRole);
        item->setData(Format::slashDate(m.joinDate), JoinRole);
        item->setData(m.balance.cents(), BalanceRole);
        // On a card the balance is painted and not part of the item's text, so this line is what
        // gives it to a screen reader together with the name.
        item->setData(m.fullName + QStringLiteral(" - الرصيد: ") + Kit::money(m.balance),
                      Qt::AccessibleTextRole);
        model->appendRow(item);
    }
    if (fresh)
        m_cards->restartEntrance();
}

// Works from the id and not from a row number, since the list can be sorted, filtered or reloaded
// at any time. A member who is no longer in the store is ignored, and so is an unknown action.
void MembersScreen::onRowAction(const QString& id, const QString& action) {
    const std::optional<Member> member = membersStore().getMemberById(id);
    if (!member)
        return;
    if (action == QLatin1String("edit"))
        _showMemberDialog(member);
    else if (action == QLatin1String("delete"))
        _confirmDelete(*member);
}

// Serves both cases: with a member it edits, without one it adds. saveMember finds the fields and
// the submit button again by the object names set here, so the names must match in both places.
void MembersScreen::_showMemberDialog(const std::optional<Member>& member) {
    auto* dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("memberDialog"));
    dialog->setHeader(member ? QStringLiteral("تعديل منخرط") : QStringLiteral("إضافة منخرط"));
    dialog->setCardWidth(480);
    auto* name = new CustomTextField(QStringLiteral("الاسم الكامل"), QStringLiteral("أدخل اسم المنخرط"),
                                     QStringLiteral("person"), dialog);
    name->setObjectName(QStringLiteral("nameField"));
    auto* phone = new CustomTextField(QStringLiteral("رقم الهاتف"), QStringLiteral("أدخل رقم الهاتف"),
                                      QStringLiteral("phone"), dialog);
    phone->setObjectName(QStringLiteral("phoneField"));
    phone->setKeyboard(CustomTextField::Keyboard::Phone);
    Kit::alignNumberField(phone);
    auto* address = new CustomTextField(QStringLiteral("العنوان"), QStringLiteral("أدخل العنوان"),
                                        QStringLiteral("location_on"), dialog);
    address->setObjectName(QStringLiteral("addressField"));
    auto* date = new LedgerDateTile(QStringLiteral("تاريخ الانخراط"), dialog);
    // The join date can go from 1 January 2000 to today. A new member starts at the upper limit,
    // today.
    date->setRange(QDate(2000, 1, 1), Clock::today());
    if (member) {
        name->setText(member->fullName);
        phone->setText(member->phone.value_or(QString()));
        address->setText(member->address.value_or(QString()));
        date->setDate(member->joinDate);
    } else {
        date->setDate(Clock::today());
    }
    dialog->body()->addWidget(name);
    dialog->body()->addWidget(phone);
    dialog->body()->addWidget(address);
    dialog->body()->addWidget(date);
    dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
    QPushButton* submit = dialog->addButton(member ? QStringLiteral("حفظ") : QStringLiteral("إضافة"),
                                            AppDialog::ButtonKind::Primary, QDialog::Accepted, false);
    submit->setObjectName(QStringLiteral("submitButton"));
    // The dialog can be closed while a save is waiting, so the slot hands on a pointer that turns
    // null when the dialog is deleted. member is captured by value, because the reference need not
    // outlive this call.
    QPointer<AppDialog> guard(dialog);
    connect(submit, &QPushButton::clicked, this, [this, guard, member] { saveMember(guard, member); });
    DialogUtils::showModal(dialog);
    name->setFocus();
}

// Takes its arguments by value, so they live in the coroutine's frame; references could dangle
// after the first suspension. The fields are all read before any co_await, while the dialog is
// known to exist. m_saving lets one save run at a time, so a second click starts nothing.
QCoro::Task<void> MembersScreen::saveMember(QPointer<AppDialog> dialog, std::optional<Member> member) {
    if (!dialog || m_saving)
        co_return;
    QPointer<MembersScreen> self(this);
    const QString typed = dialog->findChild<CustomTextField*>(QStringLiteral("nameField"))->text();
    const QString name = typed.trimmed();
    const QString phone = dialog->findChild<CustomTextField*>(QStringLiteral("phoneField"))->text().trimmed();
    const QString address =
        dialog->findChild<CustomTextField*>(QStringLiteral("addressField"))->text().trimmed();
    const QDate joinDate = dialog->findChild<LedgerDateTile*>()->date();

    if (name.isEmpty()) {
        DialogUtils::showWarningDialog(this, QStringLiteral("الرجاء إدخال اسم المنخرط"));
        co_return;
    }
    MembersProvider& store = membersStore();
    // When editing, the member's own id goes along with the name; a new member has none yet and
    // passes an empty one.
    if (store.isMemberNameExists(typed, member ? member->id : QString())) {
        DialogUtils::showErrorDialog(this, QStringLiteral("يوجد منخرط بنفس الاسم \"") + name +
                                               QStringLiteral("\" مسجل مسبقاً"));
        co_return;
    }
    // Set after the checks on the name, so that their early returns need not reset it. From here
    // on, each way out that still finds the screen clears it, or no further save could start.
    m_saving = true;
    auto* submit = dialog->findChild<QPushButton*>(QStringLiteral("submitButton"));
    submit->setEnabled(false);
    try {
        WriteResult result;
        if (member)
            result = co_await store.updateMember(member->copyWith(name, phone, address, joinDate),
                                                 signedInId(), signedInName());
        else
            result = co_await store.addMember(name, phone, address, joinDate, signedInId(), signedInName());
        // The screen is tested before m_saving is touched, since the flag belongs to it. The
        // dialog is a separate question, asked below: it can be gone while the screen is still
        // there.
        if (!self)
            co_return;
        m_saving = false;
        // A refused save keeps the dialog with what was typed and enables the button for another
        // try. The button is part of the dialog, so its pointer is used only while dialog is not
        // null.
        if (!result.ok) {
            if (dialog)
                submit->setEnabled(true);
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + result.error);
            co_return;
        }
        // The dialog was closed during the wait. The save has gone through all the same, and there
        // is nothing left to close.
        if (!dialog)
            co_return;
        dialog->accept();
        DialogUtils::showSuccessDialog(this, member ? QStringLiteral("تم تعديل بيانات المنخرط بنجاح")
                                                    : QStringLiteral("تم إضافة المنخرط بنجاح"));
    } catch (const std::exception& e) {
        // Failures come in two forms, a WriteResult that is not ok and an exception. This one
        // needs the same clean-up as the other: release m_saving, enable the button, show the
        // message.
        if (!self)
            co_return;
        m_saving = false;
        if (dialog)
            submit->setEnabled(true);
        DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// The task is dropped, so deleteMember goes on by itself and has to catch its own exceptions: no
// caller awaits them here.
void MembersScreen::_confirmDelete(const Member& member) {
    deleteMember(member);
}

// member is a copy on purpose of lifetime: the caller's record is gone long before the user
// answers the question, and its id and name are needed afterwards.
QCoro::Task<void> MembersScreen::deleteMember(Member member) {
    QPointer<MembersScreen> self(this);
    try {
        DialogUtils::Question question;
        question.title = QStringLiteral("تأكيد الحذف");
        question.message = QStringLiteral("هل تريد حذف المنخرط \"") + member.fullName + QStringLiteral("\"؟");
        question.icon = QStringLiteral("delete_outline");
        question.iconColor = Kit::color(Kit::Tone::Error);
        question.confirmText = QStringLiteral("حذف");
        const bool confirmed = co_await DialogUtils::ask(this, question);
        // The screen can disappear while the question is open, and again while the deletion runs,
        // so self is tested after each await. A refusal ends here, before anything is written.
        if (!self || !confirmed)
            co_return;
        const WriteResult result =
            co_await membersStore().deleteMember(member.id, member.fullName, signedInId(), signedInName());
        if (!self)
            co_return;
        if (result.ok)
            DialogUtils::showSuccessDialog(this, QStringLiteral("تم حذف المنخرط بنجاح"));
        else
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + result.error);
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// value() gives a null pointer for an index that has no chip.
QPushButton* MembersScreen::filterChip(Filter filter) const {
    return m_filterChips.value(int(filter));
}

bool MembersScreen::isFilterOn(Filter filter) const {
    return m_filters.contains(int(filter));
}

void MembersScreen::updateFilterChips() {
    // Who holds an app account is known to administrators only.
    const bool admin = auth().isAdmin();
    m_filterChips[int(Filter::WithoutAppAccount)]->setVisible(admin);
    // A user can lose the administrator's role while this filter is on. Hidden but still active,
    // it would go on leaving members out with no chip to turn it off.
    if (!admin && isFilterOn(Filter::WithoutAppAccount))
        m_filters.remove(int(Filter::WithoutAppAccount));
    // The chips follow m_filters and not the reverse. This is how a chip that was clicked on goes
    // off again when its list could not be read.
    for (int i = 0; i < m_filterChips.size(); ++i)
        m_filterChips[i]->setChecked(m_filters.contains(i));
}

// The filters add up: a member must pass each one that is on. With balance and late both on, a
// late member whose balance is zero is dropped by the first test. The two sets of ids come from
// setFilter.
QList<Member> MembersScreen::shownMembers() const {
    QList<Member> shown;
    for (const Member& m : membersStore().members()) {
        if (isFilterOn(Filter::WithBalance) && !m.balance.isPositive())
            continue;
        if (isFilterOn(Filter::Late) && !m_lateIds.contains(m.id))
            continue;
        if (isFilterOn(Filter::WithoutAppAccount) && m_accountMemberIds.contains(m.id))
            continue;
        shown.append(m);
    }
    if (m_sortKey == SortKey::None)
        return shown; // the store's order
    const bool ascending = m_sortOrder == Qt::AscendingOrder;
    const SortKey key = m_sortKey;
    // Equal members keep the store's order in both directions, since descending asks for c > 0 and
    // does not reverse the result. Balances A 50, B 0, C 50 and D 20 give A, C, D, B descending
    // and B, D, A, C ascending.
    std::stable_sort(shown.begin(), shown.end(), [key, ascending](const Member& a, const Member& b) {
        int c = 0;
        if (key == SortKey::Name)
            c = NameOrder::compare(a.fullName, b.fullName);
        else if (key == SortKey::JoinDate)
            c = a.joinDate < b.joinDate ? -1 : (b.joinDate < a.joinDate ? 1 : 0);
        else
            c = a.balance < b.balance ? -1 : (b.balance < a.balance ? 1 : 0);
        return ascending ? c < 0 : c > 0;
    });
    return shown;
}

// The header has already moved its indicator when this is called, so refusing a column means
// moving it back.
void MembersScreen::onSortIndicator(int section, Qt::SortOrder order) {
    SortKey key = SortKey::None;
    if (section == NameCol)
        key = SortKey::Name;
    else if (section == JoinCol)
        key = SortKey::JoinDate;
    else if (section == BalanceCol)
        key = SortKey::Balance;
    QHeaderView* header = m_table->horizontalHeader();
    if (key == SortKey::None) {
        // Phone, address and actions do not sort: the indicator goes back where it was.
        const QSignalBlocker block(header);
        const int previous = m_sortKey == SortKey::Name       ? int(NameCol)
                             : m_sortKey == SortKey::JoinDate ? int(JoinCol)
                             : m_sortKey == SortKey::Balance  ? int(BalanceCol)
                                                              : -1;
        // Sorted by balance and clicked on the phone heading, the indicator returns to balance
        // with the direction it had. Before any sorting previous is -1 and no heading shows it.
        // The blocker keeps this call from entering onSortIndicator again.
        header->setSortIndicator(previous, m_sortOrder);
        header->viewport()->update();
        return;
    }
    m_sortKey = key;
    m_sortOrder = order;
    rebuild();
}

// Emits filtersApplied once on each way out, whether the filter went on, went off or failed,
// except when the screen is gone. Two of the filters need ids that are read from a service, so for
// them the list is redrawn after the wait.
QCoro::Task<void> MembersScreen::setFilter(Filter filter, bool on) {
    QPointer<MembersScreen> self(this);
    if (!on) {
        m_filters.remove(int(filter));
        rebuild();
        Q_EMIT filtersApplied();
        co_return;
    }
    // Entered before the read. If the filter is turned off during the wait, the answer does not
    // put it back: the ids are stored, but shownMembers ignores them while the filter is off.
    m_filters.insert(int(filter));
    // The balance is part of the member's record, so this filter has nothing to read and applies
    // at once.
    if (filter == Filter::WithBalance) {
        rebuild();
        Q_EMIT filtersApplied();
        co_return;
    }
    // Read each time the filter is turned on, so that it follows payments made meanwhile.
    QSet<QString> ids;
    QString error;
    try {
        if (filter == Filter::Late) {
            const QStringList late = co_await ArrearsService(SupabaseService::client()).lateMemberIds();
            // A set, because shownMembers looks up the id of member after member in it.
            ids = QSet<QString>(late.begin(), late.end());
        } else {
            const QList<MemberAccount> accounts =
                co_await MemberAccountService(SupabaseService::client()).getAllAccounts();
            for (const MemberAccount& a : accounts)
                ids.insert(a.memberId);
        }
    } catch (const std::exception& e) {
        error = userErrorText(e);
    }
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        // An unread list filters nothing: the filter goes off again.
        m_filters.remove(int(filter));
        rebuild();
        DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + error);
        Q_EMIT filtersApplied();
        co_return;
    }
    (filter == Filter::Late ? m_lateIds : m_accountMemberIds) = ids;
    // The ids have just been replaced as a whole and not added to, so a member who is no longer
    // late since the last read drops out of the filtered list here.
    rebuild();
    Q_EMIT filtersApplied();
}
