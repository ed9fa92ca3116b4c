#pragma once

#include "data/member_import.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

class AppBar;
class CustomButton;
class QComboBox;
class QGridLayout;
class QLabel;
class QTableWidget;

// Brings members in from a CSV, XLSX or ODS file: choose the file, see its first
// rows, say what each column holds (guessed from the headers), see every row's
// verdict, then import the accepted rows all together. Opened from the members
// screen by administrators and editors.
class MemberImportScreen : public QWidget {
    Q_OBJECT
public:
    explicit MemberImportScreen(QWidget* parent = nullptr);
    ~MemberImportScreen() override;

    static constexpr int kPreviewRows = 10;

    const QList<MemberImportRow>& verdicts() const { return m_verdicts; }

    // Started by the buttons and the column choices; public so that tests can wait for them.
    QCoro::Task<void> _chooseFile();
    QCoro::Task<void> _judge();
    QCoro::Task<void> _import();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFile();
    void placeColumns();
    void showVerdicts();
    QList<ImportField> mapping() const;

    std::unique_ptr<MemberImport> m_import;
    QString m_fileName;
    QList<MemberImportRow> m_verdicts;
    quint64 m_judgeRun = 0;

    QLabel* m_file = nullptr;
    QWidget* m_mappingBox = nullptr;
    QGridLayout* m_mappingGrid = nullptr;
    QList<QComboBox*> m_columns;   // what each column of the file holds
    QList<QWidget*> m_columnCells; // each box with its caption
    QTableWidget* m_preview = nullptr;
    QTableWidget* m_verdictTable = nullptr;
    QLabel* m_summary = nullptr;
    CustomButton* m_importButton = nullptr;
};
