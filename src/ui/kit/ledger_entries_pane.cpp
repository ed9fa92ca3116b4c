/*
 * Shows the entries supplied by a binding as a card list and lets users who may edit add, change
 * and delete them. Store and sign-in changes both lead to rebuild, which picks the loading, empty
 * or list page and refills the model. Button actions come back with an entry id, which is looked
 * up again before a dialog or a deletion starts. Writes are coroutines: they await the binding,
 * reload the selected year and then report the outcome. The pane or dialog may vanish during each
 * wait, so guarded pointers are checked before either is used again.
 */
#include "kit/ledger_entries_pane.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "kit/app_dialog.h"
#include "kit/custom_text_field.h"
#include "kit/floating_action_button.h"
#include "kit/kit.h"
#include "kit/ledger_card_list.h"
#include "kit/ledger_date_tile.h"
#include "kit/ledger_ui.h"
#include "kit/loading_widget.h"
#include "providers/auth_provider.h"
#include "providers/ledger_store.h"
#include "shell/dialog_utils.h"
#include "shell/oribel_app.h"
#include "utils/clock.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

constexpr auto NameRole = LedgerEntriesPane::NameRole;
constexpr auto DateRole = LedgerEntriesPane::DateRole;
constexpr auto NoteRole = LedgerEntriesPane::NoteRole;
constexpr auto AmountRole = LedgerEntriesPane::AmountRole;

// Card for one entry: an icon mark at the start, the amount as a badge at the end, and name, date
// and optional note between them. It reads only the roles filled in by rebuild, and it holds its
// own copy of the texts.
class EntryDelegate : public LedgerCardDelegate {
public:
    EntryDelegate(const LedgerEntryTexts& texts, QObject* parent)
        : LedgerCardDelegate(parent), m_texts(texts) {}

    // Refreshed by rebuild; while false the cards have no menu button and the content takes up
    // that space.
    bool canEdit = false;

    int cardHeight(const QModelIndex& index) const override {
        // Two lines need 44 and three need 66. The base class takes 16 off the card height for its
        // content, so 78 leaves 62 and 96 leaves 80.
        return index.data(NoteRole).toString().isEmpty() ? 78 : 96;
    }

    QList<RowAction> actions(const QModelIndex&) const override {
        if (!canEdit)
            return {};
        // Because it has entries, this button opens a menu, and its own id is not reported. The
        // ids "edit" and "delete" are what the pane's actionTriggered handler compares against, so
        // both places must change together.
        RowAction menu{QStringLiteral("menu"),
                       QStringLiteral("more_vert"),
                       Kit::color(Kit::Tone::Muted),
                       QStringLiteral("خيارات"),
                       {}};
        menu.menu = {{QStringLiteral("edit"),
                      QStringLiteral("edit"),
                      Kit::color(Kit::Tone::Primary),
                      QStringLiteral("تعديل"),
                      {}},
                     {QStringLiteral("delete"),
                      QStringLiteral("delete"),
                      Kit::color(Kit::Tone::Error),
                      QStringLiteral("حذف"),
                      {}}};
        return {menu};
    }

    void paintContent(QPainter* p, const QRect& content, const QModelIndex& index, bool rtl) const override {
        // The mark gets no text because the icon is drawn in its place.
        const QRect mark = paintStartMark(p, content, 44, m_texts.accent, m_texts.accent, {}, rtl, 12);
        p->drawPixmap(mark.center() - QPoint(11, 11) + QPoint(1, 1),
                      oribel::Icons::pixmap(m_texts.rowIcon, m_texts.accent, 22));
        QColor tint = m_texts.accent;
        tint.setAlphaF(0.14f);
        // Drawn before the lines, since its width depends on the amount and decides how much room
        // the text has.
        const int badge = paintEndBadge(p, content, index.data(AmountRole).toString(), tint,
                                        m_texts.accent.darker(125), Kit::TextRole::Strong, 30, rtl);
        QList<Line> lines{
            {index.data(NameRole).toString(), Kit::TextRole::Heading, Kit::color(Kit::Tone::Text)},
            {index.data(DateRole).toString(), Kit::TextRole::Small, Kit::color(Kit::Tone::Muted)}};
        const QString note = index.data(NoteRole).toString();
        if (!note.isEmpty())
            lines.append({note, Kit::TextRole::Small, Kit::color(Kit::Tone::Muted)});
        paintLines(p, between(content, mark.width(), badge, 12, rtl), lines,
                   Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft));
    }

private:
    LedgerEntryTexts m_texts;
};

AuthProvider& auth() {
    return OribelApp::store<AuthProvider>();
}

} // namespace

// The parameters are moved into the members first, so the body has to use m_texts and m_binding,
// not the arguments. The binding's store must already be set, as the constructor connects to it
// and the closing rebuild reads it.
LedgerEntriesPane::LedgerEntriesPane(LedgerEntryTexts texts, LedgerEntryBinding binding,
                                     std::function<int()> selectedYear, QWidget* parent)
    : QWidget(parent), m_texts(std::move(texts)), m_binding(std::move(binding)),
      m_year(std::move(selectedYear)) {
    setObjectName(m_texts.kindKey + QStringLiteral("Pane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget;
    column->addWidget(m_stack);

    m_loading = new LoadingWidget(QStringLiteral("جاري التحميل..."));
    m_empty = Kit::emptyState(QStringLiteral("inbox"), m_texts.emptyText);
    m_list = new LedgerCardList;
    m_list->setObjectName(m_texts.kindKey + QStringLiteral("List"));
    // The rebuild method casts the list's delegate to EntryDelegate, so no other delegate type may
    // be installed on this list.
    m_list->setCardDelegate(new EntryDelegate(m_texts, m_list));
    // The screen's floating add button stays clear of the last card.
    m_list->setListMargins(0, 0, 0, FloatingActionButton::kClearance);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);

    connect(m_list, &LedgerCardList::actionTriggered, this, [this](const QString& id, const QString& action) {
        if (action == QLatin1String("edit"))
            showEntryDialog(id);
        else if (action == QLatin1String("delete"))
            confirmDelete(id);
    });
    // The store signal covers the data, the sign-in signal covers the right to edit; either one
    // can change what the cards show.
    connect(m_binding.store, &LedgerStore::changed, this, &LedgerEntriesPane::rebuild);
    connect(&auth(), &AuthProvider::changed, this, &LedgerEntriesPane::rebuild);
    rebuild();
}

QString LedgerEntriesPane::state() const {
    if (m_stack->currentWidget() == m_loading)
        return QStringLiteral("loading");
    return m_stack->currentWidget() == m_empty ? QStringLiteral("empty") : QStringLiteral("list");
}

void LedgerEntriesPane::rebuild() {
    auto* delegate = static_cast<EntryDelegate*>(m_list->cardDelegate());
    // Updated before the early returns, so the permission is current whichever page is shown.
    delegate->canEdit = auth().canEdit();
    // The old rows stay in the model while loading, which lets the key comparison below recognise
    // a reload that brings back the same entries.
    if (m_binding.store->isLoading()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    const QList<LedgerEntryRow> rows = m_binding.rows();
    if (rows.isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
        // Clearing the rows also means that the next entries to arrive count as new and fade in.
        m_list->rows()->clear();
        return;
    }
    QStandardItemModel* model = m_list->rows();
    // Same ids in the same order, whatever the other fields hold. This has to be worked out before
    // the model is cleared. An edited amount or note then updates in place, while an added,
    // removed or moved entry replays the fade.
    bool sameKeys = model->rowCount() == rows.size();
    for (int i = 0; sameKeys && i < rows.size(); ++i)
        sameKeys = model->index(i, 0).data(LedgerCardList::KeyRole).toString() == rows[i].entry.id;
    model->clear();
    for (const LedgerEntryRow& row : rows) {
        auto* item = new QStandardItem;
        item->setData(row.entry.id, LedgerCardList::KeyRole);
        item->setData(row.name, NameRole);
        item->setData(Format::slashDate(row.entry.date), DateRole);
        // A missing note is stored as an empty string, which cardHeight and paintContent both take
        // to mean no note line.
        item->setData(row.entry.note.value_or(QString()), NoteRole);
        item->setData(Kit::money(row.entry.amount), AmountRole);
        item->setToolTip(row.entry.note.value_or(QString()));
        model->appendRow(item);
    }
    m_stack->setCurrentWidget(m_list);
    if (!sameKeys)
        m_list->restartEntrance();
}

// Returns a copy, so the caller can hold it across a dialog or a wait while the store reloads.
std::optional<LedgerEntryRow> LedgerEntriesPane::rowById(const QString& id) const {
    for (const LedgerEntryRow& row : m_binding.rows())
        if (row.entry.id == id)
            return row;
    return std::nullopt;
}

// Without an id the form adds an entry; with one it is filled from the current row and edits that.
void LedgerEntriesPane::showEntryDialog(const std::optional<QString>& id) {
    std::optional<LedgerEntryRow> original;
    if (id) {
        original = rowById(*id);
        if (!original)
            return; // gone meanwhile (another window deleted it)
    }
    auto* dialog = new AppDialog(this);
    dialog->setObjectName(m_texts.kindKey + QStringLiteral("Dialog"));
    dialog->setHeader(original ? m_texts.editTitle : m_texts.addTitle);
    dialog->setCardWidth(480);

    auto* name = new CustomTextField(m_texts.nameLabel, m_texts.nameHint, m_texts.nameIcon, dialog);
    // submitEntry finds the fields again by these object names, so a renamed field must be renamed
    // there too. The date tile is found by its type alone, so the dialog must hold just one.
    name->setObjectName(QStringLiteral("nameField"));
    auto* amount = new CustomTextField(QStringLiteral("المبلغ (درهم)"), QStringLiteral("أدخل المبلغ"),
                                       QStringLiteral("payments"), dialog);
    amount->setObjectName(QStringLiteral("amountField"));
    amount->setKeyboard(CustomTextField::Keyboard::Number);
    Kit::alignNumberField(amount);
    auto* date = new LedgerDateTile(m_texts.dateLabel, dialog);
    // New entries start at today's date, which is also the last day the calendar offers.
    date->setRange(QDate(2020, 1, 1), Clock::today());
    auto* note = new CustomTextField(QStringLiteral("ملاحظة (اختياري)"), QStringLiteral("أضف ملاحظة"),
                                     QStringLiteral("note"), dialog, 3);
    note->setObjectName(QStringLiteral("noteField"));
    if (original) {
        name->setText(original->name);
        // The amount keeps its decimals, so saving an unchanged entry changes nothing.
        amount->setText(original->entry.amount.editText());
        date->setDate(original->entry.date);
        note->setText(original->entry.note.value_or(QString()));
    } else {
        date->setDate(Clock::today());
    }
    dialog->body()->addWidget(name);
    dialog->body()->addWidget(amount);
    dialog->body()->addWidget(date);
    dialog->body()->addWidget(note);

    dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
    QPushButton* submit = dialog->addButton(original ? QStringLiteral("حفظ") : QStringLiteral("إضافة"),
                                            AppDialog::ButtonKind::Primary, QDialog::Accepted, false);
    submit->setObjectName(QStringLiteral("submitButton"));
    // The click handler holds a guarded pointer and its own copy of the original row, since both
    // are needed after this method has returned.
    QPointer<AppDialog> guard(dialog);
    connect(submit, &QPushButton::clicked, this, [this, guard, original] { submitEntry(guard, original); });
    DialogUtils::showModal(dialog);
    name->setFocus();
}

// Arguments are taken by value so that they live in the coroutine's frame; references could dangle
// after the first wait. The caller can drop the returned task, because a QCoro::Task starts at
// once and keeps running.
QCoro::Task<void> LedgerEntriesPane::submitEntry(QPointer<AppDialog> dialog,
                                                 std::optional<LedgerEntryRow> original) {
    // A second click during a running write is dropped. Checks that fail below return before
    // m_writing is set, so the user can correct the form and submit again.
    if (!dialog || m_writing)
        co_return;
    QPointer<LedgerEntriesPane> self(this);
    // A name of spaces only is no name; surrounding spaces are typing slips.
    const QString name = dialog->findChild<CustomTextField*>(QStringLiteral("nameField"))->text().trimmed();
    const QString amountText = dialog->findChild<CustomTextField*>(QStringLiteral("amountField"))->text();
    const QString noteText = dialog->findChild<CustomTextField*>(QStringLiteral("noteField"))->text();
    const QDate date = dialog->findChild<LedgerDateTile*>()->date();

    if (name.isEmpty()) {
        DialogUtils::showWarningDialog(this, m_texts.emptyName);
        co_return;
    }
    const std::optional<Money> amount = Format::parseAmount(amountText);
    // Text that does not parse, zero and negative amounts all stop here; the warning is chosen
    // from the raw text.
    if (!amount || !amount->isPositive()) {
        DialogUtils::showWarningDialog(this, Format::amountWarning(amountText));
        co_return;
    }
    // A blank note becomes no note at all, while any other note is kept exactly as typed,
    // including its outer spaces.
    const std::optional<QString> note =
        noteText.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(noteText);

    m_writing = true;
    auto* submit = dialog->findChild<QPushButton*>(QStringLiteral("submitButton"));
    submit->setEnabled(false);
    // Read before the first wait, so the reload uses the year that was selected when the write
    // began.
    const int year = m_year();
    try {
        WriteResult result;
        if (original) {
            // Starting from a copy of the original keeps its id and whatever else the form does
            // not show.
            LedgerEntryRow row = *original;
            row.name = name;
            row.entry.amount = *amount;
            row.entry.date = date;
            row.entry.note = note;
            result = co_await m_binding.update(row);
        } else {
            const auto& user = auth().currentUser();
            const std::optional<QString> userId = user ? std::optional<QString>(user->id) : std::nullopt;
            // A signed-in user without a full name gives an empty name, not a missing one; both
            // values are missing only when nobody is signed in.
            const std::optional<QString> userName =
                user ? std::optional<QString>(user->fullName.value_or(QString())) : std::nullopt;
            result = co_await m_binding.add(date, name, note, userId, userName, *amount);
        }
        // After a wait the pane itself may be gone, so this check must come before any member is
        // touched.
        if (!self)
            co_return;
        m_writing = false;
        if (!result.ok) {
            // The form stays open with what was typed, so nothing is lost.
            if (dialog)
                submit->setEnabled(true);
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + result.error);
            co_return;
        }
        // The dialog closes only after the reload, so the list behind it is already up to date
        // when it disappears.
        co_await m_binding.loadForYear(year);
        if (!self)
            co_return;
        if (dialog)
            dialog->accept();
        const QString message = original ? m_texts.edited : m_texts.added;
        // An empty text in m_texts turns the success message off.
        if (!message.isEmpty())
            DialogUtils::showSuccessDialog(this, message);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_writing = false;
        if (dialog)
            submit->setEnabled(true);
        DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// An entry that no longer exists is silently ignored.
void LedgerEntriesPane::confirmDelete(const QString& id) {
    if (const auto row = rowById(id))
        deleteEntry(*row);
}

// The row comes by value, so its name, id and date stay available across the waits even when the
// list is rebuilt.
QCoro::Task<void> LedgerEntriesPane::deleteEntry(LedgerEntryRow row) {
    QPointer<LedgerEntriesPane> self(this);
    try {
        DialogUtils::Question question;
        question.title = QStringLiteral("تأكيد الحذف");
        // The closing quote is added here, so deleteStart has to end with the opening one.
        question.message = m_texts.deleteStart + row.name + QStringLiteral("\"؟");
        question.icon = QStringLiteral("delete_outline");
        question.iconColor = Kit::color(Kit::Tone::Error);
        question.confirmText = QStringLiteral("حذف");
        question.cancelText = QStringLiteral("إلغاء");
        const bool confirmed = co_await DialogUtils::ask(this, question);
        if (!self || !confirmed)
            co_return;
        // Read after the question is answered, so a year chosen in the meantime is the one
        // reloaded. The removal itself gets the year of the entry's own date.
        const int year = m_year();
        const WriteResult result = co_await m_binding.remove(row.entry.id, row.entry.date.year());
        if (!self)
            co_return;
        if (!result.ok) {
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + result.error);
            co_return;
        }
        co_await m_binding.loadForYear(year);
        if (!self)
            co_return;
        if (!m_texts.deleted.isEmpty())
            DialogUtils::showSuccessDialog(this, m_texts.deleted);
    } catch (const std::exception& e) {
        // An exception can arrive after the pane has been destroyed, and then there is no parent
        // left for the error dialog.
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}
