/*
 * Edits the reminder wording and the country code, with a preview that follows the typing. The
 * constructor fills the fields, draws a first preview and starts reading the arrears; when a
 * member arrives, the preview changes from the bare wording to that member's message. Every change
 * of the fields or of the association's name goes through updatePreview(). For a save, problem()
 * tells whether the input can be stored and applyTo() copies it into the settings.
 */
#include "screens/reminder_settings_section.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "kit/app_bar.h"
#include "kit/custom_text_field.h"
#include "kit/kit.h"
#include "models/settings.h"
#include "services/reminders.h"
#include "services/supabase_service.h"
#include "utils/bidi.h"
#include "utils/console_log.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The placeholders come from the constants in Reminders, so the hint names them as they are
// defined there. One arg() call fills all four markers in a single pass, so a placeholder
// containing a percent sign is left alone.
QString placeholdersHint() {
    return QStringLiteral("تُستبدل في النص: %1 اسم المنخرط، %2 الأشهر المستحقة، %3 المبلغ المستحق، "
                          "%4 اسم الجمعية. اتركه فارغاً للنص الافتراضي.")
        .arg(QString::fromUtf8(Reminders::kName), QString::fromUtf8(Reminders::kMonths),
             QString::fromUtf8(Reminders::kAmount), QString::fromUtf8(Reminders::kAssociation));
}

// The wording as typed, or the program's own when the field is empty.
QString wordingOf(const QString& typed) {
    // Spaces alone count as empty. Any other text is returned as typed, with its outer spaces and
    // line breaks.
    return typed.trimmed().isEmpty() ? AppSettings::defaultReminderTemplate() : typed;
}

} // namespace

ReminderSettingsSection::ReminderSettingsSection(const AppSettings& current, QWidget* parent)
    : QWidget(parent), m_associationName(current.associationName) {
    setObjectName(QStringLiteral("reminderSettings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* body = nullptr;
    auto* card = Kit::sectionCard(QStringLiteral("رسائل التذكير"), QStringLiteral("chat"), &body, this);
    outer->addWidget(card);

    m_template = new CustomTextField(QStringLiteral("نص التذكير"), QStringLiteral("نص رسالة التذكير"),
                                     QStringLiteral("edit_note"), card, 5);
    m_template->setObjectName(QStringLiteral("reminderTemplateField"));
    m_template->setText(current.reminderTemplate);
    body->addWidget(m_template);
    QLabel* hint = Kit::text(Kit::TextRole::Small, placeholdersHint(), Kit::Tone::Muted,
                             QStringLiteral("reminderPlaceholders"));
    hint->setWordWrap(true);
    body->addWidget(hint);

    m_countryCode =
        new CustomTextField(QStringLiteral("رمز الدولة لأرقام الهاتف"),
                            QStringLiteral("مثلاً 212: الرقم 06… يصبح 2126…"), QStringLiteral("public"), card);
    m_countryCode->setObjectName(QStringLiteral("countryCodeField"));
    m_countryCode->setKeyboard(CustomTextField::Keyboard::Number);
    m_countryCode->setText(current.countryCode);
    Kit::alignNumberField(m_countryCode);
    body->addWidget(m_countryCode);

    QHBoxLayout* previewRow = nullptr;
    QFrame* previewBox =
        Kit::tintedBox(Kit::Tone::Success, &previewRow, QStringLiteral("reminderPreviewBox"));
    auto* previewColumn = new QVBoxLayout;
    previewColumn->setSpacing(6);
    m_recipient = Kit::text(Kit::TextRole::CaptionStrong, {}, Kit::Tone::Text,
                            QStringLiteral("reminderPreviewRecipient"));
    m_recipient->setWordWrap(true);
    // The member's name and the typed wording are shown literally; automatic detection could take
    // them for rich text.
    m_recipient->setTextFormat(Qt::PlainText);
    m_preview = Kit::text(Kit::TextRole::Body, {}, Kit::Tone::Text, QStringLiteral("reminderPreview"));
    m_preview->setWordWrap(true);
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    previewColumn->addWidget(m_recipient);
    previewColumn->addWidget(m_preview);
    previewRow->addWidget(Kit::iconLabel(QStringLiteral("preview"), Kit::Tone::Success, 22), 0, Qt::AlignTop);
    previewRow->addLayout(previewColumn, 1);
    body->addWidget(Kit::text(Kit::TextRole::Label, QStringLiteral("معاينة"), Kit::Tone::Text));
    body->addWidget(previewBox);

    // Connected after the fields are filled and both labels exist, because updatePreview() writes
    // to the labels at once.
    connect(m_template, &CustomTextField::textChanged, this, [this] { updatePreview(); });
    connect(m_countryCode, &CustomTextField::textChanged, this, [this] { updatePreview(); });
    // Set before the first updatePreview(), which shows this text in place of a recipient as long
    // as there is no member.
    m_status = QStringLiteral("جاري البحث عن منخرط متأخر للمعاينة...");
    updatePreview();
    // Not awaited: the card can be used at once, and the preview is redrawn when the read ends.
    _loadPreviewMember();
}

// Only the two inputs are locked; the preview text can still be selected.
void ReminderSettingsSection::setEditable(bool editable) {
    m_template->setReadOnly(!editable);
    m_countryCode->setReadOnly(!editable);
}

void ReminderSettingsSection::setAssociationName(const QString& name) {
    m_associationName = name;
    updatePreview();
}

// Only the country code can stop a save. An empty wording is accepted, because applyTo() puts the
// default in its place.
QString ReminderSettingsSection::problem() const {
    if (!Reminders::countryCode(m_countryCode->text()))
        return QStringLiteral("الرجاء إدخال رمز الدولة بالأرقام فقط، مثلاً 212");
    return {};
}

// Writes just the two settings of this card. A country code that cannot be read leaves the stored
// one as it was, so ask problem() first to be able to tell the user.
void ReminderSettingsSection::applyTo(AppSettings& settings) const {
    const QString typed = m_template->text();
    settings.reminderTemplate = typed.trimmed().isEmpty() ? AppSettings::defaultReminderTemplate() : typed;
    if (const auto code = Reminders::countryCode(m_countryCode->text()))
        settings.countryCode = *code;
}

// Takes out the right-to-left marks (U+200F), which serve the display only, to give the message as
// plain text. A mark typed into the wording goes as well.
QString ReminderSettingsSection::previewText() const {
    return QString(m_preview->text()).remove(QChar(0x200F));
}

QString ReminderSettingsSection::previewRecipient() const {
    return QString(m_recipient->text()).remove(QChar(0x200F));
}

// Without a member, shows the status line and the wording with its placeholders unfilled; with
// one, shows the message that Reminders builds for that member.
void ReminderSettingsSection::updatePreview() {
    if (!m_member) {
        m_recipient->setText(m_status);
        m_preview->setText(Bidi::rightToLeftLines(wordingOf(m_template->text())));
        return;
    }
    // While the code is being typed it may not be readable yet; an empty string goes in then, and
    // the preview keeps following.
    const Reminders::Wording wording{wordingOf(m_template->text()),
                                     Reminders::countryCode(m_countryCode->text()).value_or(QString()),
                                     m_associationName};
    const Reminders::Message message = Reminders::messageFor(*m_member, wording);
    m_preview->setText(Bidi::rightToLeftLines(message.text));
    const QString to = QStringLiteral("إلى: ") + message.memberName;
    // The number is optional: without one, the line gives the reason in its place.
    m_recipient->setText(Bidi::rightToLeftLines(
        message.number
            ? to + QStringLiteral(" · واتساب ") + Bidi::leftToRight(QStringLiteral("+") + *message.number)
            : to + QStringLiteral(" · ") + message.whyNoNumber()));
}

// Reads the arrears and keeps one member for the preview. Errors end here as a status line, so a
// failed read does not keep the settings from being edited.
QCoro::Task<void> ReminderSettingsSection::_loadPreviewMember() {
    QPointer<ReminderSettingsSection> self(this);
    // Replaced only by a strictly larger count: with 3, 5 and 5 months owed, the first of the two
    // fives stays. An empty list leaves it unset.
    std::optional<MemberArrears> chosen;
    QString status;
    try {
        const ArrearsList list = co_await ArrearsService(SupabaseService::client()).getArrears();
        // The member owing the most months shows every part of the wording.
        for (const MemberArrears& m : list.members)
            if (!chosen || m.monthsOwed() > chosen->monthsOwed())
                chosen = m;
        if (!chosen)
            status = QStringLiteral("لا يوجد منخرط متأخر للمعاينة؛ هذا هو النص قبل ملئه:");
    } catch (const std::exception& e) {
        // The console gets the technical text, the card the wording meant for users.
        consoleLog(QStringLiteral("Error reading the arrears for the reminder preview: ") + errorText(e));
        status = QStringLiteral("تعذرت قراءة المتأخرات للمعاينة: ") + userErrorText(e);
    }
    // The settings may have been closed during the read; from here on members are touched.
    if (!self)
        co_return;
    // Both are set together, so that the status always explains the absence of a member.
    m_member = chosen;
    m_status = status;
    updatePreview();
}
