#pragma once

#include "models/activity_log.h"
#include "style/tones.h"

#include <QColor>
#include <QWidget>

// One row of the activity log on the dashboard: a coloured bar on the right
// edge, the action's icon on a tinted badge, the description, the time and the
// user, and the amount in a pill at the far side.
class ActivityItem : public QWidget {
    Q_OBJECT
public:
    explicit ActivityItem(const ActivityLog& log, QWidget* parent = nullptr);

    // Icon (Material name) and colour of an action type; unknown types get info/grey.
    static QString iconFor(const QString& actionType);
    static QColor colorFor(const QString& actionType);
    static Kit::Tone toneFor(const QString& actionType);
    // "yyyy/MM/dd - HH:mm" in the Arabic (Morocco) locale.
    static QString timeText(const QDateTime& createdAt);
    // The amount with two decimals and " د.م", or empty without amount.
    static QString amountText(const std::optional<Money>& amount);

    const ActivityLog& log() const { return m_log; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ActivityLog m_log;
};
