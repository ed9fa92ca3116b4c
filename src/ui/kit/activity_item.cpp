/*
 * Builds and paints one activity row from a log entry. The action type is mapped to an icon name
 * and to a tone, and that tone colours the badge, the amount pill and the edge bar alike. The
 * constructor lays out the child widgets once from the entry; paintEvent draws the card beneath
 * them and reads the action type again from the stored copy.
 */
#include "kit/activity_item.h"

#include "kit/kit.h"
#include "style/app_style.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// The names returned here are passed to Icons::pixmap, so a new action type needs a branch both
// here and in toneFor; otherwise it falls through to the neutral defaults.
QString ActivityItem::iconFor(const QString& type) {
    if (type == ActionType::payment)
        return QStringLiteral("payments");
    if (type == ActionType::expense)
        return QStringLiteral("money_off");
    if (type == ActionType::memberAdd)
        return QStringLiteral("person_add");
    if (type == ActionType::memberUpdate)
        return QStringLiteral("edit");
    if (type == ActionType::memberDelete)
        return QStringLiteral("person_remove");
    if (type == ActionType::balanceAdd)
        return QStringLiteral("account_balance_wallet");
    if (type == ActionType::autoDeduction)
        return QStringLiteral("autorenew");
    if (type == ActionType::donation)
        return QStringLiteral("volunteer_activism");
    if (type == ActionType::support)
        return QStringLiteral("handshake");
    if (type == ActionType::paymentDelete)
        return QStringLiteral("delete");
    if (type == ActionType::balanceCorrection)
        return QStringLiteral("tune");
    return QStringLiteral("info");
}

QColor ActivityItem::colorFor(const QString& type) {
    // Going through toneFor keeps the edge bar in the same colour as the badge and the pill.
    return Kit::color(toneFor(type));
}

Kit::Tone ActivityItem::toneFor(const QString& type) {
    using Kit::Tone;
    if (type == ActionType::payment)
        return Tone::Success;
    // Spending money and removing a member share one tone; their icons tell them apart.
    if (type == ActionType::expense || type == ActionType::memberDelete)
        return Tone::Error;
    if (type == ActionType::memberAdd)
        return Tone::Primary;
    if (type == ActionType::memberUpdate)
        return Tone::Warning;
    if (type == ActionType::balanceAdd)
        return Tone::Secondary;
    if (type == ActionType::autoDeduction)
        return Tone::Accent;
    if (type == ActionType::donation)
        return Tone::Amber;
    if (type == ActionType::support)
        return Tone::Cyan;
    if (type == ActionType::paymentDelete)
        return Tone::Danger;
    if (type == ActionType::balanceCorrection)
        return Tone::Warning;
    return Tone::Neutral;
}

QString ActivityItem::timeText(const QDateTime& createdAt) {
    // The timestamp is converted to the machine's time zone before formatting: 13:05 UTC reads
    // 14:05 on a machine at UTC+1. The locale affects how the text is written, not the zone.
    return QLocale(QLocale::Arabic, QLocale::Morocco)
        .toString(createdAt.toLocalTime(), QStringLiteral("yyyy/MM/dd - HH:mm"));
}

QString ActivityItem::amountText(const std::optional<Money>& amount) {
    // The test is for presence, not for value, so an amount of zero still produces text.
    return amount ? amount->fixed2() + QStringLiteral(" د.م") : QString();
}

ActivityItem::ActivityItem(const ActivityLog& log, QWidget* parent) : QWidget(parent), m_log(log) {
    setObjectName(QStringLiteral("ActivityItem"));
    const Kit::Tone tone = toneFor(log.actionType);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 18, 12); // 4-pixel bar on the right plus padding
    row->setSpacing(12);

    auto* badge = new QLabel(this);
    badge->setObjectName(QStringLiteral("ActivityBadge"));
    badge->setFixedSize(44, 44);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(oribel::Icons::pixmap(iconFor(log.actionType), Kit::color(tone), 24));
    Kit::setKind(badge, QStringLiteral("activityBadge"));
    Kit::setTone(badge, tone);
    row->addWidget(badge, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* description = new QLabel(log.description, this);
    description->setObjectName(QStringLiteral("ActivityDescription"));
    Kit::setTextRole(description, Kit::TextRole::Label);
    description->setWordWrap(true);
    texts->addWidget(description);

    auto* meta = new QHBoxLayout;
    meta->setSpacing(4);
    // Adds one icon and text pair to the meta line. The lambda captures by reference, which holds
    // because it is called only while the constructor is running.
    auto addMeta = [&](const QString& icon, const QString& text, const QString& name) {
        auto* i = new QLabel(this);
        i->setPixmap(oribel::Icons::pixmap(icon, Kit::color(Kit::Tone::Muted), 12));
        auto* t = Kit::text(Kit::TextRole::Small, text, Kit::Tone::Muted, name, this);
        meta->addWidget(i);
        meta->addWidget(t);
    };
    addMeta(QStringLiteral("access_time"), timeText(log.createdAt), QStringLiteral("ActivityTime"));
    // The name may be absent or present but empty; both cases leave out the person icon along with
    // its text.
    if (log.userName && !log.userName->isEmpty()) {
        meta->addSpacing(12);
        addMeta(QStringLiteral("person"), *log.userName, QStringLiteral("ActivityUser"));
    }
    // The stretch takes up the spare width, so the time and user stay together at the start side.
    meta->addStretch(1);
    texts->addLayout(meta);
    // Stretch 1 gives the texts the width left over by the badge and the pill, which is what lets
    // a long description wrap.
    row->addLayout(texts, 1);

    if (log.amount) {
        auto* pill = new QLabel(amountText(log.amount), this);
        pill->setObjectName(QStringLiteral("ActivityAmount"));
        pill->setAlignment(Qt::AlignCenter);
        Kit::setTextRole(pill, Kit::TextRole::CaptionStrong);
        Kit::setKind(pill, QStringLiteral("activityAmount"));
        Kit::setTone(pill, tone);
        // Maximum stops the pill from growing beyond its size hint, so it stays as wide as its
        // text needs.
        pill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        row->addWidget(pill, 0, Qt::AlignVCenter);
    }
}

void ActivityItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The body ends 3 pixels above the bottom edge to leave room for the shadow, which is the same
    // shape moved down by 2. In a row 70 high the body spans 1 to 67 and the shadow 3 to 69.
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -3);
    QPainterPath shadow;
    shadow.addRoundedRect(body.translated(0, 2), 12, 12);
    p.fillPath(shadow, AppStyle::shadow(10));
    QPainterPath path;
    path.addRoundedRect(body, 12, 12);
    p.fillPath(path, AppStyle::surface());
    // The action's colour along the right edge.
    p.setClipPath(path);
    // Clipping to the body path rounds the bar's outer corners with the card. In a row 300 wide
    // the body ends at 299 and the bar covers 295 to 299, clear of the contents, which stop at
    // 282.
    p.fillRect(QRectF(body.right() - 4, body.top(), 4, body.height()), colorFor(m_log.actionType));
}
