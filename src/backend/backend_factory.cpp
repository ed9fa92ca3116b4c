/*
 * Opens the backend a configuration asks for, hosted or embedded. Which of them are compiled in
 * depends on whether their headers are found, so a missing one still builds and raises
 * BackendError only when it is requested.
 */
#include "backend/backend.h"
#include "config/app_config.h"
#include "services/supabase_service.h"

#if __has_include("backend/local/local_backend.h")
#include "backend/local/local_backend.h"
#define ORIBEL_HAS_LOCAL 1
#endif
#if __has_include("backend/supabase/supabase_backend.h")
#include "backend/supabase/supabase_backend.h"
#define ORIBEL_HAS_SUPABASE 1
#endif

std::shared_ptr<Backend> openBackend(const AppConfig& config) {
    if (!config.isLocal()) {
#ifdef ORIBEL_HAS_SUPABASE
        // One empty value is enough to refuse, before any client object is created.
        if (config.supabaseUrl.isEmpty() || config.supabaseAnonKey.isEmpty())
            throw BackendError(QStringLiteral("supabase_url and supabase_anon_key must be configured"));
        return std::make_shared<SupabaseBackend>(config);
#else
        throw BackendError(QStringLiteral("The hosted backend is not available in this build"));
#endif
    }
#ifdef ORIBEL_HAS_LOCAL
    return std::make_shared<LocalBackend>(config.database);
#else
    throw BackendError(QStringLiteral("The embedded database is not available in this build"));
#endif
}
