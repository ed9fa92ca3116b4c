/*
 * Ties the default constructor to the shared client from SupabaseService.
 */
#include "services/expense_service.h"

#include "backend/backend.h"
#include "services/supabase_service.h"

ExpenseService::ExpenseService() : LedgerEntryService(SupabaseService::client()) {}
