#pragma once

#include <QString>

namespace Digits {

// Arabic-Indic (٠-٩) and Eastern Arabic-Indic (۰-۹) digits as Western ones, the
// rest unchanged: phones must be stored and sent in one form.
inline QString western(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= 0x0660 && u <= 0x0669)
            c = QChar(u'0' + (u - 0x0660));
        else if (u >= 0x06F0 && u <= 0x06F9)
            c = QChar(u'0' + (u - 0x06F0));
    }
    return out;
}

} // namespace Digits
