#pragma once

#include "models/member.h"
#include "reports/report_model.h"

#include <QByteArray>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QPdfDocument;
class QPdfView;
class MemberPicker;
class QGridLayout;
class QPrinter;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class ReportTypeTile;
struct ReportSelection;

// Picks one of the seven reports and its options, prepares it as soon as the
// selection is complete, shows the document, and prints or shares exactly the
// document shown.
class ReportsScreen : public QWidget {
    Q_OBJECT
public:
    explicit ReportsScreen(QWidget* parent = nullptr);
    ~ReportsScreen() override;

    int selectedType() const { return m_type; }
    int selectedYear() const { return m_year; }
    int selectedMonth() const { return m_month; }
    const std::optional<Member>& selectedMember() const { return m_member; }
    bool isGenerating() const { return m_running > 0; }
    bool hasPreview() const { return m_preview.has_value(); }
    // The bytes shown in the preview and their page count (0 when none is shown).
    const std::optional<QByteArray>& previewBytes() const { return m_preview; }
    int previewPageCount() const;
    int previewCurrentPage() const; // from 0

    void selectType(int type);
    void selectYear(int year);
    void selectMonth(int month);
    void selectMember(const Member& member);

    QString _getReportName() const;

    // Prints PDF bytes on a printer: every page rendered at about 300 dpi and
    // drawn to fit the printer's page. Raises when the document cannot be read.
    static void printPdf(QPrinter& printer, const QByteArray& pdf);

    // Opens a saved report with the desktop's viewer; tests replace it.
    static std::function<void(const QString& path)>& fileOpener();

public Q_SLOTS:
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ReportSelection selection() const;
    QCoro::Task<void> _generatePreview();
    // The selected report's document and its PDF; none when the selection has none.
    struct Generated {
        ReportDocument document;
        QByteArray bytes;
        std::unique_ptr<QPdfDocument> pdf; // the bytes read for the view, living on the window's thread
    };
    QCoro::Task<std::optional<Generated>> _generateCurrentReportBytes();
    // Makes sure the preview shows the current selection's document, generating
    // it when it does not; false when the selection has no document.
    QCoro::Task<bool> _documentForAction();
    QCoro::Task<void> _exportReport();
    QCoro::Task<void> _printReport();
    QCoro::Task<void> _shareReport();

    void buildTypeList();
    void buildOptions();
    void buildPreview();
    QWidget* buildDocumentView();
    void buildActions();
    void placeOptions(bool oneRow);
    void applyLayout();
    void updateView();
    QString selectionKey() const;
    void showDocument(std::optional<Generated> report, const QString& key);
    void updatePageLabel();
    void zoomBy(double factor);

    int m_type = 0;
    int m_year = 0;
    int m_month = 1;
    std::optional<Member> m_member;
    std::optional<QByteArray> m_preview;
    std::optional<ReportDocument> m_previewDocument; // what m_preview was painted from
    QString m_previewKey;                            // the selection m_preview was made for
    int m_running = 0;
    bool m_firstShow = true;
    int m_layoutMode = -1;

    QVBoxLayout* m_root = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_typeList = nullptr;
    QList<ReportTypeTile*> m_tiles;
    QWidget* m_options = nullptr;
    QGridLayout* m_optionsGrid = nullptr;
    QWidget* m_memberBox = nullptr;
    MemberPicker* m_memberPicker = nullptr;
    QWidget* m_yearBox = nullptr;
    QComboBox* m_yearCombo = nullptr;
    QWidget* m_monthBox = nullptr;
    QComboBox* m_monthCombo = nullptr;
    QWidget* m_previewFrame = nullptr;
    QStackedWidget* m_previewStack = nullptr;
    QLabel* m_readyIcon = nullptr;
    QLabel* m_readyName = nullptr;
    QLabel* m_pageLabel = nullptr;
    QPdfView* m_pdfView = nullptr;
    QPdfDocument* m_document = nullptr;
    QLabel* m_emptyText = nullptr;
    QWidget* m_actions = nullptr;
    QPushButton* m_printButton = nullptr;
    QPushButton* m_shareButton = nullptr;
    QPushButton* m_exportButton = nullptr;
};
