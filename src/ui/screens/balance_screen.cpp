/*
 * Shows the members who hold a balance, with a summed header, and runs the dialogs that top up,
 * correct or list a member's balance. The provider stores own the data: their changed signals lead
 * to rebuild(), which redraws header, buttons and cards from scratch, so a dialog does not update
 * the cards itself. Submit buttons start coroutines, and topUp() and correct() share m_writing so
 * that one write runs at a time. A successful top-up goes on to the automatic deduction check. The
 * screen or a dialog can be destroyed while a coroutine waits, so QPointer guards are tested after
 * waiting and before either is touched.
 */
#include "screens/balance_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "kit/app_bar.h"
#include "kit/app_dialog.h"
#include "kit/busy_indicator.h"
#include "kit/custom_text_field.h"
#include "kit/floating_action_button.h"
#include "kit/kit.h"
#include "kit/ledger_card_list.h"
#include "kit/ledger_ui.h"
#include "kit/loading_widget.h"
#include "kit/member_picker.h"
#include "kit/motion.h"
#include "kit/movement_list.h"
#include "providers/auth_provider.h"
#include "providers/members_provider.h"
#include "providers/settings_provider.h"
#include "services/auto_deduction_service.h"
#include "services/balance_movement_service.h"
#include "services/payment_service.h"
#include "shell/dialog_utils.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Runs during static initialization and ties the key "balance" to a factory; each call of the
// lambda makes a new screen.
static ScreenRegistrar registerBalanceScreen("balance", [] { return new BalanceScreen; });

namespace {

// Extra data that rebuild() puts on each row and the card delegate reads back while painting. The
// same items also carry LedgerCardList::KeyRole, so these values must stay distinct from it.
enum Role { PhoneRole = Qt::UserRole + 1, BalanceRole };

MembersProvider& membersStore() {
    return OribelApp::store<MembersProvider>();
}
AuthProvider& auth() {
    return OribelApp::store<AuthProvider>();
}

// The id passed to addBalance() along with a top-up; nullopt when nobody is signed in.
std::optional<QString> signedInId() {
    const auto& user = auth().currentUser();
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

// Gives nullopt in two cases: nobody is signed in, or the signed-in user has no name, since
// fullName is itself optional.
std::optional<QString> signedInName() {
    const auto& user = auth().currentUser();
    return user ? user->fullName : std::nullopt;
}

// A member holding a balance: the initial on a secondary tint, the name, the phone
// and the balance in a green badge, with the top-up button for those who may edit.
class BalanceCardDelegate : public LedgerCardDelegate {
public:
    using LedgerCardDelegate::LedgerCardDelegate;
    // Both flags start false, so a card offers just its history until rebuild() copies the user's
    // rights in. They are read each time actions() is called.
    bool canEdit = false;
    bool canCorrect = false;

    int cardHeight(const QModelIndex&) const override { return 80; }
    // The first string of an action is the key that the actionTriggered handler in the constructor
    // compares. "topUp" has no comparison there and is reached through the final else, so a new
    // action needs its own branch before that else or it would open the top-up dialog.
    QList<RowAction> actions(const QModelIndex&) const override {
        QList<RowAction> list{{QStringLiteral("history"),
                               QStringLiteral("history"),
                               Kit::color(Kit::Tone::Primary),
                               QStringLiteral("سجل الرصيد"),
                               {}}};
        if (canCorrect)
            list.append({QStringLiteral("correct"),
                         QStringLiteral("tune"),
                         Kit::color(Kit::Tone::Warning),
                         QStringLiteral("تصحيح الرصيد"),
                         {}});
        if (canEdit)
            list.append({QStringLiteral("topUp"),
                         QStringLiteral("add_circle"),
                         Kit::color(Kit::Tone::Secondary),
                         QStringLiteral("إضافة رصيد"),
                         {}});
        return list;
    }
    void paintContent(QPainter* p, const QRect& content, const QModelIndex& index, bool rtl) const override {
        const QString name = index.data(Qt::DisplayRole).toString();
        // The name is trimmed before its first character is taken, so a leading space does not
        // leave the mark blank. The returned rectangle gives the width that the text lines must
        // keep clear of.
        const QRect mark = paintStartMark(p, content, 46, Kit::color(Kit::Tone::Secondary),
                                          Kit::color(Kit::Tone::Secondary), name.trimmed().left(1), rtl);
        QColor green = Kit::color(Kit::Tone::Success);
        // The badge is filled at 15% opacity while its text uses a darker, opaque green, which
        // keeps the amount readable on the tint.
        green.setAlphaF(0.15f);
        // The balance travels through the model as whole cents and becomes Money again here, so no
        // floating-point rounding creeps in. The result is the badge's width, needed for laying
        // out the text below.
        const int badge =
            paintEndBadge(p, content, Kit::money(Money::fromCents(index.data(BalanceRole).toLongLong())),
                          green, Kit::color(Kit::Tone::Success).darker(140), Kit::TextRole::Heading, 32, rtl);
        const QString phone = index.data(PhoneRole).toString();
        // Name and phone get the space left between mark and badge, which is why both are painted
        // first. AlignAbsolute stops Qt from mirroring left and right a second time, as the side
        // is already picked from rtl.
        paintLines(p, between(content, mark.width(), badge, 12, rtl),
                   {{name, Kit::TextRole::Heading, Kit::color(Kit::Tone::Text)},
                    {phone.isEmpty() ? QStringLiteral("لا يوجد رقم هاتف") : phone, Kit::TextRole::Caption,
                     Kit::color(Kit::Tone::Muted)}},
                   Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft));
    }
};

// A centred line of the deduction notice.
QLabel* centred(Kit::TextRole role, const QString& text, Kit::Tone tone = Kit::Tone::Text) {
    auto* label = Kit::text(role, text, tone);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The member's balance as both balance dialogs open with it.
QFrame* currentBalanceBox(const QString& icon, Kit::Tone tone, Kit::Tone amountTone, Money balance) {
    // tintedBox() hands back the row layout through this pointer, so it has to be called before
    // anything can be added to the row.
    QHBoxLayout* boxRow = nullptr;
    QFrame* box = Kit::tintedBox(tone, &boxRow);
    boxRow->addWidget(Kit::iconLabel(icon, tone, 26));
    boxRow->addWidget(Kit::text(Kit::TextRole::Body, QStringLiteral("الرصيد الحالي"), Kit::Tone::Muted), 1);
    boxRow->addWidget(
        Kit::text(Kit::TextRole::Money, Kit::money(balance), amountTone, QStringLiteral("currentBalance")));
    return box;
}

} // namespace

// Builds the widgets from top to bottom, then connects the signals, then calls rebuild(). Later
// code uses the member pointers without null checks, so each must be set before the first
// rebuild().
BalanceScreen::BalanceScreen(QWidget* parent)
    : QWidget(parent), m_autoDeduction(std::make_shared<AutoDeductionService>()),
      m_payments(std::make_shared<PaymentService>()) {
    setObjectName(QStringLiteral("BalanceScreen"));
    Kit::page(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new AppBar(QStringLiteral("الرصيد"), this);
    m_barAdd = m_bar->addAction(QStringLiteral("add_card"), QStringLiteral("إضافة رصيد"));
    m_barAdd->setObjectName(QStringLiteral("barAddButton"));
    m_barHistory = m_bar->addAction(QStringLiteral("history"), QStringLiteral("سجل الرصيد"));
    m_barHistory->setObjectName(QStringLiteral("barHistoryButton"));
    column->addWidget(m_bar);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(16, 16, 16, 0);
    content->setSpacing(12);
    column->addLayout(content, 1);

    auto* summary = new LedgerSummaryCard;
    // The two colours are passed as functions rather than values, so the card can ask for them
    // again whenever it needs them.
    summary->setColors([] { return Kit::color(Kit::Tone::Secondary); },
                       [] { return Kit::color(Kit::Tone::Secondary).darker(130); });
    Motion::fadeIn(summary, 0, 400, 12);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* walletBox = new QLabel;
    walletBox->setFixedSize(56, 56);
    walletBox->setAlignment(Qt::AlignCenter);
    walletBox->setPixmap(oribel::Icons::pixmap(QStringLiteral("account_balance_wallet"),
                                               Kit::color(Kit::Tone::OnPrimary), 30));
    Kit::setKind(walletBox, QStringLiteral("onPrimaryBox"));
    row->addWidget(walletBox);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* caption = Kit::text(Kit::TextRole::BodyLarge, QStringLiteral("إجمالي الأرصدة"));
    Kit::setKind(caption, QStringLiteral("onPrimaryCaption"));
    texts->addWidget(caption);
    // Created without text, like the count below; rebuild() fills both at the end of the
    // constructor.
    m_total = Kit::text(Kit::TextRole::Display, QString(), Kit::Tone::OnPrimary);
    m_total->setObjectName(QStringLiteral("balanceTotal"));
    texts->addWidget(m_total);
    row->addLayout(texts, 1);
    auto* pill = new QWidget;
    pill->setObjectName(QStringLiteral("countPill"));
    pill->setAttribute(Qt::WA_StyledBackground);
    Kit::setKind(pill, QStringLiteral("onPrimaryPill"));
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(14, 8, 14, 8);
    pillRow->setSpacing(6);
    pillRow->addWidget(Kit::iconLabel(QStringLiteral("people"), Kit::Tone::OnPrimary, 20));
    m_count = Kit::text(Kit::TextRole::CardTitle, QString(), Kit::Tone::OnPrimary);
    m_count->setObjectName(QStringLiteral("balanceCount"));
    pillRow->addWidget(m_count);
    row->addWidget(pill, 0, Qt::AlignVCenter);
    summary->column()->addLayout(row);
    summary->column()->setContentsMargins(22, 20, 22, 24);
    content->addWidget(summary);

    // Holds three pages, of which one shows at a time: loading, empty or cards. The current page
    // is also the screen's state, since mode() derives its answer from it.
    m_stack = new QStackedWidget;
    m_loading = new LoadingWidget(QStringLiteral("جاري التحميل..."));
    m_empty = Kit::emptyState(QStringLiteral("account_balance_wallet"),
                              QStringLiteral("لا يوجد منخرطين لديهم رصيد"));
    m_cards = new LedgerCardList;
    m_cards->setObjectName(QStringLiteral("balanceCards"));
    // rebuild() casts this delegate back to BalanceCardDelegate without a check, so a delegate of
    // another type here would break it.
    m_cards->setCardDelegate(new BalanceCardDelegate(m_cards));
    // The bottom margin leaves room under the last card, so that it can be scrolled clear of the
    // floating button.
    m_cards->setListMargins(0, 0, 0, FloatingActionButton::kClearance);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_cards);
    content->addWidget(m_stack, 1);

    m_fab = new FloatingActionButton(this, QStringLiteral("إضافة رصيد"), QStringLiteral("add_card"),
                                     Kit::color(Kit::Tone::Secondary));
    m_fab->setObjectName(QStringLiteral("addFab"));

    // The bar button and the floating button open the same dialog, and rebuild() shows or hides
    // the two together.
    connect(m_barAdd, &QToolButton::clicked, this, &BalanceScreen::_showAddBalanceToMemberDialog);
    connect(m_fab, &QPushButton::clicked, this, &BalanceScreen::_showAddBalanceToMemberDialog);
    connect(m_barHistory, &QToolButton::clicked, this, &BalanceScreen::_showMovementsForMemberDialog);
    connect(m_cards, &LedgerCardList::actionTriggered, this,
            [this](const QString& id, const QString& action) {
                // The member is looked up again by id at the moment of the click, so the dialog
                // opens with the store's present data. If the id is no longer known, the click
                // does nothing.
                const auto member = membersStore().getMemberById(id);
                if (!member)
                    return;
                if (action == QLatin1String("history"))
                    _showMovementsDialog(*member);
                else if (action == QLatin1String("correct"))
                    _showCorrectionDialog(*member);
                else
                    _showAddBalanceDialog(*member);
            });
    // Using this screen as the receiver lets Qt drop both connections when it is destroyed,
    // although the stores live on.
    connect(&membersStore(), &MembersProvider::changed, this, &BalanceScreen::rebuild);
    connect(&auth(), &AuthProvider::changed, this, &BalanceScreen::rebuild);
    // Comes last because it writes to the labels, the buttons and the stack created above. It is
    // also needed for data the store already holds, for which no changed signal may follow.
    rebuild();
}

BalanceScreen::~BalanceScreen() = default;

QString BalanceScreen::topUpBusyText() {
    return QStringLiteral("جاري إضافة الرصيد...");
}

// Reads the answer from the visible page instead of keeping a separate state that could drift.
// Whatever is neither the loading nor the empty page counts as the list.
QString BalanceScreen::mode() const {
    if (m_stack->currentWidget() == m_loading)
        return QStringLiteral("loading");
    return m_stack->currentWidget() == m_empty ? QStringLiteral("empty") : QStringLiteral("list");
}

// Draws nothing itself; the cards follow when the store signals changed and rebuild() runs.
void BalanceScreen::refresh() {
    membersStore().loadMembers();
}

// Can be called at any time and as often as wanted, since it takes everything from the stores
// again. The header and the user's rights are brought up to date first, before the early returns
// for loading and for an empty list.
void BalanceScreen::rebuild() {
    MembersProvider& store = membersStore();
    const QList<Member>& withBalance = store.membersWithBalance();
    Money total;
    for (const Member& m : withBalance)
        total += m.balance;
    m_total->setText(Kit::money(total));
    m_count->setText(QString::number(withBalance.size()));
    // Three separate rights are applied: canAdd() for the two add buttons, canEdit() for the
    // top-up on a card, and isAdmin() for the correction. The history button in the bar depends on
    // none of them.
    const bool canAdd = auth().canAdd();
    m_barAdd->setVisible(canAdd);
    m_fab->setVisible(canAdd);
    // The rights must reach the delegate before the rows are refilled, as the actions of the cards
    // depend on them.
    auto* delegate = static_cast<BalanceCardDelegate*>(m_cards->cardDelegate());
    delegate->canEdit = auth().canEdit();
    delegate->canCorrect = auth().isAdmin();

    // Returns without clearing the model, so the old rows wait behind the loading page. That lets
    // the code below tell a reload from a first fill.
    if (store.isLoading()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    QStandardItemModel* model = m_cards->rows();
    if (withBalance.isEmpty()) {
        model->clear();
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    // Must be read before clear(), after which the count is 0 in any case. A reload over 5 cards
    // finds 5 rows and skips the entrance animation; a first fill, or one after an empty list,
    // finds 0 and plays it.
    const bool fresh = model->rowCount() == 0;
    model->clear();
    for (const Member& m : withBalance) {
        auto* item = new QStandardItem(m.fullName);
        // The member's id is the row's key, and it is what the card action handler uses to find
        // the member again.
        item->setData(m.id, LedgerCardList::KeyRole);
        // A missing phone is stored as an empty string, for which the delegate paints its "no
        // phone number" text.
        item->setData(m.phone.value_or(QString()), PhoneRole);
        item->setData(m.balance.cents(), BalanceRole);
        model->appendRow(item);
    }
    m_stack->setCurrentWidget(m_cards);
    if (fresh)
        m_cards->restartEntrance();
}

// Opens the top-up for a member who is already known. It keeps copies of the id and the name,
// because the member reference may be gone by the time the button is pressed.
void BalanceScreen::_showAddBalanceDialog(const Member& member) {
    auto* dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("addBalanceDialog"));
    dialog->setHeader(QStringLiteral("إضافة رصيد لـ ") + member.fullName);
    dialog->setCardWidth(440);
    QHBoxLayout* boxRow = nullptr;
    QFrame* box = Kit::tintedBox(Kit::Tone::Primary, &boxRow);
    boxRow->addWidget(Kit::iconLabel(QStringLiteral("account_balance_wallet"), Kit::Tone::Primary, 26));
    boxRow->addWidget(Kit::text(Kit::TextRole::Body, QStringLiteral("الرصيد الحالي"), Kit::Tone::Muted), 1);
    auto* current = Kit::text(Kit::TextRole::Money, Kit::money(member.balance), Kit::Tone::Primary);
    current->setObjectName(QStringLiteral("currentBalance"));
    boxRow->addWidget(current);
    dialog->body()->addWidget(box);
    auto* amount = new CustomTextField(QStringLiteral("المبلغ المضاف"), QStringLiteral("أدخل المبلغ"),
                                       QStringLiteral("add"), dialog);
    // topUp() finds this field and the submit button by object name and uses them unchecked. Any
    // dialog handed to topUp() must therefore contain an "amountField" and a "submitButton".
    amount->setObjectName(QStringLiteral("amountField"));
    amount->setKeyboard(CustomTextField::Keyboard::Number);
    Kit::alignNumberField(amount);
    dialog->body()->addWidget(amount);
    dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
    // Pressing this does not finish the dialog: topUp() accepts it after a successful write, so
    // invalid input or an error leaves it open with the typed amount.
    QPushButton* submit =
        dialog->addButton(QStringLiteral("إضافة"), AppDialog::ButtonKind::Primary, QDialog::Accepted, false);
    submit->setObjectName(QStringLiteral("submitButton"));
    QPointer<AppDialog> guard(dialog);
    const QString id = member.id;
    const QString name = member.fullName;
    // The returned task is not kept. A QCoro task starts running at once and goes on after its
    // Task object is dropped, which is why topUp() takes its arguments by value.
    connect(submit, &QPushButton::clicked, this, [this, guard, id, name] { topUp(guard, id, name); });
    DialogUtils::showModal(dialog);
    amount->setFocus();
}

// The same top-up, but the member is chosen inside the dialog. Apart from the picker and the box
// that confirms the choice, it ends in the same topUp() and so keeps to the same object names.
void BalanceScreen::_showAddBalanceToMemberDialog() {
    auto* dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("addBalanceToMemberDialog"));
    dialog->setHeader(QStringLiteral("إضافة رصيد لمنخرط"));
    dialog->setCardWidth(460);
    auto* label = Kit::text(Kit::TextRole::Label, QStringLiteral("اختر المنخرط"), Kit::Tone::Text);
    dialog->body()->addWidget(label);
    auto* picker = new MemberPicker(dialog);
    // The list is supplied as a function, so the picker can fetch the store's present members. The
    // history dialog passes allMembers() instead, so the two pickers need not offer the same
    // people.
    picker->setSource([] { return membersStore().members(); });
    dialog->body()->addWidget(picker);

    QHBoxLayout* chosenRow = nullptr;
    QFrame* chosen = Kit::tintedBox(Kit::Tone::Success, &chosenRow);
    chosen->setObjectName(QStringLiteral("chosenMemberBox"));
    chosenRow->addWidget(Kit::iconLabel(QStringLiteral("check_circle"), Kit::Tone::Success, 26));
    auto* chosenTexts = new QVBoxLayout;
    auto* chosenName = Kit::text(Kit::TextRole::Heading, QString(), Kit::Tone::Text);
    chosenName->setObjectName(QStringLiteral("chosenName"));
    auto* chosenBalance = Kit::text(Kit::TextRole::Caption, QString(), Kit::Tone::Muted);
    chosenBalance->setObjectName(QStringLiteral("chosenBalance"));
    chosenTexts->addWidget(chosenName);
    chosenTexts->addWidget(chosenBalance);
    chosenRow->addLayout(chosenTexts, 1);
    // Stays hidden until a member is chosen and is hidden again when the choice is cleared, so an
    // old name and balance are never left on view without a selection.
    chosen->hide();
    dialog->body()->addWidget(chosen);

    auto* amount = new CustomTextField(QStringLiteral("المبلغ المضاف"), QStringLiteral("أدخل المبلغ"),
                                       QStringLiteral("add"), dialog);
    amount->setObjectName(QStringLiteral("amountField"));
    amount->setKeyboard(CustomTextField::Keyboard::Number);
    Kit::alignNumberField(amount);
    dialog->body()->addWidget(amount);

    // The dialog is the context object, so the connection ends with it and the captured widgets,
    // which live inside the dialog, are not used after their deletion.
    connect(picker, &MemberPicker::memberChosen, dialog,
            [chosen, chosenName, chosenBalance, amount](const Member& m) {
                chosenName->setText(m.fullName);
                chosenBalance->setText(QStringLiteral("الرصيد الحالي: ") + Kit::money(m.balance));
                chosen->show();
                // The amount comes next, as on the payment screen, once the proposals
                // list has handed the focus back.
                QTimer::singleShot(0, amount, [amount] {
                    amount->lineEdit()->setFocus(Qt::OtherFocusReason);
                    // Selecting the text means that typing replaces an amount entered earlier, for
                    // instance when the user goes back and picks another member.
                    amount->lineEdit()->selectAll();
                });
            });
    connect(picker, &MemberPicker::selectionCleared, dialog, [chosen] { chosen->hide(); });

    dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
    QPushButton* submit =
        dialog->addButton(QStringLiteral("إضافة"), AppDialog::ButtonKind::Primary, QDialog::Accepted, false);
    submit->setObjectName(QStringLiteral("submitButton"));
    QPointer<AppDialog> guard(dialog);
    connect(submit, &QPushButton::clicked, this, [this, guard, picker] {
        // The choice is read at the click rather than when the dialog opens, because it can change
        // or be cleared until then. Without one, the dialog stays open behind the warning.
        if (!picker->selectedMember()) {
            DialogUtils::showWarningDialog(this, QStringLiteral("الرجاء اختيار منخرط"));
            return;
        }
        topUp(guard, picker->selectedMember()->id, picker->selectedMember()->fullName);
    });
    DialogUtils::showModal(dialog);
    picker->field()->setFocus();
}

// Checks the amount, writes it through the store, then runs the deduction check. Input that is
// refused ends early without topUpFinished, as no write has begun. The dialog is held by a
// QPointer because it can disappear while the write is running.
QCoro::Task<void> BalanceScreen::topUp(QPointer<AppDialog> dialog, QString memberId, QString memberName) {
    // m_writing is shared with correct(), so a second click, or a correction during a top-up, is
    // ignored instead of starting another write.
    if (!dialog || m_writing)
        co_return;
    QPointer<BalanceScreen> self(this);
    const QString amountText = dialog->findChild<CustomTextField*>(QStringLiteral("amountField"))->text();
    const std::optional<Money> amount = Format::parseAmount(amountText);
    // Text that cannot be parsed, zero and negative amounts are all refused here, and
    // amountWarning() picks the message from the text as typed. Lowering a balance is left to the
    // correction dialog.
    if (!amount || !amount->isPositive()) {
        DialogUtils::showWarningDialog(this, Format::amountWarning(amountText));
        co_return;
    }
    // Set before the first co_await: from there on the event loop runs again and another click
    // could arrive.
    m_writing = true;
    auto* submit = dialog->findChild<QPushButton*>(QStringLiteral("submitButton"));
    submit->setEnabled(false);
    try {
        // Declared outside the inner block so that it outlives the busy indicator, which ends with
        // that block, before any result or message is shown.
        WriteResult result;
        {
            // The dialog stays open, and the window usable, while the write runs.
            BusyScope busy(dialog, topUpBusyText());
            result = co_await membersStore().addBalance(memberId, *amount, signedInId(), signedInName());
        }
        // Has to come before m_writing or any other member is touched, as the screen may have been
        // closed during the write.
        if (!self)
            co_return;
        m_writing = false;
        // A refused write keeps the dialog open and enables its button again, so the user can
        // retry with the same amount. The button belongs to the dialog, hence the check before
        // using it.
        if (!result.ok) {
            if (dialog)
                submit->setEnabled(true);
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + result.error);
            Q_EMIT topUpFinished();
            co_return;
        }
        if (!dialog) {
            Q_EMIT topUpFinished();
            co_return;
        }
        dialog->accept();
        DialogUtils::showSuccessDialog(this, QStringLiteral("تمت إضافة ") + amount->fixed2() +
                                                 QStringLiteral(" د.م لرصيد ") + memberName);
        // Awaited rather than left to run alone, so that topUpFinished is emitted after the
        // deduction check too.
        co_await _checkAndProcessAutoDeduction(memberId, memberName);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_writing = false;
        if (dialog)
            submit->setEnabled(true);
        DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
    // Tested once more because the deduction check also waits, and the screen may have gone in the
    // meantime.
    if (self)
        Q_EMIT topUpFinished();
}

// Charges the month's fee after a top-up if a chain of conditions holds: the 20th has come, no
// payment exists for the month, and the balance covers the fee. The first that fails ends the
// check silently, and a notice is shown just for a deduction that succeeded.
QCoro::Task<void> BalanceScreen::_checkAndProcessAutoDeduction(QString memberId, QString memberName) {
    QPointer<BalanceScreen> self(this);
    const QDate today = Clock::today();
    // On the 19th the check stops here; on the 20th it goes on.
    if (today.day() <= 19)
        co_return;
    // Year and month are fixed before anything is awaited, so the payment lookup and the charge
    // concern the same month even if midnight passes in between.
    const int year = today.year();
    const int month = today.month();
    // These local copies keep both services alive until the coroutine ends, even when the screen
    // and its own pointers are destroyed during a wait.
    const std::shared_ptr<PaymentService> payments = m_payments;
    const std::shared_ptr<AutoDeductionService> autoDeduction = m_autoDeduction;
    try {
        // A member whose payments could not be read is not charged.
        if (co_await payments->fetchHasPaymentForMonth(memberId, year, month))
            co_return;
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Error checking the month's payment: ") + errorText(e));
        co_return;
    }
    if (!self)
        co_return;
    // Read from the store after the wait, not taken from the dialog, whose figure dates from
    // before the top-up.
    const std::optional<Member> member = membersStore().getMemberById(memberId);
    if (!member)
        co_return;
    // A balance equal to the fee is enough. With a fee of 50, a balance of 49.99 stops here and
    // one of 50.00 is charged.
    if (member->balance < OribelApp::store<SettingsProvider>().settings().annualFee)
        co_return;
    // Month comes before year in this call, the reverse of fetchHasPaymentForMonth() above. If
    // both are plain integers, swapping them would go unnoticed by the compiler.
    const std::optional<AutoDeductionResult> result =
        co_await autoDeduction->processAutoDeductionForMember(memberId, memberName, month, year);
    if (!result || !result->success || !self)
        co_return;
    // The deduction went through its own service, so the store is asked to read the member again
    // before the notice appears.
    co_await membersStore().reloadMember(memberId);
    if (!self)
        co_return;

    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* boxRow = nullptr;
    QFrame* box = Kit::tintedBox(Kit::Tone::Success, &boxRow);
    auto* inner = new QVBoxLayout;
    inner->setSpacing(6);
    inner->addWidget(Kit::iconLabel(QStringLiteral("check_circle"), Kit::Tone::Success, 48), 0,
                     Qt::AlignHCenter);
    inner->addWidget(centred(Kit::TextRole::CardTitle, QStringLiteral("تم اقتطاع الشرط تلقائياً")));
    inner->addWidget(centred(Kit::TextRole::Heading, memberName));
    inner->addWidget(centred(Kit::TextRole::Body, QStringLiteral("المبلغ المقتطع: ") +
                                                      result->amount.fixed2() + QStringLiteral(" د.م")));
    // newBalance is optional; when the result carries none, the notice prints 0.
    inner->addWidget(centred(Kit::TextRole::Heading,
                             QStringLiteral("الرصيد المتبقي: ") +
                                 (result->newBalance ? result->newBalance->fixed2() : QStringLiteral("0")) +
                                 QStringLiteral(" د.م"),
                             Kit::Tone::Primary));
    boxRow->addLayout(inner, 1);
    outer->addWidget(box);
    DialogUtils::showCustom(this, QStringLiteral("اقتطاع تلقائي"), QStringLiteral("autorenew"),
                            Kit::color(Kit::Tone::Accent), content);
}

// Opens at once with a loading message and lets loadMovements() replace it, so the user does not
// wait for the fetch before seeing the dialog.
void BalanceScreen::_showMovementsDialog(const Member& member) {
    auto* dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("movementsDialog"));
    dialog->setHeader(QStringLiteral("سجل رصيد ") + member.fullName);
    dialog->setCardWidth(560);
    dialog->body()->addWidget(currentBalanceBox(QStringLiteral("account_balance_wallet"), Kit::Tone::Primary,
                                                Kit::Tone::Primary, member.balance));
    auto* list = new MovementList(dialog);
    list->setMinimumHeight(320);
    list->setMessage(QStringLiteral("جاري التحميل..."));
    dialog->body()->addWidget(list, 1);
    dialog->addButton(QStringLiteral("إغلاق"), AppDialog::ButtonKind::Text, QDialog::Rejected);
    DialogUtils::showModal(dialog);
    // The QPointer becomes null when the dialog and its list are destroyed, so a late answer is
    // dropped rather than written to a deleted widget.
    loadMovements(QPointer<MovementList>(list), member.id);
}

// Fetches the movements, works out the running balance and puts the lines, or an error text, into
// the list. Both outcomes are stored in locals first, so one check after the try block covers
// success and failure alike.
QCoro::Task<void> BalanceScreen::loadMovements(QPointer<MovementList> list, QString memberId) {
    QPointer<BalanceScreen> self(this);
    // The store outlives the screen and its dialog.
    BalanceMovementService& service = membersStore().movementService();
    QList<BalanceLine> lines;
    QString error;
    try {
        lines = BalanceMovementService::withRunningBalance(co_await service.fetchMovementsOf(memberId));
    } catch (const std::exception& e) {
        error = QStringLiteral("حدث خطأ: ") + userErrorText(e);
    }
    if (!self || !list)
        co_return;
    // An empty error means success: the catch block puts a fixed prefix in front of its message,
    // so a failure cannot leave this string empty.
    if (error.isEmpty())
        list->setLines(lines);
    else
        list->setMessage(error);
    // Emitted after an error text as well as after real lines, but not when the screen or the list
    // has gone.
    Q_EMIT movementsShown();
}

// The first of two steps: this dialog chooses the member, then closes and hands over to
// _showMovementsDialog().
void BalanceScreen::_showMovementsForMemberDialog() {
    auto* dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("chooseMovementsMemberDialog"));
    dialog->setHeader(QStringLiteral("سجل الرصيد"));
    dialog->setCardWidth(460);
    dialog->body()->addWidget(
        Kit::text(Kit::TextRole::Label, QStringLiteral("اختر المنخرط"), Kit::Tone::Text));
    auto* picker = new MemberPicker(dialog);
    picker->setSource([] { return membersStore().allMembers(); });
    dialog->body()->addWidget(picker);
    dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
    QPushButton* show =
        dialog->addButton(QStringLiteral("عرض"), AppDialog::ButtonKind::Primary, QDialog::Accepted, false);
    show->setObjectName(QStringLiteral("submitButton"));
    QPointer<AppDialog> guard(dialog);
    connect(show, &QPushButton::clicked, this, [this, guard, picker] {
        if (!picker->selectedMember()) {
            DialogUtils::showWarningDialog(this, QStringLiteral("الرجاء اختيار منخرط"));
            return;
        }
        // Copied before the dialog is accepted, because the selection belongs to the picker, and
        // the picker to the dialog about to close.
        const Member member = *picker->selectedMember();
        if (guard)
            guard->accept();
        _showMovementsDialog(member);
    });
    DialogUtils::showModal(dialog);
    picker->field()->setFocus();
}

// Collects a direction, a positive amount and a reason. correct() finds the inputs by object name,
// so "directionBox", "amountField", "reasonField" and "submitButton" must match on both sides.
void BalanceScreen::_showCorrectionDialog(const Member& member) {
    auto* dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("correctionDialog"));
    dialog->setHeader(QStringLiteral("تصحيح رصيد ") + member.fullName);
    dialog->setCardWidth(460);
    dialog->body()->addWidget(currentBalanceBox(QStringLiteral("tune"), Kit::Tone::Warning,
                                                Kit::Tone::WarningStrong, member.balance));
    dialog->body()->addWidget(Kit::fieldLabel(QStringLiteral("نوع التصحيح")));
    QComboBox* direction = Kit::comboBox(QStringLiteral("directionBox"));
    // The order of the two entries matters: correct() takes index 1 as a deduction, so adding must
    // stay first.
    direction->addItem(QStringLiteral("إضافة إلى الرصيد"));
    direction->addItem(QStringLiteral("خصم من الرصيد"));
    dialog->body()->addWidget(direction);
    auto* amount = new CustomTextField(QStringLiteral("المبلغ"), QStringLiteral("أدخل المبلغ"),
                                       QStringLiteral("payments"), dialog);
    amount->setObjectName(QStringLiteral("amountField"));
    amount->setKeyboard(CustomTextField::Keyboard::Number);
    Kit::alignNumberField(amount);
    dialog->body()->addWidget(amount);
    auto* reason =
        new CustomTextField(QStringLiteral("سبب التصحيح"), QStringLiteral("مثال: خطأ في إدخال مبلغ"),
                            QStringLiteral("notes"), dialog);
    reason->setObjectName(QStringLiteral("reasonField"));
    dialog->body()->addWidget(reason);
    dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
    QPushButton* submit = dialog->addButton(QStringLiteral("حفظ التصحيح"), AppDialog::ButtonKind::Primary,
                                            QDialog::Accepted, false);
    submit->setObjectName(QStringLiteral("submitButton"));
    QPointer<AppDialog> guard(dialog);
    const QString id = member.id;
    const QString name = member.fullName;
    connect(submit, &QPushButton::clicked, this, [this, guard, id, name] { correct(guard, id, name); });
    DialogUtils::showModal(dialog);
    amount->setFocus();
}

// Works like topUp(), with a reason and a sign added: it validates, blocks further writes, awaits
// the store and reports. No deduction check follows a correction.
QCoro::Task<void> BalanceScreen::correct(QPointer<AppDialog> dialog, QString memberId, QString memberName) {
    if (!dialog || m_writing)
        co_return;
    QPointer<BalanceScreen> self(this);
    const QString amountText = dialog->findChild<CustomTextField*>(QStringLiteral("amountField"))->text();
    const QString reason = dialog->findChild<CustomTextField*>(QStringLiteral("reasonField"))->text();
    const bool lower = dialog->findChild<QComboBox*>(QStringLiteral("directionBox"))->currentIndex() == 1;
    const std::optional<Money> amount = Format::parseAmount(amountText);
    // Zero has a message of its own and must be tested first, since the next check also refuses it
    // but with the general amount warning.
    if (amount && amount->isZero()) {
        DialogUtils::showWarningDialog(this, BalanceMovementService::zeroAmountMessage());
        co_return;
    }
    if (!amount || !amount->isPositive()) {
        DialogUtils::showWarningDialog(this, Format::amountWarning(amountText));
        co_return;
    }
    // Trimming serves this test, so a reason made of spaces is refused; an accepted reason is
    // passed on exactly as typed.
    if (reason.trimmed().isEmpty()) {
        DialogUtils::showWarningDialog(this, BalanceMovementService::emptyReasonMessage());
        co_return;
    }
    m_writing = true;
    auto* submit = dialog->findChild<QPushButton*>(QStringLiteral("submitButton"));
    submit->setEnabled(false);
    // The user types a positive amount and the direction gives the sign: 25 with the second entry
    // chosen becomes -25, with the first it stays 25.
    const Money signedAmount = lower ? -*amount : *amount;
    const WriteResult result = co_await membersStore().correctBalance(memberId, signedAmount, reason);
    // As in topUp(), the screen is checked before m_writing is released, since the flag is part of
    // the screen.
    if (!self)
        co_return;
    m_writing = false;
    if (!result.ok) {
        if (dialog)
            submit->setEnabled(true);
        DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + result.error);
        Q_EMIT correctionFinished();
        co_return;
    }
    // The correction is already stored, so success is reported even if the dialog has gone in the
    // meantime.
    if (dialog)
        dialog->accept();
    DialogUtils::showSuccessDialog(this, QStringLiteral("تم تصحيح رصيد ") + memberName);
    Q_EMIT correctionFinished();
}
