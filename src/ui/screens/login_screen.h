#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

class CustomButton;
class CustomTextField;
class LogoImage;
class QAction;
class QLabel;
class QStackedWidget;
class QScrollArea;
class QVBoxLayout;

// Sign-in with e-mail and password. On the embedded database with no user at
// all it offers instead the form that creates the first administrator.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(QWidget* parent = nullptr);

    bool showsFirstRunForm() const;
    // The first-run check has finished.
    bool isFormSettled() const { return m_settled; }
    CustomTextField* emailField() const { return m_email; }
    CustomTextField* passwordField() const { return m_password; }
    CustomButton* loginButton() const { return m_login; }

public Q_SLOTS:
    void _login();

Q_SIGNALS:
    // The first-run check has finished (either form is now final).
    void formSettled();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    QCoro::Task<void> signIn();
    QCoro::Task<void> checkFirstRun();
    QCoro::Task<void> createFirstAdmin();
    QWidget* buildLoginForm();
    QWidget* buildFirstRunForm();
    void rebuild();
    void applyLayout();
    // Typing goes to the first field of the form shown (e-mail, or the first-run name).
    void focusFirstField();

    QScrollArea* m_scroll = nullptr;
    QWidget* m_card = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;
    QStackedWidget* m_forms = nullptr;
    QList<LogoImage*> m_logos;
    QList<QLabel*> m_titles;

    CustomTextField* m_email = nullptr;
    CustomTextField* m_password = nullptr;
    QAction* m_eye = nullptr;
    CustomButton* m_login = nullptr;
    bool m_obscurePassword = true;
    bool m_settled = false;

    QWidget* m_firstRun = nullptr;
    QScrollArea* m_firstRunScroll = nullptr;
    CustomTextField* m_adminName = nullptr;
    CustomTextField* m_adminEmail = nullptr;
    CustomTextField* m_adminPassword = nullptr;
    CustomTextField* m_adminConfirm = nullptr;
    CustomButton* m_create = nullptr;
};
