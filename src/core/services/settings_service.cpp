/*
 * Loads and stores the single settings row, and mirrors saved values into a local INI file.
 * Reading has two paths: getSettings() falls back to defaults or public branding so that a screen
 * can be drawn, while fetchSettings() lets failures through. Writing goes to the backend first and
 * to the local file afterwards, so a failed save leaves the local copy untouched. The preferences
 * path is shared by the whole process and can be overridden.
 */
#include "services/settings_service.h"

#include "backend/backend.h"
#include "config/app_config.h"
#include "utils/clock.h"
#include "utils/console_log.h"

#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// The id shared by the reads, the writes and the live feed, so that they all address the same row.
const QString kMain = QStringLiteral("main");

// A function-local static is built on first use, which avoids depending on the order in which
// globals are initialised.
QString& preferencesOverride() {
    static QString path;
    return path;
}

QString defaultPreferencesFile() {
    // Test runs never touch the user's real preferences.
    if (qEnvironmentVariableIsSet("ORIBEL_TEST_MODE")) {
        // Static so that the directory outlives this call: one is made per process, every later
        // call returns the same path, and it is removed when the process ends.
        static QTemporaryDir dir;
        return dir.path() + QStringLiteral("/preferences.ini");
    }
    return AppConfig::dataDirectory() + QStringLiteral("/preferences.ini");
}

// Does nothing when the file does not exist, for instance because it could not be written.
void restrictToOwner(const QString& path) {
    if (QFile::exists(path))
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

SettingsService::SettingsService(Backend& client) : m_client(client) {}

// Both conditions are needed: without server functions there is no public function to ask, so the
// row is read directly even when nobody is signed in.
bool SettingsService::readsPublicSettingsOnly() const {
    return !m_client.currentUser() && m_client.hasServerFunctions();
}

QCoro::Task<AppSettings> SettingsService::getSettings() {
    if (readsPublicSettingsOnly())
        co_return co_await getPublicSettings();
    try {
        // Awaited inside the try block, so that a failure raised while the read is running is
        // caught here and becomes the defaults.
        co_return co_await fetchSettings();
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error reading the settings: ") + errorText(e));
        co_return AppSettings::defaults();
    }
}

QCoro::Task<AppSettings> SettingsService::fetchSettings() {
    const std::optional<QJsonObject> row = co_await m_client.from(QStringLiteral("settings"))
                                               .select()
                                               .eq(QStringLiteral("id"), kMain)
                                               .maybeSingle();
    // No row is a normal result here, unlike a failed request, which leaves this function as an
    // exception.
    co_return row ? AppSettings::fromJson(*row) : AppSettings::defaults();
}

QCoro::Task<AppSettings> SettingsService::getPublicSettings() {
    // Before sign-in the hosted tables are closed: the name, logo and colours come
    // from the project's public function, the rest stays at the defaults.
    AppSettings settings = AppSettings::defaults();
    try {
        const QJsonValue answer = co_await m_client.rpc(QStringLiteral("public_settings"), {});
        const QJsonArray rows = answer.toArray();
        if (!rows.isEmpty()) {
            // Starts from the defaults as JSON and lays the received values over them, so a key
            // that is missing or null keeps its default instead of being cleared.
            QJsonObject row = settings.toJson();
            const QJsonObject branding = rows.first().toObject();
            for (auto it = branding.begin(); it != branding.end(); ++it)
                if (!it.value().isNull())
                    row.insert(it.key(), it.value());
            settings = AppSettings::fromJson(row);
        }
    } catch (const std::exception& e) {
        // The failure is logged and not raised: the settings are still the untouched defaults at
        // this point.
        consoleLog(QStringLiteral("Error reading the public settings: ") + errorText(e));
    }
    co_return settings;
}

QCoro::Task<void> SettingsService::saveSettings(AppSettings settings) {
    QJsonObject row = settings.toJson();
    // The id is set here so that the upsert hits the existing row, whatever toJson() holds under
    // that key.
    row.insert(QStringLiteral("id"), kMain);
    co_await m_client.from(QStringLiteral("settings")).upsert(row);
    // Reached only when the upsert succeeded, so the local copy does not get ahead of the
    // database.
    writeLocalCopy(settings);
}

QCoro::Task<QString> SettingsService::uploadLogo(QByteArray bytes, QString fileName) {
    try {
        const QString extension = fileExtension(fileName);
        // The time in milliseconds gives each upload a new name, so a new logo normally gets a new
        // address. "Photo.PNG" is stored as "logos/logo_<ms>.png".
        const QString path = QStringLiteral("logos/logo_") +
                             QString::number(Clock::currentMSecsSinceEpoch()) + QLatin1Char('.') + extension;
        // The image is stored before the row points to it; if the upload fails, the row keeps its
        // previous address.
        co_await m_client.upload(path, bytes, imageContentType(extension));
        const QString url = m_client.publicUrl(path);
        // Just the id and the address are sent, so this write carries no other setting that could
        // overwrite a newer value.
        const QJsonObject row{{QStringLiteral("id"), kMain}, {QStringLiteral("logo_url"), url}};
        co_await m_client.from(QStringLiteral("settings")).upsert(row);
        writeLocalLogoUrl(url);
        co_return url;
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error uploading logo: ") + errorText(e));
        throw;
    }
}

std::unique_ptr<Subscription>
SettingsService::getSettingsStream(std::function<void(const std::optional<AppSettings>&)> onSettings,
                                   std::function<void(const QString&)> onError) {
    StreamRequest req;
    req.table = QStringLiteral("settings");
    req.eqColumn = QStringLiteral("id");
    req.eqValue = kMain;
    // The caller owns the returned subscription. The row callback is copied into the handler
    // because it is called after this function has returned.
    return m_client.stream(
        req,
        [onSettings](const QList<QJsonObject>& rows) {
            if (rows.isEmpty())
                onSettings(std::nullopt);
            else
                onSettings(AppSettings::fromJson(rows.first()));
        },
        std::move(onError));
}

// "logo.final.PNG" gives "png", a name ending in a dot gives empty text, and "logo" gives "logo".
QString SettingsService::fileExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
}

QString SettingsService::imageContentType(const QString& extension) {
    const QString ext = extension.toLower();
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (ext == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (ext == QLatin1String("svg"))
        return QStringLiteral("image/svg+xml");
    // The generic binary type: an unknown extension does not stop an upload.
    return QStringLiteral("application/octet-stream");
}

// The override is process-wide and applies to every instance from the next write on.
void SettingsService::setLocalPreferencesFile(const QString& path) {
    preferencesOverride() = path;
}

QString SettingsService::localPreferencesFile() {
    return preferencesOverride().isEmpty() ? defaultPreferencesFile() : preferencesOverride();
}

void SettingsService::writeLocalCopy(const AppSettings& settings) {
    const QString path = localPreferencesFile();
    {
        // The inner block destroys the QSettings object before the permissions are set. Its
        // destructor can still write the file, and a rewrite afterwards could replace the
        // restricted one.
        QSettings prefs(path, QSettings::IniFormat);
        // Decimal text to the cent: a double written by QSettings may not read back as typed.
        prefs.setValue(QStringLiteral("annual_fee"), settings.annualFee.fixed2());
        prefs.setValue(QStringLiteral("association_name"), settings.associationName);
        if (settings.logoUrl)
            prefs.setValue(QStringLiteral("logo_url"), *settings.logoUrl);
        prefs.setValue(QStringLiteral("primary_color"), qint64(settings.primaryColor));
        prefs.setValue(QStringLiteral("secondary_color"), qint64(settings.secondaryColor));
        prefs.setValue(QStringLiteral("accent_color"), qint64(settings.accentColor));
        prefs.sync();
    }
    restrictToOwner(path);
}

// Sets one key and leaves the others in the file as they were, matching the partial row that
// uploadLogo() sends.
void SettingsService::writeLocalLogoUrl(const QString& url) {
    const QString path = localPreferencesFile();
    {
        QSettings prefs(path, QSettings::IniFormat);
        prefs.setValue(QStringLiteral("logo_url"), url);
        prefs.sync();
    }
    restrictToOwner(path);
}
