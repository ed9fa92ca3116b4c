/*
 * Draws the page's top bar and the rounded card panel. The bar is one row of three parts, leading
 * widgets, title and actions, and later additions go into the layouts made by the constructor. A
 * click on the back button first emits backRequested and then leaves the page, unless the bar is
 * marked as handled.
 */
#include "kit/app_bar.h"

#include "config/app_theme.h"
#include "kit/kit.h"
#include "shell/leave_guard.h"
#include "shell/navigator.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QToolButton>

AppBar::AppBar(const QString& title, QWidget* parent, bool showBack) : QWidget(parent) {
    setObjectName(QStringLiteral("AppBar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(60);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);

    m_leading = new QHBoxLayout;
    m_leading->setSpacing(4);
    // Without a back button m_back stays null, so backButton() can return null.
    if (showBack) {
        m_back = new QToolButton(this);
        m_back->setObjectName(QStringLiteral("BackButton"));
        // In a right-to-left window "back" points to the right.
        m_back->setIcon(oribel::Icons::icon(QStringLiteral("arrow_forward"), AppStyle::onPrimary(), 24));
        m_back->setIconSize(QSize(24, 24));
        m_back->setToolTip(QStringLiteral("رجوع"));
        m_back->setAccessibleName(QStringLiteral("رجوع"));
        m_back->setCursor(Qt::PointingHandCursor);
        connect(m_back, &QToolButton::clicked, this, [this] {
            // The signal goes out before the flag is read, so a directly connected slot can still
            // call setBackHandled(true) and keep the page open.
            Q_EMIT backRequested();
            if (!m_backHandled)
                Navigator::leave(this);
        });
        m_leading->addWidget(m_back);
    }
    row->addLayout(m_leading);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("AppBarTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    Kit::setTextRole(m_title, Kit::TextRole::BarTitle);
    // Ignored drops the title's width from the size calculation, so a long title cannot force the
    // window to be wider.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);

    m_actions = new QHBoxLayout;
    m_actions->setSpacing(4);
    row->addLayout(m_actions);
}

void AppBar::setTitle(const QString& title) {
    m_title->setText(title);
}

QString AppBar::title() const {
    return m_title->text();
}

QToolButton* AppBar::addAction(const QString& icon, const QString& toolTip) {
    auto* button = new QToolButton(this);
    button->setIcon(oribel::Icons::icon(icon, AppStyle::onPrimary(), 24));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    m_actions->addWidget(button);
    return button;
}

void AppBar::addLeading(QWidget* w) {
    w->setParent(this);
    m_leading->addWidget(w);
}

void AppBar::setTitleWidget(QWidget* w) {
    // The cast relies on the constructor having installed a QHBoxLayout as the bar's layout.
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (m_titleWidget) {
        row->replaceWidget(m_titleWidget, w);
        // replaceWidget only takes the old widget out of the row, so it has to be deleted
        // separately.
        m_titleWidget->deleteLater();
    } else {
        row->replaceWidget(m_title, w);
        // The label is hidden rather than deleted because setTitle() and title() go on using it.
        m_title->hide();
    }
    m_titleWidget = w;
}

void AppBar::paintEvent(QPaintEvent*) {
    // Styled background from the application stylesheet (primary colour).
    QStyleOption option;
    // A QWidget subclass with its own paintEvent must draw PE_Widget itself for the style sheet
    // background to appear.
    option.initFrom(this);
    QPainter p(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
}

CardFrame::CardFrame(QWidget* parent, int radius) : QWidget(parent), m_radius(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
    // These margins keep a layout's contents off the strip around the body where the shadow is
    // drawn.
    setContentsMargins(2, 2, 2, 4);
}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(2, 1, -2, -4);
    // Three faint layers, largest first, overlap so that the shadow darkens towards the card. For
    // i = 3 the body grows by 2 at the sides, 1 at the top and 4 at the bottom, which exactly
    // reaches the widget's edges; for i = 1 it only moves down, by 1 at the top and 2 at the
    // bottom.
    for (int i = 3; i >= 1; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(body.adjusted(-i + 1, -i + 2, i - 1, i + 1), m_radius + i, m_radius + i);
        p.fillPath(shadow, AppStyle::shadow(6));
    }
    QPainterPath path;
    path.addRoundedRect(body, m_radius, m_radius);
    p.fillPath(path, AppTheme::cardColor());
}
