#pragma once

#include "models/support.h"
#include "services/ledger_entry_service.h"

// Queries on `supports` (LedgerEntryService<Support>).
class SupportService : public LedgerEntryService<Support> {
public:
    // On the shared client; fails when it has not been opened.
    SupportService();
    explicit SupportService(Backend& client) : LedgerEntryService(client) {}
};
