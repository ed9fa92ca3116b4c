#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <optional>

#include "style/tones.h"

class QStandardItemModel;
class QTimer;
class QMenu;

// A button drawn on a row: an icon at the row's end side. "menu" opens a small menu
// of the given entries instead of acting itself.
struct RowAction {
    QString id;
    QString icon;
    QColor color;
    QString tooltip;
    QList<RowAction> menu; // entries of the menu, when this is a menu button
};

// Paints the end-side buttons of a row and finds which one a point hits. Shared by
// the card lists and the members table.
class RowActionPainter {
public:
    static constexpr int kButton = 36;
    // Rects of the actions inside `area`, laid out from its end side.
    static QList<QRect> layout(const QRect& area, int count, bool rtl, int spacing = 4);
    static void paint(QPainter* p, const QRect& area, const QList<RowAction>& actions, bool rtl,
                      const QPoint& hover);
};

// Draws one record as a white rounded card; subclasses paint the content and name
// the row's buttons.
class LedgerCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit LedgerCardDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    virtual int cardHeight(const QModelIndex& index) const;
    // `content` excludes the padding and the action buttons.
    virtual void paintContent(QPainter* p, const QRect& content, const QModelIndex& index,
                              bool rtl) const = 0;
    virtual QList<RowAction> actions(const QModelIndex& index) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kGap = 12; // between cards
    static constexpr int kPadding = 14;

    // The card's rect inside the row's rect, and the area of its buttons.
    static QRect cardRect(const QRect& row);
    QRect actionsArea(const QRect& row, const QModelIndex& index, bool rtl) const;

    // Entrance: rows fade in one after the other (index x stagger).
    void setEntrance(const QElapsedTimer* clock, int staggerMs) {
        m_clock = clock;
        m_stagger = staggerMs;
    }
    double opacity(int row) const;

    void setHoverPoint(const QPoint& p) { m_hover = p; }

protected:
    // One line of a card's text column.
    struct Line {
        QString text;
        Kit::TextRole role = Kit::TextRole::Caption;
        QColor color;
    };
    static constexpr int kLineHeight = 22;

    // A tinted shape at the start side of `content` holding a short text (a letter or a
    // number); returns its rect. `radius` < 0 draws a circle.
    static QRect paintStartMark(QPainter* p, const QRect& content, int size, const QColor& color,
                                const QColor& textColor, const QString& text, bool rtl, int radius = -1);
    // A rounded badge at the end side of `content`; returns its width.
    static int paintEndBadge(QPainter* p, const QRect& content, const QString& text, const QColor& tint,
                             const QColor& textColor, Kit::TextRole role, int height, bool rtl);
    // Lines stacked and centred vertically in `area`, each shortened to fit.
    static void paintLines(QPainter* p, const QRect& area, const QList<Line>& lines, Qt::Alignment alignment);
    // What is left of `content` between a start mark of `startWidth` and an end part of
    // `endWidth` (either may be 0), with `gap` around each.
    static QRect between(const QRect& content, int startWidth, int endWidth, int gap, bool rtl);

private:
    const QElapsedTimer* m_clock = nullptr;
    int m_stagger = 50;
    QPoint m_hover{-1, -1};
};

// A vertical list of cards with clickable row buttons and a staggered fade-in.
class LedgerCardList : public QListView {
    Q_OBJECT
public:
    // Each row's stable key (a record id) is stored under this role; actions report it.
    static constexpr int KeyRole = Qt::UserRole;

    explicit LedgerCardList(QWidget* parent = nullptr);

    void setCardDelegate(LedgerCardDelegate* delegate);
    LedgerCardDelegate* cardDelegate() const { return m_delegate; }
    QStandardItemModel* rows() const { return m_model; }

    int rowOfKey(const QString& key) const;
    // Where the button `actionId` of `row` is drawn (viewport coordinates); empty when absent.
    QRect actionRect(int row, const QString& actionId) const;
    QList<RowAction> rowActions(int row) const;
    // The menu opened by a row's menu button, while it is open.
    QMenu* openMenu() const;
    // Room around the cards (e.g. under the last card for a floating button).
    void setListMargins(int left, int top, int right, int bottom) {
        setViewportMargins(left, top, right, bottom);
    }
    // Starts the fade-in of the rows again (after a reload).
    void restartEntrance();

Q_SIGNALS:
    void actionTriggered(const QString& key, const QString& actionId);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    std::optional<std::pair<int, RowAction>> actionAt(const QPoint& pos) const;
    void trigger(int row, const RowAction& action, const QPoint& pos);

    QStandardItemModel* m_model = nullptr;
    LedgerCardDelegate* m_delegate = nullptr;
    QElapsedTimer m_clock;
    QTimer* m_ticker = nullptr;
    QPointer<QMenu> m_menu;
};
