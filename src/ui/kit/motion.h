#pragma once

class QWidget;

// Entrance animations and page transitions. Off under the test runner, so that
// widgets are in their final state at once and screenshots show the settled page.
namespace Motion {

bool enabled();
void setEnabled(bool on);

// Fades `w` in (and slides it up by `slide` pixels) after `delayMs`.
void fadeIn(QWidget* w, int delayMs, int durationMs = 400, int slide = 0);

} // namespace Motion
