#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

// The primary-coloured bar at the top of a page: a back button at the start side
// (it closes the page, see Navigator::pop), the centred title (Cairo bold 20,
// white) and action buttons at the end side. Colours come from the application
// stylesheet (object name "AppBar"), so a theme change recolours it at once.
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString& title, QWidget* parent = nullptr, bool showBack = true);

    void setTitle(const QString& title);
    QString title() const;
    // An action at the end side (white Material icon with a tooltip).
    QToolButton* addAction(const QString& icon, const QString& toolTip);
    // A widget of one's own at the start side (after the back button) or in the title's place.
    void addLeading(QWidget* w);
    void setTitleWidget(QWidget* w);
    QToolButton* backButton() const { return m_back; }

Q_SIGNALS:
    // Emitted by the back button before the page is closed; connect to handle it
    // yourself after calling setBackHandled(true).
    void backRequested();

public:
    void setBackHandled(bool handled) { m_backHandled = handled; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QHBoxLayout* m_leading = nullptr;
    QHBoxLayout* m_actions = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_titleWidget = nullptr;
    QToolButton* m_back = nullptr;
    bool m_backHandled = false;
};

// A white rounded panel (radius 16, faint shadow) used by pages to group content.
class CardFrame : public QWidget {
    Q_OBJECT
public:
    explicit CardFrame(QWidget* parent = nullptr, int radius = 16);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_radius;
};
