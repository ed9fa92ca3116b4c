#pragma once

#include "models/money.h"

#include <QList>
#include <QMap>

namespace LedgerQueries {

// A year's list with its total and its sums for months 1 to 12, as the stores
// hold them. On a failed read all three are empty (the total 0).
template <class Record> struct YearList {
    QList<Record> records;
    Money total;
    QMap<int, Money> monthly;
};

} // namespace LedgerQueries
