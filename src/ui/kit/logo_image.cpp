/*
 * Loads pictures by address into a cache shared by the whole process, and shows them in a widget
 * with fallbacks. setSource answers from the cache when it can; otherwise fetch awaits
 * ImageCache::load and applies the result. A request that is not overtaken ends as Remote, Asset
 * or Icon and emits settled. The cache has no lock, so it must be used from one thread.
 */
#include "kit/logo_image.h"

#include "backend/request_deadline.h"
#include "config/app_theme.h"
#include "utils/icons.h"

#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

namespace ImageCache {

namespace {
// A null image in the map marks an address that was tried and failed; a missing key means it has
// not finished loading.
QHash<QString, QImage>& images() {
    static QHash<QString, QImage> map;
    return map;
}

QNetworkAccessManager& network() {
    // One long-lived manager for every picture.
    static auto* manager = new QNetworkAccessManager;
    return *manager;
}
} // namespace

std::optional<QImage> cached(const QString& url) {
    auto it = images().constFind(url);
    if (it == images().constEnd())
        return std::nullopt;
    return *it;
}

// Failed addresses are forgotten too, so they can be tried again.
void clear() {
    images().clear();
}

// The address is taken by value because the coroutine still needs it after it has been suspended.
QCoro::Task<QImage> load(QString url) {
    if (auto hit = cached(url))
        co_return *hit;
    QImage image;
    const QUrl address(url);
    if (address.isLocalFile() || url.startsWith(QLatin1String(":/"))) {
        image.load(address.isLocalFile() ? address.toLocalFile() : url);
    } else if (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https")) {
        QNetworkRequest request(address);
        // Qt aborts the request when no data moves for 15 seconds; the reply then has an error and
        // the image stays null.
        request.setTransferTimeout(15000);
        QNetworkReply* reply = network().get(request);
        co_await RequestDeadline::finish(reply, RequestDeadline::configured());
        if (reply->error() == QNetworkReply::NoError)
            image.loadFromData(reply->readAll());
        reply->deleteLater();
    }
    // Failures are stored as well, so a bad address is not requested again before clear().
    images().insert(url, image);
    co_return image;
}

} // namespace ImageCache

LogoImage::LogoImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void LogoImage::setFallbackIcon(const QString& icon, int size, const QColor& color) {
    m_icon = icon;
    m_iconSize = size;
    m_iconColor = color;
    update();
}

void LogoImage::setSource(const std::optional<QString>& url, const QString& asset) {
    // A new widget is in Loading with no address, so without the state check a first call with no
    // address and an empty asset would be taken for a repeat.
    if (m_url == url && m_asset == asset && m_shows != Shows::Loading)
        return;
    m_url = url;
    m_asset = asset;
    // Raised on every path, so a switch to the asset or a cached picture also cancels the effect
    // of a running fetch.
    const quint64 serial = ++m_serial;
    if (!url || url->isEmpty()) {
        useAsset();
        return;
    }
    if (auto hit = ImageCache::cached(*url)) {
        if (!hit->isNull()) {
            m_image = *hit;
            m_shows = Shows::Remote;
            update();
            Q_EMIT settled();
        } else {
            useAsset();
        }
        return;
    }
    // Set before fetch, since a local file loads without suspending and fetch may settle the state
    // before it returns.
    m_shows = Shows::Loading;
    update();
    fetch(*url, serial);
}

QCoro::Task<void> LogoImage::fetch(QString url, quint64 serial) {
    QPointer<LogoImage> self(this);
    const QImage image = co_await ImageCache::load(url);
    // The widget may be gone or have a newer source after the wait. self is tested first because
    // m_serial belongs to the widget.
    if (!self || serial != m_serial)
        co_return;
    if (image.isNull()) {
        useAsset();
        co_return;
    }
    m_image = image;
    m_shows = Shows::Remote;
    update();
    Q_EMIT settled();
}

// An asset that cannot be read gives a null image, which selects the icon.
void LogoImage::useAsset() {
    m_image = QImage(m_asset);
    m_shows = m_image.isNull() ? Shows::Icon : Shows::Asset;
    update();
    Q_EMIT settled();
}

// While loading, nothing is drawn.
void LogoImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area(rect());
    if (m_circular) {
        QPainterPath clip;
        clip.addEllipse(area);
        p.setClipPath(clip);
    }
    if (m_shows == Shows::Remote || m_shows == Shows::Asset) {
        // A circle is covered fully and the overhang clipped: 200x100 in a 50x50 area becomes
        // 100x50. Otherwise the whole picture fits inside, here as 50x25.
        QSizeF size =
            QSizeF(m_image.size())
                .scaled(area.size(), m_circular ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        const QRectF target(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2,
                            size.width(), size.height());
        p.drawImage(target, m_image);
    } else if (m_shows == Shows::Icon) {
        // Without a valid colour the theme's primary is read at each paint.
        const QColor color = m_iconColor.isValid() ? m_iconColor : AppTheme::primaryColor();
        const int side = qMin(m_iconSize, qMin(width(), height()));
        p.drawPixmap(QPointF(area.center().x() - side / 2.0, area.center().y() - side / 2.0),
                     oribel::Icons::pixmap(m_icon, color, side));
    }
}
