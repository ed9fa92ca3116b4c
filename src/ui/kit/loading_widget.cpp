/*
 * Draws the placeholders shown while data loads: a ring with an optional message, and blocks with
 * a moving sheen. Each ShimmerLoading runs its own animation between its show and hide events; a
 * tick stores the phase and asks for a repaint, and paintEvent places the gradient from it.
 * ShimmerList only stacks such blocks in a column.
 */
#include "kit/loading_widget.h"

#include "config/app_theme.h"
#include "kit/kit.h"
#include "kit/progress_ring.h"
#include "style/app_style.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

LoadingWidget::LoadingWidget(const QString& message, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(16);
    auto* ring = new ProgressRing(40, 3, this);
    layout->addWidget(ring, 0, Qt::AlignHCenter);
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("LoadingMessage"));
    Kit::setTextRole(m_message, Kit::TextRole::Body);
    Kit::setTone(m_message, Kit::Tone::Muted);
    m_message->setAlignment(Qt::AlignCenter);
    // A hidden label takes no room in the layout, so without a message the ring alone is centred.
    m_message->setVisible(!message.isEmpty());
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
}

QString LoadingWidget::message() const {
    return m_message->text();
}

ShimmerLoading::ShimmerLoading(int width, int height, int radius, QWidget* parent)
    : QWidget(parent), m_radius(radius) {
    if (width > 0)
        setFixedSize(width, height);
    else {
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    m_sweep = new QVariantAnimation(this);
    // The phase is the middle of the band as a share of the width. At a width of 200 the band runs
    // from -200 to 0 at the start and from 200 to 400 at the end, so it is practically out of view
    // when the loop jumps back.
    m_sweep->setStartValue(-0.5);
    m_sweep->setEndValue(1.5);
    m_sweep->setDuration(1500);
    // -1 repeats until stop() is called.
    m_sweep->setLoopCount(-1);
    connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_phase = v.toDouble();
        update();
    });
}

void ShimmerLoading::showEvent(QShowEvent*) {
    m_sweep->start();
}

// Without this a hidden block would keep its timer running. The next show starts the sweep from
// the beginning.
void ShimmerLoading::hideEvent(QHideEvent*) {
    m_sweep->stop();
}

void ShimmerLoading::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.fillPath(path, AppStyle::surface());
    // The sheen: a lighter band travelling across the grey.
    const double w = width();
    // The band is one width long; beyond its ends the gradient goes on in the base colour.
    QLinearGradient sheen(QPointF((m_phase - 0.5) * w, 0), QPointF((m_phase + 0.5) * w, height()));
    sheen.setColorAt(0.0, AppStyle::shimmerBase());
    sheen.setColorAt(0.5, AppStyle::shimmerHighlight());
    sheen.setColorAt(1.0, AppStyle::shimmerBase());
    p.fillPath(path, sheen);
}

ShimmerList::ShimmerList(int count, QWidget* parent) : QWidget(parent), m_count(count) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (int i = 0; i < count; ++i)
        layout->addWidget(new ShimmerLoading(0, 70, 12, this));
}
