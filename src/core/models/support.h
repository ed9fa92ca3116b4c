/*
 * Defines a ledger record whose name() gives access to its source.
 */
#pragma once

#include "models/ledger_entry.h"

struct Support : LedgerRecord<Support> {
    QString source;

    static const LedgerKind& kind();
    QString& name() { return source; }
    const QString& name() const { return source; }
};
