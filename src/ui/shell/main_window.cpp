#include "shell/main_window.h"

#include "shell/navigator.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QScreen>
#include <QSettings>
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
} // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("جمعية أوريبل"));
    setLayoutDirection(Qt::RightToLeft);
    setMinimumSize(360, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new PageStack(this);
    layout->addWidget(m_pages);
    new EscapeRouter(this);
}

void MainWindow::restoreLastGeometry() {
    QSettings settings;
    const QByteArray saved = settings.value(QLatin1String(kGeometryKey)).toByteArray();
    if (saved.isEmpty() || !restoreGeometry(saved)) {
        QSize size(1280, 800);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableSize());
        resize(size);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QSettings().setValue(QLatin1String(kGeometryKey), saveGeometry());
    QWidget::closeEvent(event);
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
    if (event->key() == Qt::Key_Escape && m_pages->depth() > 1) {
        m_pages->pop();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
