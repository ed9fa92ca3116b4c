#pragma once

#include "models/settings.h"
#include "providers/write_result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class SettingsService;
class Subscription;

// The settings every screen reads. Follows the row "main" live and writes its
// colours into AppTheme before notifying.
class SettingsProvider : public QObject {
    Q_OBJECT
public:
    explicit SettingsProvider(QObject* parent = nullptr);
    explicit SettingsProvider(Backend& client, QObject* parent = nullptr);
    ~SettingsProvider() override;

    const AppSettings& settings() const { return m_settings; }
    // Whether settings() holds what a read for the signed-in user found, and the
    // feed has not failed since: screens may show the defaults, money may not.
    // A feed without a row, a failed feed or a new user leave it false until a
    // direct read succeeds.
    bool settingsRead() const { return m_read; }
    // The monthly fee from a read that succeeded: the one held when it was read,
    // otherwise read now (no row reads as the defaults). Raises when it cannot be
    // read.
    QCoro::Task<Money> confirmedFee();

    QCoro::Task<void> loadSettings();
    // On failure nothing changes (store, theme, backend) and the error comes back.
    QCoro::Task<WriteResult> saveSettings(AppSettings settings);
    // The new public address, or none on failure.
    QCoro::Task<std::optional<QString>> uploadLogo(QByteArray bytes, QString fileName);

    void _applyTheme();

Q_SIGNALS:
    void changed();

private:
    void setFromBackend(const AppSettings& settings);

    std::unique_ptr<SettingsService> m_service;
    std::unique_ptr<Subscription> m_subscription;
    std::unique_ptr<Subscription> m_authListener;
    QString m_user;
    bool m_userKnown = false;
    // Counts the live feed's emissions: a one-off read that the feed overtook is stale.
    quint64 m_feedEmissions = 0;
    AppSettings m_settings;
    bool m_read = false;
};
