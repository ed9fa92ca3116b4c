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
enum class PushOutcome;

// The notifications listed by the administrators' notifications screen.
class NotificationsProvider : public ListStore<AppNotification> {
public:
    explicit NotificationsProvider(QObject* parent = nullptr);
    explicit NotificationsProvider(Backend& client, QObject* parent = nullptr);
    ~NotificationsProvider() override;

    const QList<AppNotification>& notifications() const { return items(); }
    QList<AppNotification> sentNotifications() const;
    QList<AppNotification> scheduledNotifications() const;
    // Pushes that got no answer: they may have gone out, a person decides.
    QList<AppNotification> unknownNotifications() const;

    // A failed read keeps the previous list.
    QCoro::Task<void> loadNotifications();
    QCoro::Task<bool> sendNow(QString title, QString message, NotificationTargetGroup targetGroup,
                              std::optional<QString> memberId, std::optional<QString> memberName);
    QCoro::Task<bool> scheduleLater(QString title, QString message, QDateTime sendDate,
                                    NotificationTargetGroup targetGroup, std::optional<QString> memberId,
                                    std::optional<QString> memberName);
    QCoro::Task<bool> deleteNotification(QString id);
    // A person's decisions on a push of unknown outcome; the list is read again after either.
    QCoro::Task<PushOutcome> resendNotification(QString id);
    QCoro::Task<bool> markNotificationSent(QString id);

protected:
    QCoro::Task<QList<AppNotification>> readAll() override;

private:
    QCoro::Task<bool> resendInto(QString id, PushOutcome* outcome);

    std::unique_ptr<NotificationService> m_service;
};
