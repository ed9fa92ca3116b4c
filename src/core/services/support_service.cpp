/*
 * Default construction binds to whichever backend is shared at that moment.
 */
#include "services/support_service.h"

#include "backend/backend.h"
#include "services/supabase_service.h"

SupportService::SupportService() : LedgerEntryService(SupabaseService::client()) {}
