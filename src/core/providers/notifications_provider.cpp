#include "providers/notifications_provider.h"

#include "backend/backend.h"
#include "services/notification_service.h"
#include "services/supabase_service.h"

#include <QPointer>

NotificationsProvider::NotificationsProvider(QObject* parent)
    : NotificationsProvider(SupabaseService::sharedInstance(), parent) {}

NotificationsProvider::NotificationsProvider(Backend& client, QObject* parent)
    : QObject(parent), m_service(std::make_unique<NotificationService>(client)) {}

NotificationsProvider::~NotificationsProvider() = default;

QList<AppNotification> NotificationsProvider::sentNotifications() const {
    QList<AppNotification> sent;
    for (const auto& n : m_notifications)
        if (n.isSent)
            sent.append(n);
    return sent;
}

QList<AppNotification> NotificationsProvider::scheduledNotifications() const {
    QList<AppNotification> scheduled;
    for (const auto& n : m_notifications)
        if (n.isScheduled())
            scheduled.append(n);
    return scheduled;
}

QCoro::Task<void> NotificationsProvider::loadNotifications() {
    QPointer<NotificationsProvider> self(this);
    m_isLoading = true;
    Q_EMIT changed();
    try {
        auto list = co_await m_service->getAllNotifications();
        if (self)
            m_notifications = std::move(list);
    } catch (...) {
        // The previous list stays.
    }
    if (!self)
        co_return;
    m_isLoading = false;
    Q_EMIT changed();
}

QCoro::Task<bool> NotificationsProvider::sendNow(QString title, QString message,
                                                 NotificationTargetGroup targetGroup,
                                                 std::optional<QString> memberId,
                                                 std::optional<QString> memberName) {
    QPointer<NotificationsProvider> self(this);
    m_isLoading = true;
    Q_EMIT changed();
    bool result = false;
    try {
        result = co_await m_service->sendNotificationNow(title, message, targetGroup, memberId, memberName);
        if (result && self)
            co_await loadNotifications();
    } catch (...) {
        result = false;
    }
    if (self) {
        m_isLoading = false;
        Q_EMIT changed();
    }
    co_return result;
}

QCoro::Task<bool> NotificationsProvider::scheduleLater(QString title, QString message, QDateTime sendDate,
                                                       NotificationTargetGroup targetGroup,
                                                       std::optional<QString> memberId,
                                                       std::optional<QString> memberName) {
    QPointer<NotificationsProvider> self(this);
    m_isLoading = true;
    Q_EMIT changed();
    bool result = false;
    try {
        result = co_await m_service->scheduleNotification(title, message, sendDate, targetGroup, memberId,
                                                          memberName);
        if (result && self)
            co_await loadNotifications();
    } catch (...) {
        result = false;
    }
    if (self) {
        m_isLoading = false;
        Q_EMIT changed();
    }
    co_return result;
}

QCoro::Task<bool> NotificationsProvider::deleteNotification(QString id) {
    QPointer<NotificationsProvider> self(this);
    try {
        co_await m_service->deleteNotification(id);
        if (self) {
            m_notifications.removeIf([&](const AppNotification& n) { return n.id == id; });
            Q_EMIT changed();
        }
        co_return true;
    } catch (...) {
        if (self)
            Q_EMIT changed();
        co_return false;
    }
}
