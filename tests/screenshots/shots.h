#pragma once

#include "support/test_registry.h"

#include <QDir>
#include <QList>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

// The screenshot tool (scripts/screenshots) runs every class declared with
// ORIBEL_SHOTS; they make pictures and check nothing, so they are not tests.
#define ORIBEL_SHOTS(Class) ORIBEL_TEST(Class)

namespace shots {
// The window sizes of the pictures: a common laptop, a small laptop screen, a
// 720-pixel-high one and a narrow window. File names end with tag(size).
inline const QList<QSize>& sizes() {
    static const QList<QSize> list{QSize(1280, 800), QSize(1366, 768), QSize(700, 800), QSize(1280, 720)};
    return list;
}

// The width, and the height too where two sizes share a width: "1366", "1280x720".
inline QString tag(const QSize& size) {
    return size == QSize(1280, 720) ? QStringLiteral("1280x720") : QString::number(size.width());
}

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

// The window with an open popup list drawn where it stands on the screen.
inline void saveWithPopup(QWidget* window, QWidget* popup, const QString& name) {
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), popup->grab());
    painter.end();
    picture.save(folder() + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace shots
