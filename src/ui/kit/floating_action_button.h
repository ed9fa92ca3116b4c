#pragma once

#include <QColor>
#include <QPushButton>

// An extended floating button (icon and label) at the bottom end corner of its host
// (bottom left in a right-to-left window), above the host's content. It follows the
// host's size by itself.
class FloatingActionButton : public QPushButton {
    Q_OBJECT
public:
    // The room a list keeps free under its last row so that the button, floating at
    // the bottom, never covers that row's buttons: its height, its margin and a gap.
    static constexpr int kClearance = 52 + 20 + 16;

    // An invalid colour means the theme's primary colour.
    FloatingActionButton(QWidget* host, const QString& text, const QString& icon, const QColor& color = {});
    void setLook(const QString& text, const QString& icon, const QColor& color = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
};
