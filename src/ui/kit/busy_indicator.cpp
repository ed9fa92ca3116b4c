/*
 * Floats a busy card over a host widget and ties its life to a scope. BusyScope creates the
 * indicator, which shows itself at once, then watches the host's events to stay centred and on
 * top. finish() or the scope's end removes it.
 */
#include "kit/busy_indicator.h"

#include "kit/kit.h"
#include "kit/progress_ring.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

namespace {
constexpr int kBottomMargin = 24;
}

BusyIndicator::BusyIndicator(const QString& text, QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("busyIndicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* card = Kit::surface(Kit::Surface::Dialog, QStringLiteral("busyCard"), this);
    outer->addWidget(card);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    row->addWidget(new ProgressRing(22, 2.5, card), 0, Qt::AlignVCenter);
    m_text = Kit::text(Kit::TextRole::Strong, text, Kit::Tone::Text, QStringLiteral("busyText"), card);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    // The host must exist: its events are the only trigger for moving the card, apart from
    // setText().
    host->installEventFilter(this);
    place();
    raise();
    show();
}

QString BusyIndicator::text() const {
    return m_text->text();
}

void BusyIndicator::setText(const QString& text) {
    m_text->setText(text);
    place();
}

bool BusyIndicator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        place();
    // Pages added over the host later must not hide it.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded)
        raise();
    return QWidget::eventFilter(watched, event);
}

// A host of 800×600 and a card of 200×44 give x = (800 − 200) / 2 = 300 and y = 600 − 44 − 24 =
// 532. A host too short for the margin gets y = 0.
void BusyIndicator::place() {
    QWidget* host = parentWidget();
    if (!host)
        return;
    adjustSize();
    const QSize size = sizeHint().boundedTo(host->size());
    resize(size);
    move((host->width() - size.width()) / 2, std::max(0, host->height() - size.height() - kBottomMargin));
}

BusyScope::BusyScope(QWidget* host, const QString& text) : m_indicator(new BusyIndicator(text, host)) {}

BusyScope::~BusyScope() {
    finish();
}

// The QPointer turns null once the indicator is destroyed, so a second call, or one after the host
// is gone, does nothing.
void BusyScope::finish() {
    if (m_indicator)
        delete m_indicator.data();
}
