/*
 * Sends fee reminders over WhatsApp, to one member or in a round, and prints them as letters, then
 * records what was sent. The three actions share a shape: check canRemind(), prepare the content,
 * let the user act, and write to the reminder service only afterwards, so a cancelled action
 * leaves no record. The two WhatsApp actions take their text from wording(), while letters come
 * from the report generator and go out through giveOut(). They are coroutines, so a QPointer
 * guards the calling widget, and recording continues even when that widget is gone.
 */
#include "screens/reminder_actions.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "data/data_error.h"
#include "data/private_file.h"
#include "kit/app_dialog.h"
#include "kit/kit.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "reports/report_generator.h"
#include "reports/report_painter.h"
#include "screens/reminder_round_dialog.h"
#include "screens/reports_screen.h"
#include "services/reminder_round.h"
#include "services/reminder_service.h"
#include "services/settings_service.h"
#include "services/supabase_service.h"
#include "shell/desktop_links.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/oribel_app.h"
#include "utils/bidi.h"
#include "utils/console_log.h"

#include <QDir>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace ReminderActions {

namespace {

// Results of the dialog's buttons. Escape also gives Close, which giveOut() treats as letters that
// did not go out.
enum Choice { Close = 0, Print = 1, Save = 2 };

QCoro::Task<int> askWhatToDo(QWidget* parent, int letters) {
    auto* dialog = new AppDialog(parent);
    dialog->setObjectName(QStringLiteral("lettersDialog"));
    dialog->setHeader(QStringLiteral("رسائل التذكير"), QStringLiteral("print"),
                      Kit::color(Kit::Tone::Primary));
    dialog->setCardWidth(460);
    auto* text = Kit::text(Kit::TextRole::BodyLarge,
                           QStringLiteral("%1 رسالة جاهزة، رسالة في كل صفحة. تسجل في سجل التذكيرات "
                                          "بعد طباعتها أو حفظها.")
                               .arg(letters),
                           Kit::Tone::Text, QStringLiteral("lettersText"));
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    dialog->addButton(QStringLiteral("إغلاق"), AppDialog::ButtonKind::Text, Close)
        ->setObjectName(QStringLiteral("closeLettersButton"));
    dialog->addButton(QStringLiteral("حفظ PDF"), AppDialog::ButtonKind::Text, Save)
        ->setObjectName(QStringLiteral("saveLettersButton"));
    dialog->addButton(QStringLiteral("طباعة"), AppDialog::ButtonKind::Primary, Print)
        ->setObjectName(QStringLiteral("printLettersButton"));
    dialog->setEscapeResult(Close);
    co_return co_await DialogUtils::showModal(dialog);
}

// Prints or saves the PDF as the user chooses; true once it went out.
QCoro::Task<bool> giveOut(QWidget* parent, QString name, QByteArray pdf, int letters) {
    // The caller records reminders on the strength of this result, so closing the dialog,
    // cancelling the printer or file choice, or losing the parent while a dialog is open all give
    // false. A failed write throws instead, which skips the recording too.
    QPointer<QWidget> self(parent);
    const int choice = co_await askWhatToDo(parent, letters);
    if (!self)
        co_return false;
    if (choice == Print) {
        // The print dialog holds a raw pointer to the printer, so this frame keeps it alive across
        // the await and for the printing that follows.
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        printer->setDocName(name);
        printer->setPageSize(QPageSize(QPageSize::A4));
        auto* dialog = new QPrintDialog(printer.get(), parent);
        dialog->setObjectName(QStringLiteral("lettersPrintDialog"));
        const int answer = co_await DialogUtils::showModal(dialog);
        if (!self || answer != QDialog::Accepted)
            co_return false;
        ReportsScreen::printPdf(*printer, pdf);
        co_return true;
    }
    if (choice != Save)
        co_return false;
    const QString path =
        co_await FileChooser::chooseSaveFile(parent, QStringLiteral("حفظ رسائل التذكير"),
                                             name + QStringLiteral(".pdf"), QStringLiteral("PDF (*.pdf)"));
    if (!self || path.isEmpty())
        co_return false;
    try {
        PrivateFile::write(path, pdf);
    } catch (const DataError& e) {
        consoleLog(QStringLiteral("Reminder letters not saved to %1: %2").arg(path, e.details()));
        // The new exception leaves giveOut() and is shown by printLetters(); the technical details
        // stay in the log.
        throw std::runtime_error(QStringLiteral("تعذر حفظ الملف %1").arg(path).toStdString());
    }
    co_return true;
}

} // namespace

// Reminding follows the right to add: there is no separate permission. The actions below test it
// themselves and return false or 0 without a message when it is missing.
bool canRemind() {
    return OribelApp::store<AuthProvider>().canAdd();
}

// Uses the settings store once it has been read and otherwise fetches the settings directly,
// without putting them into the store. A failed fetch throws, so callers await this inside their
// try block.
QCoro::Task<Reminders::Wording> wording() {
    auto& store = OribelApp::store<SettingsProvider>();
    if (store.settingsRead())
        co_return Reminders::Wording::of(store.settings());
    const AppSettings settings = co_await SettingsService(SupabaseService::client()).fetchSettings();
    co_return Reminders::Wording::of(settings);
}

// True means that the chat was opened and the reminder was recorded. False covers everything else,
// including a chat that opened but whose record failed, so it does not prove that nothing was
// opened.
QCoro::Task<bool> whatsApp(QWidget* from, MemberArrears member) {
    QPointer<QWidget> self(from);
    if (!canRemind())
        co_return false;
    Reminders::Message message;
    try {
        message = Reminders::messageFor(member, co_await wording());
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(from, QStringLiteral("تعذر قراءة نص التذكير: ") + userErrorText(e));
        co_return false;
    }
    if (!self)
        co_return false;
    // Checked before the link is used, so a member without a usable number gets the reason and no
    // reminder is recorded.
    if (!message.number) {
        DialogUtils::showErrorDialog(from, QStringLiteral("لا يمكن فتح واتساب لـ %1: %2. صحح الرقم في "
                                                          "بيانات المنخرط.")
                                               .arg(member.memberName, message.whyNoNumber()));
        co_return false;
    }
    if (!DesktopLinks::open(message.link())) {
        DialogUtils::showErrorDialog(from, QStringLiteral("تعذر فتح واتساب على هذا الجهاز. تأكد من وجود "
                                                          "متصفح أو تطبيق واتساب ثم أعد المحاولة."));
        co_return false;
    }
    // Recorded only after the link has opened. What is recorded is the opening of the chat;
    // whether the user then sent the message is not known here.
    try {
        co_await ReminderService(SupabaseService::client())
            .record(member.memberId, MemberReminder::Channel::WhatsApp);
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(from, QStringLiteral("فتحت المحادثة، لكن تعذر تسجيل التذكير: ") +
                                                   userErrorText(e));
        co_return false;
    }
    co_return true;
}

QCoro::Task<int> round(QWidget* from, QList<MemberArrears> members) {
    QPointer<QWidget> self(from);
    if (!canRemind())
        co_return 0;
    // Shared with the dialog so that the count can still be read here after the dialog has closed.
    std::shared_ptr<ReminderRound> state;
    try {
        state = std::make_shared<ReminderRound>(members, co_await wording());
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(from, QStringLiteral("تعذر قراءة نص التذكير: ") + userErrorText(e));
        co_return 0;
    }
    if (!self)
        co_return 0;
    co_await DialogUtils::showModal(new ReminderRoundDialog(from, state));
    // With nobody reminded there is no round to log. Otherwise the round is logged without testing
    // the widget first, since the log does not depend on it.
    if (state->reminded() == 0)
        co_return 0;
    try {
        co_await ReminderService(SupabaseService::client())
            .logRound(state->reminded(), MemberReminder::Channel::WhatsApp);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error logging the reminder round: ") + errorText(e));
        if (self)
            DialogUtils::showErrorDialog(
                from,
                QStringLiteral("سجلت التذكيرات، لكن تعذر تسجيل الجولة في سجل العمليات: ") + userErrorText(e));
    }
    // The count is returned even if logging failed, because the reminders themselves were made.
    co_return state->reminded();
}

QCoro::Task<int> printLetters(QWidget* from, QStringList memberIds) {
    QPointer<QWidget> self(from);
    if (!canRemind())
        co_return 0;
    ReportGenerator::Letters letters;
    QByteArray pdf;
    try {
        letters = co_await ReportGenerator(SupabaseService::client()).reminderLettersOf(memberIds);
        if (!self)
            co_return 0;
        // The generator's list decides who gets a letter, not the ids passed in; the totals and
        // records below use it too.
        if (letters.memberIds.isEmpty()) {
            DialogUtils::showWarningDialog(from, QStringLiteral("لا يوجد منخرطون متأخرون لطباعة رسائلهم"));
            co_return 0;
        }
        pdf = ReportPainter::toPdf(letters.document);
        const bool givenOut =
            co_await giveOut(from, letters.document.name, pdf, int(letters.memberIds.size()));
        if (!givenOut)
            co_return 0;
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(from, QStringLiteral("خطأ في إنشاء التقرير: ") + userErrorText(e));
        co_return 0;
    }
    // The letters went out: each is kept, and a failure says how far it got.
    ReminderService service(SupabaseService::client());
    const int total = int(letters.memberIds.size());
    int kept = 0;
    QString failure;
    // Records go one at a time and stop at the first failure. With 10 letters and an error on the
    // fourth, kept is 3, the message says 3 of 10, and the remaining letters are not tried.
    try {
        for (const QString& id : letters.memberIds) {
            co_await service.record(id, MemberReminder::Channel::Letter);
            ++kept;
        }
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error keeping the reminder letters: ") + errorText(e));
        // The error text is filled in last, so a percent sign followed by a digit inside it is not
        // taken for a placeholder.
        failure = QStringLiteral("سجلت %1 من %2 رسالة فقط في سجل التذكيرات: %3")
                      .arg(kept)
                      .arg(total)
                      .arg(userErrorText(e));
    }
    // Logs the number kept, not the total, and logs nothing when it is zero. It stands after the
    // handler above because co_await is not allowed inside a catch block.
    if (kept > 0) {
        try {
            co_await service.logRound(kept, MemberReminder::Channel::Letter);
        } catch (const std::exception& e) {
            consoleLog(QStringLiteral("Error logging the reminder letters: ") + errorText(e));
            // An earlier recording failure takes precedence, as it tells the user how many letters
            // are missing; this one is then only in the log.
            if (failure.isEmpty())
                failure =
                    QStringLiteral("سجلت الرسائل، لكن تعذر تسجيلها في سجل العمليات: ") + userErrorText(e);
        }
    }
    // Tested only now so that a window closed during the recording does not cut it short; just the
    // closing message is skipped.
    if (!self)
        co_return kept;
    if (!failure.isEmpty())
        DialogUtils::showErrorDialog(from, failure);
    else
        DialogUtils::showSuccessDialog(from, QStringLiteral("تم تسجيل %1 رسالة تذكير مطبوعة").arg(kept));
    co_return kept;
}

} // namespace ReminderActions
