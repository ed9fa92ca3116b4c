#pragma once

#include <QString>

namespace Bidi {

// A path, address or other left-to-right fragment inside Arabic text, isolated
// so that the right-to-left paragraph does not reorder its pieces.
inline QString leftToRight(const QString& text) {
    return QChar(0x2066) + text + QChar(0x2069); // LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE
}

// Arabic text whose lines may begin with a Latin name or a digit: each line is
// marked to start right to left, as the rest of the window reads.
inline QString rightToLeftLines(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    out += QChar(0x200F); // RIGHT-TO-LEFT MARK
    for (QChar c : text) {
        out += c;
        if (c == QLatin1Char('\n'))
            out += QChar(0x200F);
    }
    return out;
}

} // namespace Bidi
