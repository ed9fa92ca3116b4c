/*
 * Closes the page that holds a widget, provided it is on top of its PageStack. A page that reports
 * unsaved input goes through a coroutine that asks first and pops only on a yes. A property on the
 * page marks the open question, so a repeated request does not ask twice.
 */
#include "shell/leave_guard.h"

#include "kit/app_dialog.h"
#include "shell/dialog_utils.h"
#include "shell/navigator.h"

#include <QMetaObject>
#include <QPointer>
#include <QVariant>

namespace Navigator {

namespace {

const char* const kAsking = "oribelAskingToLeave";

QCoro::Task<void> askThenLeave(QPointer<QWidget> page) {
    page->setProperty(kAsking, true);
    DialogUtils::Question question;
    question.title = AppDialog::discardQuestion();
    question.message = QStringLiteral("ما أدخلته في هذه الصفحة لم يُسجَّل بعد.");
    question.cancelText = QStringLiteral("متابعة");
    question.confirmText = QStringLiteral("تجاهل");
    const bool discard = co_await DialogUtils::ask(page, question);
    // The page can be deleted during the wait; the QPointer is then null.
    if (!page)
        co_return;
    page->setProperty(kAsking, false);
    // Checks again that the page is on top, as another may have covered it meanwhile.
    if (discard)
        pop(page);
}

} // namespace

bool hasUnsavedInput(const QWidget* page) {
    if (!page || page->metaObject()->indexOfMethod("hasUnsavedInput()") < 0)
        return false;
    bool unsaved = false;
    QMetaObject::invokeMethod(const_cast<QWidget*>(page), "hasUnsavedInput", Qt::DirectConnection,
                              Q_RETURN_ARG(bool, unsaved));
    return unsaved;
}

void leave(QWidget* from) {
    PageStack* stack = PageStack::of(from);
    QWidget* page = PageStack::pageOf(from);
    if (!stack || !page || page != stack->top())
        return;
    if (page->property(kAsking).toBool())
        return;
    if (!hasUnsavedInput(page)) {
        stack->pop();
        return;
    }
    askThenLeave(page);
}

} // namespace Navigator
