#pragma once

class QWidget;

// Leaving a page the way the user does (Escape, the back button): a page that
// holds typed input offers `Q_INVOKABLE bool hasUnsavedInput() const`, and is
// then closed only after "تجاهل التغييرات؟" is answered yes, as dialogs ask.
namespace Navigator {

// Closes the page that holds `from`, at once or after the question.
void leave(QWidget* from);
// What the page's `hasUnsavedInput()` answers (false when it has none).
bool hasUnsavedInput(const QWidget* page);

} // namespace Navigator
