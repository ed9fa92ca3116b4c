/*
 * Draws a year of monthly figures as a card with a title, type buttons, a legend and a chart. The
 * constructor and setData() store four maps keyed by month, 1 to 12, and setChartType() stores the
 * form; each then calls redraw(). That builds a new chart from the stored state and swaps it into
 * the view, so nothing is updated in place. The static helpers supply the scale, labels and
 * tooltip text, and paintEvent() draws the card's background behind the child widgets.
 */
#include "kit/chart_widget.h"

#include "kit/kit.h"
#include "style/app_style.h"
#include "style/responsive.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPainterPath>
#include <QSplineSeries>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {

// The series in order: income, expenses, contributions.
constexpr Kit::Tone kSeriesTones[] = {Kit::Tone::Green, Kit::Tone::Rose, Kit::Tone::Amber};

// The index must be 0, 1 or 2, as the array is read without a check. The same order holds in
// seriesLabels(), in the legend and in the bar sets.
QColor seriesColor(int series) {
    return Kit::color(kSeriesTones[series]);
}
QColor axisText() {
    return Kit::color(Kit::Tone::Muted);
}
QColor gridLine() {
    return AppStyle::gridLine();
}

// Starts from 0, so an empty map, or one with only negative values, gives 0.
double highest(const QMap<int, double>& map) {
    double top = 0.0;
    for (double v : map)
        top = qMax(top, v);
    return top;
}

// A month absent from either map counts as 0 there: donations of 200 and no support entry give
// 200.
double contribution(const QMap<int, double>& donations, const QMap<int, double>& supports, int month) {
    return donations.value(month, 0.0) + supports.value(month, 0.0);
}

QFont axisFont() {
    return AppStyle::font(Kit::TextRole::ChartLabel);
}

} // namespace

// Built once, with January at index 0, so callers holding a month from 1 to 12 subtract 1 first.
const QStringList& ChartWidget::monthNames() {
    static const QStringList names{
        QStringLiteral("يناير"), QStringLiteral("فبراير"), QStringLiteral("مارس"),   QStringLiteral("ابريل"),
        QStringLiteral("ماي"),   QStringLiteral("يونيو"),  QStringLiteral("يوليوز"), QStringLiteral("غشت"),
        QStringLiteral("شتنبر"), QStringLiteral("اكتوبر"), QStringLiteral("نونبر"),  QStringLiteral("دجنبر")};
    return names;
}

// value() returns an empty string outside the list, so month 13 (index 12) gives an empty label
// instead of an assertion.
QString ChartWidget::axisLabel(int month) {
    return monthNames().value(month - 1).left(3);
}

QStringList ChartWidget::seriesLabels() {
    return {QStringLiteral("المدخول"), QStringLiteral("المصاريف"), QStringLiteral("المساهمات/الدعم")};
}

QString ChartWidget::barTooltip(int month, int series, double value) {
    return monthNames().value(month - 1) + QLatin1Char('\n') + seriesLabels().value(series) +
           QStringLiteral(": ") + Money::fromDouble(value).fixed0() + QStringLiteral(" د.م");
}

// Months without an entry stay absent here; the drawing code later reads them as 0.
QMap<int, double> ChartWidget::plotted(const QMap<int, Money>& amounts) {
    QMap<int, double> points;
    for (auto it = amounts.cbegin(); it != amounts.cend(); ++it)
        points.insert(it.key(), it.value().toDouble());
    return points;
}

// Donations and supports are added month by month before the maximum is taken, because they share
// one bar. Donations of 300 in January and supports of 400 in February peak at 400; both in the
// same month peak at 700, and if no other series is higher the scale ends at 700 × 1.2 = 840.
double ChartWidget::_getMaxY(const QMap<int, double>& payments, const QMap<int, double>& expenses,
                             const QMap<int, double>& donations, const QMap<int, double>& supports) {
    double contributions = 0.0;
    for (int m = 1; m <= 12; ++m)
        contributions = qMax(contributions, contribution(donations, supports, m));
    double top = qMax(highest(payments), highest(expenses));
    if (contributions > top)
        top = contributions;
    // With no figures above 0 the range would collapse to 0..0; 100 keeps an axis with some
    // height.
    return top == 0.0 ? 100.0 : top * 1.2;
}

ChartWidget::ChartWidget(QMap<int, double> payments, QMap<int, double> expenses, QMap<int, double> donations,
                         QMap<int, double> supports, int year, QWidget* parent)
    : QWidget(parent), m_payments(std::move(payments)), m_expenses(std::move(expenses)),
      m_donations(std::move(donations)), m_supports(std::move(supports)), m_year(year) {
    setObjectName(QStringLiteral("ChartWidget"));
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(16);

    auto* titleRow = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("ChartTitle"));
    Kit::setTone(m_title, Kit::Tone::Text);
    titleRow->addWidget(m_title, 1);
    // In reading order (right to left): bar, line, area.
    const QList<QPair<ChartType, QString>> kinds{{ChartType::bar, QStringLiteral("bar_chart")},
                                                 {ChartType::line, QStringLiteral("show_chart")},
                                                 {ChartType::area, QStringLiteral("area_chart")}};
    const QStringList tips{QStringLiteral("أعمدة"), QStringLiteral("خطوط"), QStringLiteral("مساحات")};
    for (int i = 0; i < kinds.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("ChartType_%1").arg(i));
        button->setToolTip(tips[i]);
        button->setAccessibleName(tips[i]);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(20, 20));
        button->setFixedSize(36, 36);
        // A copy local to this turn of the loop, so each button's handler captures its own type.
        const ChartType type = kinds[i].first;
        // The name is kept on the button because styleButtons() makes the icon again in another
        // colour when the selection changes.
        button->setProperty("iconName", kinds[i].second);
        connect(button, &QToolButton::clicked, this, [this, type] { setChartType(type); });
        m_buttons.append({type, button});
        titleRow->addWidget(button);
        if (i < kinds.size() - 1)
            titleRow->addSpacing(8);
    }
    m_layout->addLayout(titleRow);

    // The legend always lists the three series.
    auto* legend = new QHBoxLayout;
    legend->setSpacing(20);
    legend->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        auto* entry = new QHBoxLayout;
        entry->setSpacing(6);
        auto* square = new QLabel(this);
        square->setFixedSize(16, 16);
        Kit::setKind(square, QStringLiteral("legendSquare"));
        Kit::setTone(square, kSeriesTones[i]);
        auto* label = Kit::text(Kit::TextRole::Body, seriesLabels()[i], Kit::Tone::Muted,
                                QStringLiteral("LegendLabel"), this);
        entry->addWidget(square);
        entry->addWidget(label);
        legend->addLayout(entry);
    }
    legend->addStretch(1);
    m_layout->addLayout(legend);

    m_view = new QChartView(this);
    m_view->setRenderHint(QPainter::Antialiasing);
    Kit::setKind(m_view, QStringLiteral("chartView"));
    m_view->setFrameShape(QFrame::NoFrame);
    // The plot itself is not mirrored: its labels and order are placed by hand.
    m_view->setLayoutDirection(Qt::LeftToRight);
    m_layout->addWidget(m_view);
    // Must come last: redraw() uses the title, the buttons and the view created above.
    redraw();
}

// The maps are replaced together before the single redraw, so the scale and the series come from
// the same set of figures.
void ChartWidget::setData(QMap<int, double> payments, QMap<int, double> expenses, QMap<int, double> donations,
                          QMap<int, double> supports, int year) {
    m_payments = std::move(payments);
    m_expenses = std::move(expenses);
    m_donations = std::move(donations);
    m_supports = std::move(supports);
    m_year = year;
    redraw();
}

void ChartWidget::setChartType(ChartType type) {
    m_type = type;
    redraw();
}

// The colour is part of the icon itself, so icons are made anew for selected and unselected
// buttons on each redraw().
void ChartWidget::styleButtons() {
    for (const auto& [type, button] : m_buttons) {
        const bool selected = type == m_type;
        const QColor fg = Kit::color(selected ? Kit::Tone::OnPrimary : Kit::Tone::Subdued);
        button->setIcon(oribel::Icons::icon(button->property("iconName").toString(), fg, 20));
        Kit::setKind(button, QStringLiteral("chartType"));
        Kit::setFlag(button, "selected", selected);
        button->setChecked(selected);
    }
}

// Adapts the sizes without rebuilding the chart, so resizing does not replay its animation. The
// card's margins are set only here, while the view's height and the title's font are also set in
// redraw().
void ChartWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const bool desktop = Responsive::isDesktop(this);
    const int margin = desktop ? 24 : 16;
    m_layout->setContentsMargins(margin, margin, margin, margin);
    m_view->setFixedHeight(desktop ? 300 : 200);
    m_title->setFont(AppStyle::scaledFont(Kit::TextRole::Title, Responsive::textScale(this)));
}

// The value axis is prepared first, as every form uses it. Each branch then adds its month axis
// and series, and the finished chart replaces the old one at the end.
void ChartWidget::redraw() {
    m_title->setText(QStringLiteral("المبيان السنوي ") + QString::number(m_year));
    m_title->setFont(AppStyle::scaledFont(Kit::TextRole::Title, Responsive::textScale(this)));
    const bool desktop = Responsive::isDesktop(this);
    m_view->setFixedHeight(desktop ? 300 : 200);
    styleButtons();

    auto* chart = new QChart;
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->legend()->hide();
    chart->setMargins(QMargins(0, 4, 0, 0));
    chart->setLocalizeNumbers(false);
    chart->setAnimationOptions(QChart::SeriesAnimations);

    const double top = _getMaxY(m_payments, m_expenses, m_donations, m_supports);
    auto* valueAxis = new QValueAxis;
    valueAxis->setRange(0, top);
    // Six ticks include both ends, leaving five intervals: a top of 1200 puts lines at 0, 240,
    // 480, 720, 960 and 1200.
    valueAxis->setTickCount(6); // a line every top / 5
    valueAxis->setLabelFormat(QStringLiteral("%d"));
    valueAxis->setLabelsFont(axisFont());
    valueAxis->setLabelsColor(axisText());
    valueAxis->setGridLineColor(gridLine());
    valueAxis->setGridLinePen(QPen(gridLine(), 1));
    valueAxis->setLineVisible(false);
    valueAxis->setMinorGridLineVisible(false);

    if (m_type == ChartType::bar) {
        auto* series = new QBarSeries;
        // The width is a share of the month's slot: the three bars together take 60% and the rest
        // separates the months.
        series->setBarWidth(0.6);
        const QList<QColor> colors{seriesColor(0), seriesColor(1), seriesColor(2)};
        QStringList categories;
        QList<QBarSet*> sets;
        for (int s = 0; s < 3; ++s) {
            auto* set = new QBarSet(seriesLabels()[s]);
            set->setColor(colors[s]);
            set->setBorderColor(colors[s]);
            sets << set;
        }
        // December first: the axis reads right to left.
        for (int m = 12; m >= 1; --m) {
            // The label and the three values are appended in the same turn, which keeps position i
            // of each set under category i.
            categories << axisLabel(m);
            *sets[0] << m_payments.value(m, 0.0);
            *sets[1] << m_expenses.value(m, 0.0);
            *sets[2] << contribution(m_donations, m_supports, m);
        }
        // Bars report their position, not their month. The sets were filled from December down, so
        // index 0 is month 12 and index 11 is 12 − 11 = 1, January. Changing the fill order means
        // changing this formula too.
        for (int s = 0; s < 3; ++s) {
            QBarSet* set = sets[s];
            connect(set, &QBarSet::hovered, this, [set, s](bool status, int index) {
                if (!status) {
                    QToolTip::hideText();
                    return;
                }
                QToolTip::showText(QCursor::pos(), barTooltip(12 - index, s, set->at(index)));
            });
            series->append(set);
        }
        chart->addSeries(series);
        auto* monthAxis = new QBarCategoryAxis;
        monthAxis->append(categories);
        monthAxis->setLabelsFont(axisFont());
        monthAxis->setLabelsColor(axisText());
        monthAxis->setGridLineVisible(false);
        monthAxis->setLineVisible(false);
        // Axes and series must belong to the chart before attachAxis() can link them, here and in
        // the curves below.
        chart->addAxis(monthAxis, Qt::AlignBottom);
        chart->addAxis(valueAxis, Qt::AlignRight);
        series->attachAxis(monthAxis);
        series->attachAxis(valueAxis);
    } else {
        auto* monthAxis = new QCategoryAxis;
        // Month m sits at x = m, so half a unit beyond 1 and 12 keeps the first and last points
        // off the plot's edges.
        monthAxis->setRange(0.5, 12.5);
        // A category normally spans a range with its label in the middle; this puts the label at
        // the value given to append(), right under that month's point.
        monthAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        for (int m = 1; m <= 12; ++m)
            monthAxis->append(axisLabel(m), m);
        // Points keep calendar order and the axis itself is turned round, putting January on the
        // right. The bars get the same result by filling their categories backwards.
        monthAxis->setReverse(true);
        monthAxis->setLabelsFont(axisFont());
        monthAxis->setLabelsColor(axisText());
        monthAxis->setGridLineVisible(false);
        monthAxis->setLineVisible(false);
        chart->addAxis(monthAxis, Qt::AlignBottom);
        chart->addAxis(valueAxis, Qt::AlignRight);

        // Only income and expenses get a curve or an area. Contributions are drawn in the bar form
        // alone, yet they still count towards the scale computed above.
        const QList<QPair<const QMap<int, double>*, QColor>> lines{{&m_payments, seriesColor(0)},
                                                                   {&m_expenses, seriesColor(1)}};
        for (int s = 0; s < lines.size(); ++s) {
            const auto& [map, color] = lines[s];
            if (m_type == ChartType::line) {
                // Twelve points are added whatever the map holds: a month without an entry drops
                // to 0 instead of being skipped.
                auto* curve = new QSplineSeries;
                curve->setName(seriesLabels()[s]);
                for (int m = 1; m <= 12; ++m)
                    curve->append(m, map->value(m, 0.0));
                curve->setPen(QPen(color, 3));
                curve->setPointsVisible(true);
                curve->setMarkerSize(7);
                chart->addSeries(curve);
                curve->attachAxis(monthAxis);
                curve->attachAxis(valueAxis);
            } else {
                // No lower line is given, so the fill reaches down to the bottom of the plot.
                auto* upper = new QLineSeries;
                for (int m = 1; m <= 12; ++m)
                    upper->append(m, map->value(m, 0.0));
                auto* area = new QAreaSeries(upper);
                area->setName(seriesLabels()[s]);
                area->setPen(QPen(color, 2));
                // The fill works on a copy, leaving the outline opaque while the area lets the
                // grid and the other series show through.
                QColor fill = color;
                fill.setAlphaF(0.3f);
                area->setBrush(fill);
                chart->addSeries(area);
                area->attachAxis(monthAxis);
                area->attachAxis(valueAxis);
            }
        }
    }
    // setChart() hands the previous chart back to the caller, so its pointer is taken beforehand
    // and deleted after the swap. Its bar sets go with it, and with them their hover connections.
    // The first call removes the empty chart that QChartView creates for itself.
    QChart* old = m_view->chart();
    m_view->setChart(chart);
    delete old;
}

void ChartWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The body stops 3 px above the bottom to leave room for a shadow shifted down by 2. In a
    // 400×300 widget the body ends at y = 297 and the shadow at 299. The shadow is filled first,
    // so the card covers it except for the strip below.
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -3);
    QPainterPath shadow;
    shadow.addRoundedRect(body.translated(0, 2), 20, 20);
    p.fillPath(shadow, AppStyle::shadow(10));
    QPainterPath path;
    path.addRoundedRect(body, 20, 20);
    p.fillPath(path, AppStyle::surface());
}
