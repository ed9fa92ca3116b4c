#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// Why a configuration cannot be used: an Arabic message for the user and the
// technical detail (English) for the console.
struct ConfigProblem {
    QString message;
    QString detail;
};

// Configuration from an INI file (`oribel.conf` in the user's configuration folder,
// or the file named by --config / ORIBEL_CONFIG); each key can be overridden by the
// environment variable ORIBEL_ + the key in upper case. Secrets are never logged.
struct AppConfig {
    QString backend = QStringLiteral("local"); // "local" or "supabase"
    QString database;                          // embedded database file
    QString supabaseUrl;
    QString supabaseAnonKey;
    QString onesignalAppId;
    QString onesignalRestApiKey;
    QString onesignalApiHost = QStringLiteral("https://onesignal.com/api/v1");
    QString memberEmailDomain = QStringLiteral("oribel.local");
    QString backupKeep = QStringLiteral("14"); // daily backups kept in the data folder
    int backupKeepCount() const;
    // Seconds one request to a server may take in all (connecting, the answer
    // and its whole body), and one command-line job (empty: the command's own).
    QString requestDeadline = QStringLiteral("60");
    QString jobDeadline;
    std::chrono::milliseconds requestDeadlineTime() const;
    // Empty when job_deadline is not set.
    std::optional<std::chrono::milliseconds> jobDeadlineTime() const;
    // A named configuration file that does not exist or cannot be read, an
    // unknown backend, a deadline that is not a number: nothing may run on it.
    std::optional<ConfigProblem> problem;
    QString configFile; // the file that was read, empty when none
    // Which program's saved session to use: empty for the window, "cli" for the
    // command-line tool, so that one signing in or out never ends the other's session.
    QString sessionTag;

    bool isLocal() const { return backend != QLatin1String("supabase"); }
    // The server or file the program works on, for messages: the hosted
    // project's host name, or the embedded database's path.
    QString serverName() const;
    // The embedded database's absolute path, or the hosted project's address.
    QString databaseInUse() const;

    // Reads file + environment; explicit arguments (--config, --database) win.
    static AppConfig load(const QString& configFileArg = {}, const QString& databaseArg = {});

    // The configuration the program runs with (set once at start-up; tests may replace it).
    static const AppConfig& current();
    static void setCurrent(const AppConfig& config);

    static QString defaultConfigFile();
    static QString defaultDatabaseFile();
    static QString dataDirectory(); // user's application-data folder, created 0700
};

// Parses "--config FILE" / "--config=FILE" and "--database FILE" out of argv-style
// arguments, removing them. Returns false with `error` set on a missing value.
bool takeConfigArguments(QStringList& args, QString& configFile, QString& databaseFile, QString& error);
