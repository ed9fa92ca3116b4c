/*
 * Switches a stacked layout between a fixed message and a child made on demand. Resize and show
 * events both lead to decide, which compares the current width with the minimum and can be
 * repeated without effect while the side of the limit stays the same. At 899 the child is dropped,
 * and at 900 the factory is called for a new one, so state held in the child does not survive
 * narrowing.
 */
#include "shell/desktop_window_wrapper.h"

#include "kit/kit.h"

#include "config/app_theme.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

DesktopWindowWrapper::DesktopWindowWrapper(std::function<QWidget*()> makeChild, QWidget* parent)
    : QWidget(parent), m_makeChild(std::move(makeChild)) {
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_message = new QWidget(this);
    m_message->setObjectName(QStringLiteral("WidthMessage"));
    // A plain child widget does not paint its palette's window colour without this.
    m_message->setAutoFillBackground(true);
    QPalette pal = m_message->palette();
    pal.setColor(QPalette::Window, AppTheme::backgroundColor());
    m_message->setPalette(pal);
    auto* column = new QVBoxLayout(m_message);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(12);
    auto* icon = new QLabel(m_message);
    icon->setPixmap(oribel::Icons::pixmap(QStringLiteral("screen_rotation"), AppTheme::primaryColor(), 64));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("يرجى تكبير النافذة"), m_message);
    title->setObjectName(QStringLiteral("WidthMessageTitle"));
    Kit::setTextRole(title, Kit::TextRole::Money);
    title->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(QStringLiteral("الحد الأدنى للعرض: 900 بكسل"), m_message);
    Kit::setTone(hint, Kit::Tone::Muted);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(hint);
    // The first widget added to an empty stack becomes current, so the message is the page until
    // decide runs.
    m_stack->addWidget(m_message);
}

bool DesktopWindowWrapper::showsMessage() const {
    return m_stack->currentWidget() == m_message;
}

void DesktopWindowWrapper::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    decide();
}

void DesktopWindowWrapper::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    decide();
}

void DesktopWindowWrapper::decide() {
    if (width() < kMinWidth) {
        // The child goes away; a new one starts afresh once the window is wide enough.
        if (m_child) {
            QWidget* old = m_child;
            // Cleared first, so child() does not return a widget that is on its way out.
            m_child = nullptr;
            m_stack->removeWidget(old);
            old->hide();
            // Deletion waits for the event loop, because the resize may have been caused by code
            // still running in the child.
            old->deleteLater();
        }
        m_stack->setCurrentWidget(m_message);
        return;
    }
    // An existing child is reused. Without a factory the current page simply stays.
    if (!m_child && m_makeChild) {
        m_child = m_makeChild();
        m_stack->addWidget(m_child);
    }
    if (m_child)
        m_stack->setCurrentWidget(m_child);
}
