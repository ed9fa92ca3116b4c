#include "utils/name_order.h"

#include <QCollator>
#include <QLocale>

namespace NameOrder {

bool appliesTo(const QString& column) {
    return column == QLatin1String("full_name");
}

int compare(const QString& a, const QString& b) {
    // English has no tailoring of its own, so it is ICU's root order; the C
    // locale would fall back to code units. One collator per thread, as the
    // embedded database may sort on a worker.
    thread_local const QCollator collator = [] {
        QCollator c(QLocale(QLocale::English, QLocale::UnitedStates));
        c.setCaseSensitivity(Qt::CaseSensitive);
        c.setNumericMode(false);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator.compare(a, b);
}

} // namespace NameOrder
