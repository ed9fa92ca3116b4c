#pragma once

#include "models/money.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

class RowCursor;
class RowSet;

// One member's monthly fee for one month of one year. The money received is
// `amount` (cash) plus `balanceUsed` (taken from the member's prepaid balance).
struct Payment {
    QString id;
    QString memberId;
    std::optional<QString> memberName; // none when neither the row nor the joined member names it
    Money amount;
    std::optional<Money> remainingAmount;
    int year = 0;
    int month = 0;
    QString paymentType; // "full" or "partial"
    bool usedBalance = false;
    std::optional<Money> balanceUsed;
    std::optional<QString> userId;
    std::optional<QString> userName;
    QDateTime createdAt;

    Money totalReceived() const { return amount + balanceUsed.value_or(Money()); }

    // Reads `member_name`, or the joined `members.full_name` when the row has none.
    // Raises BackendError when a required column is missing or malformed.
    static Payment fromJson(const QJsonObject& json);
    // The same reading over every row of a compact read (a join's name is the
    // column "members.full_name"); one row that cannot be read fails them all.
    static QList<Payment> fromRows(const RowSet& rows);
    // The same reading over the rows of a read one at a time (RowCursor); the
    // columns are looked up on the first row.
    class RowReader {
    public:
        Payment read(const RowCursor& row);

    private:
        QList<int> m_positions;
    };
    // Every column but `member_name`.
    QJsonObject toJson() const;
};

// Moved in memory as bytes: a list of a year's payments grows without copying each one.
Q_DECLARE_TYPEINFO(Payment, Q_RELOCATABLE_TYPE);
