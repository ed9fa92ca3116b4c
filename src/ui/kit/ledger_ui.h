#pragma once

#include "kit/kit.h"

#include <QColor>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

// A card with a diagonal gradient holding a row of figures (title over value, in
// white) and, under them, any widget (the year stepper).
class LedgerSummaryCard : public QWidget {
    Q_OBJECT
public:
    explicit LedgerSummaryCard(QWidget* parent = nullptr);
    // The colours are read at each paint, so theme colours follow a change of settings.
    using ColorSource = std::function<QColor()>;
    void setColors(ColorSource from, ColorSource to);
    // A figure: the title and a value label (returned) with `objectName`.
    QLabel* addFigure(const QString& title, const QString& objectName, const QString& icon = {});
    void setBottom(QWidget* widget);
    QVBoxLayout* column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorSource m_from;
    ColorSource m_to;
    QHBoxLayout* m_figures = nullptr;
    QVBoxLayout* m_column = nullptr;
};

class LedgerYearStepper;

// The head of a year's ledger screen (donations and supports, expenses): the
// summary card with its figures and, under them, the year stepper.
class LedgerYearSummary : public LedgerSummaryCard {
    Q_OBJECT
public:
    LedgerYearSummary(int year, ColorSource from, ColorSource to, QWidget* parent = nullptr);
    LedgerYearStepper* stepper() const { return m_stepper; }

private:
    LedgerYearStepper* m_stepper = nullptr;
};

// Tabs on the primary colour under an application bar: icon and text side by
// side, each tab taking an equal share, a white line under the current one.
class LedgerTabBar : public QWidget {
    Q_OBJECT
public:
    explicit LedgerTabBar(QWidget* parent = nullptr);
    int addTab(const QString& icon, const QString& text);
    int count() const { return int(m_tabs.size()); }
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QString tabText(int index) const;
    QRect tabRect(int index) const;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Tab {
        QString icon;
        QString text;
    };
    QList<Tab> m_tabs;
    int m_current = -1;
};

// The year between two arrows: the first (right-pointing, at the right edge in a
// right-to-left row) goes back a year, the last goes forward. No bounds.
class LedgerYearStepper : public QWidget {
    Q_OBJECT
public:
    explicit LedgerYearStepper(int year, QWidget* parent = nullptr);
    int year() const { return m_year; }
    void setYear(int year);
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }

Q_SIGNALS:
    void yearChanged(int year);

private:
    int m_year;
    QLabel* m_label = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
};
