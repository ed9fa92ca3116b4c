/*
 * Builds the standard dialogs and turns the closing of a dialog into the resumption of a
 * coroutine. Plain messages are shown and delete themselves, while a question goes through ask to
 * showModal, which waits on DialogFinished. With a recorder or in test mode, messages and
 * questions are noted and answered without building a dialog, but showModal still shows the one it
 * was given. The recorder slot and the list of open modals are process-wide state shared by these
 * paths.
 */
#include "shell/dialog_utils.h"

#include "config/app_theme.h"
#include "kit/app_dialog.h"
#include "kit/kit.h"
#include "kit/result_list.h"
#include "style/app_style.h"
#include "utils/console_log.h"
#include "utils/icons.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <coroutine>
#include <memory>

namespace {

DialogRecorder*& recorderSlot() {
    static DialogRecorder* slot = nullptr;
    return slot;
}

// Weak pointers: an entry turns null by itself when its dialog is destroyed. showModal adds and
// removes the entries.
QList<QPointer<QDialog>>& openModalList() {
    static QList<QPointer<QDialog>> list;
    return list;
}

// Under the test runner, a dialog nobody records must still never wait for a person.
bool headlessTests() {
    return qEnvironmentVariableIntValue("ORIBEL_TEST_MODE") == 1;
}

void record(const QString& kind, const QString& title, const QString& message) {
    if (auto* r = DialogRecorder::current())
        r->shown.append({kind, title, message});
    else
        consoleLog(QStringLiteral("Dialog (%1) %2: %3").arg(kind, title, message));
}

// Gives nullopt without a recorder or with an empty queue. A queued entry may be nullopt too, and
// callers turn both into no with value_or(false).
std::optional<bool> takeAnswer() {
    auto* r = DialogRecorder::current();
    if (!r || r->answers.isEmpty())
        return std::nullopt;
    return r->answers.takeFirst();
}

bool seamActive() {
    return DialogRecorder::current() || headlessTests();
}

// Resumes the awaiting coroutine once the dialog finishes or is destroyed. The
// resumption is queued so that it never runs inside the dialog's own signal.
struct DialogFinished {
    // Weak, so a dialog deleted by its parent reads as null instead of dangling.
    QPointer<QDialog> dialog;
    int result = 0;
    bool fired = false;

    // A dialog closed before the wait starts, as onModal or the test-mode reject can do, has
    // already sent finished. Suspending then would miss that signal, so the result is read
    // directly.
    bool await_ready() const noexcept { return !dialog || !dialog->isVisible(); }
    void await_suspend(std::coroutine_handle<> handle) {
        // Either signal may come first; only the first one resumes, exactly once.
        auto* guard = new QObject;
        auto done = std::make_shared<bool>(false); // outlives this awaiter
        // The awaiter sits in the suspended coroutine's frame, so `this` is valid for the first
        // signal. A later one returns at the flag before touching it, since the frame may be gone
        // by then.
        auto fire = [this, handle, guard, done](int code) {
            if (*done)
                return;
            *done = true;
            result = code;
            fired = true;
            guard->deleteLater(); // drops both connections
            // The handle is copied into the timer call, so resuming needs neither the guard nor
            // the dialog.
            QTimer::singleShot(0, [handle] { handle.resume(); });
        };
        QObject::connect(dialog, &QDialog::finished, guard, [fire](int code) { fire(code); });
        QObject::connect(dialog, &QObject::destroyed, guard, [fire] { fire(QDialog::Rejected); });
    }
    // The stored code is used after a signal, as the dialog may no longer exist. Otherwise the
    // wait was skipped and the dialog's own result counts, or Rejected if it is gone.
    int await_resume() const noexcept {
        if (fired)
            return result;
        return dialog ? dialog->result() : int(QDialog::Rejected);
    }
};

QLabel* messageLabel(const QString& message, QWidget* parent) {
    auto* label = new QLabel(message, parent);
    label->setObjectName(QStringLiteral("DialogMessage"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    Kit::setTextRole(label, Kit::TextRole::BodyLarge);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Icon above, title, centred message, one "حسناً".
void showMessage(QWidget* parent, const QString& kind, const QString& title, const QString& icon,
                 const QColor& color, const QString& message) {
    if (seamActive()) {
        record(kind, title, message);
        return;
    }
    auto* dialog = new AppDialog(parent);
    dialog->setObjectName(kind + QStringLiteral("Dialog"));
    // No coroutine waits for this dialog, so it has to free itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* iconLabel = new QLabel(dialog);
    iconLabel->setPixmap(oribel::Icons::pixmap(icon, color, 48));
    iconLabel->setAlignment(Qt::AlignCenter);
    auto* titleLabel = new QLabel(title, dialog);
    titleLabel->setObjectName(QStringLiteral("DialogTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    Kit::setTextRole(titleLabel, Kit::TextRole::BarTitle);
    dialog->body()->addWidget(iconLabel);
    dialog->body()->addWidget(titleLabel);
    dialog->body()->addWidget(messageLabel(message, dialog));
    dialog->setCardWidth(380);
    dialog->addButton(QStringLiteral("حسناً"), AppDialog::ButtonKind::Primary, QDialog::Accepted);
    dialog->show();
}

// Labels and painted result lists, in the order of the widget tree.
void collectTexts(const QObject* parent, QStringList& texts) {
    for (const QObject* child : parent->children()) {
        if (auto* list = qobject_cast<const ResultList*>(child)) {
            // The list reports its own texts, and its child widgets are not searched as well.
            texts << list->texts();
            continue;
        }
        // Labels that are empty or carry a pixmap add no text, so icons stay out, but their
        // children are still visited.
        if (auto* label = qobject_cast<const QLabel*>(child);
            label && !label->text().isEmpty() && label->pixmap().isNull())
            texts << label->text();
        collectTexts(child, texts);
    }
}

QString labelTexts(QWidget* content) {
    QStringList texts;
    collectTexts(content, texts);
    // The walk starts at the children, so content that is itself a label has to be added here,
    // ahead of what was found below it.
    if (auto* self = qobject_cast<QLabel*>(content))
        texts.prepend(self->text());
    return texts.join(QLatin1Char('\n'));
}

} // namespace

void DialogUtils::showErrorDialog(QWidget* parent, const QString& message) {
    showMessage(parent, QStringLiteral("error"), QStringLiteral("خطأ"), QStringLiteral("error"),
                AppTheme::errorColor(), message);
}

void DialogUtils::showSuccessDialog(QWidget* parent, const QString& message) {
    showMessage(parent, QStringLiteral("success"), QStringLiteral("نجاح"), QStringLiteral("check_circle"),
                AppTheme::successColor(), message);
}

void DialogUtils::showWarningDialog(QWidget* parent, const QString& message) {
    showMessage(parent, QStringLiteral("warning"), QStringLiteral("تنبيه"), QStringLiteral("warning_amber"),
                AppTheme::warningColor(), message);
}

QCoro::Task<bool> DialogUtils::showConfirmDialog(QWidget* parent, const QString& message) {
    Question q;
    q.title = QStringLiteral("حذف الدفعة");
    q.message = message;
    q.icon = QStringLiteral("help");
    q.iconColor = AppTheme::warningColor();
    // Handled before ask so that the entry is recorded once, as "confirm" and not as "question".
    if (seamActive()) {
        record(QStringLiteral("confirm"), q.title, message);
        co_return takeAnswer().value_or(false);
    }
    co_return co_await ask(parent, q);
}

// The question is taken by value and so lives in the coroutine frame while the dialog is open.
QCoro::Task<bool> DialogUtils::ask(QWidget* parent, Question q) {
    if (seamActive()) {
        record(QStringLiteral("question"), q.title, q.message);
        co_return takeAnswer().value_or(false);
    }
    auto* dialog = new AppDialog(parent);
    dialog->setObjectName(QStringLiteral("questionDialog"));
    // A default-constructed colour is invalid, which selects the warning colour.
    dialog->setHeader(q.title, q.icon, q.iconColor.isValid() ? q.iconColor : AppTheme::warningColor());
    dialog->body()->addWidget(messageLabel(q.message, dialog));
    QPushButton* cancel = dialog->addButton(q.cancelText, AppDialog::ButtonKind::Text, QDialog::Rejected);
    dialog->addButton(q.confirmText,
                      q.dangerous ? AppDialog::ButtonKind::Danger : AppDialog::ButtonKind::Primary,
                      QDialog::Accepted);
    if (q.dangerous) {
        // Enter (and the first focus) answer no to a destructive question.
        cancel->setAutoDefault(true);
        cancel->setDefault(true);
    }
    const int result = co_await showModal(dialog);
    co_return result == QDialog::Accepted;
}

void DialogUtils::showCustom(QWidget* parent, const QString& title, const QString& icon,
                             const QColor& iconColor, QWidget* content, const QString& buttonText) {
    if (seamActive()) {
        record(QStringLiteral("custom"), title, labelTexts(content));
        // Ownership was handed over and no dialog will adopt the content, so it is freed once its
        // texts are read.
        delete content;
        return;
    }
    auto* dialog = new AppDialog(parent);
    dialog->setObjectName(QStringLiteral("customDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setHeader(title, icon, iconColor);
    // From here on the content is deleted together with the dialog.
    content->setParent(dialog);
    dialog->body()->addWidget(content);
    dialog->addButton(buttonText, AppDialog::ButtonKind::Primary, QDialog::Accepted);
    dialog->show();
}

QCoro::Task<int> DialogUtils::showModal(QDialog* dialog) {
    QPointer<QDialog> guard(dialog);
    // The result is read after closing, so the dialog must survive its close event. Deletion
    // happens at the end of this function instead.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* recorder = DialogRecorder::current();
    if (recorder || headlessTests()) {
        QString title = dialog->windowTitle();
        // An AppDialog may carry its title in the header only, leaving the window title empty.
        if (auto* app = qobject_cast<AppDialog*>(dialog); app && title.isEmpty())
            title = app->title();
        record(QStringLiteral("modal"), title, QString());
    }
    // Listed before onModal runs, so openModals can already see the dialog from inside that
    // callback.
    openModalList().append(guard);
    dialog->show();
    if (recorder && recorder->onModal)
        recorder->onModal(dialog);
    else if (!recorder && headlessTests())
        dialog->reject(); // nobody is there to answer
    // A named awaiter: GCC 12 destroys temporaries inside co_await expressions twice.
    DialogFinished finished{guard, 0, false};
    const int result = co_await finished;
    // If the dialog was destroyed, the guard is null and equals the other null entries, so this
    // clears those as well.
    openModalList().removeAll(guard);
    if (guard)
        guard->deleteLater();
    co_return result;
}

DialogRecorder::DialogRecorder() {
    recorderSlot() = this;
}

DialogRecorder::~DialogRecorder() {
    if (recorderSlot() == this)
        recorderSlot() = nullptr;
}

DialogRecorder* DialogRecorder::current() {
    return recorderSlot();
}

// Resumption is queued, so a closed dialog can stay in the list for a moment. The visibility test
// leaves it out.
QList<QDialog*> DialogRecorder::openModals() const {
    QList<QDialog*> list;
    for (const auto& d : openModalList())
        if (d && d->isVisible())
            list << d;
    return list;
}

int DialogRecorder::count(const QString& kind) const {
    int n = 0;
    for (const auto& d : shown)
        n += d.kind == kind;
    return n;
}

QStringList DialogRecorder::messages(const QString& kind) const {
    QStringList list;
    for (const auto& d : shown)
        if (d.kind == kind)
            list << d.message;
    return list;
}
