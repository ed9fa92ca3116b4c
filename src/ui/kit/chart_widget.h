#pragma once

#include "models/money.h"

#include <QMap>
#include <QStringList>
#include <QWidget>

class QChartView;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The dashboard's yearly chart: income (fee payments), expenses and contributions
// (donations + supports) month by month, as bars, lines or areas. Qt Charts does
// not mirror for right-to-left, so the value axis is placed on the right and the
// months run from right to left by hand.
class ChartWidget : public QWidget {
    Q_OBJECT
public:
    enum class ChartType { line, bar, area };

    ChartWidget(QMap<int, double> monthlyPayments, QMap<int, double> monthlyExpenses,
                QMap<int, double> monthlyDonations, QMap<int, double> monthlySupports, int year,
                QWidget* parent = nullptr);

    // New figures; the chosen chart type stays.
    void setData(QMap<int, double> monthlyPayments, QMap<int, double> monthlyExpenses,
                 QMap<int, double> monthlyDonations, QMap<int, double> monthlySupports, int year);
    void setChartType(ChartType type);
    ChartType chartType() const { return m_type; }
    QChartView* chartView() const { return m_view; }

    // The top of the scale: the highest monthly value × 1.2, or 100 when it is 0.
    static double _getMaxY(const QMap<int, double>& payments, const QMap<int, double>& expenses,
                           const QMap<int, double>& donations, const QMap<int, double>& supports);
    static const QStringList& monthNames();
    // Three first letters of a month's name (1..12) for the axis.
    static QString axisLabel(int month);
    static QStringList seriesLabels();
    // Two lines: the month's name, then "<label>: <whole value> د.م".
    static QString barTooltip(int month, int series, double value);
    // Amounts as points of the chart (dirhams); the figures themselves stay exact.
    static QMap<int, double> plotted(const QMap<int, Money>& amounts);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void redraw();
    void styleButtons();

    QMap<int, double> m_payments, m_expenses, m_donations, m_supports;
    int m_year;
    ChartType m_type = ChartType::bar;
    QLabel* m_title = nullptr;
    QList<QPair<ChartType, QToolButton*>> m_buttons;
    QChartView* m_view = nullptr;
    QVBoxLayout* m_layout = nullptr;
};
