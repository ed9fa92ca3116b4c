#pragma once

#include "models/money.h"

#include <QString>

// An amount written out in Arabic as a receipt states it: "مائة وعشرون درهما
// وخمسون سنتيما". The counted word agrees with the number as Arabic requires
// (درهم واحد، درهمان، ثلاثة دراهم، أحد عشر درهما، مائة درهم). Negative amounts are
// written as their size; receipts never carry one.
QString amountInArabicWords(Money amount);
