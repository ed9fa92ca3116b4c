#pragma once

#include "models/activity_log.h"

#include <QList>
#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>

class ActivityService;
class Backend;
class Subscription;

// The newest rows of the activity log, following its feed from construction.
class ActivityProvider : public QObject {
    Q_OBJECT
public:
    // On the guarded client (SupabaseService::client()); raises when it is not open.
    explicit ActivityProvider(QObject* parent = nullptr);
    explicit ActivityProvider(Backend& client, QObject* parent = nullptr);
    ~ActivityProvider() override;

    // Newest first: up to 20 after a feed emission, up to 10 after a load.
    const QList<ActivityLog>& activities() const { return m_activities; }
    bool isLoading() const { return m_isLoading; }

    QCoro::Task<void> loadRecentActivities();
    // Empties the list, subscribes afresh and loads (after all data was deleted).
    QCoro::Task<void> clearAndReload();
    // Stops following the feed.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void subscribe();

    std::unique_ptr<ActivityService> m_activityService;
    QList<ActivityLog> m_activities;
    bool m_isLoading = false;
    std::unique_ptr<Subscription> m_subscription;
};
