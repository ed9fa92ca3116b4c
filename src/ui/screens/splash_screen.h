#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

class LogoImage;
class QLabel;

// The first page: the association's identity for two seconds while the settings
// load, then the login page, or the dashboard when the user is already known.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(QWidget* parent = nullptr);

    // The wait before the settings load (2000 ms; tests shorten it).
    static void setWaitMs(int ms);
    static int waitMs();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> _init();
    void rebuild();

    LogoImage* m_logo = nullptr;
    QLabel* m_name = nullptr;
    bool m_started = false;
};
