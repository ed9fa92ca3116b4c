/*
 * Chooses between the hosted and the embedded backend for a configuration, raising BackendError
 * when it cannot be used.
 */
#include "backend/backend.h"
#include "backend/local/local_backend.h"
#include "backend/supabase/supabase_backend.h"
#include "config/app_config.h"
#include "services/supabase_service.h"

std::shared_ptr<Backend> openBackend(const AppConfig& config) {
    // Checked first, so a broken configuration reports its own problem and not a missing key that
    // may merely follow from it.
    if (config.problem)
        throw BackendError(config.problem->message, QStringLiteral("config"), 0, config.problem->detail);
    if (!config.isLocal()) {
        if (config.supabaseUrl.isEmpty() || config.supabaseAnonKey.isEmpty())
            throw BackendError(QStringLiteral("supabase_url and supabase_anon_key must be configured"));
        return std::make_shared<SupabaseBackend>(config);
    }
    return std::make_shared<LocalBackend>(config.database, nullptr, config.sessionTag);
}
