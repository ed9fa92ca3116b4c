#pragma once

#include <QColor>
#include <QFrame>
#include <QLocale>
#include <QPushButton>
#include <QString>
#include <functional>

class CustomTextField;
class QLabel;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

// Small building blocks shared by the members, balance, payment, donations and
// expenses screens.
namespace LedgerUi {

QColor primary();
QColor secondary();
QColor accent();
QColor background();
QColor textPrimary();
QColor textSecondary();
QColor success();
QColor error();
QColor warning();

QLocale locale();

// 1500 -> "1500.00 د.م"
QString money(double value);
// A colour at the given opacity as a style-sheet value.
QString rgba(const QColor& color, double alpha);

// A rounded label with a tinted background; icon optional (Material ligature name).
QLabel* pill(const QString& text, const QColor& color, const QString& objectName = {});
QWidget* iconPill(const QString& icon, const QString& text, const QColor& color,
                  QLabel** textLabel = nullptr);
// A circle holding the first letter of a name.
QLabel* letterAvatar(const QString& name, const QColor& color, int size = 44);
QLabel* iconLabel(const QString& icon, const QColor& color, int size);
// A large icon and a message, centred.
QWidget* emptyState(const QString& icon, const QString& text, const QString& objectName = {});
// A white rounded card.
QFrame* card(const QString& objectName = {}, int radius = 16);
// An icon button for rows and bars.
QToolButton* iconButton(const QString& icon, const QColor& color, const QString& tooltip,
                        const QString& objectName = {}, int size = 22);
// Amounts and phone numbers typed in a right-to-left form stay at the right, under their label.
void alignNumberField(CustomTextField* field);

// The "tinted box" used inside dialogs (current balance, chosen member).
QFrame* tintedBox(const QColor& color, QHBoxLayout** layout);

} // namespace LedgerUi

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
