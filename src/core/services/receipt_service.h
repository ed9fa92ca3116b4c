#pragma once

#include "models/money.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;

// What a payment's receipt prints. The number is given by the database when
// the payment is inserted (a trigger on both backends), counted per year of
// the recording date.
struct Receipt {
    QString paymentId;
    std::optional<int> number; // none for a row that has no number
    QString memberId;
    QString memberName;
    int year = 0;
    int month = 0;
    Money cash;
    Money fromBalance;
    std::optional<Money> balanceLeft; // the member's balance now; none when the member is gone
    QDateTime recordedAt;
    QString recordedBy;

    Money total() const { return cash + fromBalance; }
    // "2025/0007": the year the payment was recorded and its number in that year.
    QString numberText() const;
};

// Reads one payment as a receipt. Read failures are raised.
class ReceiptService {
public:
    explicit ReceiptService(Backend& client);

    // Raises "الدفعة غير موجودة" when no payment has the id.
    QCoro::Task<Receipt> getReceipt(QString paymentId);
    // The newest payment of a member for a month (the one just recorded).
    QCoro::Task<std::optional<QString>> latestPaymentId(QString memberId, int year, int month);
    // A member's payments for the months of `year`, by month and then in the order
    // they were recorded (no balance left: the member page shows it already).
    QCoro::Task<QList<Receipt>> receiptsOf(QString memberId, int year);

private:
    Backend& m_client;
};
