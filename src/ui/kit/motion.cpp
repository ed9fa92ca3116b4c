/*
 * Fades widgets in through a temporary opacity effect, under one process-wide switch that fadeIn()
 * reads when called. The widget turns transparent at once, waits out the delay, then animates and
 * drops the effect.
 */
#include "kit/motion.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

namespace Motion {

namespace {
bool& flag() {
    // Read from the environment once, on first use; unset or non-numeric counts as 0 and leaves
    // animations on.
    static bool on = qEnvironmentVariableIntValue("ORIBEL_TEST_MODE") != 1;
    return on;
}
} // namespace

bool enabled() {
    return flag();
}

void setEnabled(bool on) {
    flag() = on;
}

void fadeIn(QWidget* w, int delayMs, int durationMs, int slide) {
    if (!enabled() || !w)
        return;
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(0.0);
    w->setGraphicsEffect(effect);
    QPointer<QWidget> guard(w);
    QTimer::singleShot(delayMs, w, [guard, effect, durationMs, slide] {
        if (!guard)
            return;
        auto* fade = new QPropertyAnimation(effect, "opacity", guard);
        fade->setDuration(durationMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::OutCubic);
        // The effect is removed at the end: nested effects (shadows) draw better without it.
        QObject::connect(fade, &QPropertyAnimation::finished, guard, [guard] {
            if (guard)
                guard->setGraphicsEffect(nullptr);
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        // A layout in the parent would set the position itself, so the slide is skipped there.
        // With slide 12, a widget at y 40 starts at 52 and ends at 40.
        if (slide != 0 && guard->parentWidget() && !guard->parentWidget()->layout()) {
            auto* move = new QPropertyAnimation(guard, "pos", guard);
            move->setDuration(durationMs);
            move->setStartValue(guard->pos() + QPoint(0, slide));
            move->setEndValue(guard->pos());
            move->setEasingCurve(QEasingCurve::OutCubic);
            move->start(QAbstractAnimation::DeleteWhenStopped);
        }
    });
}

} // namespace Motion
