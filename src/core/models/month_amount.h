#pragma once

#include "models/money.h"

// One month of a payment action and what is paid for it now.
struct MonthAmount {
    int year = 0;
    int month = 0;
    Money amount;
};
