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

// What became of one push request: delivered (HTTP 200), refused (any other
// answer, or no connection at all) or unknown (sent, but no answer came).
enum class PushOutcome { delivered, refused, unknown };

// What one scheduled run did. `completed` is false when the due messages could
// not even be claimed (server unreachable, refused, garbled).
struct NotificationRunReport {
    bool completed = false;
    int claimed = 0;
    int sent = 0;
    int failed = 0;
    int unknown = 0;
    bool allDone() const { return completed && failed == 0 && unknown == 0; }
};

// Stores push messages, resolves who receives them and delivers them through the
// push service's REST interface; also sends the scheduled ones that are due.
// Every push goes out under a claim on its row (held by one sender, renewed while
// it works) and carries the message's idempotency key, so that it goes out at most once.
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
    // The same, saying what it did (a skipped run counts as complete and empty).
    QCoro::Task<NotificationRunReport> runDueNotifications();

    // A person's decisions on a push of unknown outcome: send it again (with the
    // same idempotency key, so the push service sends nothing twice within 30
    // days), or record it as sent. The push's outcome, resp. true when recorded.
    QCoro::Task<PushOutcome> resendNotification(QString id);
    QCoro::Task<bool> markNotificationSent(QString id);

    // The idempotency key of a message's pushes: a name-based UUID of its id.
    static QString idempotencyKey(const QString& notificationId);
    // How long a push may go without an answer, and how often a sender renews its
    // claims (tests shorten them).
    static void setPushTimeout(int milliseconds);
    static void setClaimRenewalInterval(int milliseconds);

    // Raises when the targets cannot be resolved (network, two active accounts).
    QCoro::Task<QStringList> _getTargetPlayerIds(NotificationTargetGroup targetGroup,
                                                 std::optional<QString> memberId);
    // The targets of a message this sender holds the claim of (`token`).
    QCoro::Task<NotificationTargets> resolveTargets(AppNotification notification, QString token);
    // True only when the push service answers HTTP 200.
    QCoro::Task<bool> _sendViaOneSignalApi(QString message, QStringList playerIds, QString title);
    // The push request with the message's idempotency key.
    QCoro::Task<PushOutcome> push(QString message, QStringList playerIds, QString title, QString key);
    // Marks a message this sender holds the claim of as sent.
    QCoro::Task<void> _markAsSent(QString id, QString token);

    // The exact request body, members in the push service's documented order,
    // then the idempotency key when there is one.
    static QByteArray _pushRequestBody(const QString& appId, const QStringList& playerIds,
                                       const QString& title, const QString& message,
                                       const QString& idempotencyKey = {});

private:
    QCoro::Task<NotificationRunReport> runScheduled();
    QCoro::Task<void> sendClaimed(QJsonObject row, QString token, QDateTime now,
                                  NotificationRunReport& report);
    // Claims one message for this sender; the row, or nothing when another holds it.
    QCoro::Task<std::optional<AppNotification>> claimOne(QString id, QString token);
    // Targets, push and outcome of a message whose claim this sender holds.
    QCoro::Task<PushOutcome> deliverClaimed(AppNotification n, QString token);
    QCoro::Task<std::optional<PushOutcome>> pushClaimed(AppNotification n, QString token,
                                                        QStringList playerIds);
    // Ends a claim: "sent", "failed" (with the reason), "release" or "unknown". True when the row changed.
    QCoro::Task<bool> finish(QString id, QString token, QString outcome, QString reason = {});
    // Renews this sender's claims; with `id`, whether that row is still its own.
    QCoro::Task<bool> renew(QString token, QString id = {});
    // Marks a delivered message sent, retrying; when that keeps failing, remembers
    // it so that it is never pushed again. False when it could not be recorded.
    QCoro::Task<bool> recordSent(QString id, QString token, QString title);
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
