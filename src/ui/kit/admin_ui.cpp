/*
 * Assembles the plain building blocks of the admin screens: page frame, scrolling column, cards,
 * tags, icons and empty states. Functions that return a container hand its inner layout back
 * through a pointer argument, and the caller fills that layout. Several small widgets are created
 * without a parent, so the caller must place them in a layout or otherwise own them. Colours are
 * written into style sheets when a widget is built and do not follow later changes by themselves.
 */
#include "kit/admin_ui.h"

#include "style/app_style.h"
#include "config/app_theme.h"
#include "utils/icons.h"
#include "style/responsive.h"
#include "kit/app_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace AdminUi {

QString rgba(const QColor& color, double opacity) {
    // Opacity is clamped to 0..1 and scaled to the 0..255 alpha used here, dropping the fraction:
    // 0.12 gives 30.6 and so 30.
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(int(qBound(0.0, opacity, 1.0) * 255));
}

AppBar* pageFrame(QWidget* page, const QString& title, QVBoxLayout** body) {
    // A plain widget paints its palette's window colour only when auto-fill is on, so both
    // settings are needed for the page background.
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, AppTheme::backgroundColor());
    page->setPalette(pal);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new AppBar(title, page);
    layout->addWidget(bar);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    // Stretch 1 gives the body all the height below the bar. The pointer passed as body must not
    // be null, as it is written unconditionally.
    layout->addLayout(inner, 1);
    *body = inner;
    return bar;
}

namespace {
// Keeps the column's margins in step with the window's width class.
class PaddingFollower : public QObject {
public:
    // The follower is a child of the content widget it watches, and so is the column, so neither
    // needs deleting by hand.
    PaddingFollower(QWidget* content, QWidget* column) : QObject(content), m_column(column) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            // The padding is worked out afresh on each resize or show. The bottom gets 72 more
            // than the sides: a padding of 24 gives 96, matching the margins scrollColumn starts
            // with.
            const int pad = Responsive::padding(m_column);
            m_column->layout()->setContentsMargins(pad, pad, pad, pad + 72);
        }
        // The base filter does not consume the event, so the content widget still handles its own
        // resize and show.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_column;
};
} // namespace

QScrollArea* scrollColumn(QWidget* parent, QVBoxLayout** column, int maxWidth) {
    auto* scroll = new QScrollArea(parent);
    // The content follows the viewport's width, which lets the column shrink with the window while
    // the horizontal bar stays off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ScrollContent"));
    // The selector names this one object, so the transparent background does not spread to the
    // widgets inside it.
    content->setStyleSheet(QStringLiteral("QWidget#ScrollContent { background: transparent; }"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* col = new QWidget(content);
    col->setMaximumWidth(maxWidth);
    auto* layout = new QVBoxLayout(col);
    layout->setSpacing(16);
    layout->setContentsMargins(24, 24, 24, 96);
    // The column alone has a stretch factor, so it takes the width first. Once it reaches
    // maxWidth, the two empty sides share the rest: 900 in a content width of 1200 leaves 150 on
    // each side.
    outer->addStretch(0);
    outer->addWidget(col, 1);
    outer->addStretch(0);
    // The scroll area takes ownership of the content, which was created without a parent.
    scroll->setWidget(content);
    // With the viewport unfilled and the content transparent, the page's own background shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    content->installEventFilter(new PaddingFollower(content, col));
    *column = layout;
    return scroll;
}

CardFrame* sectionCard(const QString& title, const QString& icon, QVBoxLayout** body, QWidget* parent) {
    auto* card = new CardFrame(parent);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(22, 20, 22, 22);
    layout->setSpacing(14);
    // The icon belongs to the heading row, so without a title it is not shown either and the card
    // starts with its body.
    if (!title.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        if (!icon.isEmpty())
            row->addWidget(iconLabel(icon, AppTheme::primaryColor(), 24));
        auto* heading = new QLabel(title, card);
        heading->setObjectName(QStringLiteral("SectionTitle"));
        heading->setFont(AppStyle::font(Responsive::fontSize(parent), 700));
        heading->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textPrimaryColor().name()));
        row->addWidget(heading, 1);
        layout->addLayout(row);
    }
    *body = layout;
    return card;
}

QLabel* tag(const QString& text, const QColor& color, bool solid) {
    auto* label = new QLabel(text);
    label->setFont(AppStyle::font(12, 600));
    // A solid tag puts white on the full colour; otherwise the same colour serves as text and,
    // thinned by rgba(), as background.
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; "
                       "padding: 2px 10px; }")
            .arg(solid ? QStringLiteral("white") : color.name(), solid ? color.name() : rgba(color, 0.12)));
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

QLabel* iconLabel(const QString& icon, const QColor& color, int size) {
    auto* label = new QLabel;
    label->setPixmap(oribel::Icons::pixmap(icon, color, size));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* circleIcon(const QString& icon, const QColor& color, int size) {
    auto* label = new QLabel;
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    // The icon is a little over half the circle: a size of 44 gives 44 / 2 + 2 = 24 pixels. The
    // corner radius below is half the size, 22, which turns the square label into a circle.
    label->setPixmap(oribel::Icons::pixmap(icon, color, size / 2 + 2));
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: %2px; }")
                             .arg(rgba(color, 0.1))
                             .arg(size / 2));
    return label;
}

QWidget* emptyState(const QString& icon, const QString& text, const QString& hint, QLabel** textLabel) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(12);
    QColor faded = AppTheme::textSecondaryColor();
    // An alpha of 110 out of 255 draws the icon at about 43 % while the message below keeps the
    // full colour.
    faded.setAlpha(110);
    auto* picture = iconLabel(icon, faded, 80);
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    auto* message = new QLabel(text, box);
    message->setObjectName(QStringLiteral("EmptyStateText"));
    message->setFont(AppStyle::font(17, 600));
    message->setAlignment(Qt::AlignCenter);
    message->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondaryColor().name()));
    layout->addWidget(message);
    if (!hint.isEmpty()) {
        auto* small = new QLabel(hint, box);
        small->setObjectName(QStringLiteral("EmptyStateHint"));
        small->setFont(AppStyle::font(13));
        small->setAlignment(Qt::AlignCenter);
        small->setWordWrap(true);
        small->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondaryColor().name()));
        layout->addWidget(small);
    }
    // Handing out the label is optional and lets a caller change the message later without
    // searching for it.
    if (textLabel)
        *textLabel = message;
    return box;
}

QToolButton* iconButton(const QString& icon, const QColor& color, const QString& toolTip, int size) {
    auto* button = new QToolButton;
    button->setIcon(oribel::Icons::icon(icon, color, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // The last rule hides the small arrow that Qt draws on a tool button with a menu and gives
    // back its width.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 18px; padding: 6px; }"
                                         "QToolButton:hover { background: rgba(0,0,0,18); }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    return button;
}

QLabel* secondaryText(const QString& text, const QString& objectName, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setFont(AppStyle::font(pixelSize));
    // Clearing the border keeps a border set by an ancestor's style sheet from being drawn around
    // the text.
    label->setStyleSheet(
        QStringLiteral("color: %1; border: none;").arg(AppTheme::textSecondaryColor().name()));
    return label;
}

QToolButton* cardMenuButton(const QString& objectName, QMenu** menu) {
    auto* button =
        iconButton(QStringLiteral("more_vert"), AppTheme::textSecondaryColor(), QStringLiteral("خيارات"));
    button->setObjectName(objectName);
    button->setPopupMode(QToolButton::InstantPopup);
    *menu = new QMenu(button);
    (*menu)->setLayoutDirection(Qt::RightToLeft);
    return button;
}

} // namespace AdminUi
