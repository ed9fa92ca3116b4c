/*
 * Describes donations as an income kind, built once on first call.
 */
#include "models/donation.h"

const LedgerKind& Donation::kind() {
    static const LedgerKind k{QStringLiteral("donations"), "donor_name", QStringLiteral("donation"),
                              QStringLiteral("مساهمة: "), true};
    return k;
}
