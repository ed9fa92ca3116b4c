/*
 * Keeps one list of notifications, offers filtered views of it and passes the writes to the
 * notification service. Reads go through the base store's load(), with readAll() as their source.
 * Sending, scheduling, resending and marking run in busyWrite, where a true result has the list
 * read again, while a delete takes its row out of the held list. The views are filtered from
 * items() at each call, so a copy given to a caller does not follow later reads.
 */
#include "providers/notifications_provider.h"

#include "backend/backend.h"
#include "services/notification_service.h"
#include "services/supabase_service.h"

NotificationsProvider::NotificationsProvider(QObject* parent)
    : NotificationsProvider(SupabaseService::sharedInstance(), parent) {}

NotificationsProvider::NotificationsProvider(Backend& client, QObject* parent)
    : ListStore(parent), m_service(std::make_unique<NotificationService>(client)) {}

// The header only forward-declares NotificationService, and unique_ptr needs the full type to
// delete it.
NotificationsProvider::~NotificationsProvider() = default;

QList<AppNotification> NotificationsProvider::sentNotifications() const {
    QList<AppNotification> sent;
    for (const auto& n : items())
        if (n.isSent)
            sent.append(n);
    return sent;
}

QList<AppNotification> NotificationsProvider::scheduledNotifications() const {
    QList<AppNotification> scheduled;
    for (const auto& n : items())
        if (n.isScheduled())
            scheduled.append(n);
    return scheduled;
}

QList<AppNotification> NotificationsProvider::unknownNotifications() const {
    QList<AppNotification> unknown;
    for (const auto& n : items())
        if (n.isOutcomeUnknown())
            unknown.append(n);
    return unknown;
}

QCoro::Task<QList<AppNotification>> NotificationsProvider::readAll() {
    co_return co_await m_service->getAllNotifications();
}

QCoro::Task<void> NotificationsProvider::loadNotifications() {
    return load();
}

QCoro::Task<bool> NotificationsProvider::sendNow(QString title, QString message,
                                                 NotificationTargetGroup targetGroup,
                                                 std::optional<QString> memberId,
                                                 std::optional<QString> memberName) {
    // Awaited here rather than returned: the lambda refers to the parameters, which live in this
    // coroutine's frame and must last until the write ends.
    co_return co_await busyWrite(
        [&] { return m_service->sendNotificationNow(title, message, targetGroup, memberId, memberName); });
}

QCoro::Task<bool> NotificationsProvider::scheduleLater(QString title, QString message, QDateTime sendDate,
                                                       NotificationTargetGroup targetGroup,
                                                       std::optional<QString> memberId,
                                                       std::optional<QString> memberName) {
    co_return co_await busyWrite([&] {
        return m_service->scheduleNotification(title, message, sendDate, targetGroup, memberId, memberName);
    });
}

QCoro::Task<bool> NotificationsProvider::deleteNotification(QString id) {
    co_return co_await attempt([&] { return m_service->deleteNotification(id); },
                               [&] { removeWhere([&](const AppNotification& n) { return n.id == id; }); });
}

QCoro::Task<PushOutcome> NotificationsProvider::resendNotification(QString id) {
    // Stays refused unless resendInto stores an answer. The pointer to it remains valid because
    // this frame is suspended, not gone, while busyWrite runs.
    PushOutcome outcome = PushOutcome::refused;
    co_await busyWrite([&] { return resendInto(id, &outcome); });
    co_return outcome;
}

// Always true, so that the list is read again whatever became of the push.
QCoro::Task<bool> NotificationsProvider::resendInto(QString id, PushOutcome* outcome) {
    *outcome = co_await m_service->resendNotification(id);
    // Reached only when the service call returned; an exception leaves the outcome as the caller
    // set it.
    co_return true;
}

QCoro::Task<bool> NotificationsProvider::markNotificationSent(QString id) {
    co_return co_await busyWrite([&] { return m_service->markNotificationSent(id); });
}
