/*
 * Reads payments from JSON objects and from the rows of a compact read, and writes them back as
 * JSON. Both kinds of row go through the template readPayment, which sees them only through a
 * source class: JsonSource or CursorSource. The two offer the same set of functions, so the rules
 * for required, optional and malformed columns are written once. A column that breaks them ends
 * the reading with a BackendError from badColumn.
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
    // The order must match kColumnNames: these values index that array and the positions a
    // RowReader keeps. A new column goes before ColumnCount, with its name at the same place in
    // the array.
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

// Being noreturn, it lets the readers below use a value straight after the check, with no further
// branch.
[[noreturn]] void badColumn(Column column) {
    throw BackendError(QStringLiteral("Invalid row: missing or malformed column ") + kColumnNames[column]);
}

// A JSON row as execute() gives it.
class JsonSource {
public:
    // Keeps a reference, so the object must outlive the source.
    explicit JsonSource(const QJsonObject& json) : m_json(json) {}

    // The joined name sits one level down, in the object "members". When that is absent or not an
    // object, toObject() gives an empty one and the result is an undefined value.
    QJsonValue value(Column column) const {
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
    static std::optional<Money> money(const QJsonValue& v) { return Money::fromJson(v); }
    // Only a JSON true counts; a number 1 or the text "true" reads as false. CursorSource is
    // equally strict.
    static bool isTrue(const QJsonValue& v) { return v.toBool(false); }
    static QDateTime timestamp(const QJsonValue& v) { return parseTimestamp(v.toString()); }

private:
    const QJsonObject& m_json;
};

// One row of a read seen through a cursor, the columns looked up once per read.
class CursorSource {
public:
    // A cell carries its kind but not its content, which is fetched from the row when asked for.
    // It points at the row, so it must not be kept beyond it.
    struct Cell {
        const RowCursor* row;
        int column; // -1 when the read has no such column
        RowCursor::Kind kind;
    };

    // Both arguments are held by reference. The positions must already have ColumnCount entries,
    // as value() indexes them unchecked.
    CursorSource(const RowCursor& row, const QList<int>& positions) : m_row(row), m_positions(positions) {}

    Cell value(Column column) const {
        const int at = m_positions[column];
        // A column the read lacks is given the kind Null, so it is treated like a null value, and
        // kind() is not asked about column -1.
        return {&m_row, at, at < 0 ? RowCursor::Kind::Null : m_row.kind(at)};
    }
    static bool isNull(const Cell& c) { return c.kind == RowCursor::Kind::Null; }
    static bool isText(const Cell& c) { return c.kind == RowCursor::Kind::Text; }
    static QString text(const Cell& c) { return c.row->text(c.column); }
    static bool isNumber(const Cell& c) { return c.kind == RowCursor::Kind::Number; }
    static double number(const Cell& c) { return c.row->number(c.column); }
    // Follows Money::fromJson: a number or numeric text is an amount, anything else is none.
    static std::optional<Money> money(const Cell& c) {
        if (isNumber(c))
            return Money::fromDouble(number(c));
        if (isText(c))
            return Money::fromDecimalText(text(c));
        return std::nullopt;
    }
    static bool isTrue(const Cell& c) { return c.kind == RowCursor::Kind::Bool && c.row->boolean(c.column); }
    static QDateTime timestamp(const Cell& c) { return parseTimestamp(c.row->textView(c.column)); }

private:
    const RowCursor& m_row;
    const QList<int>& m_positions;
};

// The one reading of a payment, from either kind of row.
template <class Source> Payment readPayment(const Source& row) {
    auto requiredText = [&](Column c) {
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
    // Stricter than amounts: year and month must be real numbers, and the text "2024" is refused.
    auto requiredNumber = [&](Column c) {
        const auto& v = row.value(c);
        if (Source::isNull(v) || !Source::isNumber(v))
            badColumn(c);
        return Source::number(v);
    };
    // Amounts are numbers or numeric text (a hosted numeric column may come as either).
    auto requiredMoney = [&](Column c) {
        const auto& v = row.value(c);
        const std::optional<Money> money = Source::isNull(v) ? std::nullopt : Source::money(v);
        if (!money)
            badColumn(c);
        return *money;
    };
    // Lenient: any value that is not a number reads as 0.
    auto optionalMoney = [&](Column c) -> std::optional<Money> {
        const auto& v = row.value(c);
        // Null stays none, so an amount that was not given remains distinct from one of 0. Numeric
        // text is still parsed; text such as "abc" becomes 0.
        if (Source::isNull(v))
            return std::nullopt;
        return Source::money(v).value_or(Money());
    };

    Payment p;
    p.id = requiredText(Id);
    p.memberId = requiredText(MemberId);
    p.memberName = optionalText(MemberName);
    // The joined name is only looked at when the row's own is null. An empty text in member_name
    // counts as a name and is kept.
    if (!p.memberName)
        p.memberName = optionalText(JoinedName);
    p.amount = requiredMoney(Amount);
    p.remainingAmount = optionalMoney(RemainingAmount);
    // Numbers arrive as doubles, so they are rounded, not cut: 2023.9999999 gives 2024.
    p.year = int(std::llround(requiredNumber(Year)));
    p.month = int(std::llround(requiredNumber(Month)));
    p.paymentType = requiredText(PaymentType);
    p.usedBalance = Source::isTrue(row.value(UsedBalance));
    p.balanceUsed = optionalMoney(BalanceUsed);
    p.userId = optionalText(UserId);
    p.userName = optionalText(UserName);
    const auto& createdAt = row.value(CreatedAt);
    // The kind is checked before the text is parsed, and the parsed time afterwards, so text that
    // is no timestamp is refused as well.
    if (Source::isNull(createdAt) || !Source::isText(createdAt))
        badColumn(CreatedAt);
    p.createdAt = Source::timestamp(createdAt);
    if (!p.createdAt.isValid())
        badColumn(CreatedAt);
    return p;
}

} // namespace

Payment Payment::fromJson(const QJsonObject& json) {
    return readPayment(JsonSource(json));
}

QList<Payment> Payment::fromRows(const RowSet& rows) {
    QList<Payment> payments;
    payments.reserve(rows.size());
    // One reader serves the whole loop, so the column names are searched once, not per row. An
    // exception from a row leaves through here and the partly filled list is dropped.
    RowReader reader;
    rows.forEachRow([&](const RowCursor& row) { payments.append(reader.read(row)); });
    return payments;
}

Payment Payment::RowReader::read(const RowCursor& row) {
    // The empty list means "not looked up yet". The positions then hold for the reader's lifetime,
    // so use a new reader for a read with other columns or another order.
    if (m_positions.isEmpty()) {
        m_positions.resize(ColumnCount);
        // indexOf gives -1 for a name the read lacks, which CursorSource turns into Null: harmless
        // for an optional column, an error for a required one.
        for (int c = 0; c < ColumnCount; ++c)
            m_positions[c] = int(row.columns().indexOf(QString(kColumnNames[c])));
    }
    return readPayment(CursorSource(row, m_positions));
}

QJsonObject Payment::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("member_id"), memberId},
        {QStringLiteral("amount"), amount.toJson()},
        {QStringLiteral("remaining_amount"), nullableMoney(remainingAmount)},
        {QStringLiteral("year"), year},
        {QStringLiteral("month"), month},
        {QStringLiteral("payment_type"), paymentType},
        {QStringLiteral("used_balance"), usedBalance},
        {QStringLiteral("balance_used"), nullableMoney(balanceUsed)},
        {QStringLiteral("user_id"), nullableString(userId)},
        {QStringLiteral("user_name"), nullableString(userName)},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
    };
}
