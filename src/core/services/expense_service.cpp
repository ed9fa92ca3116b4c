#include "services/expense_service.h"

#include "backend/backend.h"
#include "services/supabase_service.h"

ExpenseService::ExpenseService() : LedgerEntryService(SupabaseService::client()) {}

std::unique_ptr<Subscription> ExpenseService::getExpensesStream(RecordsCallback onData,
                                                                ErrorCallback onError) {
    return getStream(std::move(onData), std::move(onError));
}
