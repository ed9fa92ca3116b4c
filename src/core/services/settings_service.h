#pragma once

#include "models/settings.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class Subscription;

// Reads and writes the settings row "main", uploads the logo, and keeps a
// write-only copy of the values in the machine's local preferences.
class SettingsService {
public:
    explicit SettingsService(Backend& client);

    // The row "main", or the defaults on any error (including no row). Before
    // sign-in on a hosted project: the public branding over the defaults. For
    // showing things only: money is never moved on what this returns.
    QCoro::Task<AppSettings> getSettings();
    // The row "main" (no row reads as the defaults, as an empty column does);
    // a failed or unreadable read raises. What every money path uses.
    QCoro::Task<AppSettings> fetchSettings();
    QCoro::Task<AppSettings> getPublicSettings();
    // True while only the public branding can be read (hosted, nobody signed in).
    bool readsPublicSettingsOnly() const;
    // Upserts the row, then writes the local copy. Errors are raised.
    QCoro::Task<void> saveSettings(AppSettings settings);
    // Stores the image under "logos/logo_<ms>.<ext>", records its public address
    // in the row and returns it. Errors are logged and raised.
    QCoro::Task<QString> uploadLogo(QByteArray bytes, QString fileName);
    // Live settings: the feed's row, none when the feed holds no row (a new
    // database, or a hosted table not yet open to the caller); `onError` when the
    // feed failed and stopped following the row.
    std::unique_ptr<Subscription>
    getSettingsStream(std::function<void(const std::optional<AppSettings>&)> onSettings,
                      std::function<void(const QString&)> onError);

    // The lower-cased text after the last "." (the whole name when it has none).
    static QString fileExtension(const QString& fileName);
    // Content type for an image by its extension.
    static QString imageContentType(const QString& extension);

    // Where the local copy goes (an INI file readable only by the user). Tests
    // point it at a temporary file; empty restores the default.
    static void setLocalPreferencesFile(const QString& path);
    static QString localPreferencesFile();

private:
    void writeLocalCopy(const AppSettings& settings);
    static void writeLocalLogoUrl(const QString& url);

    Backend& m_client;
};
