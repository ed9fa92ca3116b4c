#include "shell/file_chooser.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImageReader>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <coroutine>
#include <memory>

namespace {

FileChooserRecorder*& recorderSlot() {
    static FileChooserRecorder* slot = nullptr;
    return slot;
}

// Waits for the dialog's answer without a nested loop; resumes queued.
struct ChooserAnswer {
    QPointer<QFileDialog> dialog;
    QString path;
    bool fired = false;

    bool await_ready() const noexcept { return !dialog; }
    void await_suspend(std::coroutine_handle<> handle) {
        // Only the first answer resumes, exactly once.
        auto* guard = new QObject;
        auto done = std::make_shared<bool>(false); // outlives this awaiter
        auto fire = [this, handle, guard, done](const QString& chosen) {
            if (*done)
                return;
            *done = true;
            fired = true;
            path = chosen;
            guard->deleteLater(); // drops the other connections
            QTimer::singleShot(0, [handle] { handle.resume(); });
        };
        QObject::connect(dialog, &QFileDialog::fileSelected, guard, [fire](const QString& f) { fire(f); });
        QObject::connect(dialog, &QDialog::rejected, guard, [fire] { fire(QString()); });
        QObject::connect(dialog, &QObject::destroyed, guard, [fire] { fire(QString()); });
    }
    QString await_resume() const { return path; }
};

// Parameters by value: the coroutine outlives the caller's temporaries.
QCoro::Task<QString> runDialog(QWidget* parent, QString kind, QString title, QString filter,
                               QFileDialog::AcceptMode mode, QString suggested) {
    if (auto* r = FileChooserRecorder::current()) {
        r->requests << kind + QLatin1Char(':') + title;
        co_return r->files.isEmpty() ? QString() : r->files.takeFirst();
    }
    if (qEnvironmentVariableIntValue("ORIBEL_TEST_MODE") == 1)
        co_return QString(); // nobody there to choose
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    if (mode == QFileDialog::AcceptSave) {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        dialog->setDirectory(docs);
        dialog->selectFile(suggested);
    } else {
        dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    }
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    // A named awaiter: GCC 12 destroys temporaries inside co_await expressions twice.
    ChooserAnswer answer{dialog, {}, false};
    co_return co_await answer;
}

} // namespace

QString FileChooser::imageFilter() {
    return QStringLiteral("الصور (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.PNG *.JPG *.JPEG)");
}

bool FileChooser::isImage(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.canRead() && !reader.size().isEmpty();
}

QCoro::Task<QString> FileChooser::chooseImage(QWidget* parent, const QString& title) {
    return runDialog(parent, QStringLiteral("image"), title, imageFilter(), QFileDialog::AcceptOpen, {});
}

QCoro::Task<QString> FileChooser::chooseFile(QWidget* parent, const QString& title, const QString& filter) {
    return runDialog(parent, QStringLiteral("open"), title, filter, QFileDialog::AcceptOpen, {});
}

QCoro::Task<QString> FileChooser::chooseSaveFile(QWidget* parent, const QString& title,
                                                 const QString& suggestedName, const QString& filter) {
    return runDialog(parent, QStringLiteral("save"), title, filter, QFileDialog::AcceptSave, suggestedName);
}

FileChooserRecorder::FileChooserRecorder() {
    recorderSlot() = this;
}

FileChooserRecorder::~FileChooserRecorder() {
    if (recorderSlot() == this)
        recorderSlot() = nullptr;
}

FileChooserRecorder* FileChooserRecorder::current() {
    return recorderSlot();
}
