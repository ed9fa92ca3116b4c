/*
 * Opens six entry dialogs in windows of three sizes and checks by geometry that they stay usable.
 * openDialog brings up the dialog and lets its layout settle; the test then compares rectangles in
 * window coordinates, and for the short windows goes on to scroll the body. Every combination gets
 * a fresh environment, so no dialog or screen is left from the one before.
 */
#include "kit/ledger_entries_pane.h"
#include "ledger_screen_env.h"
#include "models/member.h"
#include "screens/balance_screen.h"
#include "screens/donations_screen.h"
#include "screens/member_accounts_screen.h"
#include "screens/members_screen.h"
#include "screens/users_screen.h"
#include "support/test_registry.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using testsupport::waitUntil;

namespace {

// Opens the dialog named by `which` on a screen of its own in a window of `size`.
AppDialog* openDialog(LedgerScreenEnv& env, const QString& which, const QSize& size) {
    // The names must match the data rows of the test. An unknown name opens nothing, so the wait
    // below fails and the caller gets null.
    if (which == "member") {
        env.open<MembersScreen>(size.width(), size.height())->_showMemberDialog();
    } else if (which == "top-up") {
        env.open<BalanceScreen>(size.width(), size.height())->_showAddBalanceToMemberDialog();
    } else if (which == "correction") {
        // This member exists only here and not in the fixture, which is enough because the dialog
        // is measured and never submitted.
        Member member;
        member.id = "m1";
        member.fullName = "Ali Bennani";
        env.open<BalanceScreen>(size.width(), size.height())->_showCorrectionDialog(member);
    } else if (which == "donation") {
        env.open<DonationsScreen>(size.width(), size.height())->donationsPane()->showEntryDialog();
    } else if (which == "user") {
        env.open<UsersScreen>(size.width(), size.height())->_showAddUserDialog();
    } else if (which == "app account") {
        env.open<MemberAccountsScreen>(size.width(), size.height())->_showCreateAccountDialog();
    }
    if (!env.waitForDialog())
        return nullptr;
    // The caller measures geometry straight away, so pending layout and resize events have to be
    // handled first.
    QApplication::processEvents();
    QApplication::processEvents();
    return qobject_cast<AppDialog*>(env.openDialog());
}

// Maps a widget's rectangle to its top-level window, so that widgets at different depths can be
// compared with the window's own rect.
QRect inWindow(const QWidget* w) {
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

} // namespace

// A dialog never reaches past its window: its body scrolls while its title and
// buttons stay in view, and the last field can be scrolled to. With room to spare
// the body shows whole.
class DialogsFitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bigDialogsFitAShortWindow_data() {
        QTest::addColumn<QString>("which");
        for (const char* name : {"member", "top-up", "correction", "donation", "user", "app account"})
            QTest::newRow(name) << QString(name);
    }
    void bigDialogsFitAShortWindow() {
        QFETCH(QString, which);
        // The first size has room for every dialog; the other two are short enough to put the
        // scrolling to the test.
        for (const QSize size : {QSize(1280, 1000), QSize(1280, 420), QSize(700, 360)}) {
            LedgerScreenEnv env;
            env.addMember("Ali Bennani", 50);
            env.signInAs("admin");
            env.loadMembers();
            AppDialog* dialog = openDialog(env, which, size);
            QVERIFY2(dialog, qPrintable(which));
            const QString where = which + QString(" at %1x%2").arg(size.width()).arg(size.height());
            const QRect window = dialog->window()->rect();
            auto* card = dialog->findChild<QFrame*>("DialogCard");
            QScrollArea* body = dialog->bodyScroll();
            QVERIFY2(window.contains(inWindow(card)), qPrintable(where));
            QVERIFY2(window.contains(inWindow(dialog->findChild<QLabel*>("DialogTitle"))), qPrintable(where));
            // Direct children of the card are the dialog's own buttons; a deeper search would also
            // return push buttons inside the scrolling body, which may rightly be out of view.
            const auto buttons = card->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
            QVERIFY(!buttons.isEmpty());
            for (QPushButton* button : buttons)
                QVERIFY2(window.contains(inWindow(button)) && button->isVisible(), qPrintable(where));

            QScrollBar* bar = body->verticalScrollBar();
            // A scroll bar maximum of 0 means there is nothing to scroll. The checks after this
            // concern scrolling, so the tall window skips them.
            if (size.height() >= 1000) {
                QVERIFY2(bar->maximum() == 0, qPrintable(where)); // shown whole
                continue;
            }
            if (which == "member") // the tallest: it cannot show whole here
                QVERIFY2(bar->maximum() > 0, qPrintable(where));
            // Scrolled, not squeezed: the body keeps the height its fields ask for.
            QWidget* content = body->widget();
            // Where the height depends on the width, as with wrapped text, sizeHint can be wrong
            // for the actual width, so the height is asked for at that width.
            const int wanted = content->hasHeightForWidth() ? content->heightForWidth(content->width())
                                                            : content->sizeHint().height();
            QVERIFY2(content->height() >= wanted, qPrintable(where));
            // Scrolled to the end, the lowest field shows whole.
            QWidget* last = nullptr;
            // Measured within the content, so the result does not depend on the scroll position.
            auto bottom = [&](QWidget* w) { return w->mapTo(content, QPoint(0, w->height())).y(); };
            // Looks for the visible, focusable widget that reaches lowest. On a tie the later one
            // in the list wins, because the comparison is >=.
            for (QWidget* w : content->findChildren<QWidget*>())
                if (w->isVisible() && w->focusPolicy() != Qt::NoFocus && (!last || bottom(w) >= bottom(last)))
                    last = w;
            QVERIFY(last);
            bar->setValue(bar->maximum());
            // Taken after scrolling and relative to the viewport, so it tells what is really in
            // view.
            const QRect shown(last->mapTo(body->viewport(), QPoint(0, 0)), last->size());
            QVERIFY2(body->viewport()->rect().contains(shown), qPrintable(where));
        }
    }
};

ORIBEL_TEST(DialogsFitTest)
#include "dialogs_fit_test.moc"
