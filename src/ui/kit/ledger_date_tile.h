#pragma once

#include <QDate>
#include <QFrame>
#include <QPointer>

class QCalendarWidget;
class QLabel;

// A tile showing a label and a date as "yyyy/MM/dd"; clicking it (or Enter/Space)
// opens a calendar bounded to [minimumDate, maximumDate]. A picked date replaces
// the shown one, closing the calendar keeps it.
class LedgerDateTile : public QFrame {
    Q_OBJECT
public:
    explicit LedgerDateTile(const QString& label, QWidget* parent = nullptr);

    QDate date() const { return m_date; }
    void setDate(const QDate& date);
    void setRange(const QDate& minimum, const QDate& maximum);
    QDate minimumDate() const { return m_minimum; }
    QDate maximumDate() const { return m_maximum; }

    void openPicker();
    // The calendar while it is open, else null.
    QCalendarWidget* picker() const;

Q_SIGNALS:
    void dateChanged(const QDate& date);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    QDate m_date;
    QDate m_minimum;
    QDate m_maximum;
    QLabel* m_dateLabel = nullptr;
    QPointer<QFrame> m_popup;
};
