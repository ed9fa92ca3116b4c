#pragma once

#include "models/member.h"

#include <QByteArray>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPrinter;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class ReportTypeTile;
struct ReportSelection;

// Picks one of the seven reports and its options, prepares it as soon as the
// selection is complete, and prints or shares it as a PDF document.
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
    QCoro::Task<std::optional<QByteArray>> _generateCurrentReportBytes();
    QCoro::Task<void> _printReport();
    QCoro::Task<void> _shareReport();

    void buildTypeList();
    void buildOptions();
    void buildPreview();
    void buildActions();
    void applyLayout();
    void updateMemberOffers();
    void updateView();

    int m_type = 0;
    int m_year = 0;
    int m_month = 1;
    std::optional<Member> m_member;
    std::optional<QByteArray> m_preview;
    int m_running = 0;
    bool m_firstShow = true;
    int m_layoutMode = -1;

    QVBoxLayout* m_root = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_typeList = nullptr;
    QList<ReportTypeTile*> m_tiles;
    QWidget* m_options = nullptr;
    QWidget* m_memberBox = nullptr;
    QLineEdit* m_memberSearch = nullptr;
    QListWidget* m_memberOffers = nullptr;
    QComboBox* m_yearCombo = nullptr;
    QWidget* m_monthBox = nullptr;
    QComboBox* m_monthCombo = nullptr;
    QWidget* m_previewFrame = nullptr;
    QStackedWidget* m_previewStack = nullptr;
    QLabel* m_readyIcon = nullptr;
    QLabel* m_readyName = nullptr;
    QLabel* m_emptyText = nullptr;
    QWidget* m_actions = nullptr;
    QPushButton* m_printButton = nullptr;
    QPushButton* m_shareButton = nullptr;
};
