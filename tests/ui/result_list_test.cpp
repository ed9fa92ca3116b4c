/*
 * Checks a result list from three sides: the text it gives to a recorded dialog, its height and
 * scrolling, and the colours it paints. The rows come from one numbered generator, and the
 * expected height of a box is measured from real labels, so heights and sample points follow the
 * fonts in use. The application style is applied before the tests, because those measurements
 * depend on it.
 */
#include "kit/kit.h"
#include "kit/result_list.h"
#include "shell/dialog_utils.h"
#include "style/app_style.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Numbering starts at 1, so rows[0] is member 1 with a balance of 1.00. The number tells the rows
// apart when their order is checked.
QList<ResultRow> deductions(int count) {
    QList<ResultRow> rows;
    for (int i = 1; i <= count; ++i)
        rows.append({QStringLiteral("check_circle"), Kit::Tone::Success, QStringLiteral("منخرط %1").arg(i),
                     QStringLiteral("تم اقتطاع 100.00 د.م"), Kit::Tone::Muted,
                     QStringLiteral("الرصيد: %1.00 د.م").arg(i)});
    return rows;
}

// As tall as a box of labels: the name's and the detail's lines and 8 pixels above and under.
int boxHeight() {
    QLabel name(QStringLiteral("منخرط"));
    Kit::setTextRole(&name, Kit::TextRole::Strong);
    QLabel detail(QStringLiteral("تم اقتطاع"));
    Kit::setTextRole(&detail, Kit::TextRole::Small);
    return 16 + name.sizeHint().height() + detail.sizeHint().height();
}

} // namespace

class ResultListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppStyle::apply(*qApp); }

    void customDialogRecordsTheListsTextsInOrder() {
        // The recorder has to exist before showCustom is called, since the checks read the dialog
        // back from it.
        DialogRecorder recorder;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(new QLabel(QStringLiteral("تم اقتطاع الشرط تلقائياً لـ 2 منخرط:")));
        QList<ResultRow> rows = deductions(2);
        rows[0].side.clear(); // a box without its side text
        column->addWidget(new ResultList(rows, content));
        DialogUtils::showCustom(nullptr, QStringLiteral("اقتطاع تلقائي"), QStringLiteral("autorenew"),
                                Qt::red, content);
        QCOMPARE(recorder.shown.size(), 1);
        // Splitting keeps empty parts, so a blank line left by the cleared side text would count
        // as an extra entry. Six lines are expected: the label, two for the first row and three
        // for the second.
        QCOMPARE(recorder.shown[0].message.split(QLatin1Char('\n')),
                 QStringLiteral("تم اقتطاع الشرط تلقائياً لـ 2 منخرط:\n"
                                "منخرط 1\nتم اقتطاع 100.00 د.م\n"
                                "منخرط 2\nتم اقتطاع 100.00 د.م\nالرصيد: 2.00 د.م")
                     .split(QLatin1Char('\n')));
    }

    // Short lists show whole; long ones stop at 300 pixels and scroll to their last row.
    void heightFollowsTheRowsUpToTheCap_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("a deduction day") << 300;
    }

    void heightFollowsTheRowsUpToTheCap() {
        QFETCH(int, count);
        QWidget window;
        window.setLayoutDirection(Qt::RightToLeft);
        auto* column = new QVBoxLayout(&window);
        auto* list = new ResultList(deductions(count), &window);
        column->addWidget(list);
        window.resize(420, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Gaps lie only between boxes, so one row has none and three rows have two. With 300 rows
        // the paddings alone come to 300 * 16 = 4800 pixels, far past the cap whatever the font.
        const int whole = count * boxHeight() + (count - 1) * ResultList::kSpacing;
        QCOMPARE(list->count(), count);
        QCOMPARE(list->height(), std::min(whole, ResultList::kMaxHeight));
        QScrollBar* bar = list->verticalScrollBar();
        // Both sides are computed, so the check holds whether or not three rows fit under the cap
        // with the current font.
        QCOMPARE(bar->maximum() > 0, whole > ResultList::kMaxHeight);
        // With a short list the maximum is 0 and this moves nothing. The last row must then lie
        // wholly inside the viewport, not just peep into it.
        bar->setValue(bar->maximum());
        const QModelIndex last = list->model()->index(count - 1, 0);
        QVERIFY(list->viewport()->rect().contains(list->visualRect(last)));
    }

    // In the real dialog a deduction day's list keeps its 300 pixels and scrolls.
    void realDialogShowsTheWholeListHeight() {
        // The environment belongs to the whole process, so the value is kept here and put back
        // right after the dialog is opened. That happens before the checks because a failing
        // QVERIFY returns from the function at once.
        const QByteArray saved = qgetenv("ORIBEL_TEST_MODE");
        qunsetenv("ORIBEL_TEST_MODE");
        QWidget window;
        window.setLayoutDirection(Qt::RightToLeft);
        window.resize(1000, 800);
        window.show();
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(new QLabel(QStringLiteral("تم اقتطاع الشرط تلقائياً لـ 300 منخرط:")));
        column->addWidget(new ResultList(deductions(300), content));
        DialogUtils::showCustom(&window, QStringLiteral("اقتطاع تلقائي"), QStringLiteral("autorenew"),
                                Qt::red, content);
        qputenv("ORIBEL_TEST_MODE", saved);
        // The search goes through all descendants, so it finds the list only if the dialog was
        // placed under this window.
        auto* list = window.findChild<ResultList*>();
        QVERIFY(list);
        QVERIFY(QTest::qWaitFor([&] { return list->isVisible(); }));
        QCOMPARE(list->height(), ResultList::kMaxHeight);
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        QCOMPARE(list->count(), 300);
    }

    // Each box is tinted in its tone with the gap between two boxes left bare.
    void boxesArePaintedInTheirTone() {
        QWidget window;
        window.setLayoutDirection(Qt::RightToLeft);
        // The white ground is what the expected colours are mixed with: the 255 in the mix below
        // relies on it.
        window.setStyleSheet(QStringLiteral("background: white;"));
        auto* column = new QVBoxLayout(&window);
        QList<ResultRow> rows = deductions(2);
        // Giving the second row another tone shows that a box takes the tone of its own row.
        rows[1].tone = Kit::Tone::Error;
        auto* list = new ResultList(rows, &window);
        column->addWidget(list);
        window.resize(420, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = list->grab().toImage();

        // Works out the tone laid over white at 8 percent. A channel of 0 becomes 255 - 20.4,
        // rounded to 235, while a channel of 255 stays 255.
        auto blended = [](Kit::Tone tone) {
            const QColor c = Kit::color(tone);
            auto mix = [](int v) { return int(std::lround(255 + (v - 255) * 0.08)); };
            return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
        };
        // Blending may round differently when painted, so up to 3 steps per channel are let
        // through. That is still well short of the 20 steps between 235 and bare white.
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
                   std::abs(a.blue() - b.blue()) <= 3;
        };
        // The samples are taken 3 pixels below a box's top edge, inside the 8 pixels above the
        // text, so no letter is hit. The second box starts at h + kSpacing, and h + kSpacing / 2
        // is the middle of the gap.
        const int h = boxHeight();
        const int x = list->width() / 2;
        QVERIFY(near(image.pixelColor(x, 3), blended(Kit::Tone::Success)));
        QVERIFY(near(image.pixelColor(x, h + ResultList::kSpacing + 3), blended(Kit::Tone::Error)));
        QVERIFY(near(image.pixelColor(x, h + ResultList::kSpacing / 2), Qt::white));
    }
};

ORIBEL_TEST(ResultListTest)
#include "result_list_test.moc"
