#pragma once

#include "models/expense.h"
#include "services/ledger_entry_service.h"

// Queries on `expenses` (LedgerEntryService<Expense>).
class ExpenseService : public LedgerEntryService<Expense> {
public:
    // On the shared client; fails when it has not been opened.
    ExpenseService();
    explicit ExpenseService(Backend& client) : LedgerEntryService(client) {}
};
