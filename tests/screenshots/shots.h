#pragma once

#include "support/test_registry.h"

#include <QDir>
#include <QString>

// The screenshot tool (scripts/screenshots) runs every class declared with
// ORIBEL_SHOTS; they make pictures and check nothing, so they are not tests.
#define ORIBEL_SHOTS(Class) ORIBEL_TEST(Class)

namespace shots {
// Where the pictures go: ORIBEL_SCREENSHOT_DIR, which the script always sets.
inline QString folder() {
    QString dir = qEnvironmentVariable("ORIBEL_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        dir = QStringLiteral("screenshots");
        qputenv("ORIBEL_SCREENSHOT_DIR", dir.toUtf8());
    }
    QDir().mkpath(dir);
    return dir;
}
} // namespace shots
