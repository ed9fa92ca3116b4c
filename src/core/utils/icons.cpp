/*
 * Draws icons as text: a ligature name set in the icon font becomes one glyph on a transparent
 * pixmap. icon() calls pixmap() for its normal and dimmed states, pixmap() asks font(), and that
 * reaches ensureLoaded() through family(), so the font is registered on first use. Finished
 * pixmaps are shared through QPixmapCache.
 */
#include "utils/icons.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QtMath>

// The assets resource sits in a static library; without a reference the linker drops it.
static void initAssetResources() {
    // Q_INIT_RESOURCE does not work inside a namespace, so this function stays at global scope.
    Q_INIT_RESOURCE(assets);
}

namespace oribel::Icons {

namespace {

const char* const kFontResource = ":/assets/icons/MaterialIcons-Regular.ttf";
const char* const kFallbackFamily = "Material Icons";

QString& registeredFamily() {
    static QString name;
    return name;
}

qreal deviceRatio() {
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

} // namespace

void ensureLoaded() {
    static bool tried = false;
    if (tried)
        return;
    // Set before the attempt, so a failed load is warned about once and not retried; later calls
    // use the fallback name.
    tried = true;
    initAssetResources();

    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontResource));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (id < 0 || families.isEmpty()) {
        qWarning("Icons: could not load %s (is the assets resource linked?)", kFontResource);
        registeredFamily() = QString::fromLatin1(kFallbackFamily);
        return;
    }
    registeredFamily() = families.first();
}

QString family() {
    ensureLoaded();
    return registeredFamily();
}

QFont font(int pixelSize) {
    QFont f(family());
    f.setPixelSize(qMax(1, pixelSize));
    // Never substitute another font: a missing ligature must not show up as text.
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QPixmap pixmap(const QString& name, const QColor& color, int size) {
    size = qMax(1, size);
    const qreal dpr = deviceRatio();
    // Name, colour, size and ratio all change the pixels: alpha keeps the dimmed copy apart, and
    // the ratio keeps a sharper screen from getting a coarse one.
    const QString key =
        QStringLiteral("oribel-icon:%1:%2:%3:%4").arg(name, color.name(QColor::HexArgb)).arg(size).arg(dpr);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;

    // Rounded up to whole device pixels: 17 at ratio 1.5 is 25.5, so 26. The painting below still
    // uses the logical size.
    const int side = qCeil(size * dpr);
    pm = QPixmap(side, side);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is cached and returned.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Ligature names are Latin; keep them out of the interface's right-to-left flow.
        p.setLayoutDirection(Qt::LeftToRight);
        p.setFont(font(size));
        p.setPen(color);
        p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, name);
    }
    QPixmapCache::insert(key, pm);
    return pm;
}

QIcon icon(const QString& name, const QColor& color, int size) {
    QIcon result;
    result.addPixmap(pixmap(name, color, size), QIcon::Normal);
    QColor dimmed = color;
    dimmed.setAlphaF(color.alphaF() * 0.38f);
    result.addPixmap(pixmap(name, dimmed, size), QIcon::Disabled);
    return result;
}

} // namespace oribel::Icons
