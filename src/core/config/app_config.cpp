/*
 * Builds the program's settings in layers and answers questions derived from them. load() starts
 * from the defaults in AppConfig, lays the file, the environment and an explicit database path
 * over them in that order, fills in some values left blank, and records the first problem found
 * instead of failing. takeConfigArguments() pulls the two paths that load() accepts out of an
 * argument list. One process-wide object behind current() and setCurrent() holds the settings in
 * use. Numbers stay text in the struct and are parsed when an accessor asks for them.
 */
#include "config/app_config.h"
#include "utils/bidi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <utility>

namespace {

// Built on first use, so current() works even before setCurrent(): it then holds the default
// database path, with no settings file or ORIBEL_ variable read.
AppConfig& currentConfig() {
    static AppConfig config = [] {
        AppConfig c;
        c.database = AppConfig::defaultDatabaseFile();
        return c;
    }();
    return config;
}

struct Key {
    const char* name;
    QString AppConfig::*field;
};

// Drives both the file pass and the environment pass in load(), so a setting added here is read
// from both places. For example, backup_keep in the file is overridden by ORIBEL_BACKUP_KEEP.
// Fields must be QString; any conversion happens later.
const Key kKeys[] = {
    {"backend", &AppConfig::backend},
    {"database", &AppConfig::database},
    {"supabase_url", &AppConfig::supabaseUrl},
    {"supabase_anon_key", &AppConfig::supabaseAnonKey},
    {"onesignal_app_id", &AppConfig::onesignalAppId},
    {"onesignal_rest_api_key", &AppConfig::onesignalRestApiKey},
    {"onesignal_api_host", &AppConfig::onesignalApiHost},
    {"member_email_domain", &AppConfig::memberEmailDomain},
    {"backup_keep", &AppConfig::backupKeep},
    {"request_deadline", &AppConfig::requestDeadline},
    {"job_deadline", &AppConfig::jobDeadline},
};

// Seconds as the configuration writes them ("60", "0.5"); none unless positive.
std::optional<std::chrono::milliseconds> secondsValue(const QString& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    // Written as !(seconds > 0) so that NaN is refused too. The upper bound of one day, 86400
    // seconds, also refuses infinity and keeps the conversion below in range: "0.5" gives 500 ms.
    if (!ok || !(seconds > 0) || seconds > 24 * 3600)
        return std::nullopt;
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

// Returns the first problem only, checking the file before the values. The backend comparison is
// case-sensitive and relies on load() having lowered the text.
std::optional<ConfigProblem> problemOf(const AppConfig& c, const QString& namedFile) {
    if (!namedFile.isEmpty() && !QFileInfo::exists(namedFile))
        return ConfigProblem{QStringLiteral("ملف الإعدادات %1 غير موجود.").arg(Bidi::leftToRight(namedFile)),
                             QStringLiteral("no configuration file at %1").arg(namedFile)};
    if (!namedFile.isEmpty() && (QFileInfo(namedFile).isDir() || !QFileInfo(namedFile).isReadable()))
        return ConfigProblem{
            QStringLiteral("تعذرت قراءة ملف الإعدادات %1.").arg(Bidi::leftToRight(namedFile)),
            QStringLiteral("the configuration file %1 cannot be read").arg(namedFile)};
    if (c.backend != QLatin1String("local") && c.backend != QLatin1String("supabase"))
        return ConfigProblem{QStringLiteral("قيمة %1 في الإعدادات غير معروفة: %2. القيم الممكنة: %3 أو %4.")
                                 .arg(Bidi::leftToRight(QStringLiteral("backend")),
                                      Bidi::leftToRight(c.backend),
                                      Bidi::leftToRight(QStringLiteral("local")),
                                      Bidi::leftToRight(QStringLiteral("supabase"))),
                             QStringLiteral("unknown backend \"%1\" (local or supabase)").arg(c.backend)};
    for (const auto& [name, value] :
         {std::pair{"request_deadline", c.requestDeadline}, std::pair{"job_deadline", c.jobDeadline}}) {
        // An empty job_deadline is valid and means the command's own limit; an empty
        // request_deadline would be reported.
        if (value.isEmpty() && QLatin1String(name) == QLatin1String("job_deadline"))
            continue;
        if (!secondsValue(value))
            return ConfigProblem{
                QStringLiteral("قيمة %1 في الإعدادات يجب أن تكون عدد ثوان موجبا: %2.")
                    .arg(Bidi::leftToRight(QString::fromLatin1(name)), Bidi::leftToRight(value)),
                QStringLiteral("%1 must be a positive number of seconds, not \"%2\"")
                    .arg(QString::fromLatin1(name), value)};
    }
    return std::nullopt;
}

} // namespace

QString AppConfig::dataDirectory() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/oribel");
    // Runs on each call, so merely asking for the path creates the folder and sets its permissions
    // back to owner only.
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

QString AppConfig::defaultConfigFile() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QStringLiteral("/oribel.conf");
}

QString AppConfig::databaseInUse() const {
    if (!isLocal())
        return supabaseUrl;
    // SQLite's in-memory name is not a file; making it absolute would turn it into a path under
    // the working directory.
    if (database == QLatin1String(":memory:"))
        return database;
    return QFileInfo(database).absoluteFilePath();
}

QString AppConfig::defaultDatabaseFile() {
    return dataDirectory() + QStringLiteral("/oribel.sqlite");
}

AppConfig AppConfig::load(const QString& configFileArg, const QString& databaseArg) {
    AppConfig c;
    QString file = configFileArg;
    if (file.isEmpty())
        file = qEnvironmentVariable("ORIBEL_CONFIG");
    // Only a file nobody named may be missing: a named one that is not there is
    // a mistake, never a reason to run on other books.
    const QString namedFile = file;
    if (file.isEmpty() && QFileInfo::exists(defaultConfigFile()))
        file = defaultConfigFile();

    // A file that cannot be read is passed over here and configFile stays empty; problemOf()
    // reports it if it was named.
    if (!file.isEmpty() && !QFileInfo(file).isDir() && QFileInfo(file).isReadable()) {
        QSettings ini(file, QSettings::IniFormat);
        for (const auto& key : kKeys) {
            const QString name = QString::fromLatin1(key.name);
            // An absent key keeps its earlier value, but a key present with no value overwrites it
            // with empty text. That is why the database, backend and request deadline are refilled
            // further down.
            if (ini.contains(name))
                c.*(key.field) = ini.value(name).toString().trimmed();
        }
        c.configFile = file;
    }
    for (const auto& key : kKeys) {
        const QByteArray env = "ORIBEL_" + QByteArray(key.name).toUpper();
        // Tests for being set, not for being non-empty, so an empty variable still overrides the
        // file.
        if (qEnvironmentVariableIsSet(env.constData()))
            c.*(key.field) = qEnvironmentVariable(env.constData()).trimmed();
    }
    if (!databaseArg.isEmpty())
        c.database = databaseArg;
    if (c.database.isEmpty())
        c.database = defaultDatabaseFile();
    c.backend = c.backend.toLower();
    if (c.backend.isEmpty())
        c.backend = QStringLiteral("local");
    if (c.requestDeadline.isEmpty())
        c.requestDeadline = AppConfig().requestDeadline;
    // Must follow the lowering and refilling above: "Supabase" is accepted as "supabase", and a
    // blank request deadline has become the default before it is checked.
    c.problem = problemOf(c, namedFile);
    if (c.onesignalApiHost.endsWith(QLatin1Char('/')))
        c.onesignalApiHost.chop(1);
    return c;
}

const AppConfig& AppConfig::current() {
    return currentConfig();
}

void AppConfig::setCurrent(const AppConfig& config) {
    currentConfig() = config;
}

// Repeated options are allowed and the last one wins. On failure, options handled earlier have
// already been removed from args and their targets written.
bool takeConfigArguments(QStringList& args, QString& configFile, QString& databaseFile, QString& error) {
    for (int i = 0; i < args.size();) {
        const QString a = args.at(i);
        QString* target = nullptr;
        QString name;
        if (a == QLatin1String("--config") || a.startsWith(QLatin1String("--config="))) {
            target = &configFile;
            name = QStringLiteral("--config");
        } else if (a == QLatin1String("--database") || a.startsWith(QLatin1String("--database="))) {
            target = &databaseFile;
            name = QStringLiteral("--database");
        }
        // Only unrelated arguments advance the index; removing an option moves the next argument
        // into the same position.
        if (!target) {
            ++i;
            continue;
        }
        // Splits at the first equals sign only, so "--config=a=b.conf" yields "a=b.conf". In the
        // two-argument form a value starting with "--" counts as missing, so such a name needs
        // this form.
        if (a.contains(QLatin1Char('='))) {
            *target = a.section(QLatin1Char('='), 1);
            args.removeAt(i);
        } else if (i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1String("--"))) {
            *target = args.at(i + 1);
            args.removeAt(i);
            args.removeAt(i);
        } else {
            error = name + QStringLiteral(" needs a file name");
            return false;
        }
        if (target->isEmpty()) {
            error = name + QStringLiteral(" needs a file name");
            return false;
        }
    }
    return true;
}

// Text that is not a whole number above zero, such as "0" or "abc", falls back to 14.
int AppConfig::backupKeepCount() const {
    bool ok = false;
    const int keep = backupKeep.trimmed().toInt(&ok);
    return ok && keep > 0 ? keep : 14;
}

std::chrono::milliseconds AppConfig::requestDeadlineTime() const {
    return secondsValue(requestDeadline).value_or(std::chrono::seconds(60));
}

std::optional<std::chrono::milliseconds> AppConfig::jobDeadlineTime() const {
    return secondsValue(jobDeadline);
}

QString AppConfig::serverName() const {
    if (isLocal())
        return databaseInUse();
    const QUrl url(supabaseUrl.trimmed());
    return url.host().isEmpty()
               ? supabaseUrl.trimmed()
               : url.host() + (url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString());
}
