/*
 * Exercises the shared input and display widgets one at a time: button, text fields, cards and
 * loading placeholders. Each test builds its own widget, drives it with simulated clicks and keys,
 * and compares signal counts or widget state, so the tests share nothing and can run in any order.
 * The right-to-left test also needs a window that is really exposed, because it measures where the
 * text has been laid out.
 */
#include "kit/custom_button.h"
#include "kit/custom_card.h"
#include "kit/custom_text_field.h"
#include "kit/loading_widget.h"
#include "support/test_registry.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

class CommonViewsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void buttonIgnoresPressesWhileLoading() {
        CustomButton button(QStringLiteral("دخول"), QStringLiteral("login"));
        button.resize(200, 54);
        button.show();
        QSignalSpy clicks(&button, &CustomButton::clicked);

        // The point (100, 25) lies inside the 200 by 54 button. This first click shows that the
        // position works, so the missing clicks below can only come from the loading state.
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(100, 25));
        QCOMPARE(clicks.count(), 1);

        button.setLoading(true);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(100, 25));
        // Loading has to block the keyboard as well as the mouse: Space on a focused button
        // normally counts as a click.
        button.setFocus();
        QTest::keyClick(&button, Qt::Key_Space);
        QCOMPARE(clicks.count(), 1);

        button.setLoading(false);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(100, 25));
        QCOMPARE(clicks.count(), 2);
    }

    void searchFieldClearButton() {
        SearchTextField field;
        field.show();
        QSignalSpy changes(&field, &SearchTextField::changed);
        QSignalSpy clears(&field, &SearchTextField::cleared);
        QVERIFY(!field.clearAction()->isVisible());
        QCOMPARE(field.lineEdit()->placeholderText(), QStringLiteral("البحث عن منخرط..."));

        QTest::keyClicks(field.lineEdit(), QStringLiteral("ali"));
        // One signal per keystroke: "a", "al" and "ali" make three, and the last one carries the
        // whole text.
        QCOMPARE(changes.count(), 3);
        QCOMPARE(changes.last().first().toString(), QStringLiteral("ali"));
        QVERIFY(field.clearAction()->isVisible());

        // Triggering the action has to empty the text, report it once through cleared and hide the
        // action again.
        field.clearAction()->trigger();
        QCOMPARE(clears.count(), 1);
        QCOMPARE(field.text(), QString());
        QVERIFY(!field.clearAction()->isVisible());
    }

    void textFieldValidatorShowsAndClearsError() {
        CustomTextField field(QStringLiteral("الاسم"), QStringLiteral("أدخل الاسم"),
                              QStringLiteral("person"));
        // The validator returns the message to show, and an empty string means the text is valid.
        // Trimming makes a text of spaces count as empty.
        field.setValidator([](const QString& t) {
            return t.trimmed().isEmpty() ? QStringLiteral("الرجاء إدخال الاسم") : QString();
        });
        QVERIFY(!field.validate());
        QCOMPARE(field.errorText(), QStringLiteral("الرجاء إدخال الاسم"));
        // The inner line edit carries the error state as a dynamic property, next to the message
        // kept by the field.
        QVERIFY(field.lineEdit()->property("error").toBool());
        QTest::keyClicks(field.lineEdit(), QStringLiteral("x"));
        QCOMPARE(field.errorText(), QString()); // typing clears the old message
        QVERIFY(field.validate());

        field.setObscure(true);
        QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
    }

    // A note field on a right-to-left page starts its lines at the right, also
    // before the first letter and for a line of Latin text.
    void multiLineFieldStartsAtTheRight_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << QString();
        QTest::newRow("arabic") << QStringLiteral("ملاحظة قصيرة");
        QTest::newRow("latin") << QStringLiteral("note");
    }
    void multiLineFieldStartsAtTheRight() {
        QFETCH(QString, typed);
        QWidget page;
        page.setLayoutDirection(Qt::RightToLeft);
        page.resize(400, 200);
        auto* field =
            new CustomTextField(QStringLiteral("ملاحظة"), QStringLiteral("أضف ملاحظة"), QString(), &page, 3);
        field->setGeometry(0, 0, 400, 150);
        page.show();
        // Cursor and line positions mean something only after the window has been shown and laid
        // out.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QPlainTextEdit* edit = field->textEdit();
        QVERIFY(edit);
        edit->setFocus();
        // The empty row inserts nothing, so the cursor check below then covers the field before
        // its first letter.
        edit->insertPlainText(typed);
        QCOMPARE(field->text(), typed);
        // In a left-aligned field the cursor would be near x = 0 when empty, so being past the
        // middle shows that the line starts at the right.
        QVERIFY2(edit->cursorRect().x() > edit->width() / 2,
                 qPrintable(QString::number(edit->cursorRect().x())));
        // Where the first character of the line sits.
        if (!typed.isEmpty()) {
            // The right edge of the text must lie within 30 pixels of the viewport's right edge.
            // This catches a Latin line that would otherwise sit at the left.
            const QTextLine line = edit->document()->firstBlock().layout()->lineAt(0);
            QVERIFY(line.naturalTextRect().right() > edit->viewport()->width() - 30);
        }
    }

    void cardsEnterOneAfterAnother_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("delay");
        // Each card waits 100 ms longer than the one before it: index 1 gives 100 and index 9
        // gives 900.
        QTest::newRow("first") << 0 << 0;
        QTest::newRow("second") << 1 << 100;
        QTest::newRow("tenth") << 9 << 900;
    }

    void cardsEnterOneAfterAnother() {
        QFETCH(int, index);
        QFETCH(int, delay);
        CustomCard card(QStringLiteral("الدفع"), QStringLiteral("payment"), QColor(0x48BB78), index);
        QCOMPARE(card.entranceDelayMs(), delay);
    }

    void cardTapEmitsClicked() {
        QWidget window;
        window.resize(1000, 600);
        auto* card = new CustomCard(QStringLiteral("المنخرطين"), QStringLiteral("people"), QColor(0x4299E1),
                                    0, &window);
        card->setGeometry(10, 10, 200, 160);
        window.show();
        QSignalSpy clicks(card, &CustomCard::clicked);
        // The position is relative to the card, so (100, 80) is the middle of its 200 by 160 area.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(100, 80));
        QCOMPARE(clicks.count(), 1);
        // Return on the card must count as a tap too, which brings the total to 2.
        QTest::keyClick(card, Qt::Key_Return);
        QCOMPARE(clicks.count(), 2);
    }

    void shimmerListHasItsRows() {
        ShimmerList list(5);
        QCOMPARE(list.findChildren<ShimmerLoading*>().size(), 5);
        LoadingWidget loading(QStringLiteral("جاري التحميل..."));
        QCOMPARE(loading.message(), QStringLiteral("جاري التحميل..."));
    }
};

// The class name given here becomes the text that selects this class on the command line.
ORIBEL_TEST(CommonViewsTest)
#include "common_views_test.moc"
