/*
 * Signs staff in and out and manages their accounts, pairing the backend's sign-in account with a
 * row in the users table that holds name, role and photo. Signing in passes three steps in order:
 * the password, the profile row and the schema version. Deleting a user or changing a role must
 * leave an administrator: a backend with server functions refuses by an error code, and for any
 * other the check runs here before the write. createFirstAdmin opens the program to its first user
 * and ends signed out. getUserProfile and getAllUsers turn failures into empty results, while the
 * other requests mostly let them through.
 */
#include "services/auth_service.h"

#include "services/schema_version.h"
#include "services/settings_service.h"
#include "services/staff_rights.h"
#include "utils/clock.h"
#include "utils/console_log.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

const QString kUsers = QStringLiteral("users");
const QString kIdColumn = QStringLiteral("id");
const QString kRoleColumn = QStringLiteral("role");
const QString kAdminRole = QStringLiteral("admin");

// Both ways of creating an account send the name and role along with the sign-up; neither writes a
// users row itself.
QJsonObject signUpMetadata(const QString& fullName, const QString& role) {
    return QJsonObject{{QStringLiteral("full_name"), fullName}, {QStringLiteral("role"), role}};
}

QString userExistsMessage() {
    return QStringLiteral("يوجد مستخدم بالفعل: لا يمكن إنشاء المدير الأول إلا قبل إنشاء أي مستخدم");
}
QString blankPasswordMessage() {
    return QStringLiteral("كلمة المرور لا يمكن أن تتكون من مسافات فقط");
}
QString notCreatedMessage() {
    return QStringLiteral("تعذر إنشاء الحساب");
}
QString notAdminMessage() {
    return QStringLiteral("تم إنشاء الحساب لكن بدون صلاحيات المدير");
}

} // namespace

AuthService::AuthService(Backend& client) : m_client(client) {}

// Returns no value when the backend yields no user or the user has no profile row. A failed
// request raises instead, and so does a refused schema version.
QCoro::Task<std::optional<AppUser>> AuthService::signIn(QString email, QString password) {
    const auto user = co_await m_client.signInWithPassword(email, password);
    if (!user)
        co_return std::nullopt;
    auto profile = co_await fetchUserProfile(user->id);
    if (!profile)
        co_return profile;
    // The exception is kept here because co_await is not allowed inside a catch block, and the
    // sign-out has to be awaited before the error is passed on.
    std::exception_ptr refused;
    try {
        co_await SchemaVersion::require(m_client);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // A project behind this program is not used at all, not even read.
        try {
            co_await m_client.signOut();
        } catch (const std::exception& e) {
            // A failed sign-out is only logged, so the caller still gets the version error, which
            // is the one that explains the refusal.
            consoleLog(QStringLiteral("Signing out after the version check failed: ") + errorText(e));
        }
        std::rethrow_exception(refused);
    }
    co_return profile;
}

// Lets errors through, unlike getUserProfile, so that signIn can tell a missing row from a failed
// read.
QCoro::Task<std::optional<AppUser>> AuthService::fetchUserProfile(QString userId) {
    const auto row = co_await m_client.from(kUsers).select().eq(QStringLiteral("id"), userId).maybeSingle();
    if (!row)
        co_return std::nullopt;
    co_return AppUser::fromJson(*row);
}

// Any exception, from the request or from reading the row, becomes no value, so a caller cannot
// tell why there is no profile.
QCoro::Task<std::optional<AppUser>> AuthService::getUserProfile(QString userId) {
    try {
        const QJsonObject row =
            co_await m_client.from(kUsers).select().eq(QStringLiteral("id"), userId).single();
        co_return AppUser::fromJson(row);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> AuthService::signOut() {
    co_await m_client.signOut();
}

std::optional<AuthUser> AuthService::currentUser() const {
    return m_client.currentUser();
}

std::unique_ptr<Subscription> AuthService::authStateChanges(AuthStateCallback onState) {
    return m_client.onAuthStateChange(std::move(onState));
}

// One row that raises while being read empties the whole list, just as a failed request does.
QCoro::Task<QList<AppUser>> AuthService::getAllUsers() {
    try {
        const auto rows =
            co_await m_client.from(kUsers).select().orderDesc(QStringLiteral("created_at")).rows();
        QList<AppUser> users;
        users.reserve(rows.size());
        for (const auto& row : rows)
            users.append(AppUser::fromJson(row));
        co_return users;
    } catch (...) {
        co_return QList<AppUser>{};
    }
}

QCoro::Task<std::optional<AppUser>> AuthService::createUser(QString email, QString fullName, QString password,
                                                            QString role) {
    const QJsonObject metadata = signUpMetadata(fullName, role);
    const auto created = co_await m_client.signUp(email, password, metadata);
    if (!created)
        co_return std::nullopt;
    // Built from the arguments and not read back: the role is the one asked for and the creation
    // time is this computer's, so the stored row may differ.
    AppUser user;
    user.id = created->id;
    user.email = email;
    user.fullName = fullName;
    user.role = role;
    user.createdAt = Clock::now();
    co_return user;
}

namespace {
// The hosted project's refusal to lose its last administrator, in the program's words.
QCoro::Task<void> withAnAdministratorKept(QCoro::Task<void> write) {
    try {
        // The write's failure surfaces at this co_await, inside the try. Only code OR003 is
        // translated; other errors go on unchanged.
        co_await std::move(write);
    } catch (const BackendError& e) {
        if (e.code() == QLatin1String("OR003"))
            throw StaffRights::lastAdministrator();
        throw;
    }
}
} // namespace

// The empty role passed to the check stands for losing the role altogether, so it is treated like
// a demotion.
QCoro::Task<void> AuthService::deleteUser(QString userId) {
    if (!m_client.hasServerFunctions())
        co_await keepAnAdministrator(userId, QString());
    co_await withAnAdministratorKept(m_client.from(kUsers).eq(kIdColumn, userId).remove());
}

// The check has to finish before the update is built, because its exception is what stops the
// write.
QCoro::Task<void> AuthService::updateUserRole(QString userId, QString role) {
    if (!m_client.hasServerFunctions())
        co_await keepAnAdministrator(userId, role);
    const QJsonObject values{{kRoleColumn, role}};
    co_await withAnAdministratorKept(m_client.from(kUsers).eq(kIdColumn, userId).update(values));
}

// Passes if some administrator other than `userId` exists. With A and B as administrators,
// demoting A finds B and passes; with A alone it throws. Deleting an ordinary user C passes too,
// because A is not C.
QCoro::Task<void> AuthService::keepAnAdministrator(QString userId, QString newRole) {
    // The embedded database has no server to refuse: the rules of a hosted
    // project are applied here (an administrator decides, one always remains).
    co_await StaffRights::requireAdministrator(m_client);
    // Granting the role cannot reduce the number of administrators, so the search is skipped. The
    // caller's own right was already checked above, which must hold for this case too.
    if (newRole == QLatin1String("admin"))
        co_return;
    const auto admins = co_await m_client.from(kUsers).select(kIdColumn).eq(kRoleColumn, kAdminRole).rows();
    const bool another = std::any_of(admins.begin(), admins.end(), [&](const QJsonObject& row) {
        return row.value(kIdColumn).toString() != userId;
    });
    if (!another)
        throw StaffRights::lastAdministrator();
}

QCoro::Task<void> AuthService::updateUserName(QString userId, QString fullName) {
    const QJsonObject values{{QStringLiteral("full_name"), fullName}};
    co_await m_client.from(kUsers).eq(QStringLiteral("id"), userId).update(values);
}

QCoro::Task<void> AuthService::changePasswordForUser(QString userId, QString newPassword) {
    const QJsonObject args{{QStringLiteral("user_id"), userId},
                           {QStringLiteral("new_password"), newPassword}};
    co_await m_client.rpc(QStringLiteral("admin_change_user_password"), args);
}

QCoro::Task<QString> AuthService::uploadUserPhoto(QString userId, QByteArray bytes, QString fileName) {
    try {
        const QString extension = SettingsService::fileExtension(fileName);
        // The milliseconds give a later upload a path of its own, for example
        // users/user_42_1700000000000.png, so its address differs from that of the earlier photo.
        const QString path = QStringLiteral("users/user_") + userId + QLatin1Char('_') +
                             QString::number(Clock::currentMSecsSinceEpoch()) + QLatin1Char('.') + extension;
        // The upload comes before the row update, so a failed upload leaves the profile pointing
        // at its earlier photo.
        co_await m_client.upload(path, bytes, SettingsService::imageContentType(extension));
        const QString url = m_client.publicUrl(path);
        const QJsonObject values{{QStringLiteral("photo_url"), url}};
        co_await m_client.from(kUsers).eq(QStringLiteral("id"), userId).update(values);
        co_return url;
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error uploading user photo: ") + errorText(e));
        // Logged and raised again: the caller has to learn that the photo was not saved.
        throw;
    }
}

// One row is enough to answer. Errors are raised, so a failed read is not mistaken for a program
// without users.
QCoro::Task<bool> AuthService::hasAnyUser() {
    const auto rows = co_await m_client.from(kUsers).select(QStringLiteral("id")).limit(1).rows();
    co_return !rows.isEmpty();
}

bool AuthService::isValidEmail(const QString& email) {
    static const QRegularExpression re(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s.]+$)"));
    return re.match(email).hasMatch();
}

// Returns the message of the first rule broken, or no value when all hold. Email and name are
// judged trimmed, but the password's length includes its spaces.
std::optional<QString> AuthService::validateFirstAdmin(const QString& email, const QString& fullName,
                                                       const QString& password) {
    if (!isValidEmail(email.trimmed()))
        return QStringLiteral("البريد الإلكتروني غير صالح");
    if (fullName.trimmed().isEmpty())
        return QStringLiteral("الرجاء إدخال الاسم الكامل");
    if (password.size() < minimumPasswordLength)
        return QStringLiteral("كلمة المرور يجب أن تتكون من 6 أحرف على الأقل");
    // Catches what the length rule lets through, such as a password of six spaces.
    if (password.trimmed().isEmpty())
        return blankPasswordMessage();
    return std::nullopt;
}

// Checks the input before sending any request, then creates the account and confirms the role it
// was given.
QCoro::Task<AppUser> AuthService::createFirstAdmin(QString email, QString fullName, QString password) {
    if (const auto refusal = validateFirstAdmin(email, fullName, password))
        throw BackendError(*refusal);
    // An early answer for the usual case; the sign-up below still decides if a user appears in
    // between.
    if (co_await hasAnyUser())
        throw BackendError(userExistsMessage());

    const QJsonObject metadata = signUpMetadata(fullName.trimmed(), QStringLiteral("admin"));
    std::optional<AuthUser> created;
    try {
        // The backend decides "no user yet" where it writes the account, so two
        // installers at the same moment cannot both become the first.
        created = co_await m_client.signUpFirstAdministrator(email.trimmed(), password, metadata);
    } catch (const BackendError& e) {
        // Gives the same message as the early check and keeps the code, so callers can still
        // recognise the case.
        if (e.code() == QLatin1String("first_user_exists"))
            throw BackendError(userExistsMessage(), e.code());
        throw;
    }
    if (!created)
        throw BackendError(notCreatedMessage());
    // The backend decides the role; make sure it really made an administrator.
    const auto profile = co_await getUserProfile(created->id);
    // Done before the role is judged, so the session is closed whichever way that goes. The new
    // administrator then enters through signIn, which also checks the schema version.
    co_await signOut();
    // A missing profile also covers a failed read, since getUserProfile hides errors; an
    // unconfirmed role counts as not being an administrator.
    if (!profile || !profile->isAdmin())
        throw BackendError(notAdminMessage());
    co_return *profile;
}
