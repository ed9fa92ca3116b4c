/*
 * Checks a member picker from the outside: where its list of proposals lands on the screen, and
 * what choosing, typing and clearing do to the selection. Both tests are table-driven: a `_data`
 * method fills the rows, and the method of the same name runs once for each row with a picker of
 * its own. The windows are shown and waited for, because the geometry, focus and visibility
 * compared here settle only once a window is exposed.
 */
#include "kit/member_picker.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Ids and names depend on the index alone, so separate calls give matching members. The tests rely
// on this when they choose from a new list instead of the one the picker was filled with.
QList<Member> members(int count) {
    QList<Member> list;
    for (int i = 0; i < count; ++i) {
        Member m;
        m.id = QStringLiteral("m%1").arg(i);
        // Padded to two digits, so index 1 gives "Member 01". Of twelve names, the first ten begin
        // with "Member 0" and the last two do not.
        m.fullName = QStringLiteral("Member %1").arg(i, 2, 10, QLatin1Char('0'));
        list << m;
    }
    return list;
}

// Screen coordinates, because the field's own geometry() is relative to its parent and could not
// be compared with that of the list.
QRect globalRect(QWidget* w) {
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

} // namespace

class MemberPickerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The list opens against the field, as wide as it, in both directions, and
    // turns above the field when the screen ends below it.
    void listOpensAgainstTheField_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<bool>("nearScreenBottom");
        QTest::newRow("right-to-left, room below") << Qt::RightToLeft << false;
        QTest::newRow("left-to-right, room below") << Qt::LeftToRight << false;
        QTest::newRow("right-to-left, at the screen's foot") << Qt::RightToLeft << true;
    }
    void listOpensAgainstTheField() {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(bool, nearScreenBottom);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        window.setLayoutDirection(direction);
        auto* column = new QVBoxLayout(&window);
        // The side margins differ, so a list aligned with the window instead of the field cannot
        // pass by symmetry.
        column->setContentsMargins(120, 10, 40, 10);
        auto* picker = new MemberPicker(&window);
        picker->setMembers(members(12));
        column->addWidget(picker);
        // Near the foot, the window starts 90 px above the screen's last row and is 80 px high.
        // That leaves 11 px below it, too few for the list.
        window.setGeometry(screen.left() + 30, nearScreenBottom ? screen.bottom() - 90 : screen.top() + 30,
                           qMin(500, screen.width() - 60), 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        picker->field()->setFocus();
        picker->showProposals();
        QListView* list = picker->popupView();
        QVERIFY(testsupport::waitUntil([&] { return list->isVisible(); }));

        const QRect field = globalRect(picker->field());
        // QRect::bottom() is the last row inside, top + height - 1, hence the + 1 below: a field
        // at top 100 with height 40 has bottom 139, and a list touching it starts at 140.
        const QRect popup = list->geometry();
        QCOMPARE(popup.left(), field.left());
        QCOMPARE(popup.width(), field.width());
        if (nearScreenBottom)
            QCOMPARE(popup.bottom() + 1, field.top());
        else
            QCOMPARE(popup.top(), field.bottom() + 1);
        QVERIFY(screen.contains(popup));
        QVERIFY(popup.height() <= MemberPicker::kPopupMaxHeight);
        QVERIFY(popup.height() >= list->sizeHintForRow(0));

        // New rows while the list is open keep it in place.
        QTest::keyClicks(picker->field(), QStringLiteral("member 0"));
        // Height is left out of these checks because filtering can change the number of rows.
        QVERIFY(list->isVisible());
        QCOMPARE(list->geometry().left(), field.left());
        QCOMPARE(list->geometry().width(), field.width());
    }

    // The options of the ledger screens and of the administration screens.
    void optionsDecideWhatTypingAndClearingDo_data() {
        QTest::addColumn<bool>("typingKeepsChoice");
        QTest::addColumn<bool>("clearButton");
        QTest::addColumn<QString>("label");
        QTest::newRow("ledger") << false << true << QString();
        QTest::newRow("administration") << true << false << QStringLiteral("اختر المنخرط");
    }
    void optionsDecideWhatTypingAndClearingDo() {
        QFETCH(bool, typingKeepsChoice);
        QFETCH(bool, clearButton);
        QFETCH(QString, label);
        MemberPicker::Options options;
        options.label = label;
        options.typingKeepsChoice = typingKeepsChoice;
        options.clearButton = clearButton;
        MemberPicker picker(options);
        picker.setMembers(members(3));
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));

        QLabel* title = picker.findChild<QLabel*>();
        // A picker with no QLabel counts as having an empty title.
        QCOMPARE(title ? title->text() : QString(), label);

        picker.choose(members(3).at(1));
        QCOMPARE(picker.field()->text(), QStringLiteral("Member 01"));
        QCOMPARE(picker.clearAction()->isVisible(), clearButton);

        picker.field()->setFocus();
        // The edit makes the text differ from the chosen name, which is the moment the two kinds
        // of picker part.
        QTest::keyClick(picker.field(), Qt::Key_Backspace);
        QCOMPARE(picker.selectedMember().has_value(), typingKeepsChoice);

        // Chosen again because the key press may have dropped the selection, and clear() needs one
        // to remove in both rows.
        picker.choose(members(3).at(2));
        picker.clear();
        QVERIFY(!picker.selectedMember());
        QCOMPARE(picker.field()->text(), QString());
        QVERIFY(!picker.clearAction()->isVisible());
    }
};

ORIBEL_TEST(MemberPickerTest)
#include "member_picker_test.moc"
