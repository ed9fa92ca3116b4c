#pragma once

#include "kit/app_dialog.h"

#include <memory>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class ReminderRound;

// The reminder round, one member at a time: who, what is owed, the message, and
// "open WhatsApp", "reminded, next" (after opening) or "skip". Members whose
// number cannot be read are listed at the top and left out.
class ReminderRoundDialog : public AppDialog {
    Q_OBJECT
public:
    ReminderRoundDialog(QWidget* anyWidget, std::shared_ptr<ReminderRound> round);

    ReminderRound& round() const { return *m_round; }

    // Started by the buttons; public so that tests can wait for them.
    void _open();
    QCoro::Task<void> _markReminded();
    void _skip();

private:
    void showStep();
    void setBusy(bool busy);

    std::shared_ptr<ReminderRound> m_round;
    bool m_busy = false;
    QLabel* m_progress = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_owed = nullptr;
    QLabel* m_number = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_step = nullptr;
    QLabel* m_done = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_markButton = nullptr;
    QPushButton* m_skipButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
