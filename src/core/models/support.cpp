/*
 * Describes the support ledger in one LedgerKind, built on first use.
 */
#include "models/support.h"

const LedgerKind& Support::kind() {
    static const LedgerKind k{QStringLiteral("supports"), "source", QStringLiteral("support"),
                              QStringLiteral("دعم: "), true};
    return k;
}
