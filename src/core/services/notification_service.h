#pragma once

#include "models/app_notification.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class QJsonObject;
class QTimer;

// Who a message goes to; `unresolved` says why it can never go as stored.
struct NotificationTargets {
    QStringList playerIds;
    std::optional<QString> unresolved;
};

// Stores push messages, resolves who receives them and delivers them through the
// push service's REST interface; also sends the scheduled ones that are due.
class NotificationService {
public:
    explicit NotificationService(Backend& client);

    // The stored row. send_date, when given, is written as UTC text ending in "Z".
    QCoro::Task<AppNotification> createNotification(QString title, QString message,
                                                    NotificationTargetGroup targetGroup,
                                                    std::optional<QString> memberId,
                                                    std::optional<QString> memberName,
                                                    std::optional<QDateTime> sendDate = std::nullopt);
    // Whether the push service's application id, key and address are all set.
    static bool isPushConfigured();
    // True when delivered or when nobody was to receive it; false otherwise. Without
    // a push service nothing is stored or marked sent.
    QCoro::Task<bool> sendNotificationNow(QString title, QString message, NotificationTargetGroup targetGroup,
                                          std::optional<QString> memberId, std::optional<QString> memberName);
    // True when stored.
    QCoro::Task<bool> scheduleNotification(QString title, QString message, QDateTime sendDate,
                                           NotificationTargetGroup targetGroup,
                                           std::optional<QString> memberId,
                                           std::optional<QString> memberName);
    QCoro::Task<QList<AppNotification>> getAllNotifications(); // newest first; errors are raised
    QCoro::Task<void> deleteNotification(QString id);
    // Sends every scheduled message whose moment has come. Never raises. Runs never
    // overlap in this process: a run started while another is going is skipped.
    QCoro::Task<void> processScheduledNotifications();

    // Raises when the targets cannot be resolved (network, two active accounts).
    QCoro::Task<QStringList> _getTargetPlayerIds(NotificationTargetGroup targetGroup,
                                                 std::optional<QString> memberId);
    QCoro::Task<NotificationTargets> resolveTargets(NotificationTargetGroup targetGroup,
                                                    std::optional<QString> memberId);
    // True only when the push service answers HTTP 200.
    QCoro::Task<bool> _sendViaOneSignalApi(QString message, QStringList playerIds, QString title);
    QCoro::Task<void> _markAsSent(QString id);

    // The exact request body, members in the push service's documented order.
    static QByteArray _pushRequestBody(const QString& appId, const QStringList& playerIds,
                                       const QString& title, const QString& message);

private:
    QCoro::Task<void> runScheduled();
    QCoro::Task<void> sendClaimed(QJsonObject row, QString token, QDateTime now);
    // Ends a claim: "sent", "failed" (with the reason) or "release". True when the row changed.
    QCoro::Task<bool> finish(QString id, QString token, QString outcome, QString reason = {});
    // Marks a delivered message sent, retrying; when that keeps failing, remembers
    // it so that it is never pushed again. False when it could not be recorded.
    QCoro::Task<bool> recordSent(QString id, QString title);
    QCoro::Task<void> recordEarlierSends();

    Backend& m_client;
};

// Start-up step: runs processScheduledNotifications() once now (not awaited) and
// then every 300 seconds on the same service object. Starting again cancels the
// running timer first, so one timer runs at any time.
void _startScheduledNotificationsChecker();
// Stops the timer (end of program, tests).
void _stopScheduledNotificationsChecker();
// The running checker timer, or null (tests).
QTimer* _scheduledNotificationsCheckerTimer();
