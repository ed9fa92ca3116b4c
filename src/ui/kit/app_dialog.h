#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;
class QFrame;
class QScrollArea;

// A dialog drawn inside the main window: a dark veil over the whole window and a
// white rounded card in its middle. Clicking the veil or pressing Escape dismisses
// it (rejected); Enter presses the default button. It is an ordinary QDialog
// (accept/reject/finished), shown with show() or DialogUtils::showModal, never exec().
class AppDialog : public QDialog {
    Q_OBJECT
public:
    enum class ButtonKind { Primary, Text, Danger };

    // `anyWidget` may be any widget of the window; the dialog covers its window.
    explicit AppDialog(QWidget* anyWidget);
    ~AppDialog() override;

    // Title row: an optional Material icon, then the title (bold, 18).
    void setHeader(const QString& title, const QString& icon = {}, const QColor& iconColor = {});
    // The caller's content goes here, between the title row and the buttons; it
    // scrolls when the window is too short for it.
    QVBoxLayout* body() const { return m_body; }
    QScrollArea* bodyScroll() const { return m_scroll; }
    // Buttons line up at the end side in the order added. The button closes the
    // dialog with `result` unless `closes` is false (connect clicked yourself then).
    QPushButton* addButton(const QString& text, ButtonKind kind, int result, bool closes = true);
    void setCardWidth(int maxWidth);
    // Dismissal by clicking the veil (default on).
    void setDismissible(bool on) { m_dismissible = on; }
    // Escape closes with `result` instead of rejecting (a question whose "no" is an answer).
    void setEscapeResult(int result) { m_escapeResult = result; }
    // What Escape does: the answer set above, else reject().
    void escape();
    // Something was typed in a field since it was filled (QLineEdit::isModified and the like).
    bool hasUnsavedInput() const;
    // The question asked before typed input is thrown away: "تجاهل التغييرات؟".
    static QString discardQuestion();

public Q_SLOTS:
    // Escape or a click on the veil: asks first when typed input would be lost.
    void reject() override;
    QString title() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void followWindow();

    QFrame* m_card = nullptr;
    QWidget* m_headerRow = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QVBoxLayout* m_body = nullptr;
    QScrollArea* m_scroll = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    bool m_dismissible = true;
    std::optional<int> m_escapeResult;
    bool m_asking = false;
    QPointer<QWidget> m_returnFocus; // where the keyboard was before; it goes back there
};
