#include "support/test_registry.h"
#include "kit/chart_widget.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QTest>
#include <QValueAxis>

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
        QTest::newRow("empty") << Months{} << Months{} << Months{} << Months{} << 100.0;
        QTest::newRow("zeros") << Months{{1, 0}} << Months{{2, 0}} << Months{} << Months{} << 100.0;
        QTest::newRow("contributions highest")
            << Months{{3, 500}} << Months{{3, 100}} << Months{{5, 300}} << Months{{5, 500}} << 960.0;
        QTest::newRow("negative only") << Months{{1, -50}} << Months{} << Months{} << Months{} << 100.0;
        QTest::newRow("expenses highest")
            << Months{{1, 100}} << Months{{7, 250}} << Months{} << Months{} << 300.0;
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

    // What the chart view is asked to draw: axis top, five bands, whole-number
    // labels, months reading right to left, the series of each type.
    void drawnChart_data() {
        QTest::addColumn<Months>("payments");
        QTest::addColumn<Months>("expenses");
        QTest::addColumn<Months>("donations");
        QTest::addColumn<Months>("supports");
        QTest::addColumn<double>("top");
        QTest::newRow("empty") << Months{} << Months{} << Months{} << Months{} << 100.0;
        QTest::newRow("contributions highest")
            << Months{{3, 500}} << Months{{3, 100}} << Months{{5, 300}} << Months{{5, 500}} << 960.0;
    }

    void drawnChart() {
        QFETCH(Months, payments);
        QFETCH(Months, expenses);
        QFETCH(Months, donations);
        QFETCH(Months, supports);
        QFETCH(double, top);
        ChartWidget chart(payments, expenses, donations, supports, 2025);
        QChart* c = chart.chartView()->chart();
        auto* value = qobject_cast<QValueAxis*>(c->axes(Qt::Vertical).value(0));
        QVERIFY(value);
        QCOMPARE(value->min(), 0.0);
        QCOMPARE(value->max(), top);
        QCOMPARE(value->tickCount(), 6); // a grid line every top / 5
        QCOMPARE(value->labelFormat(), QStringLiteral("%d"));
        QVERIFY(!value->isMinorGridLineVisible());

        auto* bars = qobject_cast<QBarSeries*>(c->series().value(0));
        QVERIFY(bars);
        QCOMPARE(bars->count(), 3);
        auto* months = qobject_cast<QBarCategoryAxis*>(c->axes(Qt::Horizontal).value(0));
        QCOMPARE(months->categories().first(), QStringLiteral("دجن"));
        QCOMPARE(months->categories().last(), QStringLiteral("ينا"));
        // May (index 7 from December) carries the contributions only.
        QCOMPARE(bars->barSets()[2]->at(7), donations.value(5) + supports.value(5));
        QCOMPARE(bars->barSets()[0]->at(7), 0.0);

        for (auto type : {ChartWidget::ChartType::line, ChartWidget::ChartType::area}) {
            chart.setChartType(type);
            c = chart.chartView()->chart();
            QCOMPARE(c->series().size(), 2); // income and expenses only
            QCOMPARE(qobject_cast<QValueAxis*>(c->axes(Qt::Vertical).value(0))->max(), top);
        }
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
