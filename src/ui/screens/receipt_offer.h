#pragma once

#include <QFrame>
#include <QString>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

// A payment's receipt: made as an A5 page, then printed or saved as PDF as
// the user chooses. Errors are shown in Arabic; nothing waits in a nested loop.
namespace ReceiptOffer {

QCoro::Task<void> offer(QWidget* parent, QString paymentId);

} // namespace ReceiptOffer

// The line under the payment form after a payment: which payment it was and a
// button for its receipt, until the next payment replaces it.
class ReceiptOfferBar : public QFrame {
    Q_OBJECT
public:
    explicit ReceiptOfferBar(QWidget* parent = nullptr);

    // Finds the payment just recorded for the member and month and offers its receipt.
    QCoro::Task<void> offerLatest(QString memberId, QString memberName, int year, int month);
    QString paymentId() const { return m_paymentId; }

private:
    QString m_paymentId;
    QLabel* m_text = nullptr;
    QPushButton* m_button = nullptr;
};
