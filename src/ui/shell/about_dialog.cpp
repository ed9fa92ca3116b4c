/*
 * Builds the about box and suspends until it closes. The folder of the log is worked out once in
 * show, so the line on display and the button that opens it agree. Opening goes through one
 * replaceable function kept for the whole process, which is looked up at the moment of the click.
 */
#include "shell/about_dialog.h"

#include "config/app_config.h"
#include "kit/app_dialog.h"
#include "shell/dialog_utils.h"
#include "utils/bidi.h"
#include "utils/console_log.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

namespace {

// Returned by reference, so setFolderOpener can swap the function in place.
AboutDialog::FolderOpener& opener() {
    static AboutDialog::FolderOpener open = [](const QString& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    return open;
}

QLabel* line(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // Paths and addresses can be copied into a message for help.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

QString AboutDialog::logFolder() {
    const QString file = ConsoleLog::logFilePath();
    // A log at /data/logs/app.log gives /data/logs: absolutePath drops the file name.
    return file.isEmpty() ? AppConfig::dataDirectory() : QFileInfo(file).absolutePath();
}

AboutDialog::FolderOpener AboutDialog::setFolderOpener(FolderOpener open) {
    // Handing back the old function lets a caller restore it later. An empty function must not be
    // set: the click handler calls it unchecked, which throws std::bad_function_call.
    return std::exchange(opener(), std::move(open));
}

QCoro::Task<void> AboutDialog::show(QWidget* parent) {
    const AppConfig& config = AppConfig::current();
    auto* dialog = new AppDialog(parent);
    dialog->setObjectName(QStringLiteral("aboutDialog"));
    dialog->setHeader(QStringLiteral("حول البرنامج"), QStringLiteral("info"));
    dialog->setCardWidth(520);
    dialog->body()->addWidget(line(QStringLiteral("الإصدار: ") + QStringLiteral(ORIBEL_VERSION),
                                   QStringLiteral("aboutVersion"), dialog));
    const QString where =
        config.isLocal() ? QStringLiteral("قاعدة البيانات: ") : QStringLiteral("المشروع المستضاف: ");
    // Paths and addresses are isolated so the sentence's direction does not reorder them.
    dialog->body()->addWidget(
        line(where + Bidi::leftToRight(QDir::toNativeSeparators(config.databaseInUse())),
             QStringLiteral("aboutDatabase"), dialog));
    const QString folder = logFolder();
    dialog->body()->addWidget(
        line(QStringLiteral("مجلد السجل: ") + Bidi::leftToRight(QDir::toNativeSeparators(folder)),
             QStringLiteral("aboutLogFolder"), dialog));

    QPushButton* open =
        dialog->addButton(QStringLiteral("فتح مجلد السجل"), AppDialog::ButtonKind::Text, 0, false);
    open->setObjectName(QStringLiteral("openLogFolderButton"));
    // The folder is captured by value, so the handler needs nothing from the coroutine. With the
    // dialog as context, the connection ends with it.
    QObject::connect(open, &QPushButton::clicked, dialog, [folder] { opener()(folder); });
    dialog->addButton(QStringLiteral("إغلاق"), AppDialog::ButtonKind::Primary, QDialog::Accepted)
        ->setObjectName(QStringLiteral("closeAboutButton"));
    // showModal deletes the dialog after it closes, so it must not be used past this point.
    co_await DialogUtils::showModal(dialog);
}
