/*
 * Looks up the signed-in user's role and refuses anyone but an administrator. The two error
 * builders keep the code and wording of each refusal in one place.
 */
#include "services/staff_rights.h"

#include "backend/backend.h"

namespace {
const QString kUsers = QStringLiteral("users");
const QString kRole = QStringLiteral("role");
const QString kId = QStringLiteral("id");
} // namespace

namespace StaffRights {

QCoro::Task<std::optional<QString>> role(Backend& client) {
    const auto user = client.currentUser();
    if (!user)
        co_return std::nullopt;
    const auto profile = co_await client.from(kUsers).select(kRole).eq(kId, user->id).maybeSingle();
    // A missing profile and a role that is not text both count as having no role.
    if (!profile || !profile->value(kRole).isString())
        co_return std::nullopt;
    co_return profile->value(kRole).toString();
}

QCoro::Task<void> requireAdministrator(Backend& client) {
    const auto signedIn = co_await role(client);
    // An empty optional never equals a string, so a caller who is not signed in or has no role is
    // refused by this same comparison.
    if (signedIn != QStringLiteral("admin"))
        throw denied();
}

BackendError denied() {
    return BackendError(QStringLiteral("permission denied for this operation"), QStringLiteral("42501"), 403);
}

BackendError lastAdministrator() {
    return BackendError(QStringLiteral("يجب أن يبقى مدير واحد على الأقل: لا يمكن حذف آخر مدير أو تغيير دوره"),
                        QStringLiteral("last_administrator"));
}

} // namespace StaffRights
