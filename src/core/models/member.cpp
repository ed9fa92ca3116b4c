/*
 * Provides the RowRead column readers that other record types also use, and builds Member on top
 * of them. Each reader takes one column and either returns a usable value or raises
 * std::invalid_argument naming that column. Member::fromJson lets these errors pass to its caller,
 * while toJson and copyWith do not validate.
 */
#include "models/member.h"

#include "utils/formatting.h"
#include "utils/json_value.h"

#include <QJsonValue>
#include <stdexcept>

namespace RowRead {

namespace {
// The first operand must be a std::string, because two C strings cannot be joined with +.
[[noreturn]] void fail(const char* column, const char* what) {
    throw std::invalid_argument(std::string("invalid row: column ") + column + " " + what);
}
} // namespace

// Numbers are not converted: {"id": 12} raises "invalid row: column id is not text".
QString requiredString(const QJsonObject& row, const char* column) {
    const QJsonValue v = row.value(QLatin1String(column));
    if (v.isUndefined() || v.isNull())
        fail(column, "is missing");
    if (!v.isString())
        fail(column, "is not text");
    return v.toString();
}

// Only an absent or null column gives nullopt; a value of another type still raises, so optional
// does not mean lenient.
std::optional<QString> optionalString(const QJsonObject& row, const char* column) {
    const QJsonValue v = row.value(QLatin1String(column));
    if (JsonValue::isNullish(v))
        return std::nullopt;
    if (!v.isString())
        fail(column, "is not text");
    return v.toString();
}

QDateTime requiredDateTime(const QJsonObject& row, const char* column) {
    const QJsonValue v = row.value(QLatin1String(column));
    if (JsonValue::isNullish(v))
        fail(column, "is missing");
    if (!v.isString())
        fail(column, "is not text");
    const QDateTime dt = Format::parseIsoDateTime(v.toString());
    if (!dt.isValid())
        fail(column, "is not a date");
    return dt;
}

// A present value must pass all the checks of requiredDateTime: null gives nullopt, but "abc"
// raises "is not a date".
std::optional<QDateTime> optionalDateTime(const QJsonObject& row, const char* column) {
    if (JsonValue::isNullish(row.value(QLatin1String(column))))
        return std::nullopt;
    return requiredDateTime(row, column);
}

} // namespace RowRead

namespace {
// A null QString inside the optional is written as JSON null too, which lets copyWith clear a
// phone or address.
QJsonValue textOrNull(const std::optional<QString>& s) {
    return s && !s->isNull() ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}
} // namespace

Member Member::fromJson(const QJsonObject& row) {
    Member m;
    m.id = RowRead::requiredString(row, "id");
    m.fullName = RowRead::requiredString(row, "full_name");
    m.phone = RowRead::optionalString(row, "phone");
    m.address = RowRead::optionalString(row, "address");
    // The date as written, in the zone it was written in (no shift to local time).
    // The column may be empty in rows written by other tools: one such row must
    // not hide the whole register, so it reads as an invalid date.
    if (const auto joined = RowRead::optionalDateTime(row, "join_date"))
        m.joinDate = joined->date();
    // Absent or null keeps the default balance. A bool, array or object raises, while text is
    // accepted: "12.5" is read as an amount, and text that Money cannot read becomes Money().
    const QJsonValue balance = row.value(QLatin1String("balance"));
    if (!JsonValue::isNullish(balance)) {
        if (!balance.isDouble() && !balance.isString())
            throw std::invalid_argument("invalid row: column balance is not a number");
        m.balance = Money::fromJson(balance).value_or(Money());
    }
    m.createdAt = RowRead::requiredDateTime(row, "created_at");
    m.updatedAt = RowRead::optionalDateTime(row, "updated_at");
    return m;
}

// An invalid joinDate is written as null, which fromJson reads back as an invalid date, so such a
// row survives the round trip.
QJsonObject Member::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("full_name"), fullName},
        {QStringLiteral("phone"), textOrNull(phone)},
        {QStringLiteral("address"), textOrNull(address)},
        {QStringLiteral("join_date"),
         joinDate.isValid() ? QJsonValue(Format::isoDate(joinDate)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("balance"), balance.toJson()},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
        {QStringLiteral("updated_at"),
         updatedAt ? QJsonValue(Format::isoLocalTimestamp(*updatedAt)) : QJsonValue(QJsonValue::Null)},
    };
}

// nullopt keeps the old value, so it cannot clear a field. To clear the phone, pass an optional
// holding a null QString: it counts as given, and toJson writes it as null.
Member Member::copyWith(std::optional<QString> newFullName, std::optional<QString> newPhone,
                        std::optional<QString> newAddress, std::optional<QDate> newJoinDate) const {
    Member m = *this;
    if (newFullName)
        m.fullName = *newFullName;
    if (newPhone)
        m.phone = newPhone;
    if (newAddress)
        m.address = newAddress;
    if (newJoinDate)
        m.joinDate = *newJoinDate;
    return m;
}
