/*
 * Opens file dialogs without a nested event loop and returns the chosen path, or an empty string
 * for a cancelled choice. The three choose functions differ in the arguments they pass to
 * runDialog, which picks the start folder, takes the answer from a recorder or a real dialog, and
 * stores the folder of a successful choice. Folders are remembered in QSettings by the kind of
 * file, unless the caller fixed the folder. The rest dresses Qt's own dialog in Arabic.
 */
#include "shell/file_chooser.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QImageReader>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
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

    // A dialog that is already gone gives the empty path without suspending.
    bool await_ready() const noexcept { return !dialog; }
    void await_suspend(std::coroutine_handle<> handle) {
        // Only the first answer resumes, exactly once.
        auto* guard = new QObject;
        auto done = std::make_shared<bool>(false); // outlives this awaiter
        // The flag is tested before `this` is touched. The dialog deletes itself on closing, so
        // destroyed can follow an answer, and by then the awaiter may have gone.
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
        // Cancelling and destruction both give an empty path, which callers read as no choice.
        QObject::connect(dialog, &QDialog::rejected, guard, [fire] { fire(QString()); });
        QObject::connect(dialog, &QObject::destroyed, guard, [fire] { fire(QString()); });
    }
    QString await_resume() const { return path; }
};

// Qt's Arabic locale still writes "KiB".
QString arabicSize(qint64 bytes) {
    // This early return also guarantees that the loop below runs at least once, so the unit index
    // is no longer -1 when it is used.
    if (bytes < 1024)
        return QStringLiteral("%1 بايت").arg(bytes);
    static const QStringList units{QStringLiteral("كيلوبايت"), QStringLiteral("ميغابايت"),
                                   QStringLiteral("غيغابايت")};
    double value = double(bytes);
    int unit = -1;
    // Stops at the last unit, so 2048 gigabytes stay 2048 instead of running past the list.
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    // Below 10 one decimal is kept: 1536 bytes become 1.5 of the first unit, while 10240 bytes
    // become 10 with none.
    return QLocale(QLocale::Arabic, QLocale::Morocco).toString(value, 'f', value < 10 ? 1 : 0) +
           QLatin1Char(' ') + units[unit];
}

// Sizes, dates and types in Arabic: the file model writes them in the system's
// locale (often English), and Qt has no Arabic for its "Folder".
class ArabicFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        // Names and the other roles, such as icons and alignment, pass through unchanged. So does
        // everything if the source is not a file system model.
        if (role != Qt::DisplayRole || index.column() == 0 || !files)
            return QIdentityProxyModel::data(index, role);
        // The file model accepts only its own indexes, so the proxy's index has to be translated
        // first.
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case 1:
            return files->isDir(source) ? QString() : arabicSize(files->size(source));
        case 2: {
            if (files->isDir(source))
                return QStringLiteral("مجلد");
            // Only the part after the last dot counts: "a.tar.gz" is labelled GZ.
            const QString suffix = files->fileInfo(source).suffix().toUpper();
            return suffix.isEmpty() ? QStringLiteral("ملف") : QStringLiteral("ملف ") + suffix;
        }
        case 3:
            return files->lastModified(source).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const QStringList titles{QStringLiteral("الاسم"), QStringLiteral("الحجم"),
                                        QStringLiteral("النوع"), QStringLiteral("تاريخ التعديل")};
        // Sections beyond the four titles fall through to the source model.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < titles.size())
            return titles[section];
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};

// The kind of file a filter asks for: its first group's extensions ("pdf",
// "xlsx", "sqlite-db"); "any" when it names none.
QString kindOf(const QString& filter) {
    static const QRegularExpression pattern(QStringLiteral(R"(\*\.([A-Za-z0-9]+))"));
    // Only the part before the first ";;" counts: "Excel (*.xlsx);;All (*)" gives "xlsx".
    const QString first = filter.section(QStringLiteral(";;"), 0, 0);
    QStringList extensions;
    for (auto it = pattern.globalMatch(first); it.hasNext();) {
        // Lower case merges repeats, so the image filter, which lists *.png and *.PNG, yields
        // "png-jpg-jpeg-gif-bmp-webp".
        const QString extension = it.next().captured(1).toLower();
        if (!extensions.contains(extension))
            extensions << extension;
    }
    return extensions.isEmpty() ? QStringLiteral("any") : extensions.join(QLatin1Char('-'));
}

// Filters with the same extensions in the same order share a remembered folder, whatever their
// descriptions say.
QString settingsKey(const QString& filter) {
    return QStringLiteral("fileChooser/") + kindOf(filter);
}

QString fallbackFolder(const QString& request) {
    const auto place = request == QLatin1String("image") ? QStandardPaths::PicturesLocation
                                                         : QStandardPaths::DocumentsLocation;
    const QString folder = QStandardPaths::writableLocation(place);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

// Parameters by value: the coroutine outlives the caller's temporaries.
QCoro::Task<QString> runDialog(QWidget* parent, QString request, QString title, QString filter,
                               QFileDialog::AcceptMode mode, QString suggested, QString folder) {
    // A folder given by the caller is where this chooser always starts.
    const bool remembers = folder.isEmpty();
    if (remembers)
        folder = FileChooser::startFolder(filter, fallbackFolder(request));
    QString chosen;
    if (auto* r = FileChooserRecorder::current()) {
        r->requests << request + QLatin1Char(':') + title;
        r->folders << folder;
        // An empty queue acts as a cancelled choice. A queued path goes on to the remembering step
        // like a real one.
        chosen = r->files.isEmpty() ? QString() : r->files.takeFirst();
    } else {
        if (qEnvironmentVariableIntValue("ORIBEL_TEST_MODE") == 1)
            co_return QString(); // nobody there to choose
        auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(mode);
        // Saving must accept a name that does not exist yet, while opening requires an existing
        // file.
        dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                            : QFileDialog::ExistingFile);
        dialog->setNameFilter(filter);
        // Set before the suggested name is selected, so that a bare name is placed in this folder.
        dialog->setDirectory(folder);
        if (mode == QFileDialog::AcceptSave)
            dialog->selectFile(suggested);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->show();
        FileChooser::dressQtDialog(dialog);
        // A named awaiter: GCC 12 destroys temporaries inside co_await expressions twice.
        ChooserAnswer answer{dialog, {}, false};
        chosen = co_await answer;
    }
    // A cancelled dialog leaves the remembered folder as it was.
    if (remembers && !chosen.isEmpty())
        FileChooser::rememberFolder(filter, chosen);
    co_return chosen;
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
    // The reader needs an open device and does not own it. The buffer is declared first and so
    // outlives it.
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Checks that a format is recognised and reports a non-empty size, without decoding the whole
    // picture. Damage further on in the data can therefore go unnoticed.
    return reader.canRead() && !reader.size().isEmpty();
}

QCoro::Task<QString> FileChooser::chooseImage(QWidget* parent, const QString& title) {
    // This is no coroutine itself: runDialog copies the arguments into its frame during the call,
    // so the caller's references need not outlive it.
    return runDialog(parent, QStringLiteral("image"), title, imageFilter(), QFileDialog::AcceptOpen, {}, {});
}

QCoro::Task<QString> FileChooser::chooseFile(QWidget* parent, const QString& title, const QString& filter,
                                             const QString& folder) {
    // A non-empty folder is used as it is and also turns off remembering for this choice.
    return runDialog(parent, QStringLiteral("open"), title, filter, QFileDialog::AcceptOpen, {}, folder);
}

QCoro::Task<QString> FileChooser::chooseSaveFile(QWidget* parent, const QString& title,
                                                 const QString& suggestedName, const QString& filter) {
    return runDialog(parent, QStringLiteral("save"), title, filter, QFileDialog::AcceptSave, suggestedName,
                     {});
}

QString FileChooser::startFolder(const QString& filter, const QString& fallback) {
    const QString last = QSettings().value(settingsKey(filter)).toString();
    // The remembered folder may have been deleted or sit on a drive that is not connected, so it
    // is used only while it exists.
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : fallback;
}

void FileChooser::rememberFolder(const QString& filter, const QString& chosenPath) {
    // Choosing /home/docs/out.xlsx stores /home/docs.
    QSettings().setValue(settingsKey(filter), QFileInfo(chosenPath).absolutePath());
}

void FileChooser::dressQtDialog(QFileDialog* dialog) {
    const bool save = dialog->acceptMode() == QFileDialog::AcceptSave;
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("المجلد:"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("اسم الملف:"));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("نوع الملف:"));
    dialog->setLabelText(QFileDialog::Accept, save ? QStringLiteral("حفظ") : QStringLiteral("فتح"));
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("إلغاء"));
    // Only Qt's own dialog has these; a platform dialog speaks the desktop's language.
    for (const char* name : {"fileNameEdit", "lookInCombo"})
        if (auto* field = dialog->findChild<QWidget*>(QLatin1String(name)))
            field->setLayoutDirection(Qt::LeftToRight); // a path reads left to right
    // Without the tree view this is not Qt's own dialog. The test for an existing proxy makes a
    // second call keep the first one, which the dialog owns as its parent.
    if (dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView")) && !dialog->proxyModel())
        dialog->setProxyModel(new ArabicFileColumns(dialog));
}

FileChooserRecorder::FileChooserRecorder() {
    recorderSlot() = this;
}

FileChooserRecorder::~FileChooserRecorder() {
    // Only the recorder that holds the slot clears it. An older one going away leaves a newer one
    // in place.
    if (recorderSlot() == this)
        recorderSlot() = nullptr;
}

FileChooserRecorder* FileChooserRecorder::current() {
    return recorderSlot();
}
