/*
 * Builds the default service on the shared client from SupabaseService.
 */
#include "services/donation_service.h"

#include "backend/backend.h"
#include "services/supabase_service.h"

DonationService::DonationService() : LedgerEntryService(SupabaseService::client()) {}
