/*
 * Lists the app accounts of members, with a second view of members who have no account, and runs
 * the dialogs that create, reset, toggle, unlock and delete accounts. Accounts and members come
 * from two shared stores; their changed signals queue a rebuild, which discards the content area
 * and builds it again from the current view, search text and loading state. The second view keeps
 * its own list, filled by a separate read of the accounts. Server work runs in coroutines that
 * hold a QPointer to the screen and test it after a wait before using the screen again.
 */
#include "screens/member_accounts_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_config.h"
#include "config/app_theme.h"
#include "kit/app_bar.h"
#include "kit/app_dialog.h"
#include "kit/custom_text_field.h"
#include "kit/floating_action_button.h"
#include "kit/kit.h"
#include "kit/member_picker.h"
#include "kit/motion.h"
#include "kit/progress_ring.h"
#include "providers/member_accounts_provider.h"
#include "providers/members_provider.h"
#include "services/member_account_service.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/app_style.h"
#include "utils/digits.h"
#include "utils/formatting.h"
#include "utils/icons.h"
#include "utils/name_order.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

// Runs during static initialisation and ties the key member_accounts to a factory. The screen is
// created without a parent, so whoever calls the factory has to give it one or own it.
static ScreenRegistrar registerMemberAccounts("member_accounts", [] { return new MemberAccountsScreen; });

namespace {

// Shows the password text while the eye is open.
void addEye(CustomTextField* field) {
    // The starting icon assumes the text is hidden, so call setObscure(true) before addEye, as
    // both dialogs do.
    QAction* eye = field->addSuffixButton(QStringLiteral("visibility"), QStringLiteral("إظهار"));
    // The field is the context object, so the handler is disconnected when the field is destroyed
    // and the captured pointer is not used after that.
    QObject::connect(eye, &QAction::triggered, field, [field, eye] {
        field->setObscure(!field->isObscure());
        // Read after the toggle: the icon stands for the state the field has just entered, not the
        // one it left.
        field->setSuffixIcon(eye, field->isObscure() ? QStringLiteral("visibility")
                                                     : QStringLiteral("visibility_off"));
    });
}

// Returns the message to show, or an empty string when the password is accepted. Both the create
// and the reset dialog use it, so a change here changes the rule in both.
QString checkPassword(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("يرجى إدخال كلمة المرور");
    // Five characters fail and six pass. The empty case is tested first so that it gets its own
    // message instead of the one about length. Spaces count, since the text is not trimmed.
    if (text.size() < 6)
        return QStringLiteral("كلمة المرور يجب أن تكون 6 أحرف على الأقل");
    return {};
}

QLabel* smallText(const QString& text, QWidget* parent, bool bold = false) {
    auto* label =
        Kit::text(bold ? Kit::TextRole::Strong : Kit::TextRole::Body, text, Kit::Tone::Text, {}, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

MemberAccountsScreen::MemberAccountsScreen(QWidget* parent) : QWidget(parent), m_self(this) {
    setObjectName(QStringLiteral("MemberAccountsScreen"));
    QVBoxLayout* body = nullptr;
    AppBar* bar = Kit::pageFrame(this, QStringLiteral("حسابات المنخرطين"), &body);
    QToolButton* reload = bar->addAction(QStringLiteral("refresh"), QStringLiteral("تحديث"));
    reload->setObjectName(QStringLiteral("refreshAction"));
    connect(reload, &QToolButton::clicked, this, &MemberAccountsScreen::refresh);

    auto* top = new QWidget(this);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(20, 16, 20, 4);
    topLayout->setSpacing(10);
    m_search = new SearchTextField(top, QStringLiteral("البحث عن منخرط أو بريد إلكتروني..."));
    m_search->setObjectName(QStringLiteral("accountSearch"));
    // Typing and clearing both end in setSearchQuery, which keeps m_searchQuery, the value the
    // filters read, equal to the text in the field.
    connect(m_search, &SearchTextField::changed, this, [this](const QString& t) { setSearchQuery(t); });
    connect(m_search, &SearchTextField::cleared, this, [this] { setSearchQuery(QString()); });
    topLayout->addWidget(m_search);
    auto* info = new QHBoxLayout;
    info->setSpacing(8);
    info->addWidget(Kit::iconLabel(QStringLiteral("info"), AppTheme::primaryColor(), 20));
    auto* infoText = new QLabel(
        QStringLiteral("إنشاء حسابات للمنخرطين لتمكينهم من تتبع مدفوعاتهم ورصيدهم عبر تطبيق خاص بهم"), top);
    infoText->setWordWrap(true);
    Kit::setTextRole(infoText, Kit::TextRole::Caption);
    Kit::setTone(infoText, Kit::Tone::Muted);
    info->addWidget(infoText, 1);
    topLayout->addLayout(info);
    // The accounts, or the members a push will not reach.
    auto* views = new QHBoxLayout;
    views->setSpacing(8);
    const auto chip = [&](const QString& text, const QString& name) {
        auto* button = new QPushButton(text, top);
        button->setObjectName(name);
        button->setCheckable(true);
        // Auto-exclusive buttons with the same parent act as one group, so checking one chip
        // unchecks the other. Both are created under top for that reason.
        button->setAutoExclusive(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(34);
        Kit::setKind(button, QStringLiteral("chip"));
        views->addWidget(button);
        return button;
    };
    m_accountsChip = chip(QStringLiteral("الحسابات"), QStringLiteral("accountsViewChip"));
    m_withoutChip = chip(QStringLiteral("بدون حساب في التطبيق"), QStringLiteral("withoutAccountChip"));
    m_accountsChip->setChecked(true);
    // Connected to clicked rather than toggled: showWithoutAccount calls setChecked itself, and
    // clicked is not emitted for that, so the slot does not call itself again.
    connect(m_accountsChip, &QPushButton::clicked, this, [this] { showWithoutAccount(false); });
    connect(m_withoutChip, &QPushButton::clicked, this, [this] { showWithoutAccount(true); });
    views->addStretch(1);
    topLayout->addLayout(views);
    body->addWidget(top);

    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_content, 1);

    auto* fab = new FloatingActionButton(this, QStringLiteral("إنشاء حساب"), QStringLiteral("person_add"));
    connect(fab, &QPushButton::clicked, this, [this] { _showCreateAccountDialog(); });

    // Merges bursts of store changes into one rebuild. If three changed signals arrive before the
    // event loop runs again, the first sets the flag and starts the timer, and the other two
    // return at once.
    auto queueRebuild = [this] {
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before rebuild, so a change signalled while the content is being built
            // queues another pass instead of being lost.
            m_rebuildQueued = false;
            rebuild();
        });
    };
    // The lambda holds a copy of queueRebuild because the local one ends with the constructor.
    // With this as context, the connection ends with the screen.
    connect(&OribelApp::store<MemberAccountsProvider>(), &MemberAccountsProvider::changed, this,
            [this, queueRebuild] {
                // An account made or deleted changes who has none.
                if (m_withoutView && !OribelApp::store<MemberAccountsProvider>().isLoading())
                    _loadWithoutAccount();
                queueRebuild();
            });
    connect(&OribelApp::store<MembersProvider>(), &MembersProvider::changed, this, queueRebuild);
    // Draws the state the stores hold now, so the page is not blank while refresh is under way.
    // Refresh comes last because the connections above must exist before the store reports a
    // change.
    rebuild();
    refresh();
}

MemberAccountsScreen::~MemberAccountsScreen() = default;

void MemberAccountsScreen::refresh() {
    OribelApp::store<MemberAccountsProvider>().loadAccounts();
}

void MemberAccountsScreen::setSearchQuery(const QString& query) {
    // Brings the field in line when the query is set from code. If setText reports the change, the
    // nested call stores the query and rebuilds, and this call then stops at the equality test
    // below instead of building the content twice.
    if (m_search->text() != query)
        m_search->setText(query);
    if (m_searchQuery == query)
        return;
    m_searchQuery = query;
    rebuild();
}

// Works on its arguments alone, so it needs neither the stores nor the widgets. The order of the
// accounts is kept.
QList<MemberAccount> MemberAccountsScreen::filterAccounts(const QList<MemberAccount>& accounts,
                                                          const QList<Member>& members,
                                                          const QString& query) {
    if (query.isEmpty())
        return accounts;
    // Both sides are lowered, so the query ALI finds a member named Ali Karim. It matches anywhere
    // in the name or e-mail, not just at the start.
    const QString needle = query.toLower();
    QList<MemberAccount> out;
    for (const MemberAccount& account : accounts) {
        // Stays empty when no member has the account's memberId. An empty name cannot contain the
        // non-empty needle, so such an account can still be found by its e-mail.
        QString name;
        for (const Member& m : members)
            if (m.id == account.memberId) {
                name = m.fullName;
                break;
            }
        if (name.toLower().contains(needle) || account.email.toLower().contains(needle))
            out << account;
    }
    return out;
}

QList<MemberAccount> MemberAccountsScreen::shownAccounts() const {
    return filterAccounts(OribelApp::store<MemberAccountsProvider>().accounts(),
                          OribelApp::store<MembersProvider>().allMembers(), m_searchQuery);
}

QString MemberAccountsScreen::_formatDate(const QDateTime& date) {
    // Converted to local time before the date is taken, as the day can differ: 23:30 UTC is
    // already the next day at UTC+1.
    const QDate d = date.toLocalTime().date();
    // Day first and without leading zeros, so day 5 of month 3 begins 5/3/ and not 05/03/.
    return QStringLiteral("%1/%2/%3").arg(d.day()).arg(d.month()).arg(d.year());
}

// Looks the member up in the store and returns a copy, or nullopt for an id that is not there.
// Callers must handle nullopt; the card and the dialogs then show a substitute name.
std::optional<Member> MemberAccountsScreen::memberOf(const QString& memberId) const {
    for (const Member& m : OribelApp::store<MembersProvider>().allMembers())
        if (m.id == memberId)
            return m;
    return std::nullopt;
}

// Empties the content layout and adds one widget for the current state. The checks run in order:
// the view without accounts, then loading, then the list or its empty state. Call it after
// changing any field that those branches read.
void MemberAccountsScreen::rebuild() {
    while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once, deleted once the current event is done.
            w->hide();
            // A widget waiting for deleteLater would otherwise remain a child of m_content, where
            // findChild could still return it beside its replacement. Deletion is put off because
            // a signal handler of a widget inside may still be running.
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting it frees the layout's wrapper, not
        // the widget, which is dealt with above.
        delete item;
    }
    auto& store = OribelApp::store<MemberAccountsProvider>();
    // Tested before store.isLoading() because this view has its own loading flag; a reload of the
    // accounts store must not replace it with the accounts spinner.
    if (m_withoutView) {
        m_contentLayout->addWidget(_buildWithoutAccountList(), 1);
        return;
    }
    if (store.isLoading()) {
        auto* ring = new ProgressRing(40, 3, m_content);
        ring->setObjectName(QStringLiteral("accountsLoading"));
        m_contentLayout->addWidget(ring, 1, Qt::AlignCenter);
        return;
    }
    const QList<MemberAccount> shown = shownAccounts();
    m_contentLayout->addWidget(shown.isEmpty() ? _buildEmptyState() : _buildAccountsList(shown), 1);
    if (auto* fab = findChild<FloatingActionButton*>())
        fab->raise();
}

QWidget* MemberAccountsScreen::_buildAccountsList(const QList<MemberAccount>& shown) {
    QVBoxLayout* column = nullptr;
    auto* scroll = Kit::scrollColumn(m_content, &column, 900);
    scroll->setObjectName(QStringLiteral("accountsList"));
    column->setSpacing(10);
    // The bottom margin leaves room for the floating button, so the last card can be scrolled
    // clear of it.
    column->setContentsMargins(20, 8, 20, FloatingActionButton::kClearance);
    for (int i = 0; i < shown.size(); ++i)
        column->addWidget(_buildAccountCard(shown[i], memberOf(shown[i].memberId), i));
    column->addStretch(1);
    return scroll;
}

QWidget* MemberAccountsScreen::_buildEmptyState() {
    QLabel* text = nullptr;
    QWidget* empty =
        Kit::emptyStateWithHint(QStringLiteral("manage_accounts"),
                                m_searchQuery.isEmpty() ? QStringLiteral("لا توجد حسابات بعد")
                                                        : QStringLiteral("لا توجد نتائج للبحث"),
                                QStringLiteral("اضغط على زر \"إنشاء حساب\" لإضافة حساب جديد"), &text);
    empty->setObjectName(QStringLiteral("accountsEmpty"));
    return empty;
}

// Builds one card from copies of the account and its member. The card does not follow later
// changes; a store change replaces it through rebuild. An account whose member is unknown still
// gets a full card and menu, under a substitute name.
QWidget* MemberAccountsScreen::_buildAccountCard(const MemberAccount& account,
                                                 const std::optional<Member>& member, int index) {
    const Kit::Tone status = account.isActive ? Kit::Tone::Success : Kit::Tone::Error;
    auto* card = Kit::surface(Kit::Surface::ListCard, QStringLiteral("accountCard_") + account.id);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    row->addWidget(Kit::circleIcon(account.isActive ? QStringLiteral("person") : QStringLiteral("person_off"),
                                   status, 46),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = new QLabel(member ? member->fullName : QStringLiteral("منخرط غير معروف"), card);
    name->setObjectName(QStringLiteral("accountName"));
    Kit::setTextRole(name, Kit::TextRole::CardTitle);
    texts->addWidget(name);
    auto* emailRow = new QHBoxLayout;
    emailRow->setSpacing(6);
    emailRow->addWidget(Kit::iconLabel(QStringLiteral("email"), AppTheme::textSecondaryColor(), 16));
    auto* email =
        Kit::secondaryText(account.email, QStringLiteral("accountEmail"), Kit::TextRole::Caption, card);
    emailRow->addWidget(email);
    emailRow->addStretch(1);
    texts->addLayout(emailRow);
    auto* metaRow = new QHBoxLayout;
    metaRow->setSpacing(10);
    auto* tag = Kit::tag(account.isActive ? QStringLiteral("نشط") : QStringLiteral("معطل"), status);
    tag->setObjectName(QStringLiteral("statusTag"));
    metaRow->addWidget(tag);
    // The lock state is kept by the store under the account id, not in the account itself. It is
    // read once here so that the tag and the unlock entry below agree with each other.
    const auto lockedUntil = OribelApp::store<MemberAccountsProvider>().lockedUntil(account.id);
    if (lockedUntil) {
        auto* lock =
            Kit::tag(QStringLiteral("مقفل حتى ") + Format::hourMinute(*lockedUntil), Kit::Tone::OrangeStrong);
        lock->setObjectName(QStringLiteral("lockTag"));
        lock->setToolTip(QStringLiteral("محاولات دخول خاطئة كثيرة من تطبيق المنخرطين"));
        metaRow->addWidget(lock);
    }
    // lastLoginAt is optional; an account without a recorded login gets no label rather than an
    // empty date.
    if (account.lastLoginAt) {
        auto* last = Kit::secondaryText(QStringLiteral("آخر دخول: ") + _formatDate(*account.lastLoginAt),
                                        QStringLiteral("lastLogin"), Kit::TextRole::Small, card);
        metaRow->addWidget(last);
    }
    metaRow->addStretch(1);
    texts->addLayout(metaRow);
    row->addLayout(texts, 1);

    QMenu* menu = nullptr;
    auto* menuButton = Kit::cardMenuButton(QStringLiteral("accountMenu"), &menu);
    auto addEntry = [&](const QString& icon, const QString& text, const QString& action,
                        const QColor& color) {
        QAction* a = menu->addAction(oribel::Icons::icon(icon, color, 20), text);
        a->setData(action);
        connect(a, &QAction::triggered, this,
                [this, action, account, member] { _handleMenuAction(action, account, member); });
    };
    addEntry(QStringLiteral("lock_reset"), QStringLiteral("إعادة تعيين كلمة المرور"),
             QStringLiteral("reset_password"), AppTheme::textPrimaryColor());
    if (lockedUntil)
        addEntry(QStringLiteral("lock_open"), QStringLiteral("إلغاء القفل"), QStringLiteral("unlock"),
                 AppTheme::textPrimaryColor());
    // Both entries send toggle_status. The handler works out the direction from account.isActive
    // in the copy, so the text shown here and the change requested come from the same value.
    if (account.isActive)
        addEntry(QStringLiteral("block"), QStringLiteral("تعطيل الحساب"), QStringLiteral("toggle_status"),
                 AppTheme::textPrimaryColor());
    else
        addEntry(QStringLiteral("check_circle"), QStringLiteral("تفعيل الحساب"),
                 QStringLiteral("toggle_status"), AppTheme::textPrimaryColor());
    menu->addSeparator();
    addEntry(QStringLiteral("delete"), QStringLiteral("حذف الحساب"), QStringLiteral("delete"),
             Kit::color(Kit::Tone::Danger));
    menuButton->setMenu(menu);
    row->addWidget(menuButton, 0, Qt::AlignTop);

    Motion::fadeIn(card, index * 50, 350, 0);
    return card;
}

// Runs the menu action named by the string that the card stored. The parameters are taken by value
// on purpose: they live in the coroutine frame and outlast the card and the lambda that passed
// them. A string that matches no branch does nothing.
QCoro::Task<void> MemberAccountsScreen::_handleMenuAction(QString action, MemberAccount account,
                                                          std::optional<Member> member) {
    QPointer<MemberAccountsScreen> self(this);
    try {
        auto& store = OribelApp::store<MemberAccountsProvider>();
        if (action == QLatin1String("reset_password")) {
            // The reset dialog reports its own success and errors, and nothing after this wait
            // uses the screen, so no test of self is needed.
            co_await _showResetPasswordDialog(account, member);
        } else if (action == QLatin1String("toggle_status")) {
            // The new state is the opposite of the copy. The copy keeps the old value, which is
            // why the success message below reads the other way round: an account that was active
            // has just been disabled.
            const bool ok = co_await store.toggleAccountStatus(account.id, !account.isActive);
            if (!self)
                co_return;
            if (ok)
                DialogUtils::showSuccessDialog(this, account.isActive ? QStringLiteral("تم تعطيل الحساب")
                                                                      : QStringLiteral("تم تفعيل الحساب"));
            else
                DialogUtils::showErrorDialog(this, QStringLiteral("تعذر تغيير حالة الحساب"));
        } else if (action == QLatin1String("unlock")) {
            const bool ok = co_await store.unlockAccount(account.id);
            if (!self)
                co_return;
            if (ok)
                DialogUtils::showSuccessDialog(this, QStringLiteral("تم إلغاء قفل الحساب"));
            else
                DialogUtils::showErrorDialog(this, QStringLiteral("تعذر إلغاء قفل الحساب"));
        } else if (action == QLatin1String("delete")) {
            DialogUtils::Question q;
            q.title = QStringLiteral("حذف الحساب");
            q.message = QStringLiteral("هل أنت متأكد من حذف حساب ") +
                        (member ? member->fullName : QStringLiteral("هذا المنخرط")) + QStringLiteral("؟");
            q.icon = QStringLiteral("delete");
            q.iconColor = Kit::color(Kit::Tone::Danger);
            q.confirmText = QStringLiteral("حذف");
            const bool yes = co_await DialogUtils::ask(this, q);
            // self is tested first: the screen may have been closed while the question was open. A
            // refusal ends here, before anything is sent.
            if (!self || !yes)
                co_return;
            const bool ok = co_await store.deleteAccount(account.id);
            if (!self)
                co_return;
            if (ok)
                DialogUtils::showSuccessDialog(this, QStringLiteral("تم حذف الحساب"));
            else
                DialogUtils::showErrorDialog(this, QStringLiteral("تعذر حذف الحساب"));
        }
    } catch (const std::exception& e) {
        // The exception may come from a wait during which the screen was destroyed, so the pointer
        // is tested before a dialog is opened on it.
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

QCoro::Task<void> MemberAccountsScreen::_showResetPasswordDialog(MemberAccount account,
                                                                 std::optional<Member> member) {
    QPointer<MemberAccountsScreen> self(this);
    try {
        auto* dialog = new AppDialog(this);
        dialog->setObjectName(QStringLiteral("resetPasswordDialog"));
        dialog->setHeader(QStringLiteral("تغيير كلمة المرور"), QStringLiteral("lock_reset"),
                          AppTheme::primaryColor());
        dialog->body()->addWidget(
            smallText(QStringLiteral("المنخرط: ") + (member ? member->fullName : QStringLiteral("غير معروف")),
                      dialog, true));
        dialog->body()->addWidget(smallText(QStringLiteral("البريد: ") + account.email, dialog));
        auto* password =
            new CustomTextField(QStringLiteral("كلمة المرور الجديدة"),
                                QStringLiteral("أدخل كلمة المرور الجديدة"), QStringLiteral("lock"), dialog);
        password->setObjectName(QStringLiteral("passwordField"));
        password->setObscure(true);
        // The validator runs again at submit through validate(), so a password that fails it
        // cannot close the dialog as accepted.
        password->setValidator(checkPassword);
        addEye(password);
        dialog->body()->addWidget(password);
        dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
        QPushButton* change = dialog->addButton(QStringLiteral("تغيير"), AppDialog::ButtonKind::Primary,
                                                QDialog::Accepted, false);
        change->setObjectName(QStringLiteral("changeButton"));
        // Shared between submit and this coroutine. The text is copied out before accept, so the
        // code after the wait does not depend on the dialog or its field still existing.
        auto typed = std::make_shared<QString>();
        auto submit = [dialog, password, typed] {
            if (!password->validate())
                return;
            *typed = password->text();
            dialog->accept();
        };
        // The button and the Enter key share one path, so neither can skip the validation.
        connect(change, &QPushButton::clicked, dialog, submit);
        connect(password, &CustomTextField::returnPressed, dialog, submit);
        const int result = co_await DialogUtils::showModal(dialog);
        // Cancelling or closing the dialog gives a result other than Accepted and leaves the
        // password unchanged.
        if (!self || result != QDialog::Accepted)
            co_return;
        const bool ok =
            co_await OribelApp::store<MemberAccountsProvider>().changePassword(account.id, *typed);
        if (!self)
            co_return;
        if (ok)
            DialogUtils::showSuccessDialog(this, QStringLiteral("تم تغيير كلمة المرور بنجاح"));
        else
            DialogUtils::showErrorDialog(this, QStringLiteral("تعذر تغيير كلمة المرور"));
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

void MemberAccountsScreen::showWithoutAccount(bool on) {
    m_withoutView = on;
    // Needed when the view is switched from code rather than by a click. Qt does not let the
    // checked button of an exclusive group be unchecked directly, so when on is true it is the
    // second call that moves the mark.
    m_accountsChip->setChecked(!on);
    m_withoutChip->setChecked(on);
    // The floating button is hidden in this view, where the cards carry their own create buttons.
    if (auto* fab = findChild<FloatingActionButton*>())
        fab->setVisible(!on);
    rebuild();
    if (on)
        _loadWithoutAccount();
}

// Finds the members without an account by reading the accounts from the server and subtracting
// their holders from the member store. Runs may overlap, for instance when a store change comes
// during a read; the last one started decides what is shown.
QCoro::Task<void> MemberAccountsScreen::_loadWithoutAccount() {
    QPointer<MemberAccountsScreen> self(this);
    // Numbers this run. If run 4 is still waiting when run 5 starts, run 4 later finds 5 in
    // m_withoutRun and drops its result. It also leaves m_withoutLoading set, for run 5 to clear.
    const quint64 run = ++m_withoutRun;
    m_withoutLoading = true;
    rebuild();
    QList<Member> without;
    // Declared outside the try so that success and failure reach the same test and the same
    // assignments below. On failure the list stays empty and this text is set.
    QString error;
    try {
        // Read now rather than taken from the store: a failed read must not list everyone.
        const QList<MemberAccount> accounts =
            co_await MemberAccountService(SupabaseService::client()).getAllAccounts();
        // Collecting the ids in a set first makes the test for each member a hash lookup instead
        // of a walk through the accounts.
        QSet<QString> holders;
        for (const MemberAccount& a : accounts)
            holders.insert(a.memberId);
        for (const Member& m : OribelApp::store<MembersProvider>().allMembers())
            if (!holders.contains(m.id))
                without << m;
        // Stable, so members whose names compare equal keep the order they have in the store.
        std::stable_sort(without.begin(), without.end(), [](const Member& a, const Member& b) {
            return NameOrder::compare(a.fullName, b.fullName) < 0;
        });
    } catch (const std::exception& e) {
        error = QStringLiteral("تعذرت قراءة الحسابات: ") + userErrorText(e);
    }
    // The order matters: m_withoutRun belongs to the screen, so it may be read only once self has
    // shown that the screen still exists.
    if (!self || run != m_withoutRun)
        co_return;
    m_withoutLoading = false;
    m_withoutAccount = without;
    m_withoutError = error;
    // Counts the whole list, not the search result. After a failed read the number is left out, as
    // a zero would claim that nobody lacks an account.
    m_withoutChip->setText(error.isEmpty() ? QStringLiteral("بدون حساب في التطبيق (%1)").arg(without.size())
                                           : QStringLiteral("بدون حساب في التطبيق"));
    rebuild();
}

QList<Member> MemberAccountsScreen::shownWithoutAccount() const {
    if (m_searchQuery.isEmpty())
        return m_withoutAccount;
    const QString needle = m_searchQuery.toLower();
    QList<Member> out;
    // Searches name and phone, as there is no account e-mail to match here. A missing phone counts
    // as empty text, which cannot contain the non-empty needle.
    for (const Member& m : m_withoutAccount)
        if (m.fullName.toLower().contains(needle) || m.phone.value_or(QString()).contains(needle))
            out << m;
    return out;
}

QWidget* MemberAccountsScreen::_buildWithoutAccountList() {
    if (m_withoutLoading) {
        auto* ring = new ProgressRing(40, 3, m_content);
        ring->setObjectName(QStringLiteral("withoutAccountLoading"));
        return ring;
    }
    const QList<Member> shown = shownWithoutAccount();
    if (!m_withoutError.isEmpty() || shown.isEmpty()) {
        QLabel* text = nullptr;
        // The error must come first: a failed read also leaves the list empty, and the next test
        // would then announce that everyone has an account. The last message is for a search that
        // matched none of the members listed.
        const QString message = !m_withoutError.isEmpty() ? m_withoutError
                                : m_withoutAccount.isEmpty() ? QStringLiteral("لكل منخرط حساب في التطبيق")
                                                             : QStringLiteral("لا توجد نتائج للبحث");
        QWidget* empty = Kit::emptyStateWithHint(m_withoutError.isEmpty() ? QStringLiteral("how_to_reg")
                                                                          : QStringLiteral("error_outline"),
                                                 message, {}, &text);
        empty->setObjectName(QStringLiteral("withoutAccountEmpty"));
        return empty;
    }
    QVBoxLayout* column = nullptr;
    auto* scroll = Kit::scrollColumn(m_content, &column, 900);
    scroll->setObjectName(QStringLiteral("withoutAccountList"));
    column->setSpacing(10);
    column->setContentsMargins(20, 8, 20, 20);
    // The number is the full count, whatever the search shows. With 12 members lacking an account
    // and 3 matching the query, the note still says 12.
    QLabel* note = Kit::text(Kit::TextRole::Caption,
                             QStringLiteral("%1 منخرطاً بدون حساب في التطبيق: لا تصلهم الإشعارات، فذكّرهم عبر "
                                            "واتساب أو برسالة مطبوعة من صفحة المتأخرات.")
                                 .arg(m_withoutAccount.size()),
                             Kit::Tone::Muted, QStringLiteral("withoutAccountNote"));
    note->setWordWrap(true);
    column->addWidget(note);
    for (int i = 0; i < shown.size(); ++i)
        column->addWidget(_buildWithoutAccountCard(shown[i], i));
    column->addStretch(1);
    return scroll;
}

QWidget* MemberAccountsScreen::_buildWithoutAccountCard(const Member& member, int index) {
    auto* card = Kit::surface(Kit::Surface::ListCard, QStringLiteral("withoutAccountCard_") + member.id);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(14);
    row->addWidget(Kit::circleIcon(QStringLiteral("person_off"), Kit::Tone::Neutral, 40));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(member.fullName, card);
    name->setObjectName(QStringLiteral("withoutAccountName"));
    Kit::setTextRole(name, Kit::TextRole::CardTitle);
    texts->addWidget(name);
    // A missing phone and one made of spaces are treated alike, and both get the substitute text.
    const QString phone = member.phone.value_or(QString()).trimmed();
    texts->addWidget(Kit::secondaryText(phone.isEmpty() ? QStringLiteral("بدون رقم هاتف") : phone,
                                        QStringLiteral("withoutAccountPhone"), Kit::TextRole::Caption, card));
    row->addLayout(texts, 1);
    auto* create =
        new QPushButton(oribel::Icons::icon(QStringLiteral("person_add"), AppTheme::primaryColor(), 18),
                        QStringLiteral("إنشاء حساب"), card);
    create->setObjectName(QStringLiteral("createForMemberButton"));
    create->setCursor(Qt::PointingHandCursor);
    Kit::setKind(create, QStringLiteral("outlined"));
    // Holds a copy of the member, since the list and this card may be replaced before the click is
    // handled. The dialog opens with this member already chosen.
    connect(create, &QPushButton::clicked, this, [this, member] { _showCreateAccountDialog(member); });
    row->addWidget(create, 0, Qt::AlignVCenter);
    // The index is capped at 10, so the value grows in steps of 40 up to 400 and stays there: card
    // 3 gets 120, cards 10 and 25 both get 400.
    Motion::fadeIn(card, std::min(index, 10) * 40, 300, 0);
    return card;
}

// Collects a member, an e-mail and a password, then asks the store to create the account. chosen
// preselects a member, as the cards do; without it the user picks one.
QCoro::Task<void> MemberAccountsScreen::_showCreateAccountDialog(std::optional<Member> chosen) {
    QPointer<MemberAccountsScreen> self(this);
    try {
        auto& accounts = OribelApp::store<MemberAccountsProvider>();
        QList<Member> candidates;
        for (const Member& m : OribelApp::store<MembersProvider>().allMembers())
            if (!accounts.memberHasAccount(m.id))
                candidates << m;
        // Checked before the dialog is built, as a picker with nobody to offer could not be
        // completed.
        if (candidates.isEmpty()) {
            DialogUtils::showErrorDialog(this, QStringLiteral("جميع المنخرطين لديهم حسابات بالفعل"));
            co_return;
        }

        auto* dialog = new AppDialog(this);
        dialog->setObjectName(QStringLiteral("createAccountDialog"));
        dialog->setHeader(QStringLiteral("إنشاء حساب جديد"), QStringLiteral("person_add"),
                          AppTheme::primaryColor());
        dialog->setCardWidth(480);
        MemberPicker::Options pickerOptions;
        pickerOptions.label = QStringLiteral("اختر المنخرط");
        pickerOptions.typingKeepsChoice = true;
        pickerOptions.clearButton = false;
        auto* picker = new MemberPicker(pickerOptions, dialog);
        picker->setMembers(candidates);
        dialog->body()->addWidget(picker);
        auto* memberError = new QLabel(QStringLiteral("يرجى اختيار منخرط"), dialog);
        memberError->setObjectName(QStringLiteral("memberError"));
        Kit::setTone(memberError, Kit::Tone::Danger);
        Kit::setTextRole(memberError, Kit::TextRole::Small);
        memberError->hide();
        dialog->body()->addWidget(memberError);

        auto* chosenBox = new QFrame(dialog);
        chosenBox->setObjectName(QStringLiteral("chosenMember"));
        chosenBox->setAttribute(Qt::WA_StyledBackground);
        Kit::setKind(chosenBox, QStringLiteral("resultBox"));
        Kit::setTone(chosenBox, Kit::Tone::Primary);
        auto* chosenLayout = new QHBoxLayout(chosenBox);
        chosenLayout->setContentsMargins(12, 8, 12, 8);
        chosenLayout->addWidget(Kit::iconLabel(QStringLiteral("person"), AppTheme::primaryColor(), 22));
        auto* chosenTexts = new QVBoxLayout;
        auto* chosenName = new QLabel(chosenBox);
        chosenName->setObjectName(QStringLiteral("chosenName"));
        Kit::setTextRole(chosenName, Kit::TextRole::Strong);
        auto* chosenPhone = new QLabel(chosenBox);
        chosenPhone->setObjectName(QStringLiteral("chosenPhone"));
        Kit::setTextRole(chosenPhone, Kit::TextRole::Small);
        Kit::setKind(chosenPhone, QStringLiteral("greyNote"));
        chosenTexts->addWidget(chosenName);
        chosenTexts->addWidget(chosenPhone);
        chosenLayout->addLayout(chosenTexts, 1);
        chosenBox->hide();
        dialog->body()->addWidget(chosenBox);

        auto* email =
            new CustomTextField(QStringLiteral("البريد الإلكتروني"), QStringLiteral("أدخل البريد الإلكتروني"),
                                QStringLiteral("email"), dialog);
        email->setObjectName(QStringLiteral("emailField"));
        email->setKeyboard(CustomTextField::Keyboard::Email);
        email->setValidator([](const QString& t) {
            if (t.isEmpty())
                return QStringLiteral("يرجى إدخال البريد الإلكتروني");
            if (!t.contains(QLatin1Char('@')))
                return QStringLiteral("بريد إلكتروني غير صالح");
            return QString();
        });
        auto* password =
            new CustomTextField(QStringLiteral("كلمة المرور"), QStringLiteral("أدخل كلمة المرور"),
                                QStringLiteral("lock"), dialog);
        password->setObjectName(QStringLiteral("passwordField"));
        password->setObscure(true);
        password->setValidator(checkPassword);
        addEye(password);
        dialog->body()->addWidget(email);
        dialog->body()->addWidget(password);

        // Runs when a member is chosen: clears the error, fills the summary box and proposes an
        // e-mail. The lambda copies the widget pointers; the dialog is its context, so it is not
        // called after the dialog is gone.
        connect(picker, &MemberPicker::memberChosen, dialog, [=](const Member& m) {
            memberError->hide();
            chosenName->setText(m.fullName);
            const QString phone = Digits::western(m.phone.value_or(QString()));
            chosenPhone->setText(phone);
            chosenPhone->setVisible(!phone.isEmpty());
            chosenBox->show();
            // The proposal is the phone, @ and the configured domain, and the user can still edit
            // it. Without a phone there would be nothing before the @, so none is made.
            if (!phone.isEmpty())
                email->setText(phone + QLatin1Char('@') + AppConfig::current().memberEmailDomain);
        });
        // Has to follow the connect above, so that a memberChosen signal sent by choose finds its
        // handler and the summary and e-mail are filled in.
        if (chosen)
            picker->choose(*chosen);

        dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
        QPushButton* create = dialog->addButton(QStringLiteral("إنشاء"), AppDialog::ButtonKind::Primary,
                                                QDialog::Accepted, false);
        create->setObjectName(QStringLiteral("createButton"));
        struct Entries {
            Member member;
            QString email;
            QString password;
        };
        // Holds the accepted values apart from the widgets, so they can be read after the wait
        // even if the dialog is gone.
        auto entries = std::make_shared<Entries>();
        connect(create, &QPushButton::clicked, dialog, [=] {
            const bool hasMember = picker->selectedMember().has_value();
            memberError->setVisible(!hasMember);
            // Both fields are validated before the combined test. Calling validate() inside the
            // condition would stop at the first failure, and the user would see the errors one at
            // a time.
            const bool emailOk = email->validate();
            const bool passwordOk = password->validate();
            if (!hasMember || !emailOk || !passwordOk)
                return;
            // The optional can be dereferenced because hasMember was tested just above. The e-mail
            // is trimmed, but the password is taken exactly as typed, spaces included.
            entries->member = *picker->selectedMember();
            entries->email = email->text().trimmed();
            entries->password = password->text();
            dialog->accept();
        });

        const int result = co_await DialogUtils::showModal(dialog);
        if (!self || result != QDialog::Accepted)
            co_return;
        const MemberAccountCreateResult created =
            co_await accounts.createAccount(entries->password, entries->email, entries->member);
        if (!self)
            co_return;
        if (created.success)
            DialogUtils::showSuccessDialog(this, QStringLiteral("تم إنشاء حساب ") + entries->member.fullName +
                                                     QStringLiteral(" بنجاح"));
        else
            DialogUtils::showErrorDialog(this, created.error.value_or(QStringLiteral("حدث خطأ")));
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}
