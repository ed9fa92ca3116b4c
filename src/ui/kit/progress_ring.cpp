/*
 * Animates a turning arc by stepping m_phase, an angle in degrees, and repainting at each step.
 * The animation runs only between show and hide events, so a hidden ring requests no repaints.
 */
#include "kit/progress_ring.h"

#include "config/app_theme.h"

#include <QPainter>
#include <QVariantAnimation>

ProgressRing::ProgressRing(int diameter, double stroke, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_stroke(stroke) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0);
    // 1440 is four full turns and two 720 degree grow-and-shrink cycles, so the loop restarts
    // without a jump.
    m_spin->setEndValue(1440);
    m_spin->setDuration(1400);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_phase = v.toInt();
        update();
    });
}

void ProgressRing::setColor(const QColor& color) {
    m_color = color;
    update();
}

QSize ProgressRing::sizeHint() const {
    return {m_diameter, m_diameter};
}

void ProgressRing::showEvent(QShowEvent*) {
    m_spin->start();
}

void ProgressRing::hideEvent(QHideEvent*) {
    m_spin->stop();
}

void ProgressRing::paintRing(QPainter& p, const QRectF& rect, const QColor& color, double stroke, int phase) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // The arc grows and shrinks while it turns, as the material indicator does.
    const int cycle = phase % 720;
    // Runs from 30 to 270 degrees and back: phase 180 gives 150, 360 gives 270, 540 gives 150
    // again.
    const int span = 30 + (cycle < 360 ? cycle : 720 - cycle) * 240 / 360;
    const int start = -phase;
    // drawArc() takes sixteenths of a degree and counts anticlockwise, so the negative start turns
    // the ring clockwise.
    p.drawArc(r, start * 16, span * 16);
    p.restore();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRing(p, QRectF(rect()), m_color.isValid() ? m_color : AppTheme::primaryColor(), m_stroke, m_phase);
}
