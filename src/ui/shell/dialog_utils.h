#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QDialog;
class QWidget;

// The standard dialogs. Each is drawn over the window that holds `parent` and
// returns at once; the confirmations complete with the answer (a dismissal by
// Escape or a click outside answers no). Nothing here runs a nested event loop.
class DialogUtils {
public:
    DialogUtils() = delete;

    static void showErrorDialog(QWidget* parent, const QString& message);   // "خطأ"
    static void showSuccessDialog(QWidget* parent, const QString& message); // "نجاح"
    static void showWarningDialog(QWidget* parent, const QString& message); // "تنبيه"
    // "حذف الدفعة": "إلغاء" answers false, "تأكيد" (red) true.
    static QCoro::Task<bool> showConfirmDialog(QWidget* parent, const QString& message);

    // Any yes/no question (logout, deletions...). Answers true only for the confirm button.
    struct Question {
        QString title;
        QString message;
        QString icon = QStringLiteral("help");
        QColor iconColor; // default: warning colour
        QString cancelText = QStringLiteral("إلغاء");
        QString confirmText = QStringLiteral("تأكيد");
        bool dangerous = true; // red confirm button, else primary
    };
    static QCoro::Task<bool> ask(QWidget* parent, Question question);

    // A dialog with a title row, the caller's `content` and one "حسناً" button.
    // Not waited for. Takes ownership of `content`.
    static void showCustom(QWidget* parent, const QString& title, const QString& icon,
                           const QColor& iconColor, QWidget* content,
                           const QString& buttonText = QStringLiteral("حسناً"));

    // Shows a dialog built by the caller (an AppDialog, usually) and completes with
    // its result code when it closes (QDialog::Rejected if it is destroyed first).
    // The dialog is deleted afterwards. The caller keeps a QPointer to itself.
    static QCoro::Task<int> showModal(QDialog* dialog);
};

// One dialog as the test seam saw it.
struct ShownDialog {
    QString kind; // "error", "success", "warning", "confirm", "question", "custom", "modal"
    QString title;
    QString message; // the message, or the texts of a custom dialog's labels and lists joined by '\n'
};

// Test seam: while one exists, the standard dialogs are recorded instead of shown
// and the confirmations take their answers from `answers` (front first; when it
// is empty they are dismissed, i.e. answer no). Dialogs given to showModal are
// recorded, then handed to `onModal` (which may fill fields and click buttons);
// if it leaves the dialog open, it stays shown until the test closes it.
class DialogRecorder {
public:
    DialogRecorder();
    ~DialogRecorder();
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;

    QList<ShownDialog> shown;
    QList<std::optional<bool>> answers;
    std::function<void(QDialog*)> onModal;
    QList<QDialog*> openModals() const; // dialogs given to showModal and still open

    int count(const QString& kind) const;
    QStringList messages(const QString& kind) const;
    void clear() { shown.clear(); }

    static DialogRecorder* current();
};
