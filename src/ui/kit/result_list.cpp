/*
 * Shows a fixed set of result rows as tinted boxes painted by a delegate in a list view, without a
 * widget per row. The constructor copies the rows into the model, measures them for the natural
 * width and fixes the height from the row count. The size calculations and the painting share the
 * same padding, icon and line-height helpers, so a change to the box layout has to keep them in
 * step.
 */
#include "kit/result_list.h"

#include "kit/kit.h"
#include "style/app_style.h"
#include "utils/icons.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kIcon = 22;
constexpr int kGap = 6; // icon, texts and side text apart, as a row layout spaces them

class ResultModel : public QAbstractListModel {
public:
    ResultModel(QList<ResultRow> rows, QObject* parent)
        : QAbstractListModel(parent), m_rows(std::move(rows)) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: only the invisible root has rows, so a valid parent reports none.
        return parent.isValid() ? 0 : m_rows.size();
    }
    // The row's texts, for screen readers and the dialogs' test seam.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return textsOf(m_rows.at(index.row())).join(QLatin1Char('\n'));
    }
    const ResultRow& row(int i) const { return m_rows.at(i); }

    // Shared by data() and ResultList::texts(), so both give the same order: name, then detail and
    // side where they aren't empty.
    static QStringList textsOf(const ResultRow& r) {
        QStringList texts{r.name};
        if (!r.detail.isEmpty())
            texts << r.detail;
        if (!r.side.isEmpty())
            texts << r.side;
        return texts;
    }

private:
    QList<ResultRow> m_rows;
};

// A line's box as a label measures it.
QSize textSize(const QFont& font, const QString& text) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, text).size();
}

int lineHeight(Kit::TextRole role) {
    // Measured on a fixed letter, so the height depends on the font alone and an empty detail
    // still takes up its line.
    return textSize(AppStyle::font(role), QStringLiteral("x")).height();
}

int boxHeight() {
    // With text lines of 20 and 16 pixels, the box is 2 * 8 + max(22, 36) = 52 high.
    return 2 * kPadY + std::max(kIcon, lineHeight(Kit::TextRole::Strong) + lineHeight(Kit::TextRole::Small));
}

// Paints each row as the tinted box of the result dialogs; the gap to the next box
// belongs to the row above it.
class ResultDelegate : public QStyledItemDelegate {
public:
    ResultDelegate(const ResultModel* model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The last row carries no gap, which makes the rows add up to contentHeight(); with an
        // extra gap, a list that should just fit would scroll.
        const bool last = index.row() == m_model->rowCount() - 1;
        return {option.rect.width(), boxHeight() + (last ? 0 : ResultList::kSpacing)};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ResultRow& row = m_model->row(index.row());
        const bool rtl = option.direction == Qt::RightToLeft;
        const QColor color = Kit::color(row.tone);
        // Uses boxHeight() and not the full row height, which leaves the gap below unpainted.
        const QRect box(option.rect.left(), option.rect.top(), option.rect.width(), boxHeight());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half pixel inset puts the one pixel border on whole pixels, inside the box.
        path.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p->fillPath(path, AppStyle::withAlpha(color, 0.08));
        p->setPen(QPen(AppStyle::withAlpha(color, 0.3), 1));
        p->drawPath(path);

        QRect content = box.adjusted(kPadX, kPadY, -kPadX, -kPadY);
        // right() is the last pixel inside the rectangle, hence the + 1: content ending at 287
        // puts the icon on 266 to 287.
        const QRect icon(rtl ? content.right() - kIcon + 1 : content.left(), content.center().y() - kIcon / 2,
                         kIcon, kIcon);
        p->drawPixmap(icon, oribel::Icons::pixmap(row.icon, color, kIcon));
        content = rtl ? content.adjusted(0, 0, -(kIcon + kGap), 0) : content.adjusted(kIcon + kGap, 0, 0, 0);
        // The side text comes first because it takes its full width; the name and detail are then
        // elided to what is left.
        if (!row.side.isEmpty())
            content = paintSide(p, content, row.side, rtl);
        paintTexts(p, content, row, rtl);
        p->restore();
    }

private:
    // The side text at the end; returns what is left for the name and detail.
    static QRect paintSide(QPainter* p, const QRect& content, const QString& side, bool rtl) {
        p->setFont(AppStyle::font(Kit::TextRole::CaptionStrong));
        p->setPen(Kit::color(Kit::Tone::Primary));
        const int width = p->fontMetrics().horizontalAdvance(side);
        const QRect area(rtl ? content.left() : content.right() - width + 1, content.top(), width,
                         content.height());
        p->drawText(area, Qt::AlignVCenter | Qt::AlignHCenter, side);
        return rtl ? content.adjusted(width + kGap, 0, 0, 0) : content.adjusted(0, 0, -(width + kGap), 0);
    }

    static void paintTexts(QPainter* p, const QRect& area, const ResultRow& row, bool rtl) {
        const QFont nameFont = AppStyle::font(Kit::TextRole::Strong);
        const QFont detailFont = AppStyle::font(Kit::TextRole::Small);
        const int nameHeight = lineHeight(Kit::TextRole::Strong);
        const int detailHeight = lineHeight(Kit::TextRole::Small);
        const Qt::Alignment align =
            Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        // Both lines count even when the detail is empty, so names sit at the same height in every
        // box.
        int y = area.center().y() - (nameHeight + detailHeight) / 2;
        p->setFont(nameFont);
        p->setPen(AppStyle::color(Kit::Tone::Text));
        p->drawText(QRect(area.left(), y, area.width(), nameHeight), align,
                    p->fontMetrics().elidedText(row.name, Qt::ElideRight, area.width()));
        y += nameHeight;
        p->setFont(detailFont);
        p->setPen(Kit::color(row.detailTone));
        p->drawText(QRect(area.left(), y, area.width(), detailHeight), align,
                    p->fontMetrics().elidedText(row.detail, Qt::ElideRight, area.width()));
    }

    const ResultModel* m_model;
};

} // namespace

ResultList::ResultList(const QList<ResultRow>& rows, QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("resultList"));
    auto* model = new ResultModel(rows, this);
    setModel(model);
    // A view doesn't own its delegate, so the parent argument is what gets it deleted. The
    // delegate keeps a plain pointer to this model and must not be used with another one.
    setItemDelegate(new ResultDelegate(model, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(20);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setResizeMode(QListView::Adjust);
    viewport()->setAutoFillBackground(false);
    Kit::setKind(this, QStringLiteral("cardList")); // no background of its own, as the boxes had

    // The widest row decides the width the list asks for, as the boxes' rows did.
    const QFont name = AppStyle::font(Kit::TextRole::Strong);
    const QFont detail = AppStyle::font(Kit::TextRole::Small);
    const QFont side = AppStyle::font(Kit::TextRole::CaptionStrong);
    for (const ResultRow& r : rows) {
        // A name of 120, a detail of 90 and a side text of 40 give 120 + 6 + 40 = 166. The
        // padding, icon and its gap, the same for each row, are added once after the loop: 166 +
        // 24 + 22 + 6 = 218.
        int width = std::max(textSize(name, r.name).width(), textSize(detail, r.detail).width());
        if (!r.side.isEmpty())
            width += kGap + textSize(side, r.side).width();
        m_naturalWidth = std::max(m_naturalWidth, width);
    }
    m_naturalWidth += 2 * kPadX + kIcon + kGap;
    // Short lists take exactly their content's height; longer ones stop at kMaxHeight and scroll.
    // This is computed only here, so rows are expected not to change later.
    const int height = std::min(kMaxHeight, contentHeight());
    setFixedHeight(height);
}

int ResultList::count() const {
    return model()->rowCount();
}

QStringList ResultList::texts() const {
    // The cast relies on the model still being the ResultModel set in the constructor.
    const auto* rows = static_cast<const ResultModel*>(model());
    QStringList texts;
    for (int i = 0; i < rows->rowCount(); ++i)
        texts << ResultModel::textsOf(rows->row(i));
    return texts;
}

QSize ResultList::sizeHint() const {
    // The height is the one fixed in the constructor, so only the width is a wish the layout may
    // change.
    return {m_naturalWidth, height()};
}

int ResultList::contentHeight() const {
    const int rows = count();
    // Gaps lie only between boxes, one fewer than the rows. The zero case is separate because it
    // would otherwise give a negative height of one gap.
    return rows == 0 ? 0 : rows * boxHeight() + (rows - 1) * kSpacing;
}
