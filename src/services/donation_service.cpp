/*
 * Runs the ledger entry service on the client from SupabaseService.
 */
#include "services/donation_service.h"

#include "services/supabase_service.h"

DonationService::DonationService() : LedgerEntryService(SupabaseService::client()) {}
