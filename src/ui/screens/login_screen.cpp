/*
 * Signs a user in, or, when a local setup has no users yet, collects the first administrator's
 * details, creates that account and signs in with it. Both forms are pages of one stack inside a
 * centred card: the sign-in page is built with the screen, the first-run page only after the
 * asynchronous user check asks for it. Loading state reaches the sign-in button through
 * AuthProvider's change signal, while the first-run button is switched by its own coroutine. Each
 * coroutine holds a guarded pointer to the screen and tests it after a wait, because the screen
 * may be destroyed meanwhile. Success on either path replaces the screen with HomeScreen.
 */
#include "screens/login_screen.h"

#include "backend/error_messages.h"
#include "config/app_config.h"
#include "config/app_theme.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "kit/kit.h"
#include "kit/logo_image.h"
#include "kit/motion.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "screens/home_screen.h"
#include "shell/dialog_utils.h"
#include "shell/navigator.h"
#include "shell/oribel_app.h"
#include "style/app_style.h"
#include "style/responsive.h"
#include "utils/console_log.h"

#include <QAction>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Room kept around the card.
constexpr int kCanvasMargin = 12;

// A scroll area as tall as what it holds at the card's width: it scrolls only
// when the card that holds it is capped at the window's height.
class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // applyLayout passes the card's width less its side margins, for instance 450 - 2 * 40 = 370.
    // While the value is 0, sizeHint falls back to the content's own preferred width.
    void setFitWidth(int width) {
        m_fitWidth = width;
        updateGeometry();
    }
    // QScrollArea's own hint is bounded by a multiple of the font height, which would make a long
    // form scroll even with room to spare. This one asks the content for its height at the real
    // width, so that wrapped text is counted with the lines it needs there.
    QSize sizeHint() const override {
        if (!widget())
            return QScrollArea::sizeHint();
        const int width = m_fitWidth > 0 ? m_fitWidth : widget()->sizeHint().width();
        return {width, widget()->hasHeightForWidth() ? widget()->heightForWidth(width)
                                                     : widget()->sizeHint().height()};
    }

protected:
    bool viewportEvent(QEvent* event) override {
        // The fields' messages came or went: the card is asked for its height again.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        // The base class must still see the event, as it handles the viewport's own layout and
        // painting.
        return QScrollArea::viewportEvent(event);
    }

private:
    int m_fitWidth = 0;
};

// Returns the message to show, or an empty string when the text is accepted. Only the presence of
// an @ is tested, so "a@" passes. Blanks are not stripped here: a single space counts as invalid
// rather than as missing.
QString emailError(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("الرجاء إدخال البريد الإلكتروني");
    if (!text.contains(QLatin1Char('@')))
        return QStringLiteral("البريد الإلكتروني غير صالح");
    return {};
}

// Same convention as emailError: empty means accepted. Five characters are refused and six pass,
// with blanks counted like any other character.
QString passwordError(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("الرجاء إدخال كلمة المرور");
    if (text.size() < 6)
        return QStringLiteral("كلمة المرور يجب أن تكون 6 أحرف على الأقل");
    return {};
}

// A new password: blanks alone are no password (sign-in still takes what it is given).
QString newPasswordError(const QString& text) {
    // The length rule comes first, so three blanks are reported as too short and six blanks reach
    // the blanks-only message below. A password with blanks around other characters is accepted
    // and kept as typed.
    const QString error = passwordError(text);
    if (!error.isEmpty())
        return error;
    return text.trimmed().isEmpty() ? QStringLiteral("كلمة المرور لا يمكن أن تتكون من مسافات فقط")
                                    : QString();
}

} // namespace

// The order matters: the sign-in form exists before the signal handlers and rebuild use its
// widgets, the card layout exists before applyLayout sets its margins, and checkFirstRun comes
// last because it may add a page to the finished stack.
LoginScreen::LoginScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LoginScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    // The canvas grows with the viewport, which lets its layout centre the card; when the card
    // does not fit, this outer area scrolls.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_scroll);

    auto* canvas = new QWidget;
    canvas->setAttribute(Qt::WA_TranslucentBackground);
    auto* canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->setContentsMargins(kCanvasMargin, kCanvasMargin, kCanvasMargin, kCanvasMargin);
    canvasLayout->setAlignment(Qt::AlignCenter);
    m_card = new QWidget(canvas);
    m_card->setObjectName(QStringLiteral("LoginCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    Kit::setKind(m_card, QStringLiteral("panel"));
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 12);
    shadow->setColor(AppStyle::shadow(30));
    // The card takes ownership of the effect.
    m_card->setGraphicsEffect(shadow);
    canvasLayout->addWidget(m_card, 0, Qt::AlignHCenter);
    m_scroll->setWidget(canvas);

    m_cardLayout = new QVBoxLayout(m_card);
    // The width is set by applyLayout alone. Vertically the content's size hint is the upper
    // limit, so the card may shrink below it but does not stretch to fill the window.
    m_card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    m_forms = new QStackedWidget(m_card);
    m_forms->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // This must stay the first page added: createFirstAdmin returns to the sign-in form by index
    // 0.
    m_forms->addWidget(buildLoginForm());
    m_cardLayout->addWidget(m_forms);

    auto& auth = OribelApp::store<AuthProvider>();
    // With this screen as the context object, the connection ends when the screen is destroyed,
    // while the provider lives on.
    connect(&auth, &AuthProvider::changed, this, [this] {
        const bool loading = OribelApp::store<AuthProvider>().isLoading();
        m_login->setLoading(loading);
    });
    // The association's name and logo can change while the screen is open, so each settings change
    // fills them in again.
    connect(&OribelApp::store<SettingsProvider>(), &SettingsProvider::changed, this, &LoginScreen::rebuild);
    rebuild();
    applyLayout();
    checkFirstRun();
}

QWidget* LoginScreen::buildLoginForm() {
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* logoBox = new QWidget(form);
    logoBox->setObjectName(QStringLiteral("LoginLogoBox"));
    logoBox->setFixedSize(100, 100);
    logoBox->setAttribute(Qt::WA_StyledBackground);
    auto* boxLayout = new QVBoxLayout(logoBox);
    boxLayout->setContentsMargins(16, 16, 16, 16);
    auto* logo = new LogoImage(logoBox);
    logo->setFallbackIcon(QStringLiteral("groups"), 50);
    boxLayout->addWidget(logo);
    // rebuild sets the source of each logo in this list, so a logo that is not added here keeps
    // its fallback icon.
    m_logos << logo;
    layout->addWidget(logoBox, 0, Qt::AlignHCenter);
    layout->addSpacing(24);

    auto* title = new QLabel(form);
    title->setObjectName(QStringLiteral("LoginTitle"));
    Kit::setTextRole(title, Kit::TextRole::PageTitle);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    // The label has no text yet; rebuild writes the association's name into it.
    m_titles << title;
    layout->addWidget(title);
    layout->addSpacing(8);

    auto* subtitle = new QLabel(QStringLiteral("تسجيل الدخول"), form);
    Kit::setTextRole(subtitle, Kit::TextRole::Subtitle);
    Kit::setTone(subtitle, Kit::Tone::Muted);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);
    layout->addSpacing(32);

    m_email = new CustomTextField(QStringLiteral("البريد الإلكتروني"),
                                  QStringLiteral("أدخل البريد الإلكتروني"), QStringLiteral("email"), form);
    m_email->setObjectName(QStringLiteral("EmailField"));
    m_email->setKeyboard(CustomTextField::Keyboard::Email);
    m_email->setValidator(emailError);
    layout->addWidget(m_email);
    layout->addSpacing(16);

    m_password = new CustomTextField(QStringLiteral("كلمة المرور"), QStringLiteral("أدخل كلمة المرور"),
                                     QStringLiteral("lock"), form);
    m_password->setObjectName(QStringLiteral("PasswordField"));
    m_password->setObscure(true);
    m_password->setValidator(passwordError);
    m_eye =
        m_password->addSuffixButton(QStringLiteral("visibility_off"), QStringLiteral("إظهار كلمة المرور"));
    m_eye->setObjectName(QStringLiteral("TogglePassword"));
    connect(m_eye, &QAction::triggered, this, [this] {
        m_obscurePassword = !m_obscurePassword;
        m_password->setObscure(m_obscurePassword);
        // A crossed eye while the text is hidden, an open eye while it shows.
        m_password->setSuffixIcon(m_eye, m_obscurePassword ? QStringLiteral("visibility_off")
                                                           : QStringLiteral("visibility"));
    });
    layout->addWidget(m_password);
    layout->addSpacing(32);

    m_login = new CustomButton(QStringLiteral("دخول"), QStringLiteral("login"), form);
    m_login->setObjectName(QStringLiteral("LoginButton"));
    connect(m_login, &CustomButton::clicked, this, &LoginScreen::_login);
    layout->addWidget(m_login);
    // The stack takes its height from the taller of its pages, so spare height on this page is
    // collected below the button instead of spreading between the fields.
    layout->addStretch(1);

    // Enter in either field signs in.
    connect(m_email, &CustomTextField::returnPressed, this, &LoginScreen::_login);
    connect(m_password, &CustomTextField::returnPressed, this, &LoginScreen::_login);
    // The order is set on the inner line edits, which are the widgets that take the typing.
    setTabOrder(m_email->lineEdit(), m_password->lineEdit());
    setTabOrder(m_password->lineEdit(), m_login);

    Motion::fadeIn(logoBox, 0, 500);
    Motion::fadeIn(title, 200, 400);
    Motion::fadeIn(subtitle, 300, 400);
    Motion::fadeIn(m_email, 400, 400);
    Motion::fadeIn(m_password, 500, 400);
    Motion::fadeIn(m_login, 600, 400);
    return form;
}

// Called by checkFirstRun only when there is no user. The page has no parent until the stack
// adopts it, and its logo has no source until rebuild runs, so the caller has to do both.
QWidget* LoginScreen::buildFirstRunForm() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("FirstRunForm"));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    // The fields scroll inside the card when their messages make it taller than
    // the window; the button stays under them, in view.
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* scroll = new FittingScrollArea(page);
    m_firstRunScroll = scroll;
    scroll->setObjectName(QStringLiteral("FirstRunScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form is laid out at the width of the area, so only vertical scrolling is wanted.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(form);
    pageLayout->addWidget(scroll, 1);

    auto* logo = new LogoImage(form);
    logo->setFixedSize(72, 72);
    logo->setFallbackIcon(QStringLiteral("groups"), 50);
    m_logos << logo;
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    auto* title = new QLabel(QStringLiteral("إعداد المدير الأول"), form);
    title->setObjectName(QStringLiteral("FirstRunTitle"));
    Kit::setTextRole(title, Kit::TextRole::Headline);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(8);
    auto* hint =
        new QLabel(QStringLiteral("لا يوجد أي مستخدم بعد. أنشئ حساب المدير الذي سيدير البرنامج."), form);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    Kit::setTone(hint, Kit::Tone::Muted);
    layout->addWidget(hint);
    layout->addSpacing(24);

    m_adminName = new CustomTextField(QStringLiteral("الاسم الكامل"), QStringLiteral("أدخل الاسم الكامل"),
                                      QStringLiteral("person"), form);
    m_adminName->setObjectName(QStringLiteral("AdminNameField"));
    m_adminName->setValidator([](const QString& t) {
        return t.trimmed().isEmpty() ? QStringLiteral("الرجاء إدخال الاسم الكامل") : QString();
    });
    m_adminEmail =
        new CustomTextField(QStringLiteral("البريد الإلكتروني"), QStringLiteral("أدخل البريد الإلكتروني"),
                            QStringLiteral("email"), form);
    m_adminEmail->setObjectName(QStringLiteral("AdminEmailField"));
    m_adminEmail->setKeyboard(CustomTextField::Keyboard::Email);
    // The address is trimmed before the check, just as createFirstAdmin trims it before use.
    // Blanks alone therefore give the "required" message, not the "invalid" one.
    m_adminEmail->setValidator([](const QString& t) { return emailError(t.trimmed()); });
    m_adminPassword = new CustomTextField(QStringLiteral("كلمة المرور"), QStringLiteral("6 أحرف على الأقل"),
                                          QStringLiteral("lock"), form);
    m_adminPassword->setObjectName(QStringLiteral("AdminPasswordField"));
    m_adminPassword->setObscure(true);
    m_adminPassword->setValidator(newPasswordError);
    m_adminConfirm =
        new CustomTextField(QStringLiteral("تأكيد كلمة المرور"), QStringLiteral("أعد إدخال كلمة المرور"),
                            QStringLiteral("lock_outline"), form);
    m_adminConfirm->setObjectName(QStringLiteral("AdminConfirmField"));
    m_adminConfirm->setObscure(true);
    // Compares with the password field as it stands when the check runs, without trimming either
    // side, so a trailing blank in one of them is a mismatch.
    m_adminConfirm->setValidator([this](const QString& t) {
        if (t.isEmpty())
            return QStringLiteral("الرجاء تأكيد كلمة المرور");
        return t == m_adminPassword->text() ? QString() : QStringLiteral("كلمتا المرور غير متطابقتين");
    });
    // The fields are added in the order they are filled in. The lambda drops the returned task;
    // the coroutine keeps running without it.
    for (CustomTextField* field : {m_adminName, m_adminEmail, m_adminPassword, m_adminConfirm}) {
        layout->addWidget(field);
        layout->addSpacing(14);
        connect(field, &CustomTextField::returnPressed, this, [this] { createFirstAdmin(); });
    }
    layout->addStretch(1);
    pageLayout->addSpacing(12);
    // The parent is the page and not the scrolled form, which is what keeps the button outside the
    // scrolling area.
    m_create =
        new CustomButton(QStringLiteral("إنشاء حساب المدير"), QStringLiteral("admin_panel_settings"), page);
    m_create->setObjectName(QStringLiteral("CreateAdminButton"));
    connect(m_create, &CustomButton::clicked, this, [this] { createFirstAdmin(); });
    pageLayout->addWidget(m_create);
    return page;
}

// The pointer is null until checkFirstRun builds the page. The answer turns false again if
// createFirstAdmin sends the user back to the sign-in form.
bool LoginScreen::showsFirstRunForm() const {
    return m_firstRun && m_forms->currentWidget() == m_firstRun;
}

// Safe to repeat: it only copies the current settings into the listed widgets. It runs at
// construction, on settings changes, and once more after the first-run page has added its logo.
void LoginScreen::rebuild() {
    const AppSettings& s = OribelApp::store<SettingsProvider>().settings();
    for (QLabel* title : m_titles)
        title->setText(s.associationName);
    for (LogoImage* logo : m_logos)
        logo->setSource(s.logoUrl);
    if (auto* box = findChild<QWidget*>(QStringLiteral("LoginLogoBox")))
        Kit::setKind(box, QStringLiteral("logoBox"));
    update();
}

// Runs at construction, on each resize and after the first-run page is built, since that page's
// scroll area needs its width too.
void LoginScreen::applyLayout() {
    // Desktop: a card at most 450 wide with 40 inside; otherwise the full width with 24.
    const bool desktop = Responsive::isDesktop(this);
    const int margin = desktop ? 40 : 24;
    m_cardLayout->setContentsMargins(margin, margin, margin, margin);
    // Leaves 24 on each side, but never goes below 280: a window 400 wide gives 352, one 300 wide
    // gives 280 and the outer area scrolls sideways.
    const int available = qMax(280, width() - 48);
    const int cardWidth = desktop ? qMin(450, available) : available;
    m_card->setFixedWidth(cardWidth);
    // The pointer is null until buildFirstRunForm sets it, always to a FittingScrollArea; the cast
    // depends on that. The margins are taken off because the area lies inside them.
    if (m_firstRunScroll)
        static_cast<FittingScrollArea*>(m_firstRunScroll)->setFitWidth(cardWidth - 2 * margin);
    // Never taller than the window: the first-run fields scroll inside the card instead.
    m_card->setMaximumHeight(qMax(320, height() - 2 * kCanvasMargin));
}

void LoginScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

// The gradient's two ends are nearly transparent, so the plain background is filled first and the
// tints are blended over it. The diagonal follows the current size of the window.
void LoginScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0.0, AppStyle::withAlpha(AppTheme::primaryColor(), 0.1));
    gradient.setColorAt(0.5, AppTheme::backgroundColor());
    gradient.setColorAt(1.0, AppStyle::withAlpha(AppTheme::secondaryColor(), 0.1));
    p.fillRect(rect(), AppTheme::backgroundColor());
    p.fillRect(rect(), gradient);
}

// A plain void slot for the button and the Enter key. The coroutine starts at once, runs to its
// first wait and then continues from the event loop, so the discarded task does not stop it.
void LoginScreen::_login() {
    signIn();
}

QCoro::Task<void> LoginScreen::signIn() {
    // Becomes null if the screen is destroyed during the wait; after that neither the members nor
    // this may be used.
    QPointer<LoginScreen> self(this);
    try {
        // Run both checks so that both messages show.
        const bool emailOk = m_email->validate();
        const bool passwordOk = m_password->validate();
        if (!emailOk || !passwordOk)
            co_return;
        auto& auth = OribelApp::store<AuthProvider>();
        // Enter can be pressed again while a sign-in is running; the second request ends here.
        if (auth.isLoading())
            co_return;
        // The address is trimmed but the password is sent exactly as typed, since blanks may
        // belong to it.
        const bool ok = co_await auth.signIn(m_email->text().trimmed(), m_password->text());
        if (!self)
            co_return;
        if (ok) {
            // Replacing the screen is the last step on this path: no member is touched afterwards.
            Navigator::replace(this, new HomeScreen);
            co_return;
        }
        // A server that cannot be reached is no reason to doubt the password.
        DialogUtils::showErrorDialog(
            this, auth.serverProblem().value_or(QStringLiteral("فشل تسجيل الدخول. تحقق من البيانات")));
    } catch (const std::exception& e) {
        // The exception may arrive after the screen has gone, so the dialog needs the guard. The
        // log line below uses no member and is written either way.
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("فشل تسجيل الدخول. تحقق من البيانات"));
        consoleLog(QStringLiteral("Error signing in: ") + QString::fromUtf8(e.what()));
    }
}

void LoginScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the page is in the window: a field focused while the page was being built loses it.
    QTimer::singleShot(0, this, &LoginScreen::focusFirstField);
}

// Chooses the field by the page in view: the administrator's name on the first-run page, otherwise
// the email. It is called again after the first-run page appears, because the timer from showEvent
// may have fired while the user check was still waiting.
void LoginScreen::focusFirstField() {
    CustomTextField* first = m_firstRun && m_forms->currentWidget() == m_firstRun ? m_adminName : m_email;
    if (first && isVisible())
        first->setFocus(Qt::OtherFocusReason);
}

// Decides which form stays in view and then announces it with formSettled.
QCoro::Task<void> LoginScreen::checkFirstRun() {
    QPointer<LoginScreen> self(this);
    if (!AppConfig::current().isLocal()) {
        // Nothing is awaited on this path, so the signal is emitted while the constructor is still
        // running, before a caller could connect to it. The flag keeps the outcome for later.
        m_settled = true;
        Q_EMIT formSettled();
        co_return;
    }
    const bool anyUser = co_await OribelApp::store<AuthProvider>().hasAnyUser();
    if (!self)
        co_return;
    if (!anyUser) {
        m_firstRun = buildFirstRunForm();
        m_forms->addWidget(m_firstRun);
        // The new page gets its width before it is shown, and its logo source right after. Focus
        // comes last because focusFirstField looks at the page in view.
        applyLayout();
        m_forms->setCurrentWidget(m_firstRun);
        rebuild();
        focusFirstField();
    }
    m_settled = true;
    Q_EMIT formSettled();
}

QCoro::Task<void> LoginScreen::createFirstAdmin() {
    QPointer<LoginScreen> self(this);
    try {
        bool ok = true;
        // validate stands before the && so that it runs for every field even after one has failed;
        // each field then shows its own message.
        for (CustomTextField* field : {m_adminName, m_adminEmail, m_adminPassword, m_adminConfirm})
            ok = field->validate() && ok;
        // The loading flag also stops a second Enter, which would otherwise start another creation
        // while the first is waiting.
        if (!ok || m_create->isLoading())
            co_return;
        m_create->setLoading(true);
        // Both values are copied before the first wait, so the sign-in that follows uses the same
        // credentials the account was created with, even if the fields are edited meanwhile.
        const QString email = m_adminEmail->text().trimmed();
        const QString password = m_adminPassword->text();
        auto& auth = OribelApp::store<AuthProvider>();
        const WriteResult created =
            co_await auth.createFirstAdmin(email, m_adminName->text().trimmed(), password);
        if (!self)
            co_return;
        if (!created.ok) {
            m_create->setLoading(false);
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + created.error);
            co_return;
        }
        // Creating the account is followed by an ordinary sign-in. The screen may have gone during
        // this second wait as well, hence another check.
        const bool signedIn = co_await auth.signIn(email, password);
        if (!self)
            co_return;
        // Done before the branch, so the button is released on both outcomes and is not touched
        // after the screen has been replaced.
        m_create->setLoading(false);
        if (signedIn) {
            Navigator::replace(this, new HomeScreen);
            co_return;
        }
        // The account exists; let the administrator sign in by hand.
        m_email->setText(email);
        // The first-run page stays in the stack but out of view, and showsFirstRunForm answers
        // false from here on. The email is already filled in, so only the password has to be
        // typed.
        m_forms->setCurrentIndex(0);
        DialogUtils::showErrorDialog(this, QStringLiteral("فشل تسجيل الدخول. تحقق من البيانات"));
    } catch (const std::exception& e) {
        // The button is released here too; otherwise its loading flag would block each further
        // attempt.
        if (self) {
            m_create->setLoading(false);
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
        }
    }
}
