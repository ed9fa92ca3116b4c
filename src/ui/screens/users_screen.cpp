/*
 * Lists the user accounts for administrators and lets them add, rename, re-role and delete
 * accounts and set passwords. The list is loaded from the auth store into m_users, and rebuild()
 * redraws the body from that copy, the loading flag and the current rights. Each card's menu opens
 * a dialog method, which is a coroutine that waits for the dialog's end. Dialogs with input fields
 * send their request through a separate submit coroutine while still open, so a failure leaves the
 * entries in place for another try. Since a widget can vanish during any wait, guarded pointers
 * are checked before the screen or dialog is touched again.
 */
#include "screens/users_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_theme.h"
#include "kit/app_bar.h"
#include "kit/app_dialog.h"
#include "kit/custom_text_field.h"
#include "kit/floating_action_button.h"
#include "kit/kit.h"
#include "kit/loading_widget.h"
#include "kit/motion.h"
#include "providers/auth_provider.h"
#include "shell/dialog_utils.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

// Constructed during static initialisation, this ties the key "users" to a factory; the screen
// itself is built only when the factory is called.
static ScreenRegistrar registerUsers("users", [] { return new UsersScreen; });

namespace {

// Each colour is used for a menu entry and again in the dialog that entry opens, so the two match.
const QColor kEditBlue(0x1E, 0x88, 0xE5);
const QColor kLockOrange(0xFF, 0x98, 0x00);
const QColor kDeleteRed(0xE5, 0x3E, 0x3E);

// A role other than "admin" or "editor", including an empty or unknown one, is treated as a
// viewer; roleIcon(), roleLabel() and roleDescription() fall back the same way.
Kit::Tone roleTone(const QString& role) {
    if (role == QLatin1String("admin"))
        return Kit::Tone::Error;
    if (role == QLatin1String("editor"))
        return Kit::Tone::Success;
    return Kit::Tone::Primary;
}

// inDialog matters only for the fallback role: an eye on the choice tile, a person on the user
// card.
QString roleIcon(const QString& role, bool inDialog) {
    if (role == QLatin1String("admin"))
        return QStringLiteral("admin_panel_settings");
    if (role == QLatin1String("editor"))
        return QStringLiteral("edit");
    return inDialog ? QStringLiteral("visibility") : QStringLiteral("person");
}

QString quoted(const QString& s) {
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Shows the password text while the eye is open.
void addEye(CustomTextField* field) {
    // The starting icon is fixed, so the field must already be obscured when this is called; both
    // callers do that first.
    QAction* eye = field->addSuffixButton(QStringLiteral("visibility"), QStringLiteral("إظهار"));
    QObject::connect(eye, &QAction::triggered, field, [field, eye] {
        field->setObscure(!field->isObscure());
        // Read after the toggle, so the icon stands for the next click: a hidden text shows
        // "visibility", a readable one "visibility_off".
        field->setSuffixIcon(eye, field->isObscure() ? QStringLiteral("visibility")
                                                     : QStringLiteral("visibility_off"));
    });
}

// The dialog's main button shows its busy state while a request runs.
void setBusy(QPushButton* button, bool busy, const QString& text) {
    // The disabled state doubles as the "request running" flag: the submit coroutines return at
    // once when they find their button disabled, which prevents a second request.
    button->setEnabled(!busy);
    button->setText(busy ? QStringLiteral("…") : text);
}

// After a dialog's request: on success the dialog closes (with `success` when given);
// otherwise the button is given back and the store's error shown. Returns `ok`.
bool settle(UsersScreen* self, AppDialog* dialog, QPushButton* button, const QString& label, bool ok,
            const QString& success = {}) {
    // Dereferences dialog and button unchecked, so callers test their guards after the wait and
    // before calling this.
    if (ok) {
        // accept() ends the modal wait in the method that opened the dialog, which then continues
        // with the result Accepted.
        dialog->accept();
        if (!success.isEmpty())
            DialogUtils::showSuccessDialog(self, success);
        return true;
    }
    // Enabling the button again is what allows another try; without it the submit coroutine would
    // keep returning early.
    setBusy(button, false, label);
    DialogUtils::showErrorDialog(
        self, OribelApp::store<AuthProvider>().error().value_or(QStringLiteral("حدث خطأ")));
    return false;
}

// The dialogs' requests run as coroutines of their own, with every value copied
// into the frame: the dialog (and the button's connection) may go away meanwhile.
QCoro::Task<void> submitAddUser(QPointer<UsersScreen> self, QPointer<AppDialog> dialogGuard,
                                CustomTextField* name, CustomTextField* email, CustomTextField* password,
                                QPushButton* add, std::shared_ptr<QString> chosen) {
    // The fields and the button belong to the dialog, so its guard answers for those raw pointers
    // too. It must be tested before the button is read.
    if (!dialogGuard || !add->isEnabled())
        co_return;
    if (name->text().isEmpty() || email->text().isEmpty() || password->text().isEmpty()) {
        DialogUtils::showWarningDialog(dialogGuard, QStringLiteral("الرجاء ملء جميع الحقول"));
        co_return;
    }
    // Set before the wait begins, so a second click during the request finds the button disabled.
    setBusy(add, true, QStringLiteral("إضافة"));
    auto& auth = OribelApp::store<AuthProvider>();
    bool ok = false;
    try {
        // Only the email is trimmed; name and password go as typed. The role is read here, at the
        // moment of submission, so it is the tile last clicked.
        ok = co_await auth.createUser(email->text().trimmed(), name->text(), password->text(), *chosen);
    } catch (const std::exception&) {
        // An exception is turned into a plain failure, so it takes the same path as a false answer
        // and settle() gives the button back.
        ok = false;
    }
    // Either widget may have gone while the request ran. Nothing of the screen, dialog or button
    // may be used before this test.
    if (!self || !dialogGuard)
        co_return;
    // No success text is passed: _showAddUserDialog() shows the message and reloads the list once
    // the dialog reports Accepted.
    settle(self, dialogGuard, add, QStringLiteral("إضافة"), ok);
}

QCoro::Task<void> submitRename(QPointer<UsersScreen> self, QPointer<AppDialog> dialogGuard,
                               CustomTextField* field, QPushButton* save, QString userId) {
    // The name field's Enter key also leads here, and it isn't blocked by a disabled button, so
    // the test is needed besides setBusy().
    if (!dialogGuard || !save->isEnabled())
        co_return;
    // Trimmed before the test, so a name made of spaces counts as empty and is refused.
    const QString newName = field->text().trimmed();
    if (newName.isEmpty()) {
        DialogUtils::showWarningDialog(dialogGuard, QStringLiteral("الرجاء إدخال الاسم"));
        co_return;
    }
    setBusy(save, true, QStringLiteral("حفظ"));
    auto& auth = OribelApp::store<AuthProvider>();
    bool ok = false;
    try {
        ok = co_await auth.updateUserNameById(userId, newName);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!self || !dialogGuard)
        co_return;
    // The reload is started only after a success and isn't awaited; it runs on by itself after
    // this coroutine has ended.
    if (settle(self, dialogGuard, save, QStringLiteral("حفظ"), ok, QStringLiteral("تم تحديث الاسم بنجاح")))
        self->_loadUsers();
}

QCoro::Task<void> submitPassword(QPointer<UsersScreen> self, QPointer<AppDialog> dialogGuard,
                                 CustomTextField* first, CustomTextField* second, QPushButton* change,
                                 QString userId) {
    if (!dialogGuard || !change->isEnabled())
        co_return;
    const QString password = first->text();
    const QString confirm = second->text();
    // The first rule that fails decides the message, so the order matters. With "abcde" and
    // "abcdef" the length of 5 is reported, not the mismatch; "abcdef" and "abcdeg" pass the
    // length test and are reported as different.
    QString problem;
    if (password.isEmpty() || confirm.isEmpty())
        problem = QStringLiteral("الرجاء ملء جميع الحقول");
    else if (password.size() < 6)
        problem = QStringLiteral("كلمة المرور يجب أن تكون 6 أحرف على الأقل");
    else if (password != confirm)
        problem = QStringLiteral("كلمة المرور الجديدة غير متطابقة");
    if (!problem.isEmpty()) {
        DialogUtils::showWarningDialog(dialogGuard, problem);
        co_return;
    }
    setBusy(change, true, QStringLiteral("تغيير"));
    auto& auth = OribelApp::store<AuthProvider>();
    bool ok = false;
    try {
        // Sends the copy that was checked above, not the field's text, so what was validated is
        // what is stored.
        ok = co_await auth.changePasswordForUser(userId, password);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!self || !dialogGuard)
        co_return;
    // The list isn't reloaded, because the cards show nothing that depends on the password.
    settle(self, dialogGuard, change, QStringLiteral("تغيير"), ok,
           QStringLiteral("تم تغيير كلمة المرور بنجاح"));
}

} // namespace

QString UsersScreen::roleLabel(const QString& role) {
    if (role == QLatin1String("admin"))
        return QStringLiteral("مدير");
    if (role == QLatin1String("editor"))
        return QStringLiteral("محرر");
    return QStringLiteral("مشاهد");
}

QString UsersScreen::roleDescription(const QString& role) {
    if (role == QLatin1String("admin"))
        return QStringLiteral("تحكم كامل في النظام (إضافة + تعديل + حذف + إعدادات)");
    if (role == QLatin1String("editor"))
        return QStringLiteral("إضافة المنخرطين والدفع والرصيد والمصاريف والمساهمات والدعم");
    // Every signed-in user may record a fee; a viewer changes nothing else.
    return QStringLiteral("عرض البيانات وتسجيل الدفعات");
}

// A missing name and an empty one are treated alike: both give the general word for "the user", so
// dialog titles and questions still read as sentences.
QString UsersScreen::dialogName(const AppUser& user) {
    return user.fullName && !user.fullName->isEmpty() ? *user.fullName : QStringLiteral("المستخدم");
}

UsersScreen::UsersScreen(QWidget* parent) : QWidget(parent), m_self(this) {
    setObjectName(QStringLiteral("UsersScreen"));
    // Filled in by pageFrame(); the content widget is added to this layout further down.
    QVBoxLayout* body = nullptr;
    AppBar* bar = Kit::pageFrame(this, QStringLiteral("المستخدمين"), &body);
    m_addAction = bar->addAction(QStringLiteral("person_add"), QStringLiteral("إضافة مستخدم"));
    m_addAction->setObjectName(QStringLiteral("addUserAction"));
    connect(m_addAction, &QToolButton::clicked, this, [this] { _showAddUserDialog(); });

    // A lasting container for the changing part of the page: rebuild() empties its layout and
    // fills it again, while the app bar and the floating button stay.
    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_content, 1);

    m_fab = new FloatingActionButton(this, QStringLiteral("إضافة مستخدم"), QStringLiteral("person_add"));
    connect(m_fab, &QPushButton::clicked, this, [this] { _showAddUserDialog(); });

    // Connected only now because rebuild() uses m_addAction, m_fab and m_contentLayout unchecked.
    // A change signal arriving earlier would meet null pointers.
    connect(&OribelApp::store<AuthProvider>(), &AuthProvider::changed, this, &UsersScreen::rebuild);
    rebuild();
    _loadUsers();
}

UsersScreen::~UsersScreen() = default;

// Returns as soon as the load reaches its first wait; the new list appears later through
// rebuild().
void UsersScreen::refresh() {
    _loadUsers();
}

// Runs at once up to its first wait, so the loading state is drawn before the caller gets control
// back. m_users changes only when an answer arrives; after an exception the former list stays.
QCoro::Task<void> UsersScreen::_loadUsers() {
    QPointer<UsersScreen> self(this);
    try {
        m_isLoading = true;
        rebuild();
        QList<AppUser> users = co_await OribelApp::store<AuthProvider>().getAllUsers();
        // m_users belongs to the screen, so the answer is dropped if the screen was destroyed
        // during the request.
        if (!self)
            co_return;
        m_users = users;
    } catch (const std::exception&) {
        // The store already answers an empty list on failure.
        if (!self)
            co_return;
    }
    // Reached after a success and after a caught exception alike, so the loading indicator goes
    // away in both cases.
    m_isLoading = false;
    rebuild();
}

// Draws one of three bodies: the no-permission note, the loading indicator or the cards. It runs
// on each change signal of the auth store and twice per load, so nothing kept in the body's
// widgets survives; lasting state must live in members.
void UsersScreen::rebuild() {
    // Replace the body.
    while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once, deleted once the current event is done.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands the layout item to the caller. Deleting it frees just the item, which is
        // why the widget is dealt with separately above.
        delete item;
    }
    auto& auth = OribelApp::store<AuthProvider>();
    // Read afresh on each rebuild, so a change of rights announced by the store shows or hides
    // both add buttons without reopening the page.
    const bool admin = auth.isAdmin();
    m_addAction->setVisible(admin);
    m_fab->setVisible(admin);
    // Tested before the loading flag, so a user without the right sees the lock note even while a
    // load is running.
    if (!admin) {
        auto* locked = Kit::emptyStateWithHint(QStringLiteral("lock"),
                                               QStringLiteral("ليس لديك صلاحية للوصول لهذه الصفحة"));
        locked->setObjectName(QStringLiteral("noPermission"));
        m_contentLayout->addWidget(locked, 1);
        return;
    }
    if (m_isLoading) {
        auto* loading = new LoadingWidget(QStringLiteral("جاري تحميل المستخدمين..."), m_content);
        loading->setObjectName(QStringLiteral("usersLoading"));
        m_contentLayout->addWidget(loading, 1);
        return;
    }
    QVBoxLayout* column = nullptr;
    auto* scroll = Kit::scrollColumn(m_content, &column, 900);
    scroll->setObjectName(QStringLiteral("usersList"));
    column->setSpacing(12);
    // The position is passed along only to stagger the cards' entrance; the order is the one the
    // store returned.
    for (int i = 0; i < m_users.size(); ++i)
        column->addWidget(buildUserCard(m_users[i], i));
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // page.
    column->addStretch(1);
    m_contentLayout->addWidget(scroll, 1);
    // Puts the floating button back on top of its siblings, so the list doesn't cover it.
    m_fab->raise();
}

// Builds one card from top to bottom: icon, name, email, role and creation date, then the menu.
// The caller's layout takes the returned widget over, and the next rebuild() discards it.
QWidget* UsersScreen::buildUserCard(const AppUser& user, int index) {
    auto& auth = OribelApp::store<AuthProvider>();
    // With nobody signed in this is false, so no card is marked as one's own.
    const bool own = auth.currentUser() && auth.currentUser()->id == user.id;
    const Kit::Tone tone = roleTone(user.role);

    auto* card = Kit::surface(Kit::Surface::ListCard, QStringLiteral("userCard_") + user.id);
    card->setProperty("userId", user.id);
    card->setProperty("current", own);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 12, 14);
    row->setSpacing(14);
    row->addWidget(Kit::circleIcon(roleIcon(user.role, false), tone, 48), 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    const bool named = user.fullName && !user.fullName->isEmpty();
    auto* name = new QLabel(named ? *user.fullName : QStringLiteral("بدون اسم"), card);
    name->setObjectName(QStringLiteral("userName"));
    Kit::setTextRole(name, Kit::TextRole::CardTitle);
    titleRow->addWidget(name);
    if (own) {
        auto* you = Kit::tag(QStringLiteral("أنت"), Kit::Tone::Primary, true);
        you->setObjectName(QStringLiteral("youTag"));
        titleRow->addWidget(you);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    auto* email = Kit::secondaryText(user.email, QStringLiteral("userEmail"), Kit::TextRole::Caption, card);
    auto* emailRow = new QHBoxLayout;
    emailRow->addWidget(email);
    emailRow->addStretch(1);
    texts->addLayout(emailRow);
    auto* metaRow = new QHBoxLayout;
    metaRow->setSpacing(10);
    auto* role = Kit::tag(roleLabel(user.role), tone);
    role->setObjectName(QStringLiteral("roleTag"));
    role->setToolTip(roleDescription(user.role));
    metaRow->addWidget(role);
    // Converted before formatting because the calendar day can differ: 23:30 UTC on 31 March shows
    // as 04/01 on a computer at UTC+1.
    auto* date = Kit::secondaryText(user.createdAt.toLocalTime().toString(QStringLiteral("yyyy/MM/dd")),
                                    QStringLiteral("createdDate"), Kit::TextRole::Small, card);
    metaRow->addWidget(date);
    metaRow->addStretch(1);
    texts->addLayout(metaRow);
    row->addLayout(texts, 1);

    QMenu* menu = nullptr;
    auto* menuButton = Kit::cardMenuButton(QStringLiteral("userMenu"), &menu);
    QAction* rename = menu->addAction(oribel::Icons::icon(QStringLiteral("edit"), kEditBlue, 20),
                                      QStringLiteral("تعديل الاسم"));
    // The lambda copies user. The parameter refers to an element of m_users, which the next load
    // replaces, so a captured reference could dangle by the time the entry is clicked.
    connect(rename, &QAction::triggered, this, [this, user] { _showEditNameDialog(user); });
    QAction* password = menu->addAction(oribel::Icons::icon(QStringLiteral("lock"), kLockOrange, 20),
                                        QStringLiteral("تغيير كلمة المرور"));
    connect(password, &QAction::triggered, this, [this, user] { _showChangePasswordForUserDialog(user); });
    // One's own card offers no role change and no deletion, so administrators can't remove their
    // own rights or account from here.
    if (!own) {
        QAction* swap =
            menu->addAction(oribel::Icons::icon(QStringLiteral("swap_horiz"), AppTheme::primaryColor(), 20),
                            QStringLiteral("تغيير الصلاحية"));
        connect(swap, &QAction::triggered, this, [this, user] { _showChangeRoleDialog(user); });
        QAction* remove = menu->addAction(oribel::Icons::icon(QStringLiteral("delete"), kDeleteRed, 20),
                                          QStringLiteral("حذف"));
        connect(remove, &QAction::triggered, this, [this, user] { _confirmDeleteUser(user); });
    }
    menuButton->setMenu(menu);
    row->addWidget(menuButton, 0, Qt::AlignTop);

    // The delay grows with the position: the first three cards get 0, 50 and 100, so they appear
    // one after the other.
    Motion::fadeIn(card, index * 50, 350, 0);
    return card;
}

// Opens the dialog and waits until it closes; submitAddUser() sends the request in the meantime.
// Accepted therefore means that the account has been created, not merely that the button was
// clicked.
QCoro::Task<void> UsersScreen::_showAddUserDialog() {
    QPointer<UsersScreen> self(this);
    try {
        auto* dialog = new AppDialog(this);
        dialog->setObjectName(QStringLiteral("addUserDialog"));
        dialog->setHeader(QStringLiteral("إضافة مستخدم جديد"), QStringLiteral("person_add"),
                          AppTheme::primaryColor());
        dialog->setCardWidth(480);
        auto* name = new CustomTextField(QStringLiteral("الاسم الكامل"), QStringLiteral("أدخل اسم المستخدم"),
                                         QStringLiteral("person"), dialog);
        name->setObjectName(QStringLiteral("nameField"));
        auto* email =
            new CustomTextField(QStringLiteral("البريد الإلكتروني"), QStringLiteral("أدخل البريد الإلكتروني"),
                                QStringLiteral("email"), dialog);
        email->setObjectName(QStringLiteral("emailField"));
        email->setKeyboard(CustomTextField::Keyboard::Email);
        auto* password =
            new CustomTextField(QStringLiteral("كلمة المرور"), QStringLiteral("أدخل كلمة المرور"),
                                QStringLiteral("lock"), dialog);
        password->setObjectName(QStringLiteral("passwordField"));
        password->setObscure(true);
        dialog->body()->addWidget(name);
        dialog->body()->addWidget(email);
        dialog->body()->addWidget(password);

        auto* roleTitle = new QLabel(QStringLiteral("الصلاحية"), dialog);
        Kit::setTextRole(roleTitle, Kit::TextRole::Label);
        dialog->body()->addWidget(roleTitle);
        auto* tiles = new QHBoxLayout;
        tiles->setSpacing(8);
        // Shared by the tile handlers, paintTiles and the submit coroutine, so all see the latest
        // choice. Shared ownership keeps it alive for a request that outlasts the dialog. It
        // starts with the role that has the fewest rights.
        auto chosen = std::make_shared<QString>(QStringLiteral("viewer"));
        auto* description = new QLabel(roleDescription(*chosen), dialog);
        description->setObjectName(QStringLiteral("roleDescription"));
        description->setWordWrap(true);
        Kit::setTextRole(description, Kit::TextRole::Small);
        Kit::setTone(description, Kit::Tone::Muted);
        QList<QPushButton*> tileButtons;
        // Brings all tiles in line with *chosen rather than just the clicked one. A checkable
        // button flips itself on a click, so clicking the selected tile would switch it off;
        // setChecked() puts it back on.
        auto paintTiles = [chosen, description](const QList<QPushButton*>& buttons) {
            for (QPushButton* b : buttons) {
                const QString role = b->property("role").toString();
                const bool on = role == *chosen;
                b->setChecked(on);
                b->setIcon(oribel::Icons::icon(roleIcon(role, true),
                                               Kit::color(on ? roleTone(role) : Kit::Tone::Neutral), 26));
            }
            description->setText(roleDescription(*chosen));
        };
        for (const char* role : {"viewer", "editor", "admin"}) {
            auto* tile = new QPushButton(roleLabel(QString::fromLatin1(role)), dialog);
            tile->setObjectName(QStringLiteral("roleTile_") + QString::fromLatin1(role));
            tile->setProperty("role", QString::fromLatin1(role));
            Kit::setKind(tile, QStringLiteral("choiceTile"));
            Kit::setTone(tile, roleTone(QString::fromLatin1(role)));
            tile->setCheckable(true);
            tile->setIconSize(QSize(26, 26));
            tile->setMinimumHeight(64);
            tile->setCursor(Qt::PointingHandCursor);
            // Stops Enter in one of the dialog's fields from triggering a tile and changing the
            // role.
            tile->setAutoDefault(false);
            tileButtons << tile;
            tiles->addWidget(tile, 1);
        }
        // A loop of its own, after all tiles exist: each handler copies tileButtons, and a copy
        // taken while the tiles were being made would lack the later ones.
        for (QPushButton* tile : tileButtons)
            connect(tile, &QPushButton::clicked, dialog, [chosen, tile, tileButtons, paintTiles] {
                *chosen = tile->property("role").toString();
                paintTiles(tileButtons);
            });
        // The tiles were made without icon or check mark; this first call draws the preselected
        // viewer role.
        paintTiles(tileButtons);
        dialog->body()->addLayout(tiles);
        dialog->body()->addWidget(description);

        dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
        // The click starts the request through the connection below; settle() accepts the dialog
        // once the request has succeeded.
        QPushButton* add = dialog->addButton(QStringLiteral("إضافة"), AppDialog::ButtonKind::Primary,
                                             QDialog::Accepted, false);
        add->setObjectName(QStringLiteral("addButton"));
        QPointer<AppDialog> dialogGuard(dialog);
        auto submit = [self, dialogGuard, name, email, password, add, chosen] {
            submitAddUser(self, dialogGuard, name, email, password, add, chosen);
        };
        // With the dialog as context, the connection ends when the dialog is destroyed.
        connect(add, &QPushButton::clicked, dialog, [submit] { submit(); });

        const int result = co_await DialogUtils::showModal(dialog);
        // self is tested before this is used again; a cancelled dialog ends here without a message
        // or a reload.
        if (!self || result != QDialog::Accepted)
            co_return;
        // The administrator stays signed in; the list shows the new account.
        DialogUtils::showSuccessDialog(this, QStringLiteral("تم إضافة المستخدم بنجاح"));
        co_await _loadUsers();
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// user is taken by value because the coroutine goes on after the menu handler has returned; the
// copy lives in its frame. The other dialog methods do the same.
QCoro::Task<void> UsersScreen::_showEditNameDialog(AppUser user) {
    QPointer<UsersScreen> self(this);
    try {
        auto* dialog = new AppDialog(this);
        dialog->setObjectName(QStringLiteral("editNameDialog"));
        dialog->setHeader(QStringLiteral("تعديل اسم ") + dialogName(user), QStringLiteral("edit"), kEditBlue);
        auto* field = new CustomTextField(QStringLiteral("الاسم الكامل"), QStringLiteral("أدخل الاسم الجديد"),
                                          QStringLiteral("person"), dialog);
        field->setObjectName(QStringLiteral("nameField"));
        // A missing name becomes an empty field, so the user starts from the placeholder text.
        field->setText(user.fullName.value_or(QString()));
        dialog->body()->addWidget(field);
        dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
        QPushButton* save = dialog->addButton(QStringLiteral("حفظ"), AppDialog::ButtonKind::Primary,
                                              QDialog::Accepted, false);
        save->setObjectName(QStringLiteral("saveButton"));
        QPointer<AppDialog> dialogGuard(dialog);
        const QString userId = user.id;
        auto submit = [self, dialogGuard, field, save, userId] {
            submitRename(self, dialogGuard, field, save, userId);
        };
        connect(save, &QPushButton::clicked, dialog, [submit] { submit(); });
        // Enter does the same as the save button.
        connect(field, &CustomTextField::returnPressed, dialog, [submit] { submit(); });
        // The result isn't needed: submitRename() shows the success message and reloads the list
        // itself.
        co_await DialogUtils::showModal(dialog);
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

QCoro::Task<void> UsersScreen::_showChangePasswordForUserDialog(AppUser user) {
    QPointer<UsersScreen> self(this);
    try {
        auto* dialog = new AppDialog(this);
        dialog->setObjectName(QStringLiteral("changePasswordDialog"));
        dialog->setHeader(QStringLiteral("تغيير كلمة مرور ") + dialogName(user), QStringLiteral("lock"),
                          kLockOrange);
        auto* first = new CustomTextField(QStringLiteral("كلمة المرور الجديدة"), QString(),
                                          QStringLiteral("lock"), dialog);
        first->setObjectName(QStringLiteral("newPasswordField"));
        first->setObscure(true);
        // Each field has its own eye, so one can be made readable while the other stays hidden.
        addEye(first);
        auto* second = new CustomTextField(QStringLiteral("تأكيد كلمة المرور الجديدة"), QString(),
                                           QStringLiteral("lock_reset"), dialog);
        second->setObjectName(QStringLiteral("confirmPasswordField"));
        second->setObscure(true);
        addEye(second);
        dialog->body()->addWidget(first);
        dialog->body()->addWidget(second);
        dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
        QPushButton* change = dialog->addButton(QStringLiteral("تغيير"), AppDialog::ButtonKind::Primary,
                                                QDialog::Accepted, false);
        change->setObjectName(QStringLiteral("changeButton"));
        QPointer<AppDialog> dialogGuard(dialog);
        const QString userId = user.id;
        auto submit = [self, dialogGuard, first, second, change, userId] {
            submitPassword(self, dialogGuard, first, second, change, userId);
        };
        connect(change, &QPushButton::clicked, dialog, [submit] { submit(); });
        // Nothing is left to do after the dialog closes, as submitPassword() has already reported
        // the outcome.
        co_await DialogUtils::showModal(dialog);
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

QCoro::Task<void> UsersScreen::_showChangeRoleDialog(AppUser user) {
    QPointer<UsersScreen> self(this);
    try {
        // The change goes between two roles: an admin becomes a viewer, anyone else an admin. An
        // editor thus becomes an admin first and a viewer on the next change; "editor" can't be
        // assigned here.
        const QString newRole =
            user.role == QLatin1String("admin") ? QStringLiteral("viewer") : QStringLiteral("admin");
        DialogUtils::Question q;
        q.title = QStringLiteral("تغيير الصلاحية");
        q.message = QStringLiteral("تغيير صلاحية ") + quoted(dialogName(user)) + QStringLiteral(" إلى ") +
                    roleLabel(newRole) + QStringLiteral("؟");
        q.icon = QStringLiteral("swap_horiz");
        q.iconColor = AppTheme::primaryColor();
        q.confirmText = QStringLiteral("تأكيد");
        q.dangerous = false;
        const bool yes = co_await DialogUtils::ask(this, q);
        if (!self || !yes)
            co_return;
        co_await OribelApp::store<AuthProvider>().updateUserRole(user.id, newRole);
        if (!self)
            co_return;
        // The list is fetched again rather than edited in place, so the card shows the role the
        // store returns.
        co_await _loadUsers();
    } catch (const std::exception& e) {
        // Reported rather than swallowed: the list keeps the old role.
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

QCoro::Task<void> UsersScreen::_confirmDeleteUser(AppUser user) {
    QPointer<UsersScreen> self(this);
    auto& auth = OribelApp::store<AuthProvider>();
    // Checked again at the time of the action, as the card was built earlier and the signed-in
    // user may have changed since.
    if (auth.currentUser() && auth.currentUser()->id == user.id) {
        DialogUtils::showWarningDialog(this, QStringLiteral("لا يمكنك حذف حسابك"));
        co_return;
    }
    try {
        DialogUtils::Question q;
        q.title = QStringLiteral("تأكيد الحذف");
        q.message = QStringLiteral("هل تريد حذف المستخدم ") + quoted(dialogName(user)) + QStringLiteral("؟");
        q.icon = QStringLiteral("delete");
        q.iconColor = kDeleteRed;
        q.confirmText = QStringLiteral("حذف");
        q.dangerous = true;
        const bool yes = co_await DialogUtils::ask(this, q);
        if (!self || !yes)
            co_return;
        // The inner block gives a failed deletion its own message; other exceptions go to the
        // outer handler with the general one.
        try {
            co_await auth.deleteUser(user.id);
        } catch (const std::exception& e) {
            if (self)
                DialogUtils::showErrorDialog(this, QStringLiteral("فشل حذف المستخدم: ") + userErrorText(e));
            // Leaves before the success message and the reload, so the list stays as it was.
            co_return;
        }
        if (!self)
            co_return;
        DialogUtils::showSuccessDialog(this, QStringLiteral("تم حذف المستخدم بنجاح"));
        co_await _loadUsers();
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}
