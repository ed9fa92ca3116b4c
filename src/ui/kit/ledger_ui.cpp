#include "kit/ledger_ui.h"

#include "config/app_theme.h"
#include "utils/formatting.h"
#include "utils/icons.h"
#include "kit/custom_text_field.h"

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

namespace LedgerUi {

QColor primary() {
    return AppTheme::primaryColor();
}
QColor secondary() {
    return AppTheme::secondaryColor();
}
QColor accent() {
    return AppTheme::accentColor();
}
QColor background() {
    return AppTheme::backgroundColor();
}
QColor textPrimary() {
    return AppTheme::textPrimaryColor();
}
QColor textSecondary() {
    return AppTheme::textSecondaryColor();
}
QColor success() {
    return AppTheme::successColor();
}
QColor error() {
    return AppTheme::errorColor();
}
QColor warning() {
    return AppTheme::warningColor();
}

QLocale locale() {
    return QLocale(QLocale::Arabic, QLocale::Morocco);
}

QString money(double value) {
    return Format::fixed2(value) + QStringLiteral(" د.م");
}

QString rgba(const QColor& color, double alpha) {
    // Style sheets take alpha as 0..255.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(qBound(0, qRound(alpha * 255), 255));
}

QLabel* pill(const QString& text, const QColor& color, const QString& objectName) {
    auto* label = new QLabel(text);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 4px 10px; "
                       "font-weight: 600; }")
            .arg(rgba(color, 0.12), color.darker(115).name()));
    return label;
}

QWidget* iconPill(const QString& icon, const QString& text, const QColor& color, QLabel** textLabel) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("iconPill"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(
        QStringLiteral("#iconPill { background: %1; border-radius: 18px; }").arg(rgba(color, 0.12)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(iconLabel(icon, color, 18));
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(color.name()));
    row->addWidget(label);
    if (textLabel)
        *textLabel = label;
    return box;
}

QLabel* letterAvatar(const QString& name, const QColor& color, int size) {
    const QString trimmed = name.trimmed();
    auto* label = new QLabel(trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; font-weight: 700; "
                       "font-size: %4px; }")
            .arg(rgba(color, 0.15), color.name())
            .arg(size / 2)
            .arg(size * 2 / 5));
    return label;
}

QLabel* iconLabel(const QString& icon, const QColor& color, int size) {
    auto* label = new QLabel;
    label->setPixmap(oribel::Icons::pixmap(icon, color, size));
    label->setFixedSize(size, size);
    return label;
}

QWidget* emptyState(const QString& icon, const QString& text, const QString& objectName) {
    auto* box = new QWidget;
    box->setObjectName(objectName.isEmpty() ? QStringLiteral("emptyState") : objectName);
    auto* column = new QVBoxLayout(box);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(16);
    auto* image = iconLabel(icon, textSecondary().lighter(140), 80);
    column->addWidget(image, 0, Qt::AlignHCenter);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("emptyText"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 18px;").arg(textSecondary().name()));
    column->addWidget(label, 0, Qt::AlignHCenter);
    return box;
}

QFrame* card(const QString& objectName, int radius) {
    auto* frame = new QFrame;
    const QString name = objectName.isEmpty() ? QStringLiteral("ledgerCard") : objectName;
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(
        QStringLiteral("#%1 { background: white; border: 1px solid #E8ECF1; border-radius: %2px; }")
            .arg(name)
            .arg(radius));
    return frame;
}

QToolButton* iconButton(const QString& icon, const QColor& color, const QString& tooltip,
                        const QString& objectName, int size) {
    auto* button = new QToolButton;
    if (!objectName.isEmpty())
        button->setObjectName(objectName);
    button->setIcon(oribel::Icons::icon(icon, color, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 6px; }"
                                         "QToolButton:hover { background: %1; }")
                              .arg(rgba(color, 0.12)));
    return button;
}

void alignNumberField(CustomTextField* field) {
    if (QLineEdit* line = field->lineEdit())
        line->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                           (field->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
}

QFrame* tintedBox(const QColor& color, QHBoxLayout** layout) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("tintedBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(
        QStringLiteral("#tintedBox { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(rgba(color, 0.10), rgba(color, 0.35)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    if (layout)
        *layout = row;
    return box;
}

} // namespace LedgerUi

LedgerSummaryCard::LedgerSummaryCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summaryCard"));
    m_from = [] { return LedgerUi::primary(); };
    m_to = [] { return LedgerUi::primary().darker(135); };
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

QLabel* LedgerSummaryCard::addFigure(const QString& title, const QString& objectName, const QString& icon) {
    if (m_figures->count() > 0) {
        auto* line = new QFrame;
        line->setFixedWidth(1);
        line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.35);"));
        m_figures->addWidget(line);
    }
    auto* box = new QVBoxLayout;
    box->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    head->addStretch(1);
    if (!icon.isEmpty())
        head->addWidget(LedgerUi::iconLabel(icon, QColor(255, 255, 255, 220), 18));
    auto* caption = new QLabel(title);
    caption->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.85); font-size: 13px;"));
    head->addWidget(caption);
    head->addStretch(1);
    box->addLayout(head);
    auto* value = new QLabel;
    value->setObjectName(objectName);
    value->setAlignment(Qt::AlignCenter);
    value->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 700;"));
    box->addWidget(value);
    m_figures->addLayout(box, 1);
    return value;
}

void LedgerSummaryCard::setBottom(QWidget* widget) {
    m_column->addWidget(widget);
}

void LedgerSummaryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, m_from());
    gradient.setColorAt(1, m_to());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -4), 20, 20);
    p.fillPath(path.translated(0, 3), QColor(0, 0, 0, 25));
    p.fillPath(path, gradient);
}

LedgerTabBar::LedgerTabBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ledgerTabs"));
    setFixedHeight(50);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

int LedgerTabBar::addTab(const QString& icon, const QString& text) {
    m_tabs.append({icon, text});
    if (m_current < 0)
        m_current = 0;
    update();
    return int(m_tabs.size()) - 1;
}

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
    return QRect(slot * w, 0,
                 index == (layoutDirection() == Qt::RightToLeft ? 0 : n - 1) ? width() - slot * w : w,
                 height());
}

void LedgerTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), LedgerUi::primary());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < m_tabs.size(); ++i) {
        const QRect r = tabRect(i);
        const bool current = i == m_current;
        const QColor color = current ? QColor(Qt::white) : QColor(255, 255, 255, 190);
        QFont f = font();
        f.setPixelSize(15);
        f.setWeight(current ? QFont::Bold : QFont::Medium);
        p.setFont(f);
        const int textW = p.fontMetrics().horizontalAdvance(m_tabs[i].text);
        const int iconS = 20;
        const int gap = 8;
        const int total = iconS + gap + textW;
        const int left = r.center().x() - total / 2;
        // Reading order: icon first, then the text.
        const QRect iconRect(rtl ? left + textW + gap : left, r.center().y() - iconS / 2, iconS, iconS);
        const QRect textRect(rtl ? left : left + iconS + gap, r.top(), textW + 2, r.height());
        p.drawPixmap(iconRect, oribel::Icons::pixmap(m_tabs[i].icon, color, iconS));
        p.setPen(color);
        p.drawText(textRect, Qt::AlignCenter, m_tabs[i].text);
        if (current)
            p.fillRect(QRect(r.left() + r.width() / 6, height() - 3, r.width() * 2 / 3, 3), Qt::white);
        if (current && hasFocus())
            p.fillRect(QRect(r.left() + 4, 4, r.width() - 8, height() - 8), QColor(255, 255, 255, 30));
    }
}

void LedgerTabBar::mouseReleaseEvent(QMouseEvent* event) {
    for (int i = 0; i < m_tabs.size(); ++i)
        if (tabRect(i).contains(event->position().toPoint()))
            setCurrentIndex(i);
}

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
    m_previous =
        LedgerUi::iconButton(QStringLiteral("chevron_right"), QColor(Qt::white),
                             QStringLiteral("السنة السابقة"), QStringLiteral("previousYearButton"), 26);
    m_next = LedgerUi::iconButton(QStringLiteral("chevron_left"), QColor(Qt::white),
                                  QStringLiteral("السنة التالية"), QStringLiteral("nextYearButton"), 26);
    m_label = new QLabel(QString::number(year));
    m_label->setObjectName(QStringLiteral("yearLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setMinimumWidth(90);
    m_label->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: 20px; font-weight: 700; "
                       "background: rgba(255,255,255,0.2); border-radius: 14px; padding: 4px 16px; }"));
    row->addStretch(1);
    row->addWidget(m_previous);
    row->addWidget(m_label);
    row->addWidget(m_next);
    row->addStretch(1);
    connect(m_previous, &QToolButton::clicked, this, [this] { setYear(m_year - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { setYear(m_year + 1); });
}

void LedgerYearStepper::setYear(int year) {
    if (year == m_year)
        return;
    m_year = year;
    m_label->setText(QString::number(year));
    Q_EMIT yearChanged(year);
}
