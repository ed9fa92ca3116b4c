#pragma once

#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// A labelled form field: the label above (14, semi-bold), a filled white input
// with a primary prefix icon, a grey border that turns primary when focused and
// red while the validator reports an error, and the error text under it.
class CustomTextField : public QWidget {
    Q_OBJECT
public:
    enum class Keyboard { Text, Email, Number, Phone };
    // Returns the error text for a value, or an empty string when it is valid.
    using Validator = std::function<QString(const QString&)>;

    CustomTextField(const QString& label, const QString& hint, const QString& prefixIcon = {},
                    QWidget* parent = nullptr, int lines = 1);

    QString text() const;
    void setText(const QString& text);
    void clear() { setText(QString()); }

    void setObscure(bool obscure);
    bool isObscure() const { return m_obscure; }
    void setKeyboard(Keyboard keyboard);
    void setReadOnly(bool readOnly);
    void setValidator(Validator validator) { m_validator = std::move(validator); }
    // Runs the validator and shows (or clears) its message. True when valid.
    bool validate();
    void setErrorText(const QString& error);
    QString errorText() const;

    // A trailing button inside the field (e.g. the eye of a password field).
    QAction* addSuffixButton(const QString& icon, const QString& toolTip = {});
    void setSuffixIcon(QAction* action, const QString& icon);

    QLineEdit* lineEdit() const { return m_line; }       // null for multi-line fields
    QPlainTextEdit* textEdit() const { return m_multi; } // null for one-line fields
    QWidget* input() const;
    QLabel* label() const { return m_label; }

Q_SIGNALS:
    void textChanged(const QString& text);
    void returnPressed();

private:
    void refreshIcons();

    QLabel* m_label = nullptr;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_multi = nullptr;
    QLabel* m_error = nullptr;
    QAction* m_prefix = nullptr;
    QString m_prefixIcon;
    QList<QPair<QAction*, QString>> m_suffixes;
    Validator m_validator;
    bool m_obscure = false;
};

// The members screen's search box: borderless white field, search icon, the hint
// "البحث عن منخرط..." and a clear button shown only while it holds text.
class SearchTextField : public QWidget {
    Q_OBJECT
public:
    explicit SearchTextField(QWidget* parent = nullptr,
                             const QString& hint = QStringLiteral("البحث عن منخرط..."));

    QString text() const;
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return m_line; }
    QAction* clearAction() const { return m_clear; }

Q_SIGNALS:
    void changed(const QString& text);
    void cleared();

private:
    QLineEdit* m_line = nullptr;
    QAction* m_search = nullptr;
    QAction* m_clear = nullptr;
};
