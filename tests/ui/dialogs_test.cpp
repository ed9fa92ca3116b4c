/*
 * Drives the shell's dialogs and file chooser in two ways: through recorders that capture what was
 * asked and supply the answers, and through real dialog widgets that receive simulated clicks and
 * keys. Dialog calls return awaitable tasks, so a test that has to act on a visible dialog keeps
 * the task, waits for the widget to appear, sends the input and only then awaits the result. An
 * environment variable decides whether real dialogs appear; a scope guard removes it and must
 * exist before the dialog is requested. Answers for a recorder must likewise be queued before the
 * call that uses them.
 */
#include "kit/app_dialog.h"
#include "kit/kit.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "style/app_style.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {
// Lets a test see the real dialogs instead of the headless fallback.
struct RealDialogs {
    // Read before the constructor body unsets the variable, because member initialisers run first;
    // the destructor can then put the value back for the tests that follow.
    QByteArray saved = qgetenv("ORIBEL_TEST_MODE");
    RealDialogs() { qunsetenv("ORIBEL_TEST_MODE"); }
    ~RealDialogs() { qputenv("ORIBEL_TEST_MODE", saved); }
};
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// its namesake, which then runs once per row.
class DialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A choice box in a dialog shows its value at its right end, as the window
    // reads (the card's painting once lost the direction and drew it on the left).
    void aChoiceBoxShowsItsValueOnTheRight() {
        // The style has to be in place before the window is grabbed, since this test judges
        // painted pixels.
        AppStyle::apply(*qApp);
        QWidget window;
        window.setLayoutDirection(Qt::RightToLeft);
        window.resize(800, 600);
        window.show();
        auto* dialog = new AppDialog(&window);
        dialog->setHeader(QStringLiteral("نوع التصحيح"));
        QComboBox* box = Kit::comboBox(QStringLiteral("choice"));
        box->addItem(QStringLiteral("إضافة إلى الرصيد"));
        dialog->body()->addWidget(box);
        dialog->show();
        // Being visible is not enough: until the layout has stretched the box past 200 pixels, its
        // rectangle is not the one to measure.
        QVERIFY(testsupport::waitUntil([&] { return box->isVisible() && box->width() > 200; }));
        // Lets pending layout and paint events finish, so that the picture and the rectangle taken
        // next describe the same state.
        QApplication::processEvents();
        const QImage picture = window.grab().toImage();
        // The picture shows the whole window, so the box's rectangle is mapped to window
        // coordinates; trimming 4 pixels from each side leaves its outer edge out of the search.
        const QRect inside = QRect(box->mapTo(&window, QPoint(0, 0)), box->size()).adjusted(4, 4, -4, -4);
        // Each starts at the opposite end, so the first dark pixel pulls both to its column. If
        // none is found, rightmost stays below leftmost and the first check reports it.
        int leftmost = inside.right();
        int rightmost = inside.left();
        for (int x = inside.left(); x <= inside.right(); ++x)
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                if (QColor(picture.pixel(x, y)).lightness() < 128) {
                    leftmost = qMin(leftmost, x);
                    rightmost = qMax(rightmost, x);
                }
        QVERIFY2(rightmost > leftmost, "no text drawn");
        // All the dark pixels must lie right of the centre. For a box over columns 100 to 300 the
        // centre is 200: text from 210 to 290 passes, and one dark pixel at column 150 fails.
        QVERIFY2(leftmost > inside.center().x(), qPrintable(QString("text from %1 to %2 in %3..%4")
                                                                .arg(leftmost)
                                                                .arg(rightmost)
                                                                .arg(inside.left())
                                                                .arg(inside.right())));
        delete dialog;
    }

    void messagesAreRecordedWithTheirTitles() {
        DialogRecorder recorder;
        QWidget page;
        // None of the three calls is awaited, so the test also requires that each message is
        // recorded by the time its call returns, in call order.
        DialogUtils::showErrorDialog(&page, QStringLiteral("حدث خطأ: x"));
        DialogUtils::showSuccessDialog(&page, QStringLiteral("تم الحفظ"));
        DialogUtils::showWarningDialog(&page, QStringLiteral("انتبه"));
        QCOMPARE(recorder.shown.size(), 3);
        QCOMPARE(recorder.shown[0].title, QStringLiteral("خطأ"));
        QCOMPARE(recorder.shown[0].message, QStringLiteral("حدث خطأ: x"));
        QCOMPARE(recorder.shown[1].title, QStringLiteral("نجاح"));
        QCOMPARE(recorder.shown[2].title, QStringLiteral("تنبيه"));
    }

    void confirmationAnswers_data() {
        QTest::addColumn<int>("queued"); // -1 none (dismissed), 0 no, 1 yes
        QTest::addColumn<bool>("expected");
        QTest::newRow("confirmed") << 1 << true;
        QTest::newRow("cancelled") << 0 << false;
        QTest::newRow("dismissed") << -1 << false;
    }

    void confirmationAnswers() {
        QFETCH(int, queued);
        QFETCH(bool, expected);
        DialogRecorder recorder;
        // With -1 nothing is queued, so the recorder has no answer to give and the question must
        // come back as false; 0 queues false and 1 queues true.
        if (queued >= 0)
            recorder.answers << (queued == 1);
        QWidget page;
        const bool answer = testsupport::await(DialogUtils::showConfirmDialog(&page, QStringLiteral("حذف؟")));
        QCOMPARE(answer, expected);
        QCOMPARE(recorder.count(QStringLiteral("confirm")), 1);
        // No title was passed in, so this is the one showConfirmDialog supplies by itself.
        QCOMPARE(recorder.shown[0].title, QStringLiteral("حذف الدفعة"));
    }

    void realConfirmationDismissedByClickOutside() {
        RealDialogs real;
        QWidget window;
        window.resize(800, 600);
        window.show();
        // The task is kept, not awaited: awaiting here would wait for an answer that only the
        // click further down can give.
        auto task = DialogUtils::showConfirmDialog(&window, QStringLiteral("حذف الدفعة؟"));
        AppDialog* dialog = nullptr;
        // The assignment inside the condition is intended: each poll searches again and keeps the
        // pointer it finds.
        QVERIFY(testsupport::waitUntil([&] { return (dialog = window.findChild<AppDialog*>()) != nullptr; }));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->geometry(), window.rect()); // the veil covers the window
        // As the dialog fills the window, a click beside its card still lands on the dialog
        // itself; this point is in the top left corner, and the answer must be no.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(testsupport::await(std::move(task)), false);
    }

    // A warning over a form dialog over a pushed page: each Escape closes only the
    // thing in front, whichever widget has the focus.
    void escapeClosesOnlyTheFrontDialog() {
        RealDialogs real;
        // The switch is static and so shared with later tests, which is why the last line turns it
        // on again.
        PageStack::setTransitionsEnabled(false);
        MainWindow window;
        window.resize(1000, 700);
        window.pages()->push(new QWidget, PageStack::Transition::None);
        auto* page = new QWidget;
        // After this second push the depth is 2, the value that must survive the first two
        // Escapes.
        window.pages()->push(page, PageStack::Transition::None);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* form = new AppDialog(page);
        auto* field = new QLineEdit(form);
        form->body()->addWidget(field);
        form->addButton(QStringLiteral("حفظ"), AppDialog::ButtonKind::Primary, QDialog::Accepted);
        // Left pending so that the form stays open while the warning is put over it; its result is
        // collected after the second Escape.
        auto formDone = DialogUtils::showModal(form);
        QVERIFY(testsupport::waitUntil([&] { return form->isVisible(); }));
        DialogUtils::showWarningDialog(form, QStringLiteral("الرجاء إدخال الاسم"));
        QList<AppDialog*> dialogs;
        QVERIFY(testsupport::waitUntil([&] {
            dialogs = window.findChildren<AppDialog*>();
            return dialogs.size() == 2 && dialogs.last()->isVisible();
        }));
        // The order of findChildren is not relied on: the warning is whichever of the two is not
        // the form. QPointer becomes null if the warning is deleted on closing, and the wait below
        // accepts that as closed.
        QPointer<AppDialog> warning = dialogs.last() == form ? dialogs.first() : dialogs.last();

        field->setFocus(); // the focus left in the form under the warning
        // Sent to the form's own field, yet it must close the warning and leave both the form and
        // the page as they are.
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(testsupport::waitUntil([&] { return warning.isNull() || !warning->isVisible(); }));
        QVERIFY(form->isVisible());
        QCOMPARE(window.pages()->depth(), 2);

        // The second Escape goes to whatever has the focus now, or to the window if nothing has.
        // It must reject the form without also popping the page.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
        QCOMPARE(testsupport::await(std::move(formDone)), int(QDialog::Rejected));
        QCOMPARE(window.pages()->depth(), 2);

        // With no dialog left in front, the third Escape reaches the pages and takes the depth
        // from 2 to 1.
        QTest::keyClick(&window, Qt::Key_Escape);
        QCOMPARE(window.pages()->depth(), 1);
        PageStack::setTransitionsEnabled(true);
    }

    // Enter on a destructive question answers no; the red button is not the default.
    void enterDoesNotDelete() {
        RealDialogs real;
        QWidget window;
        window.resize(800, 600);
        window.show();
        DialogUtils::Question q;
        q.title = QStringLiteral("حذف المنخرط");
        q.message = QStringLiteral("هل أنت متأكد؟");
        q.confirmText = QStringLiteral("حذف");
        // Only the title, message and confirming text are set, so the checks below hold for a
        // question whose other fields keep their defaults.
        auto task = DialogUtils::ask(&window, q);
        AppDialog* dialog = nullptr;
        QVERIFY(testsupport::waitUntil([&] { return (dialog = window.findChild<AppDialog*>()) != nullptr; }));
        QVERIFY(testsupport::waitUntil([&] { return dialog->isVisible(); }));
        QPushButton* danger = nullptr;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("حذف"))
                danger = b;
        QVERIFY(danger);
        QVERIFY(!danger->isDefault());
        // Both flags matter: in a QDialog an auto-default button becomes the default once it has
        // the focus, so clearing isDefault alone could still let Enter delete.
        QVERIFY(!danger->autoDefault());
        // The key goes where a user's would, to the focused widget, and to the dialog itself when
        // nothing has the focus.
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : static_cast<QWidget*>(dialog), Qt::Key_Return);
        QCOMPARE(testsupport::await(std::move(task)), false);
    }

    void realConfirmationAcceptedByItsButton() {
        RealDialogs real;
        QWidget window;
        window.resize(800, 600);
        window.show();
        auto task = DialogUtils::showConfirmDialog(&window, QStringLiteral("حذف الدفعة؟"));
        AppDialog* dialog = nullptr;
        QVERIFY(testsupport::waitUntil([&] { return (dialog = window.findChild<AppDialog*>()) != nullptr; }));
        QPushButton* confirm = nullptr;
        // The button is found by its caption, so a changed wording leaves the pointer null and
        // stops the test at the check below.
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("تأكيد"))
                confirm = b;
        QVERIFY(confirm);
        confirm->click();
        QCOMPARE(testsupport::await(std::move(task)), true);
    }

    void modalDialogIsHandedToTheTest() {
        DialogRecorder recorder;
        // Plays the user: it fills in the field and accepts, which lets the awaited showModal
        // finish. It has to be set before that call.
        recorder.onModal = [](QDialog* d) {
            d->findChild<QLineEdit*>()->setText(QStringLiteral("100"));
            d->accept();
        };
        QWidget window;
        window.resize(800, 600);
        auto* dialog = new AppDialog(&window);
        dialog->setHeader(QStringLiteral("إضافة رصيد"));
        auto* field = new QLineEdit(dialog);
        dialog->body()->addWidget(field);
        QPointer<QLineEdit> watch(field);
        const int result = testsupport::await(DialogUtils::showModal(dialog));
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(recorder.count(QStringLiteral("modal")), 1);
        QCOMPARE(recorder.shown[0].title, QStringLiteral("إضافة رصيد"));
    }

    void customDialogRecordsItsTexts() {
        DialogRecorder recorder;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(new QLabel(QStringLiteral("السطر الأول")));
        layout->addWidget(new QLabel(QStringLiteral("السطر الثاني")));
        DialogUtils::showCustom(nullptr, QStringLiteral("اقتطاع تلقائي"), QStringLiteral("autorenew"),
                                Qt::red, content);
        QCOMPARE(recorder.count(QStringLiteral("custom")), 1);
        // This text was given only in a label inside the content, so the recorded message has to
        // be gathered from the content's labels.
        QVERIFY(recorder.shown[0].message.contains(QStringLiteral("السطر الثاني")));
    }

    void fileChooserSeam() {
        FileChooserRecorder chooser;
        // One path for two calls: the first takes it, and the second finds the queue used up,
        // which counts as a cancelled choice but is still recorded as a request.
        chooser.files << QStringLiteral("/tmp/a.png");
        QCOMPARE(testsupport::await(FileChooser::chooseImage(nullptr)), QStringLiteral("/tmp/a.png"));
        QCOMPARE(testsupport::await(FileChooser::chooseImage(nullptr)), QString()); // cancelled
        QCOMPARE(chooser.requests.size(), 2);
        QVERIFY(chooser.requests[0].startsWith(QStringLiteral("image:")));
    }

    void imageBytesAreChecked() {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        // Encodes a genuine PNG in memory; the buffer writes straight into the byte array, which
        // therefore has to outlive it.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QVERIFY(FileChooser::isImage(png));
        // The decision must come from the bytes: a PDF header is refused, and so is empty input.
        QVERIFY(!FileChooser::isImage(QByteArray("%PDF-1.4 not an image")));
        QVERIFY(!FileChooser::isImage(QByteArray()));
    }
};

ORIBEL_TEST(DialogsTest)
#include "dialogs_test.moc"
