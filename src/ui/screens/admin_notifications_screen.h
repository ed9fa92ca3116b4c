/*
 * Declares the screen widget where push notifications are composed, scheduled and followed up. The
 * form's choices (target group, member, day and time) are held as fields of the screen, which the
 * accessors expose and scheduleMoment() combines into one local moment. Work that may have to wait
 * is declared as QCoro coroutines, so control can return to the event loop before such a call has
 * finished.
 */
#pragma once

#include "style/tones.h"

#include "models/app_notification.h"
#include "models/member.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QTime>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

// These types appear here only as pointers, so forward declarations are enough. Member needs its
// full header because std::optional<Member> stores the value inside the screen.
class MemberPicker;
class CustomButton;
class CustomTextField;
class QPushButton;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

// Push notifications to members: compose and send or schedule, review the
// scheduled ones (and delete them), the history, and decide on pushes that got
// no answer (send again, record as sent, or cancel).
class AdminNotificationsScreen : public QWidget {
    Q_OBJECT
public:
    explicit AdminNotificationsScreen(QWidget* parent = nullptr);
    ~AdminNotificationsScreen() override;

    // An aggregate: positional initialisers depend on the field order, so reordering the fields
    // means changing those too.
    struct Template {
        QString title;
        QString message;
        QString icon;
        Kit::Tone tone;
    };
    static QList<Template> templates();
    static QString targetLabel(NotificationTargetGroup group);

    NotificationTargetGroup selectedTarget() const { return m_selectedTarget; }
    // Refers to the screen's own field: it changes with later selections and must not be kept
    // beyond the screen's lifetime.
    const std::optional<Member>& selectedMember() const { return m_selectedMember; }
    const std::optional<QDate>& selectedDate() const { return m_selectedDate; }
    const std::optional<QTime>& selectedTime() const { return m_selectedTime; }
    void setSelectedTarget(NotificationTargetGroup group);
    // Taking an optional lets std::nullopt stand for no day, separately from any real date.
    void setSelectedDate(std::optional<QDate> date);
    void setSelectedTime(std::optional<QTime> time);
    // The local moment to send: the picked day at the picked time, or at 00:00.
    std::optional<QDateTime> scheduleMoment() const;
    QTabWidget* tabs() const { return m_tabs; }

    // A QCoro task starts running at the call, not when awaited, and may still be suspended when
    // the call returns.
    QCoro::Task<void> _sendNow();
    QCoro::Task<void> _scheduleLater();
    void _clearForm();
    QCoro::Task<void> _pickDate();
    QCoro::Task<void> _pickTime();
    // Taken by value so that the coroutine frame owns its copy; a reference could dangle after a
    // suspension if the caller's object is gone.
    QCoro::Task<void> _deleteNotification(AppNotification notification);
    // A person's decisions on a push that got no answer.
    QCoro::Task<void> _resendNotification(AppNotification notification);
    QCoro::Task<void> _markNotificationSent(AppNotification notification);

public Q_SLOTS:
    void refresh();

private:
    QWidget* _buildSendTab();
    QWidget* _buildScheduledTab();
    QWidget* _buildHistoryTab();
    QWidget* _buildUnknownTab();
    QWidget* _buildNotificationCard(const AppNotification& notification, bool isScheduled);
    QPushButton* _buildTargetChip(NotificationTargetGroup group, const QString& label, const QString& icon);
    QWidget* _buildTemplatesList();
    void rebuildLists();
    enum class ListKind { scheduled, history, unknown };
    void fillList(QVBoxLayout* layout, ListKind kind);
    void addDecisionButtons(QVBoxLayout* texts, QWidget* card, const AppNotification& n);
    void updateControls();
    bool validateForm();

    // Becomes null when the screen is destroyed, but it is itself a member, so a coroutine needs a
    // local copy to test after resuming.
    QPointer<AdminNotificationsScreen> m_self;
    QTabWidget* m_tabs = nullptr;
    CustomTextField* m_title = nullptr;
    CustomTextField* m_message = nullptr;
    QList<QPushButton*> m_chips;
    MemberPicker* m_picker = nullptr;
    QPushButton* m_dateButton = nullptr;
    QPushButton* m_timeButton = nullptr;
    QToolButton* m_clearSchedule = nullptr;
    CustomButton* m_sendNow = nullptr;
    CustomButton* m_schedule = nullptr;
    QVBoxLayout* m_scheduledLayout = nullptr;
    QVBoxLayout* m_historyLayout = nullptr;
    QVBoxLayout* m_unknownLayout = nullptr;
    // Has a definite value from the start, unlike the optionals below, which begin empty.
    NotificationTargetGroup m_selectedTarget = NotificationTargetGroup::all;
    std::optional<Member> m_selectedMember;
    std::optional<QDate> m_selectedDate;
    std::optional<QTime> m_selectedTime;
    bool m_rebuildQueued = false;
};
