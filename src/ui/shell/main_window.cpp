#include "shell/main_window.h"

#include "backend/pending_writes.h"
#include "kit/app_dialog.h"
#include "shell/about_dialog.h"
#include "shell/dialog_utils.h"
#include "shell/leave_guard.h"
#include "shell/navigator.h"
#include "utils/console_log.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const char* const kGeometryKey = "window/geometry";

// Dialogs are drawn inside the window, one over the other. Escape closes the one
// in front only, wherever the focus is, and never the page under the dialogs.
class EscapeRouter : public QObject {
public:
    explicit EscapeRouter(QWidget* window) : QObject(window), m_window(window) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != m_window)
            return false;
        QDialog* front = frontDialog();
        if (!front)
            return false;
        // A question whose Escape is an answer ("pay cash") gets that answer.
        if (auto* appDialog = qobject_cast<AppDialog*>(front))
            appDialog->escape();
        else
            front->reject();
        return true;
    }

private:
    // Raised dialogs come last among the window's children.
    QDialog* frontDialog() const {
        const QObjectList& children = m_window->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            if (auto* dialog = qobject_cast<QDialog*>(*it); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }

    QWidget* m_window;
};

// The page's own widgets, in creation order, that are shown and usable now.
template <typename T> QList<T*> usable(QWidget* page) {
    QList<T*> found;
    if (!page)
        return found;
    for (T* w : page->findChildren<T*>())
        if (w->isVisibleTo(page) && w->isEnabled())
            found.append(w);
    return found;
}

// Names the screens give to what Ctrl+N and Ctrl+P press.
const QStringList kAddNames{QStringLiteral("barAddButton"), QStringLiteral("addFab"),
                            QStringLiteral("addButton")};
const QStringList kAddActionNames{QStringLiteral("addUserAction")};
const QStringList kPrintNames{QStringLiteral("printButton")};

bool pressNamed(QWidget* page, const QStringList& names, const QStringList& actionNames = {}) {
    const QList<QAbstractButton*> buttons = usable<QAbstractButton>(page);
    for (const QString& name : names)
        for (QAbstractButton* b : buttons)
            if (b->objectName() == name) {
                b->click();
                return true;
            }
    if (page)
        for (QAction* a : page->findChildren<QAction*>())
            if (actionNames.contains(a->objectName()) && a->isEnabled()) {
                a->trigger();
                return true;
            }
    return false;
}
} // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    // Named after the association, and renamed with it.
    setWindowTitle(QGuiApplication::applicationDisplayName());
    connect(qApp, &QGuiApplication::applicationDisplayNameChanged, this,
            [this] { setWindowTitle(QGuiApplication::applicationDisplayName()); });
    setLayoutDirection(Qt::RightToLeft);
    setMinimumSize(360, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new PageStack(this);
    layout->addWidget(m_pages);
    new EscapeRouter(this);
    addShortcuts();
}

void MainWindow::addShortcuts() {
    auto on = [this](const QKeySequence& keys, auto slot) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, slot] {
            // A dialog in front takes the keys for itself.
            if (!dialogOpen())
                slot();
        });
    };
    on(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { focusSearch(); });
    on(QKeySequence(Qt::CTRL | Qt::Key_N),
       [this] { pressNamed(m_pages->top(), kAddNames, kAddActionNames); });
    on(QKeySequence(Qt::CTRL | Qt::Key_P), [this] { pressNamed(m_pages->top(), kPrintNames); });
    on(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { goBack(); });
    // Text fields keep Backspace for themselves.
    on(QKeySequence(Qt::Key_Backspace), [this] { goBack(); });
    on(QKeySequence(Qt::Key_F1), [this] { AboutDialog::show(this); });
}

bool MainWindow::dialogOpen() const {
    for (QDialog* d : findChildren<QDialog*>())
        if (d->isVisible())
            return true;
    return false;
}

void MainWindow::focusSearch() {
    for (QLineEdit* field : usable<QLineEdit>(m_pages->top()))
        if (field->objectName().contains(QLatin1String("search"), Qt::CaseInsensitive)) {
            field->setFocus(Qt::ShortcutFocusReason);
            field->selectAll();
            return;
        }
}

void MainWindow::goBack() {
    if (m_pages->depth() > 1)
        Navigator::leave(m_pages->top());
}

MainWindow::Placement MainWindow::firstPlacement(const QRect& available) {
    const QSize wanted(1280, 800);
    // The frame is unknown until the window is shown: leave room for a title
    // bar and borders, or open maximised on a screen with less than that.
    const QSize frame(16, 48);
    if (available.width() < wanted.width() + frame.width() ||
        available.height() < wanted.height() + frame.height())
        return {available, true};
    QRect centred(QPoint(), wanted);
    centred.moveCenter(available.center());
    return {centred, false};
}

void MainWindow::restoreLastGeometry() {
    QSettings settings;
    const QByteArray saved = settings.value(QLatin1String(kGeometryKey)).toByteArray();
    if (!saved.isEmpty() && restoreGeometry(saved))
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        resize(1280, 800);
        return;
    }
    const Placement first = firstPlacement(screen->availableGeometry());
    setGeometry(first.geometry);
    if (first.maximised)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!m_closeConfirmed && PendingWrites::count() > 0) {
        // A write the user is waiting for finishes first; the window closes right after.
        event->ignore();
        consoleLog(QStringLiteral("Closing once the pending writes finish"));
        connect(
            &PendingWrites::instance(), &PendingWrites::idle, this,
            [this] { QTimer::singleShot(0, this, &QWidget::close); }, Qt::SingleShotConnection);
        return;
    }
    if (!m_closeConfirmed && unsavedDialog()) {
        event->ignore();
        askBeforeClosing();
        return;
    }
    QSettings().setValue(QLatin1String(kGeometryKey), saveGeometry());
    QWidget::closeEvent(event);
}

AppDialog* MainWindow::unsavedDialog() const {
    for (AppDialog* d : findChildren<AppDialog*>())
        if (d->isVisible() && d->hasUnsavedInput())
            return d;
    return nullptr;
}

QCoro::Task<void> MainWindow::askBeforeClosing() {
    if (m_asking)
        co_return;
    m_asking = true;
    QPointer<MainWindow> self(this);
    DialogUtils::Question question;
    question.title = AppDialog::discardQuestion();
    question.message = QStringLiteral("ما كتبته في النافذة المفتوحة لم يُحفظ بعد.");
    question.cancelText = QStringLiteral("متابعة التعديل");
    question.confirmText = QStringLiteral("تجاهل");
    const bool discard = co_await DialogUtils::ask(this, question);
    if (!self)
        co_return;
    m_asking = false;
    if (!discard)
        co_return;
    // Out of the close event that asked (a close inside it is ignored).
    QTimer::singleShot(0, this, [this] {
        m_closeConfirmed = true;
        close();
        m_closeConfirmed = false;
    });
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    QWidget* page = m_pages->top();
    if (event->key() == Qt::Key_F5 && page) {
        // Pages offer a refresh() slot in place of pull-to-refresh.
        if (page->metaObject()->indexOfMethod("refresh()") >= 0)
            QMetaObject::invokeMethod(page, "refresh");
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_pages->depth() > 1 && !dialogOpen()) {
        Navigator::leave(m_pages->top());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
