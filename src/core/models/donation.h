/*
 * Adds the donor's name to the shared ledger columns; LedgerRecord reaches it through name().
 */
#pragma once

#include "models/ledger_entry.h"

struct Donation : LedgerRecord<Donation> {
    QString donorName;

    static const LedgerKind& kind();
    QString& name() { return donorName; }
    const QString& name() const { return donorName; }
};
