/*
 * Shows balance movements as cards in a scrolling column, or a single message in their place.
 * setLines() and setMessage() both empty the column through clear() and fill it through insert().
 * The column's last item is a permanent stretch that both helpers work around, and m_rows counts
 * movement cards but not a message.
 */
#include "kit/movement_list.h"

#include "kit/activity_item.h"
#include "kit/kit.h"
#include "utils/bidi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

MovementList::MovementList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("movementList"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("ScrollContent"));
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    // Keeps the cards packed at the top. It must stay the last item: clear() stops when one item
    // is left, and insert() puts widgets just before it.
    m_column->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
}

QString MovementList::kindText(const QString& kind) {
    if (kind == MovementKind::topUp)
        return QStringLiteral("إضافة رصيد");
    if (kind == MovementKind::payment)
        return QStringLiteral("دفع من الرصيد");
    if (kind == MovementKind::deduction)
        return QStringLiteral("اقتطاع تلقائي");
    if (kind == MovementKind::refund)
        return QStringLiteral("إرجاع بعد حذف دفعة");
    if (kind == MovementKind::correction)
        return QStringLiteral("تصحيح");
    if (kind == MovementKind::opening)
        return QStringLiteral("رصيد افتتاحي");
    // An unknown kind is shown as its raw text, so a new kind needs a case here to get a label.
    return kind;
}

Kit::Tone MovementList::amountTone(Money amount) {
    // Zero takes the success tone, although signedMoney() gives it no plus sign.
    return amount.isNegative() ? Kit::Tone::Danger : Kit::Tone::SuccessStrong;
}

QString MovementList::signedMoney(Money amount) {
    // Isolated, or the right-to-left line puts the sign after the digits.
    const QString number = (amount.isPositive() ? QStringLiteral("+") : QString()) + amount.fixed2();
    return Bidi::leftToRight(number) + QStringLiteral(" د.م");
}

void MovementList::clear() {
    while (m_column->count() > 1) {
        QLayoutItem* item = m_column->takeAt(0);
        // takeAt() only detaches the item, and deleting a layout item doesn't delete its widget,
        // so both are deleted here.
        delete item->widget();
        delete item;
    }
    m_rows = 0;
}

void MovementList::setMessage(const QString& text) {
    clear();
    insert(Kit::text(Kit::TextRole::Body, text, Kit::Tone::Muted, QStringLiteral("movementMessage")));
}

// Shown at once: rows added to a dialog already on screen would wait for the event loop.
void MovementList::insert(QWidget* widget) {
    m_column->insertWidget(m_column->count() - 1, widget);
    widget->show();
}

void MovementList::setLines(const QList<BalanceLine>& lines) {
    clear();
    if (lines.isEmpty()) {
        // setMessage() leaves m_rows at 0, so rowCount() reports an empty list even though a line
        // of text is on show.
        setMessage(QStringLiteral("لا توجد حركات على هذا الرصيد"));
        return;
    }
    for (const BalanceLine& line : lines) {
        // Each card goes in just before the stretch, which keeps the order of the lines given.
        insert(row(line));
        ++m_rows;
    }
}

QWidget* MovementList::row(const BalanceLine& line) const {
    const BalanceMovement& m = line.movement;
    auto* card = Kit::card(QStringLiteral("movementRow"));
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* kind = Kit::tag(kindText(m.kind), amountTone(m.amount));
    kind->setObjectName(QStringLiteral("movementKind"));
    heading->addWidget(kind);
    heading->addWidget(Kit::text(Kit::TextRole::Caption, ActivityItem::timeText(m.createdAt),
                                 Kit::Tone::Muted, QStringLiteral("movementTime")));
    heading->addStretch(1);
    texts->addLayout(heading);
    // Reason and user are both optional. With both the line reads "reason - user", with one it has
    // no separator, and with neither no label is added.
    QStringList details;
    if (m.reason)
        details << *m.reason;
    if (m.userName)
        details << *m.userName;
    if (!details.isEmpty())
        texts->addWidget(Kit::text(Kit::TextRole::Caption, details.join(QStringLiteral(" - ")),
                                   Kit::Tone::Muted, QStringLiteral("movementDetail")));
    // The stretch of 1 gives spare width to the texts and pushes the figures to the card's far
    // end.
    layout->addLayout(texts, 1);

    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    auto* amount = Kit::text(Kit::TextRole::Strong, signedMoney(m.amount), amountTone(m.amount),
                             QStringLiteral("movementAmount"));
    auto* after =
        Kit::text(Kit::TextRole::Caption, QStringLiteral("الرصيد: ") + Kit::money(line.balanceAfter),
                  Kit::Tone::Muted, QStringLiteral("movementBalance"));
    for (QLabel* label : {amount, after}) {
        // AlignLeading follows the layout direction, so both figures start at the same edge.
        label->setAlignment(Qt::AlignVCenter | Qt::AlignLeading);
        figures->addWidget(label);
    }
    layout->addLayout(figures);
    return card;
}
