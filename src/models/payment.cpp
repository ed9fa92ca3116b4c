/*
 * Reads payments from JSON objects or row sets and writes them back as JSON. JsonSource and
 * RowSource give both kinds of row the same small set of operations, and readPayment uses these to
 * apply one set of rules to either. A required column that is null or of the wrong type throws
 * BackendError, while an optional one may be null. A row set's column positions are looked up once
 * and shared by its rows.
 */
#include "models/payment.h"

#include "backend/backend_error.h"
#include "backend/row_set.h"
#include "models/ledger_fields.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

#include <array>
#include <cmath>

using namespace LedgerFields;

namespace {

// The values a payment is read from. JoinedName is the embedded member's name.
enum Column {
    // The order must match kColumnNames, which these values index. A name left out at the end of
    // that array would still compile, as an empty name.
    Id,
    MemberId,
    MemberName,
    JoinedName,
    Amount,
    RemainingAmount,
    Year,
    Month,
    PaymentType,
    UsedBalance,
    BalanceUsed,
    UserId,
    UserName,
    CreatedAt,
    ColumnCount
};

// ASCII names: a JSON object looks them up without converting them first.
constexpr std::array<QLatin1StringView, ColumnCount> kColumnNames{
    QLatin1StringView("id"),           QLatin1StringView("member_id"),
    QLatin1StringView("member_name"),  QLatin1StringView("members.full_name"),
    QLatin1StringView("amount"),       QLatin1StringView("remaining_amount"),
    QLatin1StringView("year"),         QLatin1StringView("month"),
    QLatin1StringView("payment_type"), QLatin1StringView("used_balance"),
    QLatin1StringView("balance_used"), QLatin1StringView("user_id"),
    QLatin1StringView("user_name"),    QLatin1StringView("created_at")};

[[noreturn]] void badColumn(Column column) {
    throw BackendError(QStringLiteral("Invalid row: missing or malformed column ") + kColumnNames[column]);
}

// A JSON row as execute() gives it.
class JsonSource {
public:
    explicit JsonSource(const QJsonObject& json) : m_json(json) {}

    QJsonValue value(Column column) const {
        // The joined name sits one level down. A missing members object reads as an empty one, so
        // the result is undefined and counts as null.
        if (column == JoinedName)
            return m_json.value(QLatin1StringView("members"))
                .toObject()
                .value(QLatin1StringView("full_name"));
        return m_json.value(kColumnNames[column]);
    }
    static bool isNull(const QJsonValue& v) { return JsonValue::isNullish(v); }
    static bool isText(const QJsonValue& v) { return v.isString(); }
    static QString text(const QJsonValue& v) { return v.toString(); }
    static bool isNumber(const QJsonValue& v) { return v.isDouble(); }
    static double number(const QJsonValue& v) { return v.toDouble(); }
    // Any value as a number the lenient way: numbers, numeric text, else 0.
    static double anyNumber(const QJsonValue& v) { return JsonValue::toDouble(v); }
    static bool isTrue(const QJsonValue& v) { return v.toBool(false); }

private:
    // Held by reference, so the object must outlive the source; fromJson uses it within one
    // expression.
    const QJsonObject& m_json;
};

// One row of a RowSet; the columns are looked up once per set.
class RowSource {
public:
    using Positions = std::array<int, ColumnCount>;
    static Positions positions(const RowSet& rows) {
        Positions p{};
        // JoinedName is looked up as the flat column "members.full_name", unlike the nested object
        // in JSON.
        for (int c = 0; c < ColumnCount; ++c)
            p[c] = rows.indexOf(QString(kColumnNames[c]));
        return p;
    }
    RowSource(const RowSet& rows, const Positions& positions, qsizetype row)
        : m_rows(rows), m_positions(positions), m_row(row) {}

    const QVariant& value(Column column) const {
        // value() returns a reference, so an absent column needs a null that lives on; it then
        // reads just like a stored null.
        static const QVariant none;
        const int at = m_positions[column];
        return at < 0 ? none : m_rows.value(m_row, at);
    }
    static bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }
    static bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }
    static QString text(const QVariant& v) { return v.toString(); }
    // Numeric text fails here, so it is refused for amount, year and month, but anyNumber() still
    // accepts it for the optional numbers.
    static bool isNumber(const QVariant& v) {
        const int type = v.typeId();
        return type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int;
    }
    static double number(const QVariant& v) { return v.toDouble(); }
    static double anyNumber(const QVariant& v) {
        if (isNumber(v))
            return v.toDouble();
        if (isText(v)) {
            bool ok = false;
            const double d = v.toString().toDouble(&ok);
            return ok ? d : 0.0;
        }
        return 0.0;
    }
    // Only a real boolean counts, as in JsonSource: 1 or "true" reads as false.
    static bool isTrue(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

private:
    const RowSet& m_rows;
    const Positions& m_positions;
    qsizetype m_row;
};

// The one reading of a payment, from either kind of row.
template <class Source> Payment readPayment(const Source& row) {
    auto requiredText = [&](Column c) {
        // For JSON the reference keeps the returned temporary alive; for a row set it avoids
        // copying the QVariant.
        const auto& v = row.value(c);
        if (Source::isNull(v) || !Source::isText(v))
            badColumn(c);
        return Source::text(v);
    };
    auto optionalText = [&](Column c) -> std::optional<QString> {
        const auto& v = row.value(c);
        if (Source::isNull(v))
            return std::nullopt;
        if (!Source::isText(v))
            badColumn(c);
        return Source::text(v);
    };
    auto requiredNumber = [&](Column c) {
        const auto& v = row.value(c);
        if (Source::isNull(v) || !Source::isNumber(v))
            badColumn(c);
        return Source::number(v);
    };
    auto optionalNumber = [&](Column c) -> std::optional<double> {
        const auto& v = row.value(c);
        if (Source::isNull(v))
            return std::nullopt;
        // Text that is no number becomes 0 here, not nullopt; only null leaves the field unset.
        return Source::anyNumber(v);
    };

    Payment p;
    p.id = requiredText(Id);
    p.memberId = requiredText(MemberId);
    p.memberName = optionalText(MemberName);
    // Only a null name falls back to the joined one; an empty text is kept.
    if (!p.memberName)
        p.memberName = optionalText(JoinedName);
    p.amount = requiredNumber(Amount);
    p.remainingAmount = optionalNumber(RemainingAmount);
    // Both sources deliver numbers as double; rounding turns 2023.9999 into 2024 where a plain
    // cast would give 2023.
    p.year = int(std::llround(requiredNumber(Year)));
    p.month = int(std::llround(requiredNumber(Month)));
    p.paymentType = requiredText(PaymentType);
    p.usedBalance = Source::isTrue(row.value(UsedBalance));
    p.balanceUsed = optionalNumber(BalanceUsed);
    p.userId = optionalText(UserId);
    p.userName = optionalText(UserName);
    p.createdAt = parseTimestamp(requiredText(CreatedAt));
    if (!p.createdAt.isValid())
        badColumn(CreatedAt);
    return p;
}

} // namespace

Payment Payment::fromJson(const QJsonObject& json) {
    return readPayment(JsonSource(json));
}

QList<Payment> Payment::fromRows(const RowSet& rows) {
    // Must outlive each RowSource, which keeps a reference to it.
    const auto positions = RowSource::positions(rows);
    QList<Payment> payments;
    payments.reserve(rows.size());
    // One bad row throws, and the payments already read are lost with the list.
    for (qsizetype i = 0; i < rows.size(); ++i)
        payments.append(readPayment(RowSource(rows, positions, i)));
    return payments;
}

// Unset optionals are written as null, not left out. member_name is not written, so reading the
// result back gives no name. created_at is local time without a zone and must be read in the same
// zone to mean the same instant.
QJsonObject Payment::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("member_id"), memberId},
        {QStringLiteral("amount"), amount},
        {QStringLiteral("remaining_amount"), nullableDouble(remainingAmount)},
        {QStringLiteral("year"), year},
        {QStringLiteral("month"), month},
        {QStringLiteral("payment_type"), paymentType},
        {QStringLiteral("used_balance"), usedBalance},
        {QStringLiteral("balance_used"), nullableDouble(balanceUsed)},
        {QStringLiteral("user_id"), nullableString(userId)},
        {QStringLiteral("user_name"), nullableString(userName)},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
    };
}
