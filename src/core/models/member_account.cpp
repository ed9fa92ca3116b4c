/*
 * Converts between a `member_accounts` row and a MemberAccount. Reading accepts the different
 * forms that backends give to ids and booleans, and raises std::invalid_argument for a required
 * column it cannot use. Writing produces the same eight columns.
 */
#include "models/member_account.h"

#include "models/member.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

#include <stdexcept>

namespace {

// Identifiers may come back as numbers from some backends; keep their text.
QString requiredId(const QJsonObject& row, const char* column) {
    // Text and numbers pass, so an id of 17 is accepted; a bool, array or object raises with the
    // same "is missing" message as null.
    const QJsonValue v = row.value(QLatin1String(column));
    if (JsonValue::isNullish(v) || !(v.isString() || v.isDouble()))
        throw std::invalid_argument(std::string("invalid row: column ") + column + " is missing");
    return JsonValue::toString(v);
}

QJsonValue textOrNull(const std::optional<QString>& s) {
    return s ? QJsonValue(*s) : QJsonValue();
}

} // namespace

MemberAccount MemberAccount::fromJson(const QJsonObject& row) {
    MemberAccount a;
    a.id = requiredId(row, "id");
    a.memberId = requiredId(row, "member_id");
    a.email = RowRead::requiredString(row, "email");
    a.passwordHash = RowRead::optionalString(row, "password_hash");
    a.onesignalPlayerId = RowRead::optionalString(row, "onesignal_player_id");
    const QJsonValue active = row.value(QStringLiteral("is_active"));
    // SQLite keeps booleans as 0/1.
    a.isActive =
        JsonValue::isNullish(active) || (active.isBool() ? active.toBool() : active.toDouble() != 0.0);
    a.createdAt = RowRead::requiredDateTime(row, "created_at");
    a.lastLoginAt = RowRead::optionalDateTime(row, "last_login_at");
    return a;
}

// is_active is written as a JSON bool even when it was read as 0 or 1.
QJsonObject MemberAccount::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("member_id"), memberId},
        {QStringLiteral("email"), email},
        {QStringLiteral("password_hash"), textOrNull(passwordHash)},
        {QStringLiteral("onesignal_player_id"), textOrNull(onesignalPlayerId)},
        {QStringLiteral("is_active"), isActive},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
        {QStringLiteral("last_login_at"),
         lastLoginAt ? QJsonValue(Format::isoLocalTimestamp(*lastLoginAt)) : QJsonValue()},
    };
}

// Works on a copy; the change reaches storage only if the caller saves the result.
MemberAccount MemberAccount::copyWith(bool newIsActive) const {
    MemberAccount copy = *this;
    copy.isActive = newIsActive;
    return copy;
}
