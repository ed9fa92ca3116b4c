#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class QWidget;

// "حول البرنامج": the version, the database in use (embedded file or hosted
// address) and a button that opens the folder of the log file.
class AboutDialog {
public:
    AboutDialog() = delete;

    static QCoro::Task<void> show(QWidget* parent);

    // The folder the log is written to (the data folder when no log is open).
    static QString logFolder();
    // How a folder is opened; tests replace it. Returns the previous one.
    using FolderOpener = std::function<void(const QString&)>;
    static FolderOpener setFolderOpener(FolderOpener opener);
};
