#include "shell/main_window.h"

#include "shell/navigator.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace {
const char* const kGeometryKey = "window/geometry";
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("جمعية أوريبل"));
    setLayoutDirection(Qt::RightToLeft);
    setMinimumSize(360, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new PageStack(this);
    layout->addWidget(m_pages);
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
