/*
 * Tests ChartWidget, which draws a year's income, expenses and contributions by month as bars,
 * lines or areas. Some checks call its static helpers for the axis top, tooltips and labels; the
 * others build a widget from four month-to-amount maps and read back the Qt Charts objects it
 * made. Donations and supports go in as separate maps but come out as one contributions series.
 * Bars are stored from December to January, while lines and areas run from month 1 to 12, so the
 * expected index differs between the two.
 */
#include "kit/chart_widget.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QSplineSeries>
#include <QTest>
#include <QToolTip>
#include <QValueAxis>

using Months = QMap<int, double>;

class ChartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before scale() and then calls scale() once per row, with the columns
    // fetched by name.
    void scale_data() {
        QTest::addColumn<Months>("payments");
        QTest::addColumn<Months>("expenses");
        QTest::addColumn<Months>("donations");
        QTest::addColumn<Months>("supports");
        QTest::addColumn<double>("top");
        QTest::newRow("empty") << Months{} << Months{} << Months{} << Months{} << 100.0;
        QTest::newRow("zeros") << Months{{1, 0}} << Months{{2, 0}} << Months{} << Months{} << 100.0;
        // The two May maps are added before the maximum is taken: 300 + 500 = 800, and 800 * 1.2 =
        // 960. Comparing the maps separately would find only 500 and give 600.
        QTest::newRow("contributions highest")
            << Months{{3, 500}} << Months{{3, 100}} << Months{{5, 300}} << Months{{5, 500}} << 960.0;
        // A negative amount must not produce a top at or below zero, so this falls back to 100
        // just as empty and all-zero data do.
        QTest::newRow("negative only") << Months{{1, -50}} << Months{} << Months{} << Months{} << 100.0;
        // The largest value may come from any month and series: July's expenses of 250 win over
        // January's 100, and 250 * 1.2 = 300.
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
        // The tooltip rounds to a whole number, so 1234.56 reads 1235. The arguments are the month
        // from 1, the series index (0 is income) and the value.
        QCOMPARE(ChartWidget::barTooltip(1, 0, 1234.56), QStringLiteral("يناير\nالمدخول: 1235 د.م"));
        QCOMPARE(ChartWidget::axisLabel(1), QStringLiteral("ينا"));
        // January is shortened to three letters, while May's name is only three letters long and
        // appears whole.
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
        // The same figures as in scale_data(), here to prove that the computed top really reaches
        // the drawn axis.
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
        // A missing axis or one of another type gives null here, so the check below stops the test
        // before the pointer is used.
        auto* value = qobject_cast<QValueAxis*>(c->axes(Qt::Vertical).value(0));
        QVERIFY(value);
        QCOMPARE(value->min(), 0.0);
        QCOMPARE(value->max(), top);
        // The tick count includes both ends of the axis, so six ticks make five bands; with a top
        // of 960 the lines stand 192 apart.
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
        // No row pays anything in May, so the income bar there must be zero rather than missing or
        // shifted.
        QCOMPARE(bars->barSets()[0]->at(7), 0.0);

        for (auto type : {ChartWidget::ChartType::line, ChartWidget::ChartType::area}) {
            chart.setChartType(type);
            // The chart and its axes are fetched again after the change of type, so nothing read
            // from the previous drawing is relied on.
            c = chart.chartView()->chart();
            QCOMPARE(c->series().size(), 2); // income and expenses only
            QCOMPARE(qobject_cast<QValueAxis*>(c->axes(Qt::Vertical).value(0))->max(), top);
        }
    }

    // Every month's value in its own place and series: a swapped map, a month
    // off by one or a bar read from the wrong end fails here.
    void seriesValuesInOrder() {
        // The amounts differ from month to month and between maps, and gaps are left on purpose,
        // so a value in the wrong place cannot match by chance.
        const Months payments{{1, 110}, {2, 120}, {6, 160}, {12, 220}};
        const Months expenses{{1, 15}, {3, 35}, {12, 95}};
        const Months donations{{2, 7}, {12, 30}};
        const Months supports{{2, 3}, {11, 40}};
        // January to December.
        const QList<double> income{110, 120, 0, 0, 0, 160, 0, 0, 0, 0, 0, 220};
        const QList<double> spent{15, 0, 35, 0, 0, 0, 0, 0, 0, 0, 0, 95};
        // Sums of the last two maps: February is 7 + 3 = 10, November has supports only (40) and
        // December donations only (30).
        const QList<double> contributed{0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 40, 30};
        ChartWidget chart(payments, expenses, donations, supports, 2025);

        auto* bars = qobject_cast<QBarSeries*>(chart.chartView()->chart()->series().value(0));
        QVERIFY(bars);
        const QList<QList<double>> byMonth{income, spent, contributed};
        const QStringList colors{"#48bb78", "#fc8181", "#ed8936"};
        const QStringList labels{"المدخول", "المصاريف", "المساهمات/الدعم"};
        for (int s = 0; s < 3; ++s) {
            QBarSet* set = bars->barSets()[s];
            QCOMPARE(set->label(), labels[s]);
            QCOMPARE(set->color().name(), colors[s]);
            // At i = 0 the expected value is byMonth[s][11], December, which is 220 for income; at
            // i = 11 it is January's 110.
            for (int i = 0; i < 12; ++i) // December stands first
                QCOMPARE(set->at(i), byMonth[s][11 - i]);
        }

        chart.setChartType(ChartWidget::ChartType::line);
        auto series = chart.chartView()->chart()->series();
        // The contributions series is left out of lines and areas, so only the first two labels
        // and colors are compared below.
        QCOMPARE(series.size(), 2);
        for (int s = 0; s < 2; ++s) {
            auto* curve = qobject_cast<QSplineSeries*>(series[s]);
            QVERIFY(curve);
            QCOMPARE(curve->name(), labels[s]);
            QCOMPARE(curve->pen().color().name(), colors[s]);
            QCOMPARE(curve->count(), 12);
            // Points are stored from index 0 but carry the month number as x: June's income is
            // point 5, at (6, 160). Months without data still have a point, at zero.
            for (int m = 1; m <= 12; ++m)
                QCOMPARE(curve->at(m - 1), QPointF(m, byMonth[s][m - 1]));
        }

        chart.setChartType(ChartWidget::ChartType::area);
        series = chart.chartView()->chart()->series();
        QCOMPARE(series.size(), 2);
        for (int s = 0; s < 2; ++s) {
            auto* area = qobject_cast<QAreaSeries*>(series[s]);
            QVERIFY(area);
            QCOMPARE(area->name(), labels[s]);
            QCOMPARE(area->brush().color().name(), colors[s]);
            // The fill is the series color at 30 percent opacity. QColor stores alpha as an
            // integer, so the fraction is rounded to a percentage before it is compared.
            QCOMPARE(qRound(area->brush().color().alphaF() * 100), 30);
            for (int m = 1; m <= 12; ++m)
                QCOMPARE(area->upperSeries()->at(m - 1), QPointF(m, byMonth[s][m - 1]));
        }
    }

    // Touching a bar names its own month, series and rounded value.
    void barTooltipsNameTheirMonth() {
        const QStringList months{"يناير",  "فبراير", "مارس",  "ابريل",  "ماي",   "يونيو",
                                 "يوليوز", "غشت",    "شتنبر", "اكتوبر", "نونبر", "دجنبر"};
        const QStringList labels{"المدخول", "المصاريف", "المساهمات/الدعم"};
        Months payments, expenses, donations;
        for (int m = 1; m <= 12; ++m) {
            // The fractions show rounding both ways: March income of 300.4 must read 300, and
            // March expenses of 30.6 must read 31.
            payments[m] = m * 100 + 0.4;
            expenses[m] = m * 10 + 0.6;
            donations[m] = m;
        }
        ChartWidget chart(payments, expenses, donations, {}, 2025);
        chart.resize(800, 400);
        chart.show();
        auto* bars = qobject_cast<QBarSeries*>(chart.chartView()->chart()->series().value(0));
        QVERIFY(bars);
        for (int s = 0; s < 3; ++s) {
            for (int i = 0; i < 12; ++i) {
                // Bar index 0 is December, so index 9 is month 3.
                const int month = 12 - i;
                const int value = s == 0 ? month * 100 : s == 1 ? month * 10 + 1 : month;
                // The signal is emitted directly, which spares the test from working out where
                // each bar lies on the screen.
                Q_EMIT bars->barSets()[s]->hovered(true, i);
                QCOMPARE(QToolTip::text(), months[month - 1] + QStringLiteral("\n") + labels[s] +
                                               QStringLiteral(": ") + QString::number(value) +
                                               QStringLiteral(" د.م"));
            }
        }
        Q_EMIT bars->barSets()[0]->hovered(false, 0);
        // Qt hides a tooltip after a short delay, so the empty text is waited for rather than
        // checked at once.
        QVERIFY(testsupport::waitUntil([] { return QToolTip::text().isEmpty(); }));
    }

    void typeSurvivesNewData() {
        ChartWidget chart({{1, 10}}, {}, {}, {}, 2025);
        QCOMPARE(chart.chartType(), ChartWidget::ChartType::bar);
        chart.setChartType(ChartWidget::ChartType::area);
        // New data redraws the chart, and the user's choice of type must not fall back to the
        // default bars.
        chart.setData({{1, 20}}, {{2, 5}}, {}, {}, 2025);
        QCOMPARE(chart.chartType(), ChartWidget::ChartType::area);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file rather
// than a header.
ORIBEL_TEST(ChartTest)
#include "chart_test.moc"
