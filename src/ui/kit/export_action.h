#pragma once

#include "data/table_export.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class AppBar;
class QToolButton;

// The "تصدير" action of a page's bar: asks where to save, then writes the list
// the page shows (of the page's year where it has one) to XLSX or CSV, chosen by
// the file's extension.
class ExportAction : public QObject {
    Q_OBJECT
public:
    // `year` gives the page's current year; unused for members and yearly balances.
    static ExportAction* attach(AppBar* bar, ExportTable table, std::function<int()> year = {});
    // For a page whose tabs show different lists: `table` gives the shown one.
    static ExportAction* attach(AppBar* bar, std::function<ExportTable()> table,
                                std::function<int()> year = {});

    QToolButton* button() const { return m_button; }
    // Started by the button; public so that tests can wait for it.
    QCoro::Task<void> run();

private:
    ExportAction(AppBar* bar, std::function<ExportTable()> table, std::function<int()> year);
    QString suggestedName() const;

    QPointer<AppBar> m_bar;
    QToolButton* m_button = nullptr;
    std::function<ExportTable()> m_table;
    std::function<int()> m_year;
};
