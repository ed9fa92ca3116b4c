#pragma once

#include "models/app_notification.h"
#include "providers/list_store.h"

#include <QDateTime>
#include <QList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class NotificationService;

// The notifications listed by the administrators' notifications screen.
class NotificationsProvider : public ListStore<AppNotification> {
public:
    explicit NotificationsProvider(QObject* parent = nullptr);
    explicit NotificationsProvider(Backend& client, QObject* parent = nullptr);
    ~NotificationsProvider() override;

    const QList<AppNotification>& notifications() const { return items(); }
    QList<AppNotification> sentNotifications() const;
    QList<AppNotification> scheduledNotifications() const;

    // A failed read keeps the previous list.
    QCoro::Task<void> loadNotifications();
    QCoro::Task<bool> sendNow(QString title, QString message, NotificationTargetGroup targetGroup,
                              std::optional<QString> memberId, std::optional<QString> memberName);
    QCoro::Task<bool> scheduleLater(QString title, QString message, QDateTime sendDate,
                                    NotificationTargetGroup targetGroup, std::optional<QString> memberId,
                                    std::optional<QString> memberName);
    QCoro::Task<bool> deleteNotification(QString id);

protected:
    QCoro::Task<QList<AppNotification>> readAll() override;

private:
    std::unique_ptr<NotificationService> m_service;
};
