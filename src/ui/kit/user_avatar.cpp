#include "kit/user_avatar.h"

#include "backend/error_messages.h"
#include "config/app_theme.h"
#include "kit/app_dialog.h"
#include "kit/kit.h"
#include "kit/logo_image.h"
#include "providers/auth_provider.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/oribel_app.h"
#include "style/app_style.h"
#include "utils/console_log.h"
#include "utils/icons.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The primary colour at `alpha` laid over white, as an opaque colour. The circle
// sits on the primary-coloured bar, where a see-through tint of the same colour
// would vanish (circle, ring and initials all blend into the bar).
QColor tintOverWhite(const QColor& color, double alpha) {
    auto mix = [alpha](int c) { return int(qRound(255 * (1 - alpha) + c * alpha)); };
    return QColor(mix(color.red()), mix(color.green()), mix(color.blue()));
}

QColor primaryTint(double alpha) {
    return tintOverWhite(AppTheme::primaryColor(), alpha);
}

// True when every drawn pixel of `letters` lies inside the ring and clear of the badge's disc.
bool lettersFit(const QImage& letters, int size, const QRectF& badge) {
    const QPointF centre(size / 2.0, size / 2.0);
    for (int y = 0; y < letters.height(); ++y)
        for (int x = 0; x < letters.width(); ++x) {
            if (qAlpha(letters.pixel(x, y)) < 64)
                continue;
            const QPointF at(x + 0.5, y + 0.5);
            if (QLineF(centre, at).length() > size / 2.0 - 2 ||
                QLineF(badge.center(), at).length() < badge.width() / 2 + 1)
                return false;
        }
    return true;
}

// The initials' font: 40 % of the circle, smaller only when letters that wide
// would run into the ring or under the camera badge.
QFont initialsFont(const QString& text, int size, const QRectF& badge, const QRect& area) {
    for (double pixels = size * 0.4; pixels > 6; pixels -= 0.5) {
        const QFont font = AppStyle::sizedFont(Kit::TextRole::Initial, pixels);
        QImage letters(size, size, QImage::Format_ARGB32_Premultiplied);
        letters.fill(Qt::transparent);
        QPainter p(&letters);
        p.setFont(font);
        p.setPen(Kit::color(Kit::Tone::Primary));
        p.drawText(area, Qt::AlignCenter, text);
        p.end();
        if (lettersFit(letters, size, badge))
            return font;
    }
    return AppStyle::sizedFont(Kit::TextRole::Initial, 6);
}

// The initials on their tinted disc, in a font of their own: the application's
// stylesheet gives labels its fonts again whenever it is applied (at the first
// show, and with every new theme), which left the letters thin.
class InitialsDisc : public QLabel {
public:
    using QLabel::QLabel;
    void setLetterFont(const QFont& font) {
        m_font = font;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(primaryTint(0.2));
        p.drawEllipse(QRectF(rect()));
        p.setPen(AppTheme::primaryColor());
        p.setFont(m_font);
        p.drawText(contentsRect(), int(alignment()), text());
    }

private:
    QFont m_font;
};

// The name beside the circle, likewise in a font of its own.
class NameLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setNameFont(const QFont& font) {
        m_font = font;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(m_font);
        return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(m_font);
        p.drawText(rect(), int(Qt::AlignVCenter | Qt::AlignLeading), text());
    }

private:
    QFont m_font;
};

// A free coroutine, not a capturing lambda: the lambda would be gone while it waits.
QCoro::Task<void> runPhotoOptions(QPointer<UserAvatar> self, QDialog* sheet) {
    const int answer = co_await DialogUtils::showModal(sheet);
    if (self && answer == QDialog::Accepted)
        co_await self->_pickPhoto();
}
} // namespace

QString UserAvatar::_getInitials(const QString& name) {
    const QStringList parts = name.trimmed().split(QLatin1Char(' '));
    // Two spaces in a row leave an empty piece: skip empties so there are still initials.
    QStringList words;
    for (const QString& p : parts)
        if (!p.isEmpty())
            words << p;
    if (parts.size() >= 2 && words.size() >= 2)
        return (words[0].left(1) + words[1].left(1)).toUpper();
    if (name.isEmpty())
        return QStringLiteral("?");
    const QString first = words.isEmpty() ? name.left(1) : words[0].left(1);
    return first.trimmed().isEmpty() ? QStringLiteral("?") : first.toUpper();
}

UserAvatar::UserAvatar(int size, QWidget* parent) : QWidget(parent), m_size(size) {
    setObjectName(QStringLiteral("UserAvatar"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setToolTip(QStringLiteral("تغيير الصورة"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    // Painted circles: the primary colour is read at each paint, so a new theme shows at once.
    // The circle stands on the primary-coloured bar, hence tints laid over white.
    auto* circle = new Kit::Disc(this);
    circle->setColors([] { return primaryTint(0.1); }, [] { return primaryTint(0.3); }, 2);
    m_circle = circle;
    m_circle->setObjectName(QStringLiteral("AvatarCircle"));
    auto* stack = new QVBoxLayout(m_circle);
    stack->setContentsMargins(2, 2, 2, 2);
    m_photo = new LogoImage(m_circle);
    m_photo->setCircular(true);
    m_initials = new InitialsDisc(m_circle);
    m_initials->setObjectName(QStringLiteral("AvatarInitials"));
    m_initials->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_photo);
    stack->addWidget(m_initials);
    auto* badge = new Kit::Disc(m_circle);
    badge->setColors([] { return AppTheme::primaryColor(); });
    m_badge = badge;
    m_badge->setAlignment(Qt::AlignCenter);
    row->addWidget(m_circle);

    m_name = new NameLabel(this);
    m_name->setObjectName(QStringLiteral("AvatarName"));
    Kit::setTone(m_name, Kit::Tone::OnPrimary);
    m_name->setTextFormat(Qt::PlainText);
    row->addWidget(m_name);

    connect(&OribelApp::store<AuthProvider>(), &AuthProvider::changed, this, &UserAvatar::rebuild);
    connect(m_photo, &LogoImage::settled, this, [this] {
        // A photo that cannot be loaded falls back to the initials.
        const bool ok = m_photo->shows() == LogoImage::Shows::Remote;
        m_photo->setVisible(ok);
        m_initials->setVisible(!ok);
    });
    rebuild();
}

void UserAvatar::setAvatarSize(int size) {
    if (size == m_size)
        return;
    m_size = size;
    rebuild();
}

QString UserAvatar::nameText() const {
    return m_name->isHidden() ? QString() : m_name->text();
}

void UserAvatar::rebuild() {
    const auto& user = OribelApp::store<AuthProvider>().currentUser();
    if (!user) {
        m_circle->hide();
        m_name->hide();
        setFixedSize(0, 0);
        return;
    }
    const int size = m_size;
    m_circle->show();
    m_name->show();
    m_circle->setFixedSize(size, size);
    const int badge = qMax(12, int(size * 0.3) + 4);
    // Over the circle's lower corner on the end side (the left in this window).
    const QRect badgeArea(layoutDirection() == Qt::RightToLeft ? 0 : size - badge, size - badge, badge,
                          badge);
    const QString name = user->fullName.value_or(user->email);
    m_initials->setText(_getInitials(name));
    static_cast<InitialsDisc*>(m_initials)
        ->setLetterFont(initialsFont(m_initials->text(), size, badgeArea, QRect(2, 2, size - 4, size - 4)));
    if (user->photoUrl && !user->photoUrl->isEmpty()) {
        m_photo->show();
        m_initials->hide();
        m_photo->setSource(user->photoUrl, QString());
    } else {
        m_photo->hide();
        m_initials->show();
    }
    m_badge->setFixedSize(badge, badge);
    m_badge->setPixmap(oribel::Icons::pixmap(QStringLiteral("camera_alt"), Kit::color(Kit::Tone::OnPrimary),
                                             int(size * 0.3)));
    m_badge->move(badgeArea.topLeft());
    m_badge->raise();

    m_name->setText(user->fullName.value_or(QStringLiteral("مستخدم")));
    static_cast<NameLabel*>(m_name)->setNameFont(AppStyle::sizedFont(Kit::TextRole::Emphasis, size * 0.38));
    layout()->setSpacing(int(size * 0.2));
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedHeight(size);
}

void UserAvatar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OribelApp::store<AuthProvider>().currentUser())
        _showPhotoOptions();
}

void UserAvatar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        _showPhotoOptions();
        return;
    }
    QWidget::keyPressEvent(event);
}

void UserAvatar::_showPhotoOptions() {
    auto* sheet = new AppDialog(this);
    sheet->setObjectName(QStringLiteral("PhotoOptions"));
    sheet->setHeader(QStringLiteral("صورة المستخدم"), QStringLiteral("account_circle"));
    auto* pick =
        new QPushButton(oribel::Icons::icon(QStringLiteral("photo_library"), AppTheme::primaryColor(), 22),
                        QStringLiteral("اختيار من المعرض"), sheet);
    pick->setObjectName(QStringLiteral("PickPhoto"));
    pick->setProperty("flat", true);
    pick->setFlat(true);
    auto* cancel =
        new QPushButton(oribel::Icons::icon(QStringLiteral("cancel"), AppTheme::textSecondaryColor(), 22),
                        QStringLiteral("إلغاء"), sheet);
    cancel->setProperty("flat", true);
    cancel->setFlat(true);
    for (QPushButton* b : {pick, cancel}) {
        Kit::setKind(b, QStringLiteral("sheetOption"));
        sheet->body()->addWidget(b);
    }
    connect(pick, &QPushButton::clicked, sheet, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    runPhotoOptions(QPointer<UserAvatar>(this), sheet);
}

QCoro::Task<void> UserAvatar::_pickPhoto() {
    QPointer<UserAvatar> self(this);
    try {
        const QString path = co_await FileChooser::chooseImage(this);
        if (path.isEmpty() || !self)
            co_return; // cancelled: nothing to say
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            consoleLog(QStringLiteral("Photo not read from %1: %2").arg(path, file.errorString()));
            DialogUtils::showErrorDialog(this, QStringLiteral("تعذرت قراءة الملف المختار"));
            co_return;
        }
        const QByteArray bytes = file.readAll();
        if (!FileChooser::isImage(bytes)) {
            DialogUtils::showErrorDialog(this, QStringLiteral("الملف المختار ليس صورة"));
            co_return;
        }
        const auto address =
            co_await OribelApp::store<AuthProvider>().uploadUserPhoto(bytes, QFileInfo(path).fileName());
        if (!self)
            co_return;
        if (!address)
            DialogUtils::showErrorDialog(this, QStringLiteral("فشل تحديث الصورة"));
        else
            DialogUtils::showSuccessDialog(this, QStringLiteral("تم تحديث الصورة بنجاح"));
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}
