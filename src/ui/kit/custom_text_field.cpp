/*
 * Two input widgets built around Qt's editors: a form field with label and error text, and a
 * search box. The form field creates either a QLineEdit or a QPlainTextEdit, and its methods
 * branch on which pointer is set. Editing clears a shown error and passes the text on, while the
 * validator runs only when validate() is called. The error label's text is itself the error state,
 * mirrored in a property on the input for styling. The search box reports edits through changed()
 * and its clear button through cleared().
 */
#include "kit/custom_text_field.h"

#include "config/app_theme.h"
#include "kit/kit.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

namespace {

// Style sheet rules that depend on a property are not evaluated again when it changes; unpolishing
// and polishing forces that.
void repolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

} // namespace

CustomTextField::CustomTextField(const QString& label, const QString& hint, const QString& prefixIcon,
                                 QWidget* parent, int lines)
    : QWidget(parent), m_prefixIcon(prefixIcon) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_label = new QLabel(label, this);
    m_label->setObjectName(QStringLiteral("FieldLabel"));
    Kit::setTextRole(m_label, Kit::TextRole::Label);
    m_label->setVisible(!label.isEmpty());
    layout->addWidget(m_label);
    // The gap is added only with a label, so an unlabelled field starts at its top edge.
    if (!label.isEmpty())
        layout->addSpacing(8);

    // The choice is final: one of m_line and m_multi stays null for the life of the field.
    if (lines <= 1) {
        m_line = new QLineEdit(this);
        m_line->setObjectName(QStringLiteral("CustomTextFieldInput"));
        m_line->setPlaceholderText(hint);
        m_line->setMinimumHeight(48);
        m_line->setClearButtonEnabled(false);
        // The empty icon is a placeholder that refreshIcons() fills at the end of the constructor.
        if (!prefixIcon.isEmpty())
            m_prefix = m_line->addAction(QIcon(), QLineEdit::LeadingPosition);
        // The old error goes before the signal, so a listener may set a new one without it being
        // erased. The handler reads m_error, which is created further down, so no text may be set
        // before then.
        connect(m_line, &QLineEdit::textChanged, this, [this](const QString& t) {
            if (!errorText().isEmpty())
                setErrorText(QString());
            Q_EMIT textChanged(t);
        });
        // The multi-line input has no such signal, so returnPressed() comes from one-line fields
        // only.
        connect(m_line, &QLineEdit::returnPressed, this, &CustomTextField::returnPressed);
        // Focus given to the field goes on to the input inside it.
        setFocusProxy(m_line);
    } else {
        m_multi = new QPlainTextEdit(this);
        m_multi->setObjectName(QStringLiteral("CustomTextFieldInput"));
        m_multi->setPlaceholderText(hint);
        // Tab moves to the next field and does not insert a tab character.
        m_multi->setTabChangesFocus(true);
        // Lines start at the right, also while empty: left to itself the
        // document starts each line at the left until a letter decides.
        QTextOption option = m_multi->document()->defaultTextOption();
        option.setTextDirection(layoutDirection());
        // AlignAbsolute keeps Qt from mirroring a side that was already picked from the direction.
        option.setAlignment((layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignAbsolute);
        m_multi->document()->setDefaultTextOption(option);
        const int lineHeight = QFontMetrics(AppStyle::font(Kit::TextRole::Body)).lineSpacing();
        // Three lines of 20 pixels give 3 × 20 + 28 = 88.
        m_multi->setFixedHeight(lines * lineHeight + 28);
        connect(m_multi, &QPlainTextEdit::textChanged, this, [this] {
            if (!errorText().isEmpty())
                setErrorText(QString());
            Q_EMIT textChanged(m_multi->toPlainText());
        });
        setFocusProxy(m_multi);
    }
    layout->addWidget(input());

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("FieldError"));
    Kit::setTextRole(m_error, Kit::TextRole::Error);
    Kit::setTone(m_error, Kit::Tone::Danger);
    Kit::setKind(m_error, QStringLiteral("fieldError"));
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    refreshIcons();
    // Icons are pixmaps in a fixed colour, so a theme change has to build the prefix icon again.
    connect(AppStyle::notifier(), &AppStyle::themeChanged, this, &CustomTextField::refreshIcons);
}

QWidget* CustomTextField::input() const {
    // The casts give both branches one type; the two editor classes do not convert to each other.
    return m_line ? static_cast<QWidget*>(m_line) : static_cast<QWidget*>(m_multi);
}

QString CustomTextField::text() const {
    return m_line ? m_line->text() : m_multi->toPlainText();
}

// A change made here runs the same handler as typing: it clears the error and emits textChanged().
void CustomTextField::setText(const QString& text) {
    if (m_line)
        m_line->setText(text);
    else
        m_multi->setPlainText(text);
}

void CustomTextField::setObscure(bool obscure) {
    m_obscure = obscure;
    // Only the one-line input has an echo mode.
    if (m_line)
        m_line->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

void CustomTextField::setKeyboard(Keyboard keyboard) {
    if (!m_line)
        return;
    // The hints guide an on-screen keyboard and do not filter what is typed; checking the value is
    // the validator's task.
    switch (keyboard) {
    case Keyboard::Text:
        m_line->setInputMethodHints(Qt::ImhNone);
        break;
    case Keyboard::Email:
        m_line->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
        // Addresses read left to right even in the Arabic window.
        m_line->setLayoutDirection(Qt::LeftToRight);
        // As the input itself now runs left to right, this is not mirrored and the address sits at
        // the right edge.
        m_line->setAlignment(Qt::AlignRight);
        break;
    case Keyboard::Number:
        m_line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        break;
    case Keyboard::Phone:
        m_line->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        break;
    }
}

void CustomTextField::setReadOnly(bool readOnly) {
    if (m_line)
        m_line->setReadOnly(readOnly);
    else
        m_multi->setReadOnly(readOnly);
}

bool CustomTextField::validate() {
    // Without a validator every value is valid, and a message already shown is cleared.
    const QString error = m_validator ? m_validator(text()) : QString();
    setErrorText(error);
    return error.isEmpty();
}

void CustomTextField::setErrorText(const QString& error) {
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    QWidget* field = input();
    // Restyling is done only when the state flips; replacing one message with another touches just
    // the label. An unset property reads as false, so a field without errors needs no first call.
    if (field->property("error").toBool() != !error.isEmpty()) {
        field->setProperty("error", !error.isEmpty());
        repolish(field);
    }
}

QString CustomTextField::errorText() const {
    return m_error->text();
}

QAction* CustomTextField::addSuffixButton(const QString& icon, const QString& toolTip) {
    // A multi-line input has no place for actions, so callers must expect null.
    if (!m_line)
        return nullptr;
    QAction* action = m_line->addAction(oribel::Icons::icon(icon, AppTheme::textSecondaryColor(), 20),
                                        QLineEdit::TrailingPosition);
    action->setToolTip(toolTip);
    m_suffixes.append({action, icon});
    return action;
}

// The action must not be null, so the result of addSuffixButton() on a multi-line field cannot be
// passed here.
void CustomTextField::setSuffixIcon(QAction* action, const QString& icon) {
    for (auto& entry : m_suffixes)
        if (entry.first == action)
            entry.second = icon;
    action->setIcon(oribel::Icons::icon(icon, AppTheme::textSecondaryColor(), 20));
}

void CustomTextField::refreshIcons() {
    // Null when the field was made without a prefix icon.
    if (m_prefix)
        m_prefix->setIcon(oribel::Icons::icon(m_prefixIcon, AppTheme::primaryColor(), 20));
}

SearchTextField::SearchTextField(QWidget* parent, const QString& hint) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_line = new QLineEdit(this);
    m_line->setObjectName(QStringLiteral("SearchInput"));
    m_line->setPlaceholderText(hint);
    m_line->setMinimumHeight(48);
    m_search =
        m_line->addAction(oribel::Icons::icon(QStringLiteral("search"), AppTheme::textSecondaryColor(), 22),
                          QLineEdit::LeadingPosition);
    m_clear =
        m_line->addAction(oribel::Icons::icon(QStringLiteral("clear"), AppTheme::textSecondaryColor(), 20),
                          QLineEdit::TrailingPosition);
    m_clear->setToolTip(QStringLiteral("مسح"));
    // An empty box sends no textChanged at the start, so the button is hidden by hand.
    m_clear->setVisible(false);
    layout->addWidget(m_line);
    setFocusProxy(m_line);

    connect(m_line, &QLineEdit::textChanged, this, [this](const QString& t) {
        m_clear->setVisible(!t.isEmpty());
        Q_EMIT changed(t);
    });
    connect(m_clear, &QAction::triggered, this, [this] {
        // Without the block, clearing would also emit changed() with an empty text before
        // cleared(). The handler above is silenced too, which is why the button is hidden here.
        // Signals of this widget itself still go out.
        const QSignalBlocker block(m_line);
        m_line->clear();
        m_clear->setVisible(false);
        Q_EMIT cleared();
    });
}

QString SearchTextField::text() const {
    return m_line->text();
}

void SearchTextField::setText(const QString& text) {
    // A new text is reported through changed(), as if typed; an empty one does not emit cleared().
    m_line->setText(text);
}
