#pragma once

#include <memory>
#include <qcoro/qcorotask.h>

class Backend;
struct AppConfig;

// Holder of the one backend client, opened once at start-up and shared.
class SupabaseService {
public:
    // Opens the client from the current configuration, keeps it, then refreshes an
    // expired saved session. Opening errors are raised; refresh errors swallowed.
    static QCoro::Task<void> initialize();
    static QCoro::Task<void> _refreshSessionIfNeeded();

    // The guarded accessor: fails with "Supabase not initialized. Call initialize() first."
    // while the slot is empty.
    static Backend& client();
    // The shared instance without the guard's message (for the notification and
    // member-account stores and the scheduled checker); still fails when empty.
    static Backend& sharedInstance();
    // The client itself, for work that may outlive a reload of the backend (a
    // report still being made): holding it keeps the client alive until the work
    // ends. Fails as client() does while the slot is empty.
    static std::shared_ptr<Backend> keepClient();
    static bool isInitialized();

    // Tests and tools put a backend of their own in the slot (nullptr empties it).
    static void setClient(std::shared_ptr<Backend> backend);
};

// Opens the backend the configuration names; raises BackendError when it cannot.
std::shared_ptr<Backend> openBackend(const AppConfig& config);
