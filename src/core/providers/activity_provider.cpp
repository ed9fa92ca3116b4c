/*
 * Keeps a list of recent activities, filled by a live feed and by explicit loads. Each source
 * replaces the whole list, and changed() tells listeners to read it again.
 */
#include "providers/activity_provider.h"

#include "backend/backend.h"
#include "services/activity_service.h"
#include "services/supabase_service.h"

ActivityProvider::ActivityProvider(QObject* parent) : ActivityProvider(SupabaseService::client(), parent) {}

ActivityProvider::ActivityProvider(Backend& client, QObject* parent)
    : QObject(parent), m_activityService(std::make_unique<ActivityService>(client)) {
    subscribe();
}

ActivityProvider::~ActivityProvider() = default;

void ActivityProvider::subscribe() {
    // The old subscription ends before the new one is opened; assignment alone would keep both
    // alive for a moment.
    m_subscription.reset();
    m_subscription = m_activityService->getActivitiesStream(
        [this](const QList<ActivityLog>& logs) {
            m_activities = logs.mid(0, ActivityService::streamLimit);
            // A feed error below leaves the list as it was and only signals.
            Q_EMIT changed();
        },
        [this](const QString&) { Q_EMIT changed(); });
}

QCoro::Task<void> ActivityProvider::loadRecentActivities() {
    try {
        m_isLoading = true;
        Q_EMIT changed();
        m_activities = co_await m_activityService->getRecentActivities();
    } catch (...) {
        // Reads already report failure as an empty list.
    }
    // Placed after the catch, so the loading flag is cleared on failure too.
    m_isLoading = false;
    Q_EMIT changed();
}

QCoro::Task<void> ActivityProvider::clearAndReload() {
    m_activities.clear();
    Q_EMIT changed();
    subscribe();
    co_await loadRecentActivities();
}

void ActivityProvider::dispose() {
    m_subscription.reset();
}
