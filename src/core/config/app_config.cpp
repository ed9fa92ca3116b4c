#include "config/app_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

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
};

} // namespace

QString AppConfig::dataDirectory() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/oribel");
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
    if (database == QLatin1String(":memory:"))
        return database;
    return QFileInfo(database).absoluteFilePath();
}

QString AppConfig::defaultDatabaseFile() { return dataDirectory() + QStringLiteral("/oribel.sqlite"); }

AppConfig AppConfig::load(const QString& configFileArg, const QString& databaseArg) {
    AppConfig c;
    QString file = configFileArg;
    if (file.isEmpty())
        file = qEnvironmentVariable("ORIBEL_CONFIG");
    if (file.isEmpty() && QFileInfo::exists(defaultConfigFile()))
        file = defaultConfigFile();

    if (!file.isEmpty() && QFileInfo::exists(file)) {
        QSettings ini(file, QSettings::IniFormat);
        for (const auto& key : kKeys) {
            const QString name = QString::fromLatin1(key.name);
            if (ini.contains(name))
                c.*(key.field) = ini.value(name).toString().trimmed();
        }
        c.configFile = file;
    }
    for (const auto& key : kKeys) {
        const QByteArray env = "ORIBEL_" + QByteArray(key.name).toUpper();
        if (qEnvironmentVariableIsSet(env.constData()))
            c.*(key.field) = qEnvironmentVariable(env.constData()).trimmed();
    }
    if (!databaseArg.isEmpty())
        c.database = databaseArg;
    if (c.database.isEmpty())
        c.database = defaultDatabaseFile();
    c.backend = c.backend.toLower();
    if (c.onesignalApiHost.endsWith(QLatin1Char('/')))
        c.onesignalApiHost.chop(1);
    return c;
}

const AppConfig& AppConfig::current() { return currentConfig(); }

void AppConfig::setCurrent(const AppConfig& config) { currentConfig() = config; }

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
        if (!target) {
            ++i;
            continue;
        }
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

int AppConfig::backupKeepCount() const {
    bool ok = false;
    const int keep = backupKeep.trimmed().toInt(&ok);
    return ok && keep > 0 ? keep : 14;
}
