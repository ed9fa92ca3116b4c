#pragma once

#include <QString>

namespace Bidi {

// A path, address or other left-to-right fragment inside Arabic text, isolated
// so that the right-to-left paragraph does not reorder its pieces.
inline QString leftToRight(const QString& text) {
    return QChar(0x2066) + text + QChar(0x2069); // LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE
}

} // namespace Bidi
