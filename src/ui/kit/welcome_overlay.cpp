/*
 * Covers its parent with a veil and a centred card that greets the user, and calls onDismiss once
 * when it closes. The constructor builds the whole card and fixes the greeting from the clock,
 * while the timer waits for the first show. A click, a key press and the timeout all end in
 * dismiss(), which hides the widget but does not delete it. An event filter on the parent keeps
 * the overlay as large as the parent.
 */
#include "kit/welcome_overlay.h"

#include "config/app_theme.h"
#include "kit/kit.h"
#include "kit/logo_image.h"
#include "kit/motion.h"
#include "kit/user_avatar.h"
#include "style/app_style.h"
#include "utils/clock.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The 100-pixel avatar with a ring from the primary to the secondary colour.
class RingAvatar : public QWidget {
public:
    // Makes the photo only when the user has a non-empty address for it. The initials are then
    // hidden while it loads, and come back if it settles on something other than the remote
    // picture.
    RingAvatar(const AppUser& user, QWidget* parent) : QWidget(parent) {
        setFixedSize(100, 100);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(3, 3, 3, 3);
        m_initials = new QLabel(UserAvatar::_getInitials(user.fullName.value_or(user.email)), this);
        m_initials->setObjectName(QStringLiteral("WelcomeInitials"));
        m_initials->setAlignment(Qt::AlignCenter);
        Kit::setKind(m_initials, QStringLiteral("welcomeInitials"));
        layout->addWidget(m_initials);
        if (user.photoUrl && !user.photoUrl->isEmpty()) {
            m_photo = new LogoImage(this);
            m_photo->setCircular(true);
            layout->addWidget(m_photo);
            m_initials->hide();
            connect(m_photo, &LogoImage::settled, this, [this] {
                const bool ok = m_photo->shows() == LogoImage::Shows::Remote;
                m_photo->setVisible(ok);
                m_initials->setVisible(!ok);
            });
            // Set after the connection, so that a settled signal sent during this very call would
            // not be missed.
            m_photo->setSource(user.photoUrl, QString());
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient ring(0, 0, width(), height());
        ring.setColorAt(0, AppTheme::primaryColor());
        ring.setColorAt(1, AppTheme::secondaryColor());
        p.setBrush(ring);
        p.setPen(Qt::NoPen);
        p.drawEllipse(rect());
        p.setBrush(AppStyle::surface());
        // This inner disc covers all but the outer 2.5 pixels of the gradient, and the rim that is
        // left is the ring. The layout's margin of 3 keeps the children off it.
        p.drawEllipse(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
    }

private:
    QLabel* m_initials = nullptr;
    LogoImage* m_photo = nullptr;
};

} // namespace

QString WelcomeOverlay::greetingFor(const QTime& time) {
    // Noon already counts as the later half of the day: 11:59 gives the morning text, 12:00 the
    // other one.
    return time < QTime(12, 0) ? QStringLiteral("صباح الخير") : QStringLiteral("مساء الخير");
}

QString WelcomeOverlay::roleLabel(const QString& role) {
    if (role == QLatin1String("admin"))
        return QStringLiteral("مدير");
    if (role == QLatin1String("editor"))
        return QStringLiteral("محرر");
    if (role == QLatin1String("operator"))
        return QStringLiteral("مشغل");
    // Any role not matched above, an empty one included, gets this label.
    return QStringLiteral("مشاهد");
}

WelcomeOverlay::WelcomeOverlay(const AppUser& user, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_onDismiss(std::move(onDismiss)) {
    setObjectName(QStringLiteral("WelcomeOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    // Without a parent there is nothing to cover or to follow, and the overlay keeps its own
    // geometry.
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    m_greeting = greetingFor(Clock::now().time());

    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("WelcomeCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    Kit::setKind(card, QStringLiteral("panel"));
    card->setMaximumWidth(420);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 12);
    shadow->setColor(AppStyle::shadow(70));
    card->setGraphicsEffect(shadow);
    outer->addWidget(card, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);
    column->addWidget(new RingAvatar(user, card), 0, Qt::AlignHCenter);
    column->addSpacing(8);

    auto* greeting = new QLabel(m_greeting, card);
    greeting->setObjectName(QStringLiteral("WelcomeGreeting"));
    Kit::setKind(greeting, QStringLiteral("greeting"));
    Kit::setTone(greeting, Kit::Tone::Muted);
    greeting->setAlignment(Qt::AlignCenter);
    column->addWidget(greeting);

    auto* name = new QLabel(user.fullName.value_or(QStringLiteral("مستخدم")), card);
    name->setObjectName(QStringLiteral("WelcomeName"));
    Kit::setTextRole(name, Kit::TextRole::Display);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    column->addWidget(name);

    auto* role = new QLabel(roleLabel(user.role), card);
    role->setObjectName(QStringLiteral("WelcomeRole"));
    Kit::setTextRole(role, Kit::TextRole::Label);
    role->setAlignment(Qt::AlignCenter);
    Kit::setKind(role, QStringLiteral("rolePill"));
    column->addWidget(role, 0, Qt::AlignHCenter);
    column->addSpacing(6);

    auto* welcome = new QLabel(QStringLiteral("مرحباً بك في نظام إدارة الجمعية"), card);
    Kit::setTextRole(welcome, Kit::TextRole::Body);
    Kit::setTone(welcome, Kit::Tone::Muted);
    welcome->setAlignment(Qt::AlignCenter);
    welcome->setWordWrap(true);
    column->addWidget(welcome);

    // The second argument grows by 200 from the card to the last line, so the parts appear one
    // after another from top to bottom.
    Motion::fadeIn(card, 0, 400);
    Motion::fadeIn(greeting, 200, 400);
    Motion::fadeIn(name, 400, 400);
    Motion::fadeIn(role, 600, 400);
    Motion::fadeIn(welcome, 800, 400);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kAutoDismissMs);
    connect(m_timer, &QTimer::timeout, this, &WelcomeOverlay::dismiss);
}

WelcomeOverlay::~WelcomeOverlay() {
    // Undoes the installEventFilter of the constructor; the check covers an overlay built without
    // a parent.
    if (QWidget* w = parentWidget())
        w->removeEventFilter(this);
}

QString WelcomeOverlay::greeting() const {
    return m_greeting;
}

void WelcomeOverlay::showEvent(QShowEvent*) {
    raise();
    setFocus();
    // The five seconds count from the first time it is shown.
    if (!m_timerStarted) {
        // A show event comes again after each hide and show, and without this flag a later one
        // would start the countdown afresh.
        m_timerStarted = true;
        m_timer->start();
    }
}

void WelcomeOverlay::dismiss() {
    if (m_dismissed)
        return;
    // Set before the callback runs, so that a dismiss() made from within onDismiss returns at the
    // top and the callback is not called twice.
    m_dismissed = true;
    m_timer->stop();
    hide();
    // Comes last, when the overlay is hidden and its timer stopped; an empty function is allowed
    // and skipped.
    if (m_onDismiss)
        m_onDismiss();
}

void WelcomeOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppStyle::veil());
}

// The card and its plain labels leave mouse events unhandled, so Qt passes a click on them up to
// the overlay, which closes too.
void WelcomeOverlay::mouseReleaseEvent(QMouseEvent*) {
    dismiss();
}

void WelcomeOverlay::keyPressEvent(QKeyEvent*) {
    dismiss();
}

bool WelcomeOverlay::eventFilter(QObject* watched, QEvent* event) {
    // Only the size has to be followed: a child's position is relative to its parent, so the
    // overlay moves along by itself.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}
