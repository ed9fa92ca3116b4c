/*
 * Binds the ledger entry service to the client from SupabaseService.
 */
#include "services/expense_service.h"

#include "services/supabase_service.h"

ExpenseService::ExpenseService() : LedgerEntryService(SupabaseService::client()) {}
