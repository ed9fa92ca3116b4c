#pragma once

#include <QColor>
#include <QPushButton>

// An extended floating button (icon and label) at the bottom end corner of its host
// (bottom left in a right-to-left window), above the host's content. It follows the
// host's size by itself.
class FloatingActionButton : public QPushButton {
    Q_OBJECT
public:
    // An invalid colour means the theme's primary colour.
    FloatingActionButton(QWidget* host, const QString& text, const QString& icon, const QColor& color = {});
    void setLook(const QString& text, const QString& icon, const QColor& color = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
};
