#include "providers/settings_provider.h"

#include "backend/backend.h"
#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_theme.h"
#include "services/settings_service.h"
#include "services/supabase_service.h"
#include "utils/console_log.h"

#include <QPointer>

SettingsProvider::SettingsProvider(QObject* parent) : SettingsProvider(SupabaseService::client(), parent) {}

SettingsProvider::SettingsProvider(Backend& client, QObject* parent)
    : QObject(parent), m_service(std::make_unique<SettingsService>(client)) {
    QPointer<SettingsProvider> self(this);
    m_subscription = m_service->getSettingsStream(
        [self](const std::optional<AppSettings>& settings) {
            if (!self)
                return;
            ++self->m_feedEmissions;
            // Only a row tells the fee: an empty feed may be a hosted table not yet
            // open to the caller, so a direct read settles it (confirmedFee).
            self->m_read = settings.has_value();
            self->setFromBackend(settings.value_or(AppSettings::defaults()));
        },
        [self](const QString& error) {
            if (!self)
                return;
            consoleLog(QStringLiteral("Error following the settings: ") + error);
            // The feed stopped following the row: what it held may be out of date.
            self->m_read = false;
            Q_EMIT self->changed();
        });
    // What was read before sign-in (or by another user) is not this user's: read
    // again whenever the signed-in user changes.
    m_authListener = client.onAuthStateChange([self](const std::optional<AuthSession>& session) {
        if (!self)
            return;
        const QString user = session ? session->user.id : QString();
        if (self->m_userKnown && user == self->m_user)
            return;
        const bool first = !self->m_userKnown;
        self->m_userKnown = true;
        self->m_user = user;
        if (!first) {
            self->m_read = false;
            self->loadSettings();
        }
    });
}

SettingsProvider::~SettingsProvider() = default;

void SettingsProvider::setFromBackend(const AppSettings& settings) {
    m_settings = settings;
    _applyTheme();
    Q_EMIT changed();
}

QCoro::Task<void> SettingsProvider::loadSettings() {
    QPointer<SettingsProvider> self(this);
    Q_EMIT changed();
    const quint64 feedBefore = m_feedEmissions;
    try {
        const bool publicOnly = m_service->readsPublicSettingsOnly();
        // Two statements: GCC 12 miscompiles co_await inside a conditional expression.
        AppSettings loaded;
        if (publicOnly)
            loaded = co_await m_service->getPublicSettings();
        else
            loaded = co_await m_service->fetchSettings();
        if (!self)
            co_return;
        if (!publicOnly)
            m_read = true;
        // The feed answered meanwhile with rows at least as new as this read; a
        // change it already applied must not be undone by the older answer.
        if (m_feedEmissions != feedBefore) {
            Q_EMIT changed();
            co_return;
        }
        setFromBackend(loaded);
    } catch (const std::exception& e) {
        // The screens go on with what they hold; money asks again (confirmedFee).
        consoleLog(QStringLiteral("Error loading the settings: ") + errorText(e));
        if (self)
            Q_EMIT changed();
    }
}

QCoro::Task<Money> SettingsProvider::confirmedFee() {
    if (m_read)
        co_return m_settings.annualFee;
    // Signed out of a hosted project the row is closed: an empty answer would
    // read as the defaults.
    if (m_service->readsPublicSettingsOnly())
        throw BackendError(QStringLiteral("The settings cannot be read before signing in"),
                           QStringLiteral("not_signed_in"), 401);
    QPointer<SettingsProvider> self(this);
    const AppSettings loaded = co_await m_service->fetchSettings();
    if (self && !m_read) {
        m_read = true;
        setFromBackend(loaded);
    }
    co_return loaded.annualFee;
}

QCoro::Task<WriteResult> SettingsProvider::saveSettings(AppSettings settings) {
    QPointer<SettingsProvider> self(this);
    try {
        co_await m_service->saveSettings(settings);
    } catch (const std::exception& e) {
        const QString text = userErrorText(e);
        if (self)
            Q_EMIT changed();
        co_return WriteResult::failure(text);
    }
    if (self)
        setFromBackend(settings);
    co_return WriteResult::success();
}

QCoro::Task<std::optional<QString>> SettingsProvider::uploadLogo(QByteArray bytes, QString fileName) {
    QPointer<SettingsProvider> self(this);
    try {
        const QString url = co_await m_service->uploadLogo(bytes, fileName);
        if (!self)
            co_return url;
        m_settings = m_settings.copyWith(url);
        Q_EMIT changed();
        co_await loadSettings();
        co_return url;
    } catch (...) {
        if (self)
            Q_EMIT changed();
        co_return std::nullopt;
    }
}

void SettingsProvider::_applyTheme() {
    AppTheme::setChangeableColors(m_settings.primaryColor, m_settings.secondaryColor, m_settings.accentColor);
}
