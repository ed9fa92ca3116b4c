#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

class QWidget;

// The system's file chooser, opened without a nested event loop. Each call
// completes with the chosen path, or an empty string when the user cancels.
class FileChooser {
public:
    FileChooser() = delete;

    // One image file (png, jpg, jpeg, gif, bmp, webp).
    static QCoro::Task<QString> chooseImage(QWidget* parent,
                                            const QString& title = QStringLiteral("اختيار صورة"));
    // One existing file matching `filter` ("PDF (*.pdf)").
    static QCoro::Task<QString> chooseFile(QWidget* parent, const QString& title, const QString& filter);
    // A place to save a file, starting with `suggestedName` in the documents folder.
    static QCoro::Task<QString> chooseSaveFile(QWidget* parent, const QString& title,
                                               const QString& suggestedName, const QString& filter);

    static QString imageFilter();
    // True when the bytes are an image Qt can read (the extension alone is not trusted).
    static bool isImage(const QByteArray& bytes);
};

// Test seam: while one exists no chooser is shown; each call records what was
// asked ("image", "open", "save" + the title) and takes the next of `files`
// (an empty string, or none left, means the user cancelled).
class FileChooserRecorder {
public:
    FileChooserRecorder();
    ~FileChooserRecorder();
    FileChooserRecorder(const FileChooserRecorder&) = delete;
    FileChooserRecorder& operator=(const FileChooserRecorder&) = delete;

    QStringList files;
    QStringList requests;

    static FileChooserRecorder* current();
};
