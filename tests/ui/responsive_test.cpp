/*
 * Checks which layout class a window width falls into and which sizes go with it. A data table
 * gives widths with their expected answers, and the test body asks for padding and columns twice:
 * by plain number, then through a widget inside a window.
 */
#include "support/test_registry.h"
#include "style/responsive.h"

#include <QTest>
#include <QWidget>

class ResponsiveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void breakpoints_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<bool>("tablet");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<int>("padding");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("cardHeight");
        // The widths sit on both sides of the two limits: 599 is the last mobile width and 600 the
        // first tablet one, 899 the last tablet width and 900 the first desktop one.
        QTest::newRow("599") << 599 << true << false << false << 12 << 16.2 << 3 << 130;
        QTest::newRow("600") << 600 << false << true << false << 16 << 18.0 << 4 << 145;
        QTest::newRow("899") << 899 << false << true << false << 16 << 18.0 << 4 << 145;
        QTest::newRow("900") << 900 << false << false << true << 24 << 19.8 << 4 << 160;
    }

    void breakpoints() {
        QFETCH(int, width);
        QFETCH(bool, mobile);
        QFETCH(bool, tablet);
        QFETCH(bool, desktop);
        QFETCH(int, padding);
        QFETCH(double, fontSize);
        QFETCH(int, columns);
        QFETCH(int, cardHeight);
        QCOMPARE(Responsive::isMobile(width), mobile);
        QCOMPARE(Responsive::isTablet(width), tablet);
        QCOMPARE(Responsive::isDesktop(width), desktop);
        QCOMPARE(Responsive::padding(width), padding);
        // Values such as 16.2 and 19.8 have no exact binary form, so the comparison allows for a
        // tiny relative error.
        QVERIFY(qFuzzyCompare(Responsive::fontSize(width), fontSize));
        QCOMPARE(Responsive::gridColumns(width), columns);
        QCOMPARE(Responsive::cardHeight(width), cardHeight);

        // A widget answers for the width of its whole window, not its own.
        QWidget window;
        window.resize(width, 700);
        // Judged by its own 100 pixels this widget would be mobile: in the 900 row its padding
        // would come out as 12, not 24.
        auto* inner = new QWidget(&window);
        inner->resize(100, 100);
        QCOMPARE(Responsive::padding(inner), padding);
        QCOMPARE(Responsive::gridColumns(inner), columns);
    }
};

ORIBEL_TEST(ResponsiveTest)
#include "responsive_test.moc"
