#include "kit/app_dialog.h"

#include "config/app_theme.h"
#include "kit/kit.h"
#include "shell/dialog_utils.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The veil's margin around the card, on every side.
constexpr int kVeilMargin = 24;
// A body never shrinks below this: a short window scrolls it rather than hiding it.
constexpr int kLeastBodyHeight = 96;
// The card's shadow: how far it spreads, how far down it falls, its darkest opacity.
constexpr int kShadowSpread = 24;
constexpr int kShadowDrop = 8;
constexpr int kShadowAlpha = 60;
constexpr int kCardRadius = 20;

// The body's scroll area: as tall as its content while the window has room. The
// card is capped at the window's height, and this is the part that gives way, so
// the title and the buttons stay in view.
class BodyScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override {
        QWidget* content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        const QSize wanted = content->sizeHint();
        // Wrapped texts are as tall as the width they get; before the first layout
        // that is the width they ask for.
        const int width = testAttribute(Qt::WA_Resized) ? this->width() - frame : wanted.width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : -1;
        return {wanted.width() + frame, (height >= 0 ? height : wanted.height()) + frame};
    }
    QSize minimumSizeHint() const override {
        QWidget* content = widget();
        if (!content)
            return QScrollArea::minimumSizeHint();
        const int frame = 2 * frameWidth();
        const QSize least = content->minimumSizeHint();
        return {least.width() + frame, qMin(least.height(), kLeastBodyHeight) + frame};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // Narrower means taller wrapped texts: the card asks again at the new width.
        if (event->size().width() != event->oldSize().width())
            updateGeometry();
    }
};

} // namespace

AppDialog::AppDialog(QWidget* anyWidget) : QDialog(anyWidget ? anyWidget->window() : nullptr) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (parentWidget()) {
        // Drawn inside the window instead of as a window of its own.
        setWindowFlags(Qt::Widget);
        parentWidget()->installEventFilter(this);
        followWindow();
    }
    setLayoutDirection(Qt::RightToLeft);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kVeilMargin, kVeilMargin, kVeilMargin, kVeilMargin);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("DialogCard"));
    Kit::setKind(m_card, QStringLiteral("dialog"));
    m_card->setMaximumWidth(440);
    m_card->setMinimumWidth(qMin(320, parentWidget() ? parentWidget()->width() - 2 * kVeilMargin : 320));
    m_card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The card's shadow is painted with the veil (paintEvent): a graphics effect
    // would paint the card through a painter of its own, left to right, and
    // choice boxes would show their value on the left.
    row->addWidget(m_card, 10);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(24, 20, 24, 16);
    cardLayout->setSpacing(14);

    m_headerRow = new QWidget(m_card);
    auto* header = new QHBoxLayout(m_headerRow);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    m_icon = new QLabel(m_headerRow);
    m_icon->hide();
    m_title = new QLabel(m_headerRow);
    m_title->setObjectName(QStringLiteral("DialogTitle"));
    Kit::setTextRole(m_title, Kit::TextRole::Title);
    m_title->setWordWrap(true);
    header->addWidget(m_icon);
    header->addWidget(m_title, 1);
    m_headerRow->hide();
    cardLayout->addWidget(m_headerRow);

    auto* scroll = new BodyScroll(m_card);
    scroll->setObjectName(QStringLiteral("DialogBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    // Scrolled at its full height, never squeezed below what its fields ask for.
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(12);
    scroll->setWidget(content);
    m_scroll = scroll;
    cardLayout->addWidget(scroll);

    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    m_buttons->addStretch(1);
    cardLayout->addLayout(m_buttons);
}

AppDialog::~AppDialog() {
    // The window may be going away with us as its child: stop filtering it first.
    if (QWidget* w = parentWidget())
        w->removeEventFilter(this);
}

void AppDialog::setHeader(const QString& title, const QString& icon, const QColor& iconColor) {
    m_title->setText(title);
    setWindowTitle(title);
    if (!icon.isEmpty()) {
        m_icon->setPixmap(
            oribel::Icons::pixmap(icon, iconColor.isValid() ? iconColor : AppTheme::primaryColor(), 28));
        m_icon->show();
    }
    m_headerRow->show();
}

QString AppDialog::title() const {
    return m_title->text();
}

QPushButton* AppDialog::addButton(const QString& text, ButtonKind kind, int result, bool closes) {
    auto* button = new QPushButton(text, m_card);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    switch (kind) {
    case ButtonKind::Primary:
        break;
    case ButtonKind::Text:
        button->setFlat(true);
        button->setProperty("flat", true);
        button->setAutoDefault(false);
        break;
    case ButtonKind::Danger:
        // Enter never means "delete": the dialog's safe answer is the default.
        button->setProperty("danger", true);
        button->setAutoDefault(false);
        break;
    }
    if (kind == ButtonKind::Primary)
        button->setDefault(true);
    if (closes)
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    // Buttons sit at the end side: added after the stretch, in reading order.
    m_buttons->addWidget(button);
    return button;
}

void AppDialog::setCardWidth(int maxWidth) {
    m_card->setMaximumWidth(maxWidth);
}

void AppDialog::followWindow() {
    QWidget* w = parentWidget();
    if (!w)
        return;
    setGeometry(0, 0, w->width(), w->height());
    // Never taller than the window: the body scrolls instead.
    if (m_card)
        m_card->setMaximumHeight(qMax(w->height() - 2 * kVeilMargin, kLeastBodyHeight));
}

bool AppDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followWindow();
    return QDialog::eventFilter(watched, event);
}

void AppDialog::showEvent(QShowEvent* event) {
    followWindow();
    raise();
    QWidget* before = QApplication::focusWidget();
    if (before && !isAncestorOf(before))
        m_returnFocus = before;
    QDialog::showEvent(event);
    // Focus the first field, else the default button, so Enter and Escape reach us.
    QWidget* target = nullptr;
    for (QWidget* w : m_card->findChildren<QWidget*>()) {
        if (w->inherits("QLineEdit") || w->inherits("QPlainTextEdit") || w->inherits("QTextEdit")) {
            target = w;
            break;
        }
    }
    if (!target) {
        for (QPushButton* b : m_card->findChildren<QPushButton*>())
            if (b->isDefault())
                target = b;
    }
    if (target)
        target->setFocus();
    else
        setFocus();
}

bool AppDialog::hasUnsavedInput() const {
    for (QLineEdit* line : m_card->findChildren<QLineEdit*>())
        if (line->isModified() && !line->isReadOnly())
            return true;
    for (QPlainTextEdit* text : m_card->findChildren<QPlainTextEdit*>())
        if (text->document()->isModified() && !text->isReadOnly())
            return true;
    for (QTextEdit* text : m_card->findChildren<QTextEdit*>())
        if (text->document()->isModified() && !text->isReadOnly())
            return true;
    return false;
}

QString AppDialog::discardQuestion() {
    return QStringLiteral("تجاهل التغييرات؟");
}

void AppDialog::reject() {
    if (!hasUnsavedInput()) {
        QDialog::reject();
        return;
    }
    if (m_asking)
        return;
    m_asking = true;
    [](QPointer<AppDialog> self) -> QCoro::Task<void> {
        DialogUtils::Question question;
        question.title = discardQuestion();
        question.message = QStringLiteral("ما كتبته في هذه النافذة لم يُحفظ بعد.");
        question.cancelText = QStringLiteral("متابعة التعديل");
        question.confirmText = QStringLiteral("تجاهل");
        const bool discard = co_await DialogUtils::ask(self, question);
        if (!self)
            co_return;
        self->m_asking = false;
        if (discard)
            self->QDialog::reject();
    }(this);
}

void AppDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (m_returnFocus && m_returnFocus->isVisible() && m_returnFocus->isEnabled())
        m_returnFocus->setFocus(Qt::OtherFocusReason);
}

void AppDialog::escape() {
    if (m_escapeResult)
        done(*m_escapeResult);
    else
        reject();
}

void AppDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        escape();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AppDialog::paintEvent(QPaintEvent*) {
    if (!parentWidget())
        return;
    QPainter p(this);
    p.fillRect(rect(), AppStyle::veil());
    // A soft shadow under the card: rings fading outwards, darkest at its edge.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF card = QRectF(m_card->geometry()).translated(0, kShadowDrop);
    constexpr int steps = kShadowSpread / 2;
    p.setBrush(AppStyle::shadow(qMax(1, kShadowAlpha / steps)));
    for (int i = steps; i > 0; --i) {
        const qreal grow = i * 2.0;
        p.drawRoundedRect(card.adjusted(-grow, -grow, grow, grow), kCardRadius + grow, kCardRadius + grow);
    }
}

void AppDialog::mousePressEvent(QMouseEvent* event) {
    if (parentWidget() && m_dismissible && !m_card->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}
