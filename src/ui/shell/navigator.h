#pragma once

#include <QStackedWidget>

class QLabel;

// The pages of the main window. Pages replace or cover one another inside one
// PageStack (a QStackedWidget used as a stack):
//
//   Navigator::push(this, new MembersScreen);   // covers the current page (slides in)
//   Navigator::pop(this);                        // closes the page that holds `this`
//   Navigator::replace(this, new HomeScreen);    // clears the stack, no way back (fades)
//
// A page that wants to know when the page it pushed is closed connects to
// PageStack::pagePopped (emitted at once; the page itself is deleted later), as
// the dashboard does to reload its figures. F5 calls a page's `refresh()` slot when it has one; Escape
// on a page that was pushed closes it.
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    enum class Transition { None, SlideFromRight, Fade };

    explicit PageStack(QWidget* parent = nullptr);

    void push(QWidget* page, Transition transition = Transition::SlideFromRight);
    // Closes the top page (deleted later) and shows the one below. The bottom page stays.
    void pop();
    // Removes every page and shows `page` alone.
    void replaceAll(QWidget* page, Transition transition = Transition::Fade);

    QWidget* top() const { return currentWidget(); }
    int depth() const { return count(); }

    // The stack a widget lives in (walking up its parents), or null.
    static PageStack* of(const QWidget* w);
    // The page (direct child of the stack) that holds `w`.
    static QWidget* pageOf(const QWidget* w);

    static void setTransitionsEnabled(bool on);

Q_SIGNALS:
    void pageShown(QWidget* page);
    // `page` was closed by pop(); it is deleted later (compare the pointer only).
    void pagePopped(QWidget* page);

private:
    void animate(QWidget* from, QWidget* to, Transition transition);
    void slideIn(QWidget* to, QLabel* under);
};

namespace Navigator {
void push(QWidget* from, QWidget* page);
void pop(QWidget* from);
void replace(QWidget* from, QWidget* page);
} // namespace Navigator
