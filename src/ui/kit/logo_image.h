#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

// Images by address (http(s) or file://), fetched once and kept in memory.
namespace ImageCache {
// The image, or a null image when it cannot be loaded. Never raises.
QCoro::Task<QImage> load(QString url);
// Already loaded (or known to fail): the image, else none.
std::optional<QImage> cached(const QString& url);
void clear();
} // namespace ImageCache

// A picture with fallbacks: the image at an address; if it cannot be loaded, the
// image shipped with the program; if that fails too, a Material icon. Drawn
// scaled to fit, optionally clipped to a circle.
class LogoImage : public QWidget {
    Q_OBJECT
public:
    enum class Shows { Loading, Remote, Asset, Icon };

    explicit LogoImage(QWidget* parent = nullptr);

    // `url` none: the asset at once. The asset defaults to the association's logo.
    void setSource(const std::optional<QString>& url,
                   const QString& asset = QStringLiteral(":/assets/images/logo.png"));
    void setFallbackIcon(const QString& icon, int size, const QColor& color = {});
    void setCircular(bool circular) { m_circular = circular; }
    Shows shows() const { return m_shows; }

Q_SIGNALS:
    void settled();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QCoro::Task<void> fetch(QString url, quint64 serial);
    void useAsset();

    QString m_asset;
    QString m_icon = QStringLiteral("groups");
    int m_iconSize = 50;
    QColor m_iconColor;
    QImage m_image;
    Shows m_shows = Shows::Loading;
    bool m_circular = false;
    quint64 m_serial = 0;
    std::optional<QString> m_url;
};
