#pragma once

#include <QTabBar>
#include <QTabWidget>

// Tabs whose icon stands right beside the label, the pair centred in the tab.
// The platform style puts the icon at the tab's edge, far from a centred label
// once the tabs stretch across a wide window.
class IconTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit IconTabBar(QWidget* parent = nullptr);

    struct Layout {
        QRect icon;
        QRect text;
    };
    // The icon before the label in reading order, `gap` apart, centred in `tab`.
    static Layout layout(const QRect& tab, const QSize& icon, int textWidth, Qt::LayoutDirection direction,
                         int gap = 8);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A QTabWidget on an IconTabBar: the same interface, the tabs drawn as above.
class IconTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit IconTabWidget(QWidget* parent = nullptr);
};
