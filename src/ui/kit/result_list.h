#pragma once

#include "style/tones.h"

#include <QListView>
#include <QStringList>

// One tinted box of a result list: an icon, a name in bold, a detail line in its
// tone and an optional short text at the end side.
struct ResultRow {
    QString icon;
    Kit::Tone tone = Kit::Tone::Success;
    QString name;
    QString detail;
    Kit::Tone detailTone = Kit::Tone::Muted;
    QString side;
};

// A list of result boxes painted by one view, so that hundreds of rows (a month's
// automatic deductions) cost no more to show than the few in sight.
class ResultList : public QListView {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;     // between two boxes
    static constexpr int kMaxHeight = 300; // taller lists scroll

    explicit ResultList(const QList<ResultRow>& rows, QWidget* parent = nullptr);

    int count() const;
    // Every row's texts in order (name, detail, side), as the boxes show them.
    QStringList texts() const;

    QSize sizeHint() const override;

private:
    int contentHeight() const;

    int m_naturalWidth = 0;
};
