/*
 * Drives MemberImportScreen through a harness, from choosing a file to the rows left in the
 * database. Each test signs in, opens the screen and queues the file in h.files before awaiting
 * _chooseFile; where the import goes on, the answer to the confirmation is queued in h.dialogs
 * before _import. Results are read from the fixture's tables, the recorded dialog messages and
 * widgets looked up by object name, so renaming a widget breaks these tests.
 */
#include "python_reader.h"
#include "screens_admin/admin_harness.h"

#include "kit/custom_button.h"
#include "screens/member_import_screen.h"
#include "support/test_registry.h"

#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QTableWidget>

class MemberImportScreenTest : public QObject {
    Q_OBJECT

    static QString writeCsv(admintest::Harness& h, const QJsonArray& rows) {
        // Semicolons separate the fields so that a decimal comma such as "2,5" stays inside one
        // field. An empty result means the write failed.
        const QString path = h.dir.filePath(QStringLiteral("members.csv"));
        const QString error =
            datatest::writeTable("csv", path, QJsonDocument(rows).toJson(), "utf-8-sig", ";");
        return error.isEmpty() ? path : QString();
    }

private Q_SLOTS:
    // Choose, see the verdicts, change a column's meaning, confirm, and the accepted rows are in.
    void importsAcceptedRowsAfterConfirmation() {
        admintest::Harness h;
        h.signInAs(QStringLiteral("editor"));
        // Ali has to be in the register before the file is chosen, because the first verdict below
        // depends on finding that name there.
        h.fixture->insertRow(
            "members",
            {{"id", "1"}, {"full_name", "Ali"}, {"balance", 0}, {"created_at", "2024-01-01T00:00:00.000"}});
        // One row per outcome: Ali is already registered, Badr is acceptable, and Omar has an
        // amount that is not a number.
        const QString file =
            writeCsv(h, QJsonArray{QJsonArray{"الاسم", "ملاحظات", "الرصيد"}, QJsonArray{"Ali", "x", "1"},
                                   QJsonArray{"Badr", "0611", "2,5"}, QJsonArray{"Omar", "0622", "abc"}});
        QVERIFY(!file.isEmpty());
        auto* screen = h.open<MemberImportScreen>();
        h.files->files = {file};
        testsupport::await(screen->_chooseFile());

        auto* verdicts = screen->findChild<QTableWidget*>(QStringLiteral("verdictTable"));
        // Four rows were written, but the header gets no verdict.
        QCOMPARE(verdicts->rowCount(), 3);
        QCOMPARE(verdicts->item(0, 2)->text(), QStringLiteral("مرفوض: الاسم موجود مسبقاً في السجل"));
        QCOMPARE(verdicts->item(1, 2)->text(), QStringLiteral("مقبول"));
        QCOMPARE(screen->findChild<QTableWidget*>(QStringLiteral("previewTable"))->rowCount(), 3);

        // The second column holds phones: say so.
        auto* second = screen->findChild<QComboBox*>(QStringLiteral("mapColumn1"));
        // The header "ملاحظات" (notes) matches no known field, so its column starts out ignored.
        QCOMPARE(second->currentText(), QStringLiteral("تجاهل"));
        second->setCurrentIndex(second->findText(QStringLiteral("الهاتف")));
        // A new mapping leads to new verdicts, which may arrive later, hence the wait. The size is
        // tested first so that index 1, Badr's row, exists when it is read.
        QVERIFY(testsupport::waitUntil(
            [&] { return screen->verdicts().size() == 3 && screen->verdicts()[1].phone; }));

        h.dialogs->answers = {true};
        testsupport::await(screen->_import());
        QCOMPARE(h.dialogs->messages("success"), QStringList{QStringLiteral("تم استيراد 1 منخرط بنجاح")});
        const auto badr = h.fixture->rows("members", "full_name", "Badr");
        QCOMPARE(badr.size(), 1);
        // The phone stays text and keeps its leading zero, while "2,5" is stored as the number
        // 2.5.
        QCOMPARE(badr[0].value("phone").toString(), QStringLiteral("0611"));
        QCOMPARE(badr[0].value("balance").toDouble(), 2.5);
        QCOMPARE(h.fixture->rows("activity_logs").size(), 1);
    }

    // Whole names in both tables, a caption over every column's box, and a hint
    // that reads right to left.
    void tablesShowWholeNamesAndBoxesSayWhichColumn() {
        admintest::Harness h;
        h.signInAs(QStringLiteral("admin"));
        const QString longName = QStringLiteral("عبد الله بن محمد بن عبد الرحمن الإدريسي العلوي");
        const QString file = writeCsv(h, QJsonArray{QJsonArray{"الاسم", "الهاتف", "", "الرصيد"},
                                                    QJsonArray{longName, "0611", "حي السلام", "100"}});
        auto* screen = h.open<MemberImportScreen>();
        auto* hint = screen->findChild<QLabel*>(QStringLiteral("fileLabel"));
        QVERIFY(hint->text().isRightToLeft());
        // Without AlignAbsolute, Qt mirrors AlignRight to the left in a right-to-left layout. The
        // mask leaves the vertical alignment bits out of the comparison.
        QCOMPARE(hint->alignment() & (Qt::AlignRight | Qt::AlignAbsolute),
                 Qt::AlignRight | Qt::AlignAbsolute);
        // The width checks below depend on the window size, so it is fixed before the tables are
        // filled.
        h.window->resize(1366, 768);
        h.files->files = {file};
        testsupport::await(screen->_chooseFile());
        // Runs the event loop for a moment so that pending layout work is done before anything is
        // measured.
        QTest::qWait(50);

        // A blank header falls back to its position counted from 1, while the object names count
        // from 0: mapCaption2 reads "العمود 3".
        const QStringList captions{"العمود «الاسم»", "العمود «الهاتف»", "العمود 3", "العمود «الرصيد»"};
        for (int c = 0; c < captions.size(); ++c) {
            auto* caption = screen->findChild<QLabel*>(QStringLiteral("mapCaption%1").arg(c));
            QCOMPARE(caption->text(), captions[c]);
            QCOMPARE(caption->buddy(), screen->findChild<QComboBox*>(QStringLiteral("mapColumn%1").arg(c)));
            QVERIFY(caption->isVisible());
        }
        auto* preview = screen->findChild<QTableWidget*>(QStringLiteral("previewTable"));
        auto* verdicts = screen->findChild<QTableWidget*>(QStringLiteral("verdictTable"));
        const int nameWidth = QFontMetrics(preview->font()).horizontalAdvance(longName);
        QVERIFY(preview->columnWidth(0) > nameWidth);
        QVERIFY(verdicts->columnWidth(1) > nameWidth);
        // The balance column is as wide as its contents, not the rest of the table.
        QVERIFY(preview->columnWidth(3) < preview->columnWidth(0) / 2);
        // The header length is the sum of the column widths, so this checks that the columns fit
        // without sideways scrolling, give or take one pixel.
        const int used = preview->horizontalHeader()->length();
        QVERIFY(used <= preview->viewport()->width() + 1);
    }

    void refusedConfirmationWritesNothing() {
        admintest::Harness h;
        h.signInAs(QStringLiteral("admin"));
        const QString file = writeCsv(h, QJsonArray{QJsonArray{"name"}, QJsonArray{"Sara"}});
        auto* screen = h.open<MemberImportScreen>();
        h.files->files = {file};
        testsupport::await(screen->_chooseFile());
        h.dialogs->answers = {false};
        testsupport::await(screen->_import());
        QCOMPARE(h.fixture->rows("members").size(), 0);
    }

    void unreadableFileShowsAnArabicError() {
        admintest::Harness h;
        h.signInAs(QStringLiteral("admin"));
        // Plain text under an .xlsx name: the extension is supported but the content is not a
        // workbook.
        const QString file = h.writeFile(QStringLiteral("list.xlsx"), "not a workbook");
        auto* screen = h.open<MemberImportScreen>();
        h.files->files = {file};
        testsupport::await(screen->_chooseFile());
        QCOMPARE(h.dialogs->messages("error"), QStringList{QStringLiteral("تعذر قراءة الملف")});
        QVERIFY(!screen->findChild<CustomButton*>(QStringLiteral("importButton"))->isEnabled());
    }
};

ORIBEL_TEST(MemberImportScreenTest)
#include "member_import_screen_test.moc"
