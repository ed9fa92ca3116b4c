/*
 * Shows a labelled date in a clickable frame and lets the user change it in a popup calendar. A
 * click, Space or F4 leads to openPicker, which builds a fresh calendar from the stored date and
 * range. A pick goes back through setDate, the one place that stores the date, refreshes the label
 * and emits dateChanged. The popup deletes itself on closing, and the guarded pointer to it tells
 * whether a calendar is open.
 */
#include "kit/ledger_date_tile.h"

#include "kit/kit.h"
#include "kit/ledger_ui.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

LedgerDateTile::LedgerDateTile(const QString& label, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("dateTile"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    Kit::setKind(this, QStringLiteral("dateTile"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(
        oribel::Icons::pixmap(QStringLiteral("calendar_today"), Kit::color(Kit::Tone::Primary), 22));
    row->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(label);
    Kit::setTextRole(title, Kit::TextRole::Small);
    Kit::setTone(title, Kit::Tone::Muted);
    // Stays blank until the first accepted setDate, since the tile starts with a null date.
    m_dateLabel = new QLabel;
    m_dateLabel->setObjectName(QStringLiteral("dateText"));
    Kit::setTextRole(m_dateLabel, Kit::TextRole::Emphasis);
    Kit::setTone(m_dateLabel, Kit::Tone::Text);
    texts->addWidget(title);
    texts->addWidget(m_dateLabel);
    row->addLayout(texts, 1);

    auto* arrow = new QLabel;
    arrow->setPixmap(oribel::Icons::pixmap(QStringLiteral("expand_more"), Kit::color(Kit::Tone::Muted), 20));
    row->addWidget(arrow);
}

// Invalid dates and repeats are ignored, so dateChanged means a real change. The range is not
// consulted here; it bounds only what the calendar offers.
void LedgerDateTile::setDate(const QDate& date) {
    if (!date.isValid() || date == m_date)
        return;
    m_date = date;
    refresh();
    Q_EMIT dateChanged(m_date);
}

// Takes effect at the next openPicker, as an open calendar is not updated. An invalid date leaves
// its side without a limit of the tile's own.
void LedgerDateTile::setRange(const QDate& minimum, const QDate& maximum) {
    m_minimum = minimum;
    m_maximum = maximum;
}

QCalendarWidget* LedgerDateTile::picker() const {
    return m_popup ? m_popup->findChild<QCalendarWidget*>() : nullptr;
}

void LedgerDateTile::refresh() {
    m_dateLabel->setText(Format::slashDate(m_date));
    // Digits alone would align to the left; keep the date under its label.
    m_dateLabel->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                              (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
}

void LedgerDateTile::openPicker() {
    if (m_popup)
        return;
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("datePopup"));
    Kit::setKind(popup, QStringLiteral("popup"));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* calendar = new QCalendarWidget(popup);
    calendar->setObjectName(QStringLiteral("datePicker"));
    calendar->setLocale(Kit::locale());
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    if (m_minimum.isValid())
        calendar->setMinimumDate(m_minimum);
    if (m_maximum.isValid())
        calendar->setMaximumDate(m_maximum);
    // Set after the limits, so the selection is made within the final range.
    calendar->setSelectedDate(m_date);
    layout->addWidget(calendar);
    // A click on a day (or Enter on it) picks it; a date out of range cannot be selected.
    connect(calendar, &QCalendarWidget::activated, this, [this, popup](const QDate& picked) {
        setDate(picked);
        popup->close();
    });
    connect(calendar, &QCalendarWidget::clicked, this, [this, popup](const QDate& picked) {
        setDate(picked);
        popup->close();
    });
    m_popup = popup;

    // The popup needs its final size before it is placed. Left to right the left edges line up,
    // right to left the right edges: a 300 wide tile and a 260 wide popup give x = 40.
    popup->adjustSize();
    QPoint pos =
        mapToGlobal(QPoint(layoutDirection() == Qt::RightToLeft ? width() - popup->width() : 0, height()));
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        // The inner qMax keeps the upper bound from falling below the lower one when the popup is
        // wider than the screen.
        pos.setX(qBound(area.left(), pos.x(), qMax(area.left(), area.right() - popup->width())));
        // Without room below, the popup goes above the tile, but not past the top of the screen.
        // With a tile at y 900 and 60 high, a 250 high popup would reach 1210; if the screen ends
        // at 1079 it moves to 900 - 250 = 650.
        if (pos.y() + popup->height() > area.bottom())
            pos.setY(qMax(area.top(), mapToGlobal(QPoint(0, 0)).y() - popup->height()));
    }
    popup->move(pos);
    popup->show();
    // Gives the keyboard to the calendar, so the arrow keys move between days at once.
    calendar->setFocus();
}

void LedgerDateTile::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the tile cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openPicker();
    QFrame::mouseReleaseEvent(event);
}

void LedgerDateTile::keyPressEvent(QKeyEvent* event) {
    // Enter stays with the dialog (it submits the form); Space or F4 opens the calendar.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_F4) {
        openPicker();
        return;
    }
    QFrame::keyPressEvent(event);
}
