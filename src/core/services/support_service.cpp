#include "services/support_service.h"

#include "backend/backend.h"
#include "services/supabase_service.h"

SupportService::SupportService() : LedgerEntryService(SupabaseService::client()) {}

std::unique_ptr<Subscription> SupportService::getSupportsStream(RecordsCallback onData,
                                                                ErrorCallback onError) {
    return getStream(std::move(onData), std::move(onError));
}
