#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QFont;

namespace oribel {

// Material icons drawn from the bundled icon font by ligature name
// ("check_circle", "mosque", ...), tinted to any colour.
namespace Icons {

// Registers the icon font once; safe to call repeatedly.
void ensureLoaded();

// The icon font family as registered ("Material Icons").
QString family();

QIcon icon(const QString& name, const QColor& color, int size = 24);
QPixmap pixmap(const QString& name, const QColor& color, int size);
QFont font(int pixelSize);

} // namespace Icons
} // namespace oribel
