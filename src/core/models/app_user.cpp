/*
 * Converts between a `users` row and an AppUser, and makes changed copies of a profile. Unlike the
 * models that read through RowRead, it has its own text readers, so that a missing required column
 * raises BackendError.
 */
#include "models/app_user.h"

#include "backend/backend_error.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

namespace {

QString requiredText(const QJsonObject& json, const char* key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (JsonValue::isNullish(v))
        throw BackendError(QStringLiteral("users row without %1").arg(QLatin1String(key)));
    return JsonValue::toString(v);
}

std::optional<QString> optionalText(const QJsonValue& v) {
    if (JsonValue::isNullish(v))
        return std::nullopt;
    return JsonValue::toString(v);
}

} // namespace

// A missing role falls back to "viewer", which fails both isAdmin() and isEditor(), so canAdd() is
// false. Other role text is kept unchecked.
AppUser AppUser::fromJson(const QJsonObject& json) {
    AppUser user;
    user.id = requiredText(json, "id");
    user.email = requiredText(json, "email");
    user.fullName = optionalText(json.value(QStringLiteral("full_name")));
    const QJsonValue role = json.value(QStringLiteral("role"));
    user.role = JsonValue::isNullish(role) ? QStringLiteral("viewer") : JsonValue::toString(role);
    user.photoUrl = optionalText(json.value(QStringLiteral("photo_url")));
    // An absent created_at already raises in requiredText; the check below catches text that is
    // present but does not parse.
    user.createdAt = Format::parseIsoDateTime(requiredText(json, "created_at"));
    if (!user.createdAt.isValid())
        throw BackendError(QStringLiteral("users row with an unreadable created_at"));
    return user;
}

QJsonObject AppUser::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("email"), email},
        {QStringLiteral("full_name"), fullName ? QJsonValue(*fullName) : QJsonValue()},
        {QStringLiteral("role"), role},
        {QStringLiteral("photo_url"), photoUrl ? QJsonValue(*photoUrl) : QJsonValue()},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
    };
}

// nullopt means "keep", so this cannot turn a set name or photo back into nullopt. copyWith("Ali")
// changes the name and leaves the photo alone.
AppUser AppUser::copyWith(const std::optional<QString>& newFullName,
                          const std::optional<QString>& newPhotoUrl) const {
    AppUser copy = *this;
    if (newFullName)
        copy.fullName = newFullName;
    if (newPhotoUrl)
        copy.photoUrl = newPhotoUrl;
    return copy;
}
