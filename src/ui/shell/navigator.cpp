/*
 * Keeps pages in a stack whose last index is the one on show, and animates the change between
 * them. A new page becomes current at once; the motion is played by labels holding pictures of the
 * pages, laid over the stack and deleted at the end. The Navigator functions look for the nearest
 * stack from the given widget upwards and do nothing when there is none.
 */
#include "shell/navigator.h"

#include "kit/motion.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

namespace {
bool& transitionsFlag() {
    static bool on = true;
    return on;
}
} // namespace

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("PageStack"));
}

void PageStack::setTransitionsEnabled(bool on) {
    transitionsFlag() = on;
}

PageStack* PageStack::of(const QWidget* w) {
    for (QWidget* p = const_cast<QWidget*>(w); p; p = p->parentWidget())
        if (auto* stack = qobject_cast<PageStack*>(p))
            return stack;
    return nullptr;
}

QWidget* PageStack::pageOf(const QWidget* w) {
    QWidget* child = const_cast<QWidget*>(w);
    // `child` trails one step behind `p`: for a label directly in a page, it has become the page
    // when `p` reaches the stack. The search starts at the parent, so a stack passed in does not
    // count as its own holder.
    for (QWidget* p = child ? child->parentWidget() : nullptr; p; child = p, p = p->parentWidget())
        if (qobject_cast<PageStack*>(p))
            return child;
    return nullptr;
}

void PageStack::push(QWidget* page, Transition transition) {
    QWidget* from = currentWidget();
    addWidget(page);
    setCurrentWidget(page);
    animate(from, page, transition);
    Q_EMIT pageShown(page);
}

void PageStack::pop() {
    if (count() <= 1)
        return;
    QWidget* page = widget(count() - 1);
    // removeWidget() neither deletes the page nor changes its parent, hence the explicit hide and
    // delete. Deletion is deferred because the call may come from a widget inside this page.
    removeWidget(page);
    setCurrentIndex(count() - 1);
    page->hide();
    page->deleteLater();
    Q_EMIT pagePopped(page);
    Q_EMIT pageShown(currentWidget());
}

void PageStack::replaceAll(QWidget* page, Transition transition) {
    QWidget* from = currentWidget();
    QPixmap snapshot;
    // The picture must be taken before the loop below removes the old page.
    if (from && transition != Transition::None && transitionsFlag() && Motion::enabled())
        snapshot = from->grab();
    addWidget(page);
    setCurrentWidget(page);
    // The new page was added last, so index 0 is an old one until a single page is left. With
    // three old pages this runs three times. pagePopped is not emitted for them.
    while (count() > 1) {
        QWidget* old = widget(0);
        removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    if (!snapshot.isNull()) {
        // Fade the old page out over the new one.
        auto* cover = new QLabel(this);
        cover->setPixmap(snapshot);
        cover->setGeometry(rect());
        cover->show();
        cover->raise();
        auto* effect = new QGraphicsOpacityEffect(cover);
        cover->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", cover);
        fade->setDuration(500);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        connect(fade, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    Q_EMIT pageShown(page);
}

void PageStack::animate(QWidget* from, QWidget* to, Transition transition) {
    if (!from || transition == Transition::None || !transitionsFlag() || !Motion::enabled())
        return;
    // The old page's picture covers the new one until it slides in. The new page's
    // picture waits for the next turn: building and showing a page is work enough
    // for one turn of the window's loop.
    auto* under = new QLabel(this);
    under->setPixmap(from->grab());
    under->setGeometry(rect());
    under->show();
    under->raise();
    // With `under` as context, the call is dropped if the label dies first; the QPointer is null
    // if the page does.
    QTimer::singleShot(0, under, [this, page = QPointer<QWidget>(to), under] { slideIn(page, under); });
}

void PageStack::slideIn(QWidget* to, QLabel* under) {
    if (!to || currentWidget() != to) {
        under->deleteLater(); // closed or covered meanwhile
        return;
    }
    to->resize(size());
    auto* over = new QLabel(this);
    over->setPixmap(to->grab());
    over->setGeometry(rect());
    over->move(width(), 0);
    over->show();
    over->raise();
    // Only the picture moves; the real page already lies in place beneath. In a stack 1280 wide it
    // runs from x = 1280 to 0, passing 640 after 150 ms.
    auto* move = new QPropertyAnimation(over, "pos", over);
    move->setDuration(300);
    move->setEasingCurve(QEasingCurve::InOutCubic);
    move->setStartValue(QPoint(width(), 0));
    move->setEndValue(QPoint(0, 0));
    connect(move, &QPropertyAnimation::finished, this, [under, over] {
        under->deleteLater();
        over->deleteLater();
    });
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace Navigator {

void push(QWidget* from, QWidget* page) {
    if (PageStack* stack = PageStack::of(from))
        stack->push(page);
}

void pop(QWidget* from) {
    PageStack* stack = PageStack::of(from);
    if (!stack)
        return;
    // Only the page on top closes; a stale back press on a covered page does nothing.
    if (PageStack::pageOf(from) == stack->top())
        stack->pop();
}

void replace(QWidget* from, QWidget* page) {
    if (PageStack* stack = PageStack::of(from))
        stack->replaceAll(page);
}

} // namespace Navigator
