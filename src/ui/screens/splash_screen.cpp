/*
 * Shows the association's name and logo over a gradient, then gives way to the home or login page.
 * The first show event starts a coroutine that waits, loads the settings, picks the next page and
 * has the navigator swap it in. Meanwhile the settings store's change signal refills the name and
 * logo. After each wait the coroutine checks that the page still exists and is visible, and goes
 * no further otherwise.
 */
#include "screens/splash_screen.h"

#include "config/app_theme.h"
#include "kit/kit.h"
#include "kit/logo_image.h"
#include "kit/motion.h"
#include "kit/progress_ring.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "shell/navigator.h"
#include "shell/oribel_app.h"
#include "style/app_style.h"
#include "utils/console_log.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <qcoro/qcorotimer.h>

namespace {
// One value shared by all splash pages; the returned reference lets setWaitMs() write it. _init()
// reads it once when starting its timer, so a later change leaves a running wait alone.
int& waitSlot() {
    static int ms = 2000;
    return ms;
}
} // namespace

void SplashScreen::setWaitMs(int ms) {
    waitSlot() = ms;
}

int SplashScreen::waitMs() {
    return waitSlot();
}

SplashScreen::SplashScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SplashScreen"));
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(0);

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("SplashLogoBox"));
    box->setFixedSize(120, 120);
    box->setAttribute(Qt::WA_StyledBackground);
    Kit::setKind(box, QStringLiteral("splashLogo"));
    auto* shadow = new QGraphicsDropShadowEffect(box);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 10);
    shadow->setColor(AppStyle::shadow(50));
    box->setGraphicsEffect(shadow);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(18, 18, 18, 18);
    m_logo = new LogoImage(box);
    m_logo->setFallbackIcon(QStringLiteral("groups"), 60);
    boxLayout->addWidget(m_logo);
    column->addWidget(box, 0, Qt::AlignHCenter);
    column->addSpacing(32);

    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("SplashName"));
    Kit::setTextRole(m_name, Kit::TextRole::Display);
    Kit::setTone(m_name, Kit::Tone::OnPrimary);
    m_name->setAlignment(Qt::AlignCenter);
    column->addWidget(m_name);
    column->addSpacing(8);

    auto* subtitle = new QLabel(QStringLiteral("نظام إدارة الجمعية"), this);
    Kit::setTextRole(subtitle, Kit::TextRole::Subtitle);
    Kit::setKind(subtitle, QStringLiteral("onPrimaryNote"));
    subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitle);
    column->addSpacing(48);

    auto* ring = new ProgressRing(50, 3, this);
    ring->setColor(AppStyle::onPrimary());
    column->addWidget(ring, 0, Qt::AlignHCenter);

    // The second argument rises from 400 to 600 to 800, so name, subtitle and ring appear one
    // after the other.
    Motion::fadeIn(m_name, 400, 500);
    Motion::fadeIn(subtitle, 600, 500);
    Motion::fadeIn(ring, 800, 400);

    auto& settings = OribelApp::store<SettingsProvider>();
    // rebuild() uses m_name and m_logo unchecked, so neither the connection nor the first call may
    // come before both exist.
    connect(&settings, &SettingsProvider::changed, this, &SplashScreen::rebuild);
    rebuild();
}

void SplashScreen::rebuild() {
    const AppSettings& s = OribelApp::store<SettingsProvider>().settings();
    m_name->setText(s.associationName);
    m_logo->setSource(s.logoUrl);
    update();
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, AppTheme::primaryColor());
    gradient.setColorAt(0.5, AppStyle::withAlpha(AppTheme::primaryColor(), 0.8));
    gradient.setColorAt(1.0, AppTheme::secondaryColor());
    // The middle gradient stop has an alpha of 0.8, so an opaque surface colour goes underneath;
    // without it the widget's background would show through.
    p.fillRect(rect(), AppStyle::surface());
    p.fillRect(rect(), gradient);
}

void SplashScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events can come more than once, for instance after the page was hidden; the flag keeps
    // a second _init() from starting.
    if (m_started)
        return;
    m_started = true;
    _init();
}

QCoro::Task<void> SplashScreen::_init() {
    QPointer<SplashScreen> self(this);
    try {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(std::chrono::milliseconds(waitMs()));
        co_await wait;
        // The widget may be destroyed during the wait. self must be tested first, because
        // isVisible() already reads this.
        if (!self || !isVisible())
            co_return;
        co_await OribelApp::store<SettingsProvider>().loadSettings();
        if (!self || !isVisible())
            co_return;
        // A session saved by an earlier run does not sign anybody in: whoever
        // starts the program on this computer passes the login screen.
        const auto& auth = OribelApp::store<AuthProvider>();
        // A user counts as known only when signed in during this run: no user, or one with a
        // restored session, leads to the login page.
        const bool known = auth.currentUser().has_value() && !auth.sessionRestored();
        QWidget* next =
            known ? static_cast<QWidget*>(new HomeScreen) : static_cast<QWidget*>(new LoginScreen);
        Navigator::replace(this, next);
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error starting: ") + QString::fromUtf8(e.what()));
    }
}
