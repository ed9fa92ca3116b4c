/*
 * Builds the ledger kind for expenses once and hands out the same object.
 */
#include "models/expense.h"

const LedgerKind& Expense::kind() {
    static const LedgerKind k{QStringLiteral("expenses"), QStringLiteral("title"), QStringLiteral("expense"),
                              QStringLiteral("مصروف: "), false};
    return k;
}
