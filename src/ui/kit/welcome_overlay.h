#pragma once

#include "models/app_user.h"

#include <QTime>
#include <QWidget>
#include <functional>

class QTimer;

// The greeting over the dashboard: a dark veil and a white card with the user's
// avatar, "صباح الخير" / "مساء الخير", the name and the role. A click anywhere, or
// five seconds, calls onDismiss (once).
class WelcomeOverlay : public QWidget {
    Q_OBJECT
public:
    WelcomeOverlay(const AppUser& user, std::function<void()> onDismiss, QWidget* parent);
    ~WelcomeOverlay() override;

    static QString greetingFor(const QTime& time);
    static QString roleLabel(const QString& role);
    // The delay before the overlay dismisses itself (5000 ms).
    static constexpr int kAutoDismissMs = 5000;

    QString greeting() const;
    void dismiss();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;

private:
    std::function<void()> m_onDismiss;
    QTimer* m_timer = nullptr;
    QString m_greeting;
    bool m_dismissed = false;
    bool m_timerStarted = false;
};
