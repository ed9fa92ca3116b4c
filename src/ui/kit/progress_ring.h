#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// An indeterminate circular progress indicator. Without a colour it uses the
// current primary colour each time it paints.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int diameter = 36, double stroke = 3, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

    // Draws one frame of a ring (also used by views that paint it themselves).
    static void paintRing(QPainter& p, const QRectF& rect, const QColor& color, double stroke, int phase);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int m_diameter;
    double m_stroke;
    QColor m_color;
    int m_phase = 0;
    QVariantAnimation* m_spin = nullptr;
};
