#pragma once

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

// The raised action button: 50 high, primary background, white bold text with an
// optional Material icon. While loading it shows only a white progress ring and
// ignores presses. Colours are read when it paints, so a theme change shows at once.
class CustomButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CustomButton(const QString& text, const QString& icon = {}, QWidget* parent = nullptr);

    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setIconName(const QString& icon);
    QString iconName() const { return m_icon; }
    // Overrides the primary background (e.g. a red "delete" button).
    void setBackground(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString m_icon;
    QColor m_background;
    bool m_loading = false;
    int m_phase = 0;
    QVariantAnimation* m_spin = nullptr;
};

// The outlined button: primary 2-pixel border, primary icon and bold text.
class CustomOutlinedButton : public QAbstractButton {
    Q_OBJECT
public:
    CustomOutlinedButton(const QString& text, const QString& icon, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_icon;
};
