/*
 * Turns stored payment rows into receipts and writes nothing. getReceipt reads one payment and
 * then its member, for the balance left; latestPaymentId finds an id that can be passed to it.
 * receiptsOf lists a member's year through receiptOfRow, without that balance. Amounts that cannot
 * be read become zero, and a row without a receipt number leaves the number unset.
 */
#include "services/receipt_service.h"

#include "backend/backend.h"
#include "backend/backend_error.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

#include <algorithm>

QString Receipt::numberText() const {
    if (!number)
        return QStringLiteral("—");
    // Padded to at least four digits: number 7 recorded in 2026 gives "2026/0007", and 12345 is
    // shown in full. The year is that of the recording, not of the fee, so a January 2026 fee paid
    // in December 2025 is numbered under 2025.
    return QStringLiteral("%1/%2").arg(recordedAt.date().year()).arg(*number, 4, 10, QLatin1Char('0'));
}

// The client must outlive this service.
ReceiptService::ReceiptService(Backend& client) : m_client(client) {}

QCoro::Task<Receipt> ReceiptService::getReceipt(QString paymentId) {
    const auto row = co_await m_client.from(QStringLiteral("payments"))
                         .select(QStringLiteral("id,member_id,member_name,amount,balance_used,year,month,"
                                                "user_name,created_at,receipt_number"))
                         .eq(QStringLiteral("id"), paymentId)
                         .maybeSingle();
    if (!row)
        throw BackendError(QStringLiteral("الدفعة غير موجودة"));
    Receipt r;
    r.paymentId = paymentId;
    r.memberId = JsonValue::toString(row->value(QStringLiteral("member_id")));
    r.memberName = JsonValue::toString(row->value(QStringLiteral("member_name")));
    r.year = JsonValue::toInt(row->value(QStringLiteral("year")));
    r.month = JsonValue::toInt(row->value(QStringLiteral("month")));
    r.cash = Money::fromJson(row->value(QStringLiteral("amount"))).value_or(Money());
    r.fromBalance = Money::fromJson(row->value(QStringLiteral("balance_used"))).value_or(Money());
    r.recordedAt = Format::parseIsoDateTime(JsonValue::toString(row->value(QStringLiteral("created_at"))));
    r.recordedBy = JsonValue::toString(row->value(QStringLiteral("user_name")));
    // A null or absent number leaves the optional unset, which numberText() shows as a dash.
    const QJsonValue number = row->value(QStringLiteral("receipt_number"));
    if (!JsonValue::isNullish(number))
        r.number = JsonValue::toInt(number);

    // This is the balance at the time of reading, not at the time of payment. If the member no
    // longer exists, the receipt is still returned, with balanceLeft at its initial value.
    const auto member = co_await m_client.from(QStringLiteral("members"))
                            .select(QStringLiteral("id,full_name,balance"))
                            .eq(QStringLiteral("id"), r.memberId)
                            .maybeSingle();
    if (member) {
        // The name stored with the payment wins; the member's present name only fills a gap.
        if (r.memberName.isEmpty())
            r.memberName = JsonValue::toString(member->value(QStringLiteral("full_name")));
        r.balanceLeft = Money::fromJson(member->value(QStringLiteral("balance"))).value_or(Money());
    }
    co_return r;
}

// A month paid in parts has several rows, and the one created last is chosen. No payment gives
// nullopt, while a failed read is not caught here.
QCoro::Task<std::optional<QString>> ReceiptService::latestPaymentId(QString memberId, int year, int month) {
    const auto rows = co_await m_client.from(QStringLiteral("payments"))
                          .select(QStringLiteral("id,created_at"))
                          .eq(QStringLiteral("member_id"), memberId)
                          .eq(QStringLiteral("year"), year)
                          .eq(QStringLiteral("month"), month)
                          .orderDesc(QStringLiteral("created_at"))
                          .limit(1)
                          .rows();
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return JsonValue::toString(rows.first().value(QStringLiteral("id")));
}

namespace {

// A payment row read as a receipt, without the member's balance.
Receipt receiptOfRow(const QJsonObject& row) {
    // Reads the same columns as getReceipt, so a column added to one has to be added to the other,
    // and to both select lists.
    Receipt r;
    r.paymentId = JsonValue::toString(row.value(QStringLiteral("id")));
    r.memberId = JsonValue::toString(row.value(QStringLiteral("member_id")));
    r.memberName = JsonValue::toString(row.value(QStringLiteral("member_name")));
    r.year = JsonValue::toInt(row.value(QStringLiteral("year")));
    r.month = JsonValue::toInt(row.value(QStringLiteral("month")));
    r.cash = Money::fromJson(row.value(QStringLiteral("amount"))).value_or(Money());
    r.fromBalance = Money::fromJson(row.value(QStringLiteral("balance_used"))).value_or(Money());
    r.recordedAt = Format::parseIsoDateTime(JsonValue::toString(row.value(QStringLiteral("created_at"))));
    r.recordedBy = JsonValue::toString(row.value(QStringLiteral("user_name")));
    const QJsonValue number = row.value(QStringLiteral("receipt_number"));
    if (!JsonValue::isNullish(number))
        r.number = JsonValue::toInt(number);
    return r;
}

} // namespace

QCoro::Task<QList<Receipt>> ReceiptService::receiptsOf(QString memberId, int year) {
    const auto rows = co_await m_client.from(QStringLiteral("payments"))
                          .select(QStringLiteral("id,member_id,member_name,amount,balance_used,year,month,"
                                                 "user_name,created_at,receipt_number"))
                          .eq(QStringLiteral("member_id"), memberId)
                          .eq(QStringLiteral("year"), year)
                          .rows();
    QList<Receipt> receipts;
    receipts.reserve(rows.size());
    for (const auto& row : rows)
        receipts.append(receiptOfRow(row));
    // The query asks for no order, so it is set here: by month, then by time of recording, which
    // puts the parts of one month in the order they were paid. Rows equal in both keep the order
    // they were read in.
    std::stable_sort(receipts.begin(), receipts.end(), [](const Receipt& a, const Receipt& b) {
        return a.month != b.month ? a.month < b.month : a.recordedAt < b.recordedAt;
    });
    co_return receipts;
}
