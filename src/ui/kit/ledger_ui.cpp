/*
 * Builds and paints the head of a ledger screen: a gradient card of figures with a year stepper
 * under it, and a row of tabs. LedgerYearSummary puts a LedgerYearStepper in the bottom slot of
 * its base card, and the arrows' clicks go through setYear and come out as yearChanged. The tab
 * bar has no child widgets: painting and mouse hits share the geometry of tabRect, while mouse and
 * keys both end in setCurrentIndex. Both setters ignore the value already held, so a listener may
 * set it back without starting a loop.
 */
#include "kit/ledger_ui.h"

#include "config/app_theme.h"
#include "kit/custom_text_field.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

LedgerSummaryCard::LedgerSummaryCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summaryCard"));
    // Defaults for a card that never gets setColors. A factor of 135 divides the brightness by
    // 1.35.
    m_from = [] { return Kit::color(Kit::Tone::Primary); };
    m_to = [] { return Kit::color(Kit::Tone::Primary).darker(135); };
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(20, 16, 20, 12);
    m_column->setSpacing(8);
    m_figures = new QHBoxLayout;
    m_figures->setSpacing(12);
    m_column->addLayout(m_figures);
}

void LedgerSummaryCard::setColors(ColorSource from, ColorSource to) {
    m_from = std::move(from);
    m_to = std::move(to);
    update();
}

// The value label comes back empty for the caller to fill. The new layouts and labels have no
// parent until the last addLayout hands them to the card, which then owns them.
QLabel* LedgerSummaryCard::addFigure(const QString& title, const QString& objectName, const QString& icon) {
    // A divider goes before each figure but the first, so three figures get two lines. The count
    // includes the dividers, so it tells only whether the row is empty, not how many figures it
    // has.
    if (m_figures->count() > 0) {
        auto* line = new QFrame;
        line->setFixedWidth(1);
        Kit::setKind(line, QStringLiteral("figureDivider"));
        m_figures->addWidget(line);
    }
    auto* box = new QVBoxLayout;
    box->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    // This stretch and the one after the caption keep icon and title together in the middle.
    head->addStretch(1);
    if (!icon.isEmpty())
        head->addWidget(Kit::iconLabel(icon, Kit::Tone::OnPrimarySoft, 18));
    auto* caption = new QLabel(title);
    Kit::setKind(caption, QStringLiteral("figureCaption"));
    head->addWidget(caption);
    head->addStretch(1);
    box->addLayout(head);
    auto* value = new QLabel;
    value->setObjectName(objectName);
    value->setAlignment(Qt::AlignCenter);
    Kit::setTextRole(value, Kit::TextRole::Money);
    Kit::setTone(value, Kit::Tone::OnPrimary);
    box->addWidget(value);
    // Every figure gets the same stretch, so they share the width that the 1-pixel dividers leave.
    m_figures->addLayout(box, 1);
    return value;
}

// Appends below what the column already holds: a second call adds another widget and does not
// replace the first.
void LedgerSummaryCard::setBottom(QWidget* widget) {
    m_column->addWidget(widget);
}

LedgerYearSummary::LedgerYearSummary(int year, ColorSource from, ColorSource to, QWidget* parent)
    : LedgerSummaryCard(parent) {
    setColors(std::move(from), std::move(to));
    m_stepper = new LedgerYearStepper(year);
    setBottom(m_stepper);
}

void LedgerSummaryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, m_from());
    gradient.setColorAt(1, m_to());
    QPainterPath path;
    // The body ends 4 pixels above the bottom edge to leave room for the shadow, which is 3 lower.
    // At a height of 100 the body covers 0 to 96 and the shadow 3 to 99.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -4), 20, 20);
    p.fillPath(path.translated(0, 3), AppStyle::shadow(25));
    p.fillPath(path, gradient);
}

LedgerTabBar::LedgerTabBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ledgerTabs"));
    setFixedHeight(50);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

// The first tab becomes current without currentChanged, so the owner has to show the first page
// itself.
int LedgerTabBar::addTab(const QString& icon, const QString& text) {
    m_tabs.append({icon, text});
    if (m_current < 0)
        m_current = 0;
    update();
    return int(m_tabs.size()) - 1;
}

// Indexes out of range are ignored. keyPressEvent relies on this: an arrow pressed at either end
// asks for -1 or the tab count, and nothing happens.
void LedgerTabBar::setCurrentIndex(int index) {
    if (index < 0 || index >= m_tabs.size() || index == m_current)
        return;
    m_current = index;
    update();
    Q_EMIT currentChanged(index);
}

QString LedgerTabBar::tabText(int index) const {
    return index >= 0 && index < m_tabs.size() ? m_tabs[index].text : QString();
}

QRect LedgerTabBar::tabRect(int index) const {
    if (m_tabs.isEmpty())
        return {};
    const int n = int(m_tabs.size());
    const int w = width() / n;
    // The first tab sits at the start side: the right in a right-to-left window.
    const int slot = layoutDirection() == Qt::RightToLeft ? n - 1 - index : index;
    // The tab at the right edge (index 0 in right-to-left, else the last) also takes the pixels
    // lost in the division. With a width of 100 and three tabs, two are 33 wide and the rightmost
    // is 34.
    return QRect(slot * w, 0,
                 index == (layoutDirection() == Qt::RightToLeft ? 0 : n - 1) ? width() - slot * w : w,
                 height());
}

void LedgerTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Kit::color(Kit::Tone::Primary));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < m_tabs.size(); ++i) {
        const QRect r = tabRect(i);
        const bool current = i == m_current;
        const QColor color = current ? AppStyle::onPrimary() : AppStyle::onPrimary(190);
        // The font must be set before the text is measured, since the current tab uses another
        // one.
        p.setFont(AppStyle::font(current ? Kit::TextRole::Heading : Kit::TextRole::Tab));
        const int textW = p.fontMetrics().horizontalAdvance(m_tabs[i].text);
        const int iconS = 20;
        const int gap = 8;
        const int total = iconS + gap + textW;
        // Icon, gap and text are centred as one block. A text 60 wide gives a total of 88, so the
        // block starts 44 left of the centre; in right-to-left the icon then sits at left + 68.
        const int left = r.center().x() - total / 2;
        // Reading order: icon first, then the text.
        const QRect iconRect(rtl ? left + textW + gap : left, r.center().y() - iconS / 2, iconS, iconS);
        const QRect textRect(rtl ? left : left + iconS + gap, r.top(), textW + 2, r.height());
        p.drawPixmap(iconRect, oribel::Icons::pixmap(m_tabs[i].icon, color, iconS));
        p.setPen(color);
        p.drawText(textRect, Qt::AlignCenter, m_tabs[i].text);
        // The line covers the middle two thirds of the tab: 80 pixels from offset 20 in a tab 120
        // wide.
        if (current)
            p.fillRect(QRect(r.left() + r.width() / 6, height() - 3, r.width() * 2 / 3, 3),
                       AppStyle::onPrimary());
        if (current && hasFocus())
            p.fillRect(QRect(r.left() + 4, 4, r.width() - 8, height() - 8), AppStyle::onPrimary(30));
    }
}

// The release point decides, so dragging off the bar before letting go selects nothing. The
// rectangles do not overlap, so at most one tab matches.
void LedgerTabBar::mouseReleaseEvent(QMouseEvent* event) {
    for (int i = 0; i < m_tabs.size(); ++i)
        if (tabRect(i).contains(event->position().toPoint()))
            setCurrentIndex(i);
}

// The arrows follow the screen, not the index: in right-to-left the next tab lies to the left, so
// Left adds 1. Other keys go to the base class so that they can reach the parent.
void LedgerTabBar::keyPressEvent(QKeyEvent* event) {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (event->key() == Qt::Key_Left)
        setCurrentIndex(m_current + (rtl ? 1 : -1));
    else if (event->key() == Qt::Key_Right)
        setCurrentIndex(m_current + (rtl ? -1 : 1));
    else
        QWidget::keyPressEvent(event);
}

LedgerYearStepper::LedgerYearStepper(int year, QWidget* parent) : QWidget(parent), m_year(year) {
    setObjectName(QStringLiteral("yearStepper"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_previous = Kit::iconButton(QStringLiteral("chevron_right"), Kit::Tone::OnPrimary,
                                 QStringLiteral("السنة السابقة"), QStringLiteral("previousYearButton"), 26);
    m_next = Kit::iconButton(QStringLiteral("chevron_left"), Kit::Tone::OnPrimary,
                             QStringLiteral("السنة التالية"), QStringLiteral("nextYearButton"), 26);
    m_label = new QLabel(QString::number(year));
    m_label->setObjectName(QStringLiteral("yearLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    // The minimum width keeps the arrows in place when the digits change width.
    m_label->setMinimumWidth(90);
    Kit::setKind(m_label, QStringLiteral("yearLabel"));
    row->addStretch(1);
    row->addWidget(m_previous);
    row->addWidget(m_label);
    row->addWidget(m_next);
    row->addStretch(1);
    // The year is read at the click, so the step also counts from a year set through setYear.
    connect(m_previous, &QToolButton::clicked, this, [this] { setYear(m_year - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { setYear(m_year + 1); });
}

// Label and m_year change before the signal, so slots that read year() see the new value.
void LedgerYearStepper::setYear(int year) {
    if (year == m_year)
        return;
    m_year = year;
    m_label->setText(QString::number(year));
    Q_EMIT yearChanged(year);
}
