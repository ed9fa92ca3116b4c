#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

class AppBar;
class AutoDeductionService;
class ChartWidget;
class CustomCard;
class LogoImage;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class UserAvatar;
class WelcomeOverlay;

// The dashboard reached after sign-in: the menu of the screens the user's role
// allows, the year's chart and totals, the latest activity, the greeting, the
// automatic deduction on the 20th and the low-balance alerts.
//
// Menu entries open their screens through ScreenRegistry (see screen_registry.h);
// closing such a screen reloads the dashboard's figures.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    struct MenuEntry {
        QString key; // ScreenRegistry key
        QString title;
        QString icon;
        QColor color;
        bool adminOnly;
    };
    static const QList<MenuEntry>& menuEntries();
    // Shown while the month's automatic deduction runs.
    static QString deductionBusyText();

    explicit HomeScreen(QWidget* parent = nullptr);
    ~HomeScreen() override;

    int selectedYear() const { return m_selectedYear; }
    bool showsWelcome() const;
    WelcomeOverlay* welcomeOverlay() const;
    QList<CustomCard*> menuCards() const { return m_cards; }
    // The five values, in the order of the cards, as shown.
    QStringList summaryTexts() const;
    QList<QLabel*> summaryValueLabels() const { return m_summaryValues; }
    // The scrolling area of the figures (the menu has its own rail on wide windows).
    QScrollArea* figuresArea() const { return m_scroll; }
    bool menuInRail() const { return m_wide; }

public Q_SLOTS:
    // Reloads the figures (F5, return from a menu screen).
    void refresh();
    void previousYear() { _changeYear(-1); }
    void nextYear() { _changeYear(+1); }

Q_SIGNALS:
    // A run of _loadData has finished (tests wait for it).
    void loaded();

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> _loadData();
    QCoro::Task<void> _processAutoDeductions();
    QCoro::Task<void> _showLowBalanceAlerts();
    QCoro::Task<void> _logout();
    QCoro::Task<void> _changeYearLoads(int year);
    void _changeYear(int delta);
    void _navigateTo(const MenuEntry& entry);
    void _dismissWelcome();
    void maybeShowWelcome();

    void buildBar();
    void arrange();
    void rebuildMenu();
    void layoutMenu();
    void updateHeader();
    void updateYear();
    void updateChart();
    void updateSummary();
    void updateActivities();
    void updateAll();

    int m_selectedYear;
    bool m_showWelcome = true;
    bool m_lowBalanceAlertsShown = false;
    bool m_started = false;
    std::unique_ptr<AutoDeductionService> m_autoDeductionService;

    AppBar* m_bar = nullptr;
    UserAvatar* m_avatar = nullptr;
    LogoImage* m_logo = nullptr;
    QWidget* m_logoBox = nullptr;
    QLabel* m_name = nullptr;
    static constexpr int kRailWidth = 240;
    static constexpr int kRailTileHeight = 56;
    bool m_arranged = false;
    bool m_wide = false; // the menu in the rail, the figures beside it
    QScrollArea* m_rail = nullptr;
    QVBoxLayout* m_railLayout = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_content = nullptr;
    QWidget* m_menuHolder = nullptr;
    QGridLayout* m_menu = nullptr;
    QWidget* m_yearRow = nullptr;
    QWidget* m_chartHolder = nullptr;
    QWidget* m_summaryHolder = nullptr;
    QGridLayout* m_summaryGrid = nullptr;
    QList<QWidget*> m_summaryCards;
    QWidget* m_activityBlock = nullptr;
    QWidget* m_lower = nullptr;
    QHBoxLayout* m_lowerLayout = nullptr;
    QList<CustomCard*> m_cards;
    QStringList m_menuKeys;
    int m_menuLaidOutFor = -1; // the viewport width the tiles were sized for
    QLabel* m_yearLabel = nullptr;
    QVBoxLayout* m_chartSlot = nullptr;
    QWidget* m_chartPlaceholder = nullptr;
    ChartWidget* m_chart = nullptr;
    QList<QLabel*> m_summaryValues;
    QLabel* m_activityHeading = nullptr;
    QVBoxLayout* m_activitySlot = nullptr;
    QString m_activityState;
    QPointer<WelcomeOverlay> m_overlay;
};
