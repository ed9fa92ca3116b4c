#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QPainter;
class QVariantAnimation;

// A tile of the dashboard menu: a diagonal gradient of its colour, a white icon on
// a translucent badge and the title in white. It grows by 5 % under the mouse and,
// as the `index`-th tile, fades and slides in after index × 100 milliseconds.
class CustomCard : public QWidget {
    Q_OBJECT
public:
    CustomCard(const QString& title, const QString& icon, const QColor& color, int index,
               QWidget* parent = nullptr);

    QString title() const { return m_title; }
    int index() const { return m_index; }
    int entranceDelayMs() const { return m_index * 100; }
    double hoverScale() const { return m_scale; }
    double entranceProgress() const { return m_entrance; }
    // Skips the entrance (tests, re-use).
    void finishEntrance();
    // A low tile for a side rail: the badge at the start side, the title beside it
    // on one line. Same colour, icon and title.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void animateHover(bool in);
    // Shadow, gradient, badge, title and focus ring, `slide` pixels low.
    void paintTile(QPainter& p, double slide);
    void paintCompact(QPainter& p, const QRectF& full);
    // The tile at rest, drawn once for the frames of its entrance.
    const QPixmap& entranceImage();

    QString m_title;
    QString m_icon;
    QColor m_color;
    int m_index;
    double m_scale = 1.0;
    double m_entrance = 0.0;
    bool m_pressed = false;
    bool m_entranceStarted = false;
    QVariantAnimation* m_hover = nullptr;
    QVariantAnimation* m_enter = nullptr;
    QPixmap m_entranceImage;
    bool m_entranceImageFocus = false;
    bool m_compact = false;
};
