#pragma once

#include <QWidget>

class QLabel;
class QVariantAnimation;

// A primary progress ring with a message under it, centred.
class LoadingWidget : public QWidget {
    Q_OBJECT
public:
    explicit LoadingWidget(const QString& message = {}, QWidget* parent = nullptr);
    QString message() const;

private:
    QLabel* m_message = nullptr;
};

// A white rounded block with a light sheen sweeping across it, shown where data
// is still loading. A width of 0 or less takes the available width.
class ShimmerLoading : public QWidget {
    Q_OBJECT
public:
    ShimmerLoading(int width, int height, int radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int m_radius;
    double m_phase = 0;
    QVariantAnimation* m_sweep = nullptr;
};

// `count` shimmering rows (70 high, radius 12, 12 apart), not scrollable themselves.
class ShimmerList : public QWidget {
    Q_OBJECT
public:
    explicit ShimmerList(int count, QWidget* parent = nullptr);
    int count() const { return m_count; }

private:
    int m_count;
};
