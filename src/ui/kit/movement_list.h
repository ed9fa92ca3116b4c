#pragma once

#include "models/balance_movement.h"
#include "style/tones.h"

#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// A member's balance movements, one row each in the order given (newest first):
// the kind, the time, who and why, the signed amount and the balance after it.
class MovementList : public QWidget {
    Q_OBJECT
public:
    explicit MovementList(QWidget* parent = nullptr);

    void setLines(const QList<BalanceLine>& lines);
    // Replaces the rows with one line of text (loading, an error).
    void setMessage(const QString& text);
    int rowCount() const { return m_rows; }

    static QString kindText(const QString& kind);
    static Kit::Tone amountTone(Money amount);
    // "+50.00 د.م" / "-20.00 د.م", the number isolated left to right.
    static QString signedMoney(Money amount);

private:
    void clear();
    void insert(QWidget* widget);
    QWidget* row(const BalanceLine& line) const;

    QVBoxLayout* m_column = nullptr;
    int m_rows = 0;
};
