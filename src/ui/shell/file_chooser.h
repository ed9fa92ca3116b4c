#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

class QFileDialog;
class QWidget;

// The system's file chooser (the platform's own where it has one), opened without
// a nested event loop. Each call completes with the chosen path, or an empty
// string when the user cancels. Each kind of file (the first pattern group of the
// filter: PDF, spreadsheet, backup…) opens in the folder where the last file of
// that kind was chosen.
class FileChooser {
public:
    FileChooser() = delete;

    // One image file (png, jpg, jpeg, gif, bmp, webp).
    static QCoro::Task<QString> chooseImage(QWidget* parent,
                                            const QString& title = QStringLiteral("اختيار صورة"));
    // One existing file matching `filter` ("PDF (*.pdf)"), starting in `folder`
    // when given (otherwise the kind's last folder, or the documents folder).
    static QCoro::Task<QString> chooseFile(QWidget* parent, const QString& title, const QString& filter,
                                           const QString& folder = {});
    // A place to save a file named `suggestedName`, in the kind's last folder
    // (at first the documents folder).
    static QCoro::Task<QString> chooseSaveFile(QWidget* parent, const QString& title,
                                               const QString& suggestedName, const QString& filter);

    static QString imageFilter();
    // True when the bytes are an image Qt can read (the extension alone is not trusted).
    static bool isImage(const QByteArray& bytes);

    // The kind's last folder while it still exists, else `fallback`.
    static QString startFolder(const QString& filter, const QString& fallback);
    // Keeps the folder of `chosenPath` as the kind's last folder.
    static void rememberFolder(const QString& filter, const QString& chosenPath);
    // Qt's own dialog (where the platform has none) in Arabic: labels, sizes,
    // dates and types, with the path fields left to right. Call once it is shown.
    static void dressQtDialog(QFileDialog* dialog);
};

// Test seam: while one exists no chooser is shown; each call records what was
// asked ("image", "open", "save" + the title) and the folder it would open in,
// and takes the next of `files` (an empty string, or none left, means the user
// cancelled).
class FileChooserRecorder {
public:
    FileChooserRecorder();
    ~FileChooserRecorder();
    FileChooserRecorder(const FileChooserRecorder&) = delete;
    FileChooserRecorder& operator=(const FileChooserRecorder&) = delete;

    QStringList files;
    QStringList requests;
    QStringList folders;

    static FileChooserRecorder* current();
};
