/*
 * Checks which folder a file chooser opens in, and what Qt's own file dialog says once it is
 * dressed in Arabic. The folder tests queue paths in a recorder, make several chooser calls and
 * compare the starting folders it collected, so the order of the calls decides what is expected.
 * Remembered folders live in QSettings, which is pointed at a temporary directory once and cleared
 * before each test. The last test shows a real QFileDialog and reads its labels and model cells.
 */
#include "support/async.h"
#include "support/test_registry.h"

#include "shell/file_chooser.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

namespace {

// The remembered folders go to a settings file of this run only.
const QTemporaryDir& settingsHome() {
    // Static, so the directory is made at first use and lasts until the program ends; a plain
    // local would be deleted while the settings still point to it.
    static QTemporaryDir dir;
    return dir;
}

QString documents() {
    // The start expected when nothing is remembered: the documents folder, or the home folder
    // where the platform reports none.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

const QString kPdf = QStringLiteral("PDF (*.pdf)");
const QString kSheet = QStringLiteral("Excel (*.xlsx);;CSV (*.csv)");
const QString kBackup = QStringLiteral("SQLite (*.sqlite *.db);;* (*)");

} // namespace

class FileChooserTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // QSettings objects that already exist keep their old path, so this is done once, before
        // the tests create any.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome().path());
    }
    // Runs before each test, so a folder remembered in one cannot change the start expected in the
    // next.
    void init() { QSettings().remove(QStringLiteral("fileChooser")); }

    // Reports and exports each open where the last file of their kind went.
    void eachKindStartsInItsLastFolder() {
        QTemporaryDir reports, exports;
        FileChooserRecorder chooser;
        // One answer per call: the two paths set the folders to remember, and the two empty ones
        // cancel, so the last two calls merely show where they open.
        chooser.files = {reports.filePath("june.pdf"), exports.filePath("members.xlsx"), QString(),
                         QString()};
        await(FileChooser::chooseSaveFile(nullptr, "تقرير", "june.pdf", kPdf));
        await(FileChooser::chooseSaveFile(nullptr, "تصدير", "members.xlsx", kSheet));
        await(FileChooser::chooseSaveFile(nullptr, "تقرير", "july.pdf", kPdf));
        await(FileChooser::chooseSaveFile(nullptr, "تصدير", "members.xlsx", kSheet));
        // The first two calls find nothing remembered. The third then follows june.pdf and the
        // fourth follows members.xlsx, which shows that neither kind overwrites the other's
        // folder.
        QCOMPARE(chooser.folders, (QStringList{documents(), documents(), reports.path(), exports.path()}));
    }

    // A cancelled chooser changes nothing; a folder that is gone is not offered.
    void cancelledOrVanishedFoldersFallBack() {
        FileChooserRecorder chooser;
        {
            // The inner block ends this directory's life: its destructor deletes it from disk
            // after a file in it was chosen.
            QTemporaryDir gone;
            chooser.files = {gone.filePath("june.pdf")};
            await(FileChooser::chooseSaveFile(nullptr, "تقرير", "june.pdf", kPdf));
        }
        await(FileChooser::chooseSaveFile(nullptr, "تقرير", "june.pdf", kPdf)); // cancelled
        await(FileChooser::chooseSaveFile(nullptr, "تقرير", "june.pdf", kPdf));
        // The third call's start: the first folder no longer exists and the cancelled call left no
        // other, so the documents folder remains.
        QCOMPARE(chooser.folders.last(), documents());
    }

    // The restore always starts among the automatic copies, and does not move the saves.
    void aGivenFolderIsWhereTheChooserStarts() {
        QTemporaryDir copies, saves, elsewhere;
        FileChooserRecorder chooser;
        chooser.files = {saves.filePath("a.sqlite"), elsewhere.filePath("old.sqlite")};
        await(FileChooser::chooseSaveFile(nullptr, "حفظ", "a.sqlite", kBackup));
        await(FileChooser::chooseFile(nullptr, "استعادة", kBackup, copies.path()));
        await(FileChooser::chooseFile(nullptr, "استعادة", kBackup, copies.path()));
        await(FileChooser::chooseSaveFile(nullptr, "حفظ", "b.sqlite", kBackup));
        // The second restore starts in copies although the first picked a file in elsewhere, so a
        // folder passed in wins. The final save is back in saves, untouched by the restores.
        QCOMPARE(chooser.folders, (QStringList{documents(), copies.path(), copies.path(), saves.path()}));
    }

    // Qt's own dialog: Arabic labels, sizes, dates and types; the path fields left to right.
    void qtsOwnDialogSpeaksArabic() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("archive");
        QFile file(dir.filePath("report.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // At 3000 bytes the size is large enough to be given in kilobytes, which the size check
        // below expects.
        file.write(QByteArray(3000, 'x'));
        file.close();

        QFileDialog dialog(nullptr, QStringLiteral("حفظ التقرير"), dir.path());
        // The object names looked up below belong to Qt's widget dialog; a native one has no such
        // children.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        FileChooser::dressQtDialog(&dialog);

        QCOMPARE(dialog.findChild<QLabel*>("lookInLabel")->text(), QStringLiteral("المجلد:"));
        QCOMPARE(dialog.findChild<QLabel*>("fileNameLabel")->text(), QStringLiteral("اسم الملف:"));
        QCOMPARE(dialog.labelText(QFileDialog::Accept), QStringLiteral("حفظ"));
        QCOMPARE(dialog.findChild<QLineEdit*>("fileNameEdit")->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(dialog.findChild<QComboBox*>("lookInCombo")->layoutDirection(), Qt::LeftToRight);

        auto* view = dialog.findChild<QAbstractItemView*>("treeView");
        QAbstractItemModel* model = view->model();
        // Looks a row up by name, so the sort order does not matter; an invalid index means the
        // row is not there.
        auto rowOf = [&](const QString& name) {
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < model->rowCount(root); ++r)
                if (model->index(r, 0, root).data().toString() == name)
                    return model->index(r, 0, root);
            return QModelIndex();
        };
        // The file system model reads the folder in the background, so the rows appear some time
        // after the dialog is shown.
        QTRY_VERIFY(rowOf("report.pdf").isValid() && rowOf("archive").isValid());
        const QModelIndex pdf = rowOf("report.pdf");
        const QModelIndex folder = rowOf("archive");
        // Reads another column of the same row: 1 is the size, 2 the type and 3 the modification
        // date.
        auto cell = [&](const QModelIndex& row, int column) {
            return model->index(row.row(), column, row.parent()).data().toString();
        };
        QVERIFY2(cell(pdf, 1).endsWith(QStringLiteral(" كيلوبايت")), qPrintable(cell(pdf, 1)));
        QCOMPARE(cell(pdf, 2), QStringLiteral("ملف PDF"));
        QCOMPARE(cell(folder, 2), QStringLiteral("مجلد"));
        // The moment of writing is not known, so only the shape of the date and time is checked.
        QVERIFY2(QRegularExpression(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}$)").match(cell(pdf, 3)).hasMatch(),
                 qPrintable(cell(pdf, 3)));
        QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("تاريخ التعديل"));
        // Two Latin letters in a row would be leftover English; the type column is exempt because
        // it contains "PDF".
        for (int column = 1; column < 4; ++column)
            QVERIFY2(!cell(pdf, column).contains(QRegularExpression("[A-Za-z]{2,}")) || column == 2,
                     qPrintable(cell(pdf, column)));
    }
};

ORIBEL_TEST(FileChooserTest)
#include "file_chooser_test.moc"
