#include "support/test_registry.h"
#include "widgets/chart_widget.h"

#include <QTest>

using Months = QMap<int, double>;

class ChartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scale_data() {
        QTest::addColumn<Months>("payments");
        QTest::addColumn<Months>("expenses");
        QTest::addColumn<Months>("donations");
        QTest::addColumn<Months>("supports");
        QTest::addColumn<double>("top");
        QTest::newRow("empty") << Months{} << Months{} << Months{}
                               << Months{} << 100.0;
        QTest::newRow("zeros") << Months{{1, 0}} << Months{{2, 0}}
                               << Months{} << Months{} << 100.0;
        QTest::newRow("contributions highest")
            << Months{{3, 500}} << Months{{3, 100}} << Months{{5, 300}}
            << Months{{5, 500}} << 960.0;
        QTest::newRow("negative only") << Months{{1, -50}} << Months{}
                                       << Months{} << Months{} << 100.0;
        QTest::newRow("expenses highest") << Months{{1, 100}} << Months{{7, 250}}
                                          << Months{} << Months{} << 300.0;
    }

    void scale() {
        QFETCH(Months, payments);
        QFETCH(Months, expenses);
        QFETCH(Months, donations);
        QFETCH(Months, supports);
        QFETCH(double, top);
        QCOMPARE(ChartWidget::_getMaxY(payments, expenses, donations, supports), top);
    }

    void januaryTooltipAndLabels() {
        QCOMPARE(ChartWidget::barTooltip(1, 0, 1234.56), QStringLiteral("يناير\nالمدخول: 1235 د.م"));
        QCOMPARE(ChartWidget::axisLabel(1), QStringLiteral("ينا"));
        QCOMPARE(ChartWidget::axisLabel(5), QStringLiteral("ماي"));
        QCOMPARE(ChartWidget::seriesLabels().size(), 3);
    }

    void typeSurvivesNewData() {
        ChartWidget chart({{1, 10}}, {}, {}, {}, 2025);
        QCOMPARE(chart.chartType(), ChartWidget::ChartType::bar);
        chart.setChartType(ChartWidget::ChartType::area);
        chart.setData({{1, 20}}, {{2, 5}}, {}, {}, 2025);
        QCOMPARE(chart.chartType(), ChartWidget::ChartType::area);
    }
};

ORIBEL_TEST(ChartTest)
#include "chart_test.moc"
