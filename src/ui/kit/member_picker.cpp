/*
 * Joins a search field to a completer popup, with the filtering, row painting and placement done
 * here instead of by Qt. Typing, focus, a click or an arrow key lead to showProposals(), which has
 * rebuild() read the source into m_current and copy it into the item model, then opens and places
 * the list. Picking a row goes from its id back to the member in m_current and ends in choose(),
 * which stores the selection and emits the signal. The delegate knows members only through the
 * model's roles, so what it draws about them must be written by rebuild().
 */
#include "kit/member_picker.h"

#include "kit/kit.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QAction>
#include <QCompleter>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Used by the delegate's sizeHint() and by the visible row count in setDetailed(), which must
// agree.
constexpr int kDetailedRowHeight = 58;
constexpr int kPlainRowHeight = 42;

// Draws a proposal: avatar (a check on green for members who already paid the
// month), the name, the balance line and the "دفع" badge.
class ProposalDelegate : public QStyledItemDelegate {
public:
    ProposalDelegate(bool detailed, QObject* parent) : QStyledItemDelegate(parent), m_detailed(detailed) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Any width: rows take the popup's width.
        return {100, m_detailed ? kDetailedRowHeight : kPlainRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            p->fillRect(r, Kit::color(Kit::Tone::Primary).lighter(185));
        const bool rtl = option.direction == Qt::RightToLeft;
        const bool paid = index.data(MemberPicker::PaidRole).toBool();
        const Money balance = Money::fromCents(index.data(MemberPicker::BalanceRole).toLongLong());
        const QString name = index.data(Qt::DisplayRole).toString();

        // x is the edge where free space begins. take() cuts a slot there and moves x past it plus
        // a 10 pixel gap: in a left-to-right row starting at 0, x is 12, take(34) covers 12 to 45
        // and x becomes 56. Right to left, x moves down from the right edge.
        int x = rtl ? r.right() - 12 : r.left() + 12;
        auto take = [&](int width) {
            QRect slot =
                rtl ? QRect(x - width, r.top(), width, r.height()) : QRect(x, r.top(), width, r.height());
            x = rtl ? x - width - 10 : x + width + 10;
            return slot;
        };
        if (m_detailed) {
            const int d = 34;
            const QRect slot = take(d);
            const QRect circle(slot.left(), r.center().y() - d / 2, d, d);
            const QColor color = paid ? Kit::color(Kit::Tone::Success) : Kit::color(Kit::Tone::Primary);
            p->setPen(Qt::NoPen);
            p->setBrush(paid ? color : Kit::color(Kit::Tone::Primary).lighter(180));
            p->drawEllipse(circle);
            const QPixmap icon =
                oribel::Icons::pixmap(paid ? QStringLiteral("check") : QStringLiteral("person"),
                                      paid ? Kit::color(Kit::Tone::OnPrimary) : color, 20);
            p->drawPixmap(circle.center() - QPoint(10, 10), icon);
        }

        // Stays 0 for unpaid members, so their text can use the space. The badge sits at the end
        // opposite the avatar and is not cut with take(), so the text width has to subtract it.
        int badgeWidth = 0;
        if (paid) {
            p->setFont(AppStyle::font(Kit::TextRole::Strong));
            badgeWidth = p->fontMetrics().horizontalAdvance(QStringLiteral("دفع")) + 20;
            const int h = 24;
            const QRect badge =
                rtl ? QRect(r.left() + 12, r.center().y() - h / 2, badgeWidth, h)
                    : QRect(r.right() - 12 - badgeWidth, r.center().y() - h / 2, badgeWidth, h);
            p->setPen(Qt::NoPen);
            p->setBrush(Kit::color(Kit::Tone::Success));
            p->drawRoundedRect(badge, 12, 12);
            p->setPen(Kit::color(Kit::Tone::OnPrimary));
            p->drawText(badge, Qt::AlignCenter, QStringLiteral("دفع"));
        }

        // The 16 covers the badge's 12 pixel margin and 4 pixels between badge and text. With x at
        // 56, r.right() at 299 and a badge of 50, the text gets 299 - 56 - 50 - 16 = 177 pixels.
        const int textWidth = qMax(40, (rtl ? x - r.left() : r.right() - x) - badgeWidth - 16);
        const QRect text = rtl ? QRect(x - textWidth, r.top(), textWidth, r.height())
                               : QRect(x, r.top(), textWidth, r.height());
        // The side is already worked out from rtl; AlignAbsolute keeps Qt from mirroring it a
        // second time in a right-to-left painter.
        const Qt::Alignment side = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
        p->setFont(AppStyle::font(Kit::TextRole::Label));
        p->setPen(Kit::color(Kit::Tone::Text));
        // A zero or negative balance gets no second line, and the name is then centred in the full
        // height. In a 58 pixel row with two lines, the name box starts at 6 and the balance box
        // at 31, each 23 high.
        const bool twoLines = m_detailed && balance.isPositive();
        const QRect nameRect = twoLines ? text.adjusted(0, 6, 0, -text.height() / 2) : text;
        p->drawText(nameRect, side | (twoLines ? Qt::AlignBottom : Qt::AlignVCenter),
                    p->fontMetrics().elidedText(name, Qt::ElideRight, nameRect.width()));
        if (twoLines) {
            p->setFont(AppStyle::font(Kit::TextRole::Small));
            p->setPen(Kit::color(Kit::Tone::Muted));
            p->drawText(text.adjusted(0, text.height() / 2 + 2, 0, -4), side | Qt::AlignTop,
                        QStringLiteral("رصيد: ") + Kit::money(balance));
        }
        p->restore();
    }

private:
    bool m_detailed;
};

} // namespace

MemberPicker::MemberPicker(QWidget* parent) : MemberPicker(Options{}, parent) {}

MemberPicker::MemberPicker(const Options& options, QWidget* parent) : QWidget(parent), m_options(options) {
    setObjectName(QStringLiteral("memberPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!options.label.isEmpty())
        column->addWidget(Kit::fieldLabel(options.label, this));
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("memberSearchField"));
    m_field->setPlaceholderText(QStringLiteral("ابحث عن منخرط..."));
    m_field->setMinimumHeight(46);
    m_field->addAction(oribel::Icons::icon(QStringLiteral("search"), Kit::color(Kit::Tone::Muted), 20),
                       QLineEdit::LeadingPosition);
    m_clearAction =
        m_field->addAction(oribel::Icons::icon(QStringLiteral("clear"), Kit::color(Kit::Tone::Muted), 20),
                           QLineEdit::TrailingPosition);
    m_clearAction->setToolTip(QStringLiteral("مسح"));
    m_clearAction->setVisible(false);
    Kit::setKind(m_field, QStringLiteral("pickerField"));
    column->addWidget(m_field);

    m_model = new QStandardItemModel(this);
    m_completer = new QCompleter(m_model, this);
    m_completer->setWidget(m_field);
    // Unfiltered because proposalsFor() has already picked the rows; the completer lists whatever
    // the model holds.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    setDetailed(options.detailed);

    // textEdited fires for the user's edits but not for setText() or clear(), so choose() and
    // clear() don't reopen the list. Changing a chosen "Ali" to "Al" drops the choice, unless
    // typingKeepsChoice is set, then proposes matches for "Al". The selection is reset before the
    // signal, so a slot reading selectedMember() finds it empty.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_selected && !m_options.typingKeepsChoice && text != m_selected->fullName) {
            m_selected.reset();
            updateClearAction();
            Q_EMIT selectionCleared();
        }
        showProposals();
    });
    connect(m_completer, qOverload<const QModelIndex&>(&QCompleter::activated), this,
            [this](const QModelIndex& index) {
                // Looked up by id, since two members may share a full name.
                const QString id = index.data(IdRole).toString();
                for (const Member& m : std::as_const(m_current)) {
                    if (m.id == id) {
                        choose(m);
                        return;
                    }
                }
            });
    connect(m_clearAction, &QAction::triggered, this, &MemberPicker::clear);
    m_field->installEventFilter(this);
}

void MemberPicker::setSource(std::function<QList<Member>()> source) {
    m_source = std::move(source);
}

void MemberPicker::setMembers(const QList<Member>& members) {
    // The lambda keeps its own list, so later changes to the caller's list don't reach the picker.
    m_source = [members] { return members; };
    if (popupView() && popupView()->isVisible())
        showProposals();
}

void MemberPicker::setDetailed(bool detailed) {
    m_options.detailed = detailed;
    // The mode is fixed in the delegate, so each call builds a new view and delegate. The
    // completer owns its popup and deletes the one it replaces, so a pointer from popupView() must
    // not be kept across this call.
    auto* view = new QListView;
    view->setObjectName(QStringLiteral("memberProposals"));
    view->setMaximumHeight(kPopupMaxHeight);
    view->setUniformItemSizes(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setMouseTracking(true);
    view->setLayoutDirection(Qt::RightToLeft);
    Kit::setKind(view, QStringLiteral("popupList"));
    m_completer->setPopup(view);
    // After setPopup, which puts in a delegate of its own.
    view->setItemDelegate(new ProposalDelegate(detailed, view));
    const int rowHeight = detailed ? kDetailedRowHeight : kPlainRowHeight;
    // Whole rows that fit in the maximum height: (300 - 8) / 58 gives 5 detailed rows, (300 - 8) /
    // 42 gives 6 plain ones.
    m_completer->setMaxVisibleItems(qMax(1, (kPopupMaxHeight - 8) / rowHeight));
}

void MemberPicker::setPaidIds(const QStringList& ids) {
    m_paidIds = QSet<QString>(ids.begin(), ids.end());
    if (popupView() && popupView()->isVisible())
        rebuild();
}

void MemberPicker::setPlaceholder(const QString& text) {
    m_field->setPlaceholderText(text);
}

QList<Member> MemberPicker::proposalsFor(const QList<Member>& members, const QString& text) {
    // No text also covers a field just focused; mid() returns the whole list when it holds fewer
    // than kEmptyProposals.
    if (text.isEmpty())
        return members.mid(0, kEmptyProposals);
    const QString needle = text.toLower();
    QList<Member> result;
    for (const Member& m : members)
        if (m.fullName.toLower().contains(needle))
            result.append(m);
    return result;
}

QList<Member> MemberPicker::proposals() const {
    return proposalsFor(m_source ? m_source() : QList<Member>{}, m_field->text());
}

QListView* MemberPicker::popupView() const {
    return qobject_cast<QListView*>(m_completer->popup());
}

void MemberPicker::rebuild() {
    // m_current and the model rows must come from the same read, because the activated handler
    // searches m_current for the id stored in a row.
    m_current = proposals();
    // Qt re-places an open list when its rows change, beside the field in right-to-left.
    const bool open = popupView() && popupView()->isVisible();
    m_model->clear();
    for (const Member& m : std::as_const(m_current)) {
        auto* item = new QStandardItem(m.fullName);
        item->setEditable(false);
        item->setData(m.id, IdRole);
        item->setData(m.balance.cents(), BalanceRole);
        // Paid is false in plain mode, so the badge and check appear only in detailed lists.
        item->setData(m_options.detailed && m_paidIds.contains(m.id), PaidRole);
        m_model->appendRow(item);
    }
    if (open)
        placePopup();
}

void MemberPicker::showProposals() {
    rebuild();
    if (m_current.isEmpty() || !m_field->isVisible()) {
        m_completer->popup()->hide();
        return;
    }
    // complete() opens the popup with Qt's own placement, so placePopup() has to come after it to
    // set the final geometry.
    m_completer->complete(m_field->rect());
    placePopup();
}

void MemberPicker::placePopup() {
    QListView* popup = popupView();
    const QRect field(m_field->mapToGlobal(QPoint(0, 0)), m_field->size());
    const QRect screen = m_field->screen() ? m_field->screen()->availableGeometry()
                                           : QRect(field.topLeft(), QSize(4096, 4096));
    // Rows past the completer's limit are reached by scrolling. Three detailed rows ask for 3 * 58
    // + 6 = 180 pixels.
    const int rows = qMin(m_model->rowCount(), m_completer->maxVisibleItems());
    // The same few pixels of margin Qt gives the list, so the last row shows whole.
    int height = qMin(kPopupMaxHeight, qMax(1, rows) * popup->sizeHintForRow(0) + 6);
    const int below = screen.bottom() - field.bottom();
    const int above = field.top() - screen.top();
    // The list goes above only when it doesn't fit below and there is more room above; it is then
    // cut to the side chosen. A height of 180 with 120 below and 90 above stays below, cut to 120.
    const bool up = height > below && above > below;
    height = qMin(height, up ? above : below);
    const int width = qMin(field.width(), screen.width());
    // Shifts the list left when it would pass the screen's right edge: on a screen from 0 to 1919,
    // a 300 pixel list for a field at 1700 moves to 1620. The width is capped first, which keeps
    // the lower bound from exceeding the upper.
    const int x = qBound(screen.left(), field.left(), screen.right() + 1 - width);
    const int y = up ? field.top() - height : field.bottom() + 1;
    popup->setGeometry(x, y, width, height);
}

void MemberPicker::choose(const Member& member) {
    // The state is complete before memberChosen goes out, so slots can read selectedMember() and
    // the field.
    m_selected = member;
    m_field->setText(member.fullName);
    m_completer->popup()->hide();
    updateClearAction();
    Q_EMIT memberChosen(member);
}

void MemberPicker::clear() {
    m_field->clear();
    // Read before the reset, so that clearing a picker with no choice emits nothing, though
    // leftover text is still removed.
    const bool had = m_selected.has_value();
    m_selected.reset();
    updateClearAction();
    if (had)
        Q_EMIT selectionCleared();
}

void MemberPicker::updateClearAction() {
    m_clearAction->setVisible(m_options.clearButton && m_selected.has_value());
}

void MemberPicker::focusField() {
    // Set just around setFocus(), whose FocusIn event reaches eventFilter() during the call when
    // the window is active.
    m_quietFocus = true;
    m_field->setFocus(Qt::OtherFocusReason);
    m_quietFocus = false;
}

bool MemberPicker::eventFilter(QObject* watched, QEvent* event) {
    // Once a member is chosen, focus, clicks and arrow keys no longer open the list; typing still
    // does, through textEdited.
    if (watched == m_field && !m_selected) {
        if (event->type() == QEvent::FocusIn) {
            auto* focus = static_cast<QFocusEvent*>(event);
            // Coming back from the proposals popup or to the window must not reopen it.
            if (focus->reason() != Qt::PopupFocusReason && focus->reason() != Qt::ActiveWindowFocusReason &&
                !m_quietFocus)
                showProposals();
        } else if (event->type() == QEvent::KeyPress && !m_completer->popup()->isVisible()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                showProposals();
                // Consumed, so the arrow that opens the list does nothing else in the field.
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease && !m_completer->popup()->isVisible()) {
            showProposals();
        }
    }
    return QWidget::eventFilter(watched, event);
}
