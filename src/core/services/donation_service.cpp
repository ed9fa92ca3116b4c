#include "services/donation_service.h"

#include "backend/backend.h"
#include "services/supabase_service.h"

DonationService::DonationService() : LedgerEntryService(SupabaseService::client()) {}

std::unique_ptr<Subscription> DonationService::getDonationsStream(RecordsCallback onData,
                                                                  ErrorCallback onError) {
    return getStream(std::move(onData), std::move(onError));
}
