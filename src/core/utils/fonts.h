#pragma once

#include <QString>

namespace oribel::Fonts {

// Registers the bundled Cairo (interface) and IBM Plex Sans Arabic (reports)
// faces once; safe to call repeatedly.
void registerAppFonts();

// Family names as registered; the expected names if registration failed, so
// callers still get a sensible fallback from the font matcher.
QString cairoFamily();
QString plexFamily();

} // namespace oribel::Fonts
