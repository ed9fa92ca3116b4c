/*
 * Leads the user through a ReminderRound, one member after another. The constructor builds all the
 * widgets once; showStep() then fills them from the round's current message, or swaps them for a
 * closing summary when no message is left. For each member the chat is opened first, which unlocks
 * the button that records the reminder; skipping needs no opening. The position and the opened
 * state live in the shared round, and the dialog adds only m_busy, which holds every button while
 * a reminder is being written.
 */
#include "screens/reminder_round_dialog.h"

#include "backend/error_messages.h"
#include "kit/kit.h"
#include "services/reminder_round.h"
#include "services/reminder_service.h"
#include "services/supabase_service.h"
#include "shell/desktop_links.h"
#include "shell/dialog_utils.h"
#include "utils/bidi.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The members left out of the round, each with why.
QWidget* unreadableList(const QList<Reminders::Message>& messages, QWidget* parent) {
    // Kit::tintedBox() hands back the box's inner layout through this pointer; the icon and the
    // text column go into it.
    QHBoxLayout* row = nullptr;
    QFrame* box = Kit::tintedBox(Kit::Tone::Warning, &row, QStringLiteral("roundUnreadable"));
    box->setParent(parent);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(
        Kit::text(Kit::TextRole::Strong,
                  QStringLiteral("بدون رقم واتساب مقروء (%1)، لا تفتح لهم محادثة:").arg(messages.size()),
                  Kit::Tone::WarningStrong));
    QStringList lines;
    for (const Reminders::Message& m : messages)
        lines << QStringLiteral("• ") + m.memberName + QStringLiteral(": ") + m.whyNoNumber();
    QLabel* names = Kit::text(Kit::TextRole::Caption, Bidi::rightToLeftLines(lines.join(QLatin1Char('\n'))),
                              Kit::Tone::Text, QStringLiteral("roundUnreadableNames"));
    // Names are data that users typed. As plain text, a name holding something like markup is
    // shown as it stands instead of being read as rich text.
    names->setWordWrap(true);
    names->setTextFormat(Qt::PlainText);
    // A long list scrolls inside the box; the round stays in sight.
    auto* scroll = new QScrollArea;
    // Lets the label take the width of the scroll area, so that long lines wrap instead of running
    // out sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(names);
    scroll->setMaximumHeight(110);
    Kit::setKind(scroll, QStringLiteral("transparent"));
    column->addWidget(scroll);
    row->addWidget(Kit::iconLabel(QStringLiteral("phone_disabled"), Kit::Tone::Warning, 22), 0, Qt::AlignTop);
    row->addLayout(column, 1);
    return box;
}

} // namespace

// The round is shared with the caller, who can read its counts after the dialog has closed.
ReminderRoundDialog::ReminderRoundDialog(QWidget* anyWidget, std::shared_ptr<ReminderRound> round)
    : AppDialog(anyWidget), m_round(std::move(round)) {
    setObjectName(QStringLiteral("reminderRoundDialog"));
    setHeader(QStringLiteral("جولة تذكير عبر واتساب"), QStringLiteral("chat"), Kit::color(Kit::Tone::Green));
    setCardWidth(560);
    if (!m_round->unreadable().isEmpty())
        body()->addWidget(unreadableList(m_round->unreadable(), this));

    // What belongs to a single member sits in one container, so that showStep() can hide it in one
    // call when the round is over.
    m_step = new QWidget(this);
    m_step->setObjectName(QStringLiteral("roundStep"));
    auto* step = new QVBoxLayout(m_step);
    step->setContentsMargins(0, 0, 0, 0);
    step->setSpacing(6);
    m_progress = Kit::text(Kit::TextRole::Caption, {}, Kit::Tone::Muted, QStringLiteral("roundProgress"));
    m_name = Kit::text(Kit::TextRole::Title, {}, Kit::Tone::Text, QStringLiteral("roundName"));
    m_name->setWordWrap(true);
    m_name->setTextFormat(Qt::PlainText);
    m_owed = Kit::text(Kit::TextRole::Body, {}, Kit::Tone::Error, QStringLiteral("roundOwed"));
    m_owed->setWordWrap(true);
    m_number = Kit::text(Kit::TextRole::Caption, {}, Kit::Tone::Muted, QStringLiteral("roundNumber"));
    QHBoxLayout* messageRow = nullptr;
    QFrame* messageBox = Kit::tintedBox(Kit::Tone::Success, &messageRow, QStringLiteral("roundMessageBox"));
    m_message = Kit::text(Kit::TextRole::Body, {}, Kit::Tone::Text, QStringLiteral("roundMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageRow->addWidget(m_message, 1);
    step->addWidget(m_progress);
    step->addWidget(m_name);
    step->addWidget(m_owed);
    step->addWidget(m_number);
    step->addWidget(messageBox);
    body()->addWidget(m_step);

    m_done = Kit::text(Kit::TextRole::BodyLarge, {}, Kit::Tone::Text, QStringLiteral("roundDone"));
    m_done->setWordWrap(true);
    body()->addWidget(m_done);

    m_closeButton = addButton(QStringLiteral("إنهاء الجولة"), ButtonKind::Text, QDialog::Accepted);
    m_closeButton->setObjectName(QStringLiteral("roundCloseButton"));
    m_skipButton = addButton(QStringLiteral("تخطي"), ButtonKind::Text, QDialog::Accepted, false);
    m_skipButton->setObjectName(QStringLiteral("roundSkipButton"));
    m_openButton = addButton(QStringLiteral("فتح واتساب"), ButtonKind::Primary, QDialog::Accepted, false);
    m_openButton->setObjectName(QStringLiteral("roundOpenButton"));
    m_markButton =
        addButton(QStringLiteral("تم التذكير، التالي"), ButtonKind::Primary, QDialog::Accepted, false);
    m_markButton->setObjectName(QStringLiteral("roundMarkButton"));
    connect(m_skipButton, &QPushButton::clicked, this, [this] { _skip(); });
    connect(m_openButton, &QPushButton::clicked, this, [this] { _open(); });
    connect(m_markButton, &QPushButton::clicked, this, [this] { _markReminded(); });
    // Closing the round is an answer, not a loss: Escape ends it too.
    setEscapeResult(QDialog::Accepted);
    // Fills the labels that were made empty above and sets the buttons before the dialog is first
    // seen.
    showStep();
}

// Redraws everything from the round, so it has to run after each move to another member. A null
// current() means that no step is left, either because the round is finished or because it never
// had a step.
void ReminderRoundDialog::showStep() {
    const Reminders::Message* current = m_round->current();
    m_step->setVisible(current != nullptr);
    m_done->setVisible(current == nullptr);
    m_skipButton->setVisible(current != nullptr);
    m_openButton->setVisible(current != nullptr);
    m_markButton->setVisible(current != nullptr);
    if (!current) {
        // No steps at all means that nobody in the round had a readable number; that gets its own
        // sentence instead of a summary with two zeros.
        m_done->setText(m_round->steps().isEmpty()
                            ? QStringLiteral("لا يوجد منخرط برقم واتساب مقروء في هذه الجولة.")
                            : QStringLiteral("انتهت الجولة: تم تذكير %1، وتخطي %2.")
                                  .arg(m_round->reminded())
                                  .arg(m_round->skipped()));
        m_closeButton->setText(QStringLiteral("إغلاق"));
        // The button that had the focus may just have been hidden; this keeps the keyboard on the
        // one action left.
        m_closeButton->setFocus();
        return;
    }
    // position() counts from zero: position 0 of 5 steps is shown as 1 of 5.
    m_progress->setText(
        QStringLiteral("المنخرط %1 من %2").arg(m_round->position() + 1).arg(m_round->steps().size()));
    m_name->setText(Bidi::rightToLeftLines(current->memberName));
    // The number fills %1 first; the two strings then fill %2 and %3 in a single pass, so a
    // percent sign in the months text is not taken for a marker.
    m_owed->setText(QStringLiteral("%1 شهر: %2 · المستحق %3")
                        .arg(current->monthsOwed)
                        .arg(current->monthsText, Kit::money(current->owed)));
    // The dereference relies on every step having a number; members without one belong to
    // unreadable(). The left-to-right wrapping keeps the plus sign in front of the digits within
    // the Arabic line.
    m_number->setText(QStringLiteral("واتساب: ") + Bidi::leftToRight(QStringLiteral("+") + *current->number));
    m_message->setText(Bidi::rightToLeftLines(current->text));
    // The value does not change, but the buttons also depend on isOpened(), which may differ for
    // the new member.
    setBusy(m_busy);
}

// Sets all four buttons from m_busy and the round's opened state, and therefore also serves as
// their refresh. Enter follows the order of work: it opens the chat first, and once that is done
// it records the reminder.
void ReminderRoundDialog::setBusy(bool busy) {
    m_busy = busy;
    m_skipButton->setEnabled(!busy);
    m_openButton->setEnabled(!busy);
    m_markButton->setEnabled(!busy && m_round->isOpened());
    m_closeButton->setEnabled(!busy);
    (m_round->isOpened() ? m_markButton : m_openButton)->setDefault(true);
    (m_round->isOpened() ? m_openButton : m_markButton)->setDefault(false);
}

// Writes nothing to the history. If the desktop refuses the link, the step stays unopened and the
// button that records the reminder stays disabled.
void ReminderRoundDialog::_open() {
    const Reminders::Message* current = m_round->current();
    if (!current || m_busy)
        return;
    if (!DesktopLinks::open(current->link())) {
        DialogUtils::showErrorDialog(this, QStringLiteral("تعذر فتح واتساب على هذا الجهاز. تأكد من وجود "
                                                          "متصفح أو تطبيق واتساب ثم أعد المحاولة."));
        return;
    }
    m_round->markOpened();
    // Called for its refresh: it enables the recording button and makes it the default.
    setBusy(false);
}

// Records the current member's reminder and moves the display on once the write has succeeded. The
// write is awaited, so the dialog may be gone by the time it returns.
QCoro::Task<void> ReminderRoundDialog::_markReminded() {
    // Checked here as well as through the disabled buttons, because the method is public and can
    // be called without a click.
    if (m_busy || !m_round->current() || !m_round->isOpened())
        co_return;
    QPointer<ReminderRoundDialog> self(this);
    // The round outlives the dialog: the write finishes whatever happens to the window.
    std::shared_ptr<ReminderRound> round = m_round;
    // Holds the buttons during the write, so that a second click cannot record the member twice
    // and a skip cannot move the round meanwhile.
    setBusy(true);
    // The error text is kept until the dialog is known to exist, since the message needs it as
    // parent.
    QString failure;
    try {
        ReminderService service(SupabaseService::client());
        co_await round->markReminded(service);
    } catch (const std::exception& e) {
        failure = userErrorText(e);
    }
    if (!self)
        co_return;
    // Cleared before showStep(), which applies m_busy again to the next member's buttons.
    setBusy(false);
    if (!failure.isEmpty()) {
        DialogUtils::showErrorDialog(this, QStringLiteral("تعذر تسجيل التذكير: ") + failure);
        co_return;
    }
    showStep();
}

// Refused during a write, because markReminded() is then still working on the current step.
void ReminderRoundDialog::_skip() {
    if (m_busy)
        return;
    m_round->skip();
    showStep();
}
