/*
 * Adds a title to the shared ledger columns; LedgerRecord reaches it through name().
 */
#pragma once

#include "models/ledger_entry.h"

struct Expense : LedgerRecord<Expense> {
    QString title;

    static const LedgerKind& kind();
    QString& name() { return title; }
    const QString& name() const { return title; }
};
