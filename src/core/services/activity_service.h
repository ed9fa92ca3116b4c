#pragma once

#include "models/activity_log.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class Subscription;

// Who is signed in, as activity rows name them.
struct StaffMember {
    std::optional<QString> userId;
    std::optional<QString> userName; // the profile's full name
};

// Writes and reads `activity_logs`.
class ActivityService {
public:
    explicit ActivityService(Backend& client);

    // The signed-in user and the name of their profile; empty fields when nobody
    // is signed in or the profile cannot be read.
    QCoro::Task<StaffMember> currentStaff();

    // Inserts one row (new id, created_at = now). Never raises: a failure only
    // writes "Error logging activity: " + the error to the console. A null or
    // absent user name / id is stored as null. On a hosted project the row is
    // written by log_activity, which takes the user from the session.
    QCoro::Task<void> logActivity(QString actionType, QString description, std::optional<QString> userName,
                                  std::optional<Money> amount = std::nullopt,
                                  std::optional<QString> userId = std::nullopt);

    // The 10 newest rows (created_at descending, rows without it last); empty on error.
    QCoro::Task<QList<ActivityLog>> getRecentActivities();

    // Feed of the 20 newest rows; every emission is the complete list. A row that
    // cannot be read turns that emission into an error.
    std::unique_ptr<Subscription> getActivitiesStream(std::function<void(const QList<ActivityLog>&)> onData,
                                                      std::function<void(const QString&)> onError = {});

    static constexpr int recentLimit = 10;
    static constexpr int streamLimit = 20;

private:
    Backend* m_client;
};
