#include "utils/fonts.h"

#include <QFontDatabase>
#include <QStringList>

// The assets resource sits in a static library; without a reference the linker drops it.
static void initAssetResources() {
    Q_INIT_RESOURCE(assets);
}

namespace oribel::Fonts {

namespace {

struct Registered {
    QString cairo = QStringLiteral("Cairo");
    QString plex = QStringLiteral("IBM Plex Sans Arabic");
};

Registered& registered() {
    static Registered r;
    return r;
}

// Returns the first family name of the file, or an empty string on failure.
QString addFont(const QString& resource) {
    const int id = QFontDatabase::addApplicationFont(resource);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (id < 0 || families.isEmpty()) {
        qWarning("Fonts: could not load %s (is the assets resource linked?)", qUtf8Printable(resource));
        return {};
    }
    return families.first();
}

} // namespace

void registerAppFonts() {
    static bool done = false;
    if (done)
        return;
    done = true;
    initAssetResources();

    const QString cairo = addFont(QStringLiteral(":/assets/fonts/Cairo-Regular.ttf"));
    addFont(QStringLiteral(":/assets/fonts/Cairo-SemiBold.ttf"));
    addFont(QStringLiteral(":/assets/fonts/Cairo-Bold.ttf"));
    const QString plex = addFont(QStringLiteral(":/assets/fonts/IBMPlexSansArabic-Regular.ttf"));
    addFont(QStringLiteral(":/assets/fonts/IBMPlexSansArabic-Bold.ttf"));

    if (!cairo.isEmpty())
        registered().cairo = cairo;
    if (!plex.isEmpty())
        registered().plex = plex;
}

QString cairoFamily() {
    registerAppFonts();
    return registered().cairo;
}

QString plexFamily() {
    registerAppFonts();
    return registered().plex;
}

} // namespace oribel::Fonts
