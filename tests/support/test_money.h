#pragma once

#include "models/money.h"

#include <QTest>
#include <cstdlib>

// Amounts written in tests as decimal literals, read exactly: 64.1_dh is 6410 cents.
inline Money operator""_dh(const char* text) {
    const std::optional<Money> money = Money::fromDecimalText(QString::fromLatin1(text));
    if (!money)
        std::abort();
    return *money;
}

// Figures of existing double-valued test tables, rounded to the cent.
inline Money dh(double dirhams) {
    return Money::fromDouble(dirhams);
}

// QCOMPARE shows amounts as dirhams with their cents.
inline char* toString(const Money& money) {
    return QTest::toString(money.fixed2());
}
