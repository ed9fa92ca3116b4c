/*
 * Describes expenses as a non-income kind, built once on first call.
 */
#include "models/expense.h"

const LedgerKind& Expense::kind() {
    static const LedgerKind k{QStringLiteral("expenses"), "title", QStringLiteral("expense"),
                              QStringLiteral("مصروف: "), false};
    return k;
}
