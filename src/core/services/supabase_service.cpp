/*
 * Keeps one shared backend in a function-local static that the accessors read, so initialize() and
 * setClient() change what later calls return. A reference from client() or sharedInstance() is
 * good only while something still owns that backend.
 */
#include "services/supabase_service.h"

#include "backend/backend.h"
#include "config/app_config.h"

#include <stdexcept>

namespace {
std::shared_ptr<Backend>& slot() {
    static std::shared_ptr<Backend> backend;
    return backend;
}
} // namespace

QCoro::Task<void> SupabaseService::initialize() {
    // Opened into a local first: if opening raises, the slot keeps what it held.
    auto backend = openBackend(AppConfig::current());
    slot() = std::move(backend);
    // The slot must be filled by now, because the refresh reaches the backend through client().
    co_await _refreshSessionIfNeeded();
}

QCoro::Task<void> SupabaseService::_refreshSessionIfNeeded() {
    try {
        Backend& backend = client();
        if (backend.currentSession() && backend.isSessionExpired())
            co_await backend.refreshSession();
    } catch (...) {
        // A failed refresh leaves the program signed out; start-up goes on.
    }
}

Backend& SupabaseService::client() {
    if (!slot())
        throw std::runtime_error("Supabase not initialized. Call initialize() first.");
    return *slot();
}

Backend& SupabaseService::sharedInstance() {
    if (!slot())
        throw std::runtime_error("The backend client has not been opened.");
    return *slot();
}

std::shared_ptr<Backend> SupabaseService::keepClient() {
    client();
    return slot();
}

bool SupabaseService::isInitialized() {
    return slot() != nullptr;
}

void SupabaseService::setClient(std::shared_ptr<Backend> backend) {
    slot() = std::move(backend);
}
