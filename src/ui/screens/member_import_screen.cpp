#include "screens/member_import_screen.h"

#include "backend/error_messages.h"
#include "data/data_error.h"
#include "kit/app_bar.h"
#include "kit/custom_button.h"
#include "kit/kit.h"
#include "providers/auth_provider.h"
#include "providers/members_provider.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/responsive.h"
#include "utils/console_log.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

static ScreenRegistrar registerMemberImportScreen("member_import", [] { return new MemberImportScreen; });

namespace {

const QString kChooseTitle = QStringLiteral("اختيار ملف المنخرطين");
const QString kFilter =
    QStringLiteral("جداول (*.csv *.xlsx *.ods);;CSV (*.csv);;Excel (*.xlsx);;OpenDocument (*.ods)");
const QString kNoName = QStringLiteral("حدد العمود الذي يحمل أسماء المنخرطين");
const QString kNothing = QStringLiteral("لا توجد صفوف مقبولة للاستيراد");
const QString kDone = QStringLiteral("تم استيراد %1 منخرط بنجاح");
const QString kUnexpected = QStringLiteral("تعذر الاستيراد، ولم يُكتب أي منخرط");
const QString kLogPrefix = QStringLiteral("Member import failed: ");

const QList<ImportField> kFields = {ImportField::Ignore,  ImportField::Name,     ImportField::Phone,
                                    ImportField::Address, ImportField::JoinDate, ImportField::OpeningBalance};

DialogUtils::Question importQuestion(int count) {
    DialogUtils::Question q;
    q.title = QStringLiteral("استيراد المنخرطين");
    q.message = QStringLiteral("سيتم إضافة %1 منخرط إلى السجل. هل تريد المتابعة؟").arg(count);
    q.icon = QStringLiteral("group_add");
    q.confirmText = QStringLiteral("استيراد");
    q.dangerous = false;
    return q;
}

// Every column as wide as its contents, so no name is cut; the room left over
// goes to one column (the names, or the verdicts), not to whichever comes last.
class ColumnFitter : public QObject {
public:
    explicit ColumnFitter(QTableWidget* table) : QObject(table), m_table(table) {
        setObjectName(QStringLiteral("columnFitter"));
        table->horizontalHeader()->setStretchLastSection(false);
        table->viewport()->installEventFilter(this);
    }

    void setWideColumn(int column) {
        m_wide = column;
        fit();
    }

    void fit() {
        m_table->resizeColumnsToContents();
        if (m_wide < 0 || m_wide >= m_table->columnCount())
            return;
        const int spare = m_table->viewport()->width() - m_table->horizontalHeader()->length();
        if (spare > 0)
            m_table->setColumnWidth(m_wide, m_table->columnWidth(m_wide) + spare);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == m_table->viewport())
            fit();
        return false;
    }

private:
    QTableWidget* m_table;
    int m_wide = -1;
};

QTableWidget* makeTable(QWidget* parent, const QString& name) {
    auto* table = new QTableWidget(parent);
    table->setObjectName(name);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->setMinimumHeight(220);
    new ColumnFitter(table);
    return table;
}

ColumnFitter* fitterOf(QTableWidget* table) {
    // By name: the fitter has no meta-object of its own to be found by type.
    return static_cast<ColumnFitter*>(
        table->findChild<QObject*>(QStringLiteral("columnFitter"), Qt::FindDirectChildrenOnly));
}

// "العمود «الاسم»", or its position when the file gives the column no header.
QString columnCaption(const QString& header, int column) {
    return header.trimmed().isEmpty() ? QStringLiteral("العمود %1").arg(column + 1)
                                      : QStringLiteral("العمود «%1»").arg(header.trimmed());
}

void setCell(QTableWidget* table, int row, int column, const QString& text) {
    table->setItem(row, column, new QTableWidgetItem(text));
}

std::optional<QString> signedInId() {
    const auto& user = OribelApp::store<AuthProvider>().currentUser();
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

std::optional<QString> signedInName() {
    const auto& user = OribelApp::store<AuthProvider>().currentUser();
    return user ? user->fullName : std::nullopt;
}

} // namespace

MemberImportScreen::MemberImportScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("memberImportScreen"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new AppBar(QStringLiteral("استيراد المنخرطين"), this));

    QVBoxLayout* column = nullptr;
    root->addWidget(Kit::scrollColumn(this, &column, 1100), 1);

    // 1. The file.
    QVBoxLayout* body = nullptr;
    column->addWidget(Kit::sectionCard(QStringLiteral("الملف"), QStringLiteral("upload_file"), &body, this));
    auto* choose = new CustomButton(QStringLiteral("اختيار ملف"), QStringLiteral("folder_open"), this);
    choose->setObjectName(QStringLiteral("chooseFileButton"));
    connect(choose, &QAbstractButton::clicked, this, [this] { _chooseFile(); });
    // Starts with an Arabic word, so the line reads right to left despite "CSV".
    m_file = Kit::text(Kit::TextRole::Body,
                       QStringLiteral("ملف CSV أو XLSX أو ODS، يحمل صفه الأول عناوين الأعمدة"),
                       Kit::Tone::Muted, QStringLiteral("fileLabel"), this);
    m_file->setWordWrap(true);
    m_file->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    body->addWidget(choose);
    body->addWidget(m_file);

    // 2. What each column holds, and the first rows.
    m_mappingBox =
        Kit::sectionCard(QStringLiteral("الأعمدة والمعاينة"), QStringLiteral("view_column"), &body, this);
    m_mappingGrid = new QGridLayout;
    body->addLayout(m_mappingGrid);
    m_preview = makeTable(this, QStringLiteral("previewTable"));
    body->addWidget(m_preview);
    column->addWidget(m_mappingBox);

    // 3. The verdicts and the import.
    column->addWidget(
        Kit::sectionCard(QStringLiteral("نتيجة الفحص"), QStringLiteral("fact_check"), &body, this));
    m_summary = Kit::text(Kit::TextRole::Strong, {}, Kit::Tone::Text, QStringLiteral("summaryLabel"), this);
    m_verdictTable = makeTable(this, QStringLiteral("verdictTable"));
    m_verdictTable->setColumnCount(3);
    m_verdictTable->setHorizontalHeaderLabels(
        {QStringLiteral("السطر"), QStringLiteral("الاسم"), QStringLiteral("النتيجة")});
    fitterOf(m_verdictTable)->setWideColumn(2);
    m_importButton =
        new CustomButton(QStringLiteral("استيراد الصفوف المقبولة"), QStringLiteral("group_add"), this);
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_importButton->setEnabled(false);
    connect(m_importButton, &QAbstractButton::clicked, this, [this] { _import(); });
    body->addWidget(m_summary);
    body->addWidget(m_verdictTable);
    body->addWidget(m_importButton);
    column->addStretch(1);
    m_mappingBox->setVisible(false);
}

MemberImportScreen::~MemberImportScreen() = default;

QCoro::Task<void> MemberImportScreen::_chooseFile() {
    QPointer<MemberImportScreen> self(this);
    const QString path = co_await FileChooser::chooseFile(this, kChooseTitle, kFilter);
    if (!self || path.isEmpty())
        co_return;
    try {
        m_import = std::make_unique<MemberImport>(MemberImport::fromFile(path));
    } catch (const DataError& e) {
        consoleLog(kLogPrefix + e.details());
        DialogUtils::showErrorDialog(this, e.userMessage());
        co_return;
    }
    m_fileName = QFileInfo(path).fileName();
    showFile();
    co_await _judge();
}

void MemberImportScreen::showFile() {
    m_file->setText(m_fileName);
    qDeleteAll(m_columnCells);
    m_columnCells.clear();
    m_columns.clear();
    const int columns = m_import->columnCount();
    const QList<ImportField> guess = MemberImport::guessMapping(m_import->headers());
    for (int c = 0; c < columns; ++c) {
        const QString header = c < m_import->headers().size() ? m_import->headers()[c] : QString();
        auto* cell = new QWidget(m_mappingBox);
        cell->setObjectName(QStringLiteral("mapCell%1").arg(c));
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        auto* caption = Kit::text(Kit::TextRole::CaptionMedium, columnCaption(header, c), Kit::Tone::Muted,
                                  QStringLiteral("mapCaption%1").arg(c), cell);
        auto* box = new QComboBox(cell);
        box->setObjectName(QStringLiteral("mapColumn%1").arg(c));
        box->setToolTip(header);
        box->setAccessibleName(caption->text());
        caption->setBuddy(box);
        stack->addWidget(caption);
        stack->addWidget(box);
        for (ImportField f : kFields)
            box->addItem(MemberImport::fieldTitle(f), int(f));
        box->setCurrentIndex(int(kFields.indexOf(c < guess.size() ? guess[c] : ImportField::Ignore)));
        // Narrow enough for a narrow window; the longest choice shows in full when the list opens.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(6);
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            fitterOf(m_preview)->setWideColumn(int(mapping().indexOf(ImportField::Name)));
            _judge();
        });
        m_columns << box;
        m_columnCells << cell;
    }
    placeColumns();
    m_preview->clear();
    m_preview->setColumnCount(columns);
    m_preview->setHorizontalHeaderLabels(m_import->headers());
    const auto& rows = m_import->dataRows();
    const int shown = int(std::min<qsizetype>(rows.size(), kPreviewRows));
    m_preview->setRowCount(shown);
    for (int r = 0; r < shown; ++r)
        for (int c = 0; c < rows[r].cells.size() && c < columns; ++c)
            setCell(m_preview, r, c, rows[r].cells[c].text);
    fitterOf(m_preview)->setWideColumn(int(mapping().indexOf(ImportField::Name)));
    m_mappingBox->setVisible(true);
}

// As many column choices on a row as the window's width allows.
void MemberImportScreen::placeColumns() {
    const int perRow = Responsive::pick(this, 2, 3, 5);
    for (QWidget* cell : std::as_const(m_columnCells))
        m_mappingGrid->removeWidget(cell);
    for (int c = 0; c < m_columnCells.size(); ++c)
        m_mappingGrid->addWidget(m_columnCells[c], c / perRow, c % perRow);
    for (int c = 0; c < 5; ++c)
        m_mappingGrid->setColumnStretch(c, c < perRow ? 1 : 0);
}

void MemberImportScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeColumns();
}

QList<ImportField> MemberImportScreen::mapping() const {
    QList<ImportField> fields;
    for (QComboBox* box : m_columns)
        fields << ImportField(box->currentData().toInt());
    return fields;
}

QCoro::Task<void> MemberImportScreen::_judge() {
    QPointer<MemberImportScreen> self(this);
    if (!m_import)
        co_return;
    const QList<ImportField> fields = mapping();
    m_verdicts.clear();
    if (!fields.contains(ImportField::Name)) {
        showVerdicts();
        m_summary->setText(kNoName);
        co_return;
    }
    const quint64 run = ++m_judgeRun;
    QList<MemberImportRow> verdicts;
    try {
        MemberImportService service(SupabaseService::client());
        verdicts = co_await service.verdicts(*m_import, fields);
    } catch (const std::exception& e) {
        const QString message = userErrorText(e);
        if (self)
            DialogUtils::showErrorDialog(this, message);
        co_return;
    }
    if (!self || run != m_judgeRun) // a later choice of columns took over
        co_return;
    m_verdicts = verdicts;
    showVerdicts();
}

void MemberImportScreen::showVerdicts() {
    m_verdictTable->setRowCount(int(m_verdicts.size()));
    int accepted = 0;
    for (int r = 0; r < m_verdicts.size(); ++r) {
        const MemberImportRow& v = m_verdicts[r];
        accepted += v.accepted ? 1 : 0;
        setCell(m_verdictTable, r, 0, QString::number(v.line));
        setCell(m_verdictTable, r, 1, v.fullName);
        setCell(m_verdictTable, r, 2,
                v.accepted ? QStringLiteral("مقبول") : QStringLiteral("مرفوض: ") + v.reason);
        m_verdictTable->item(r, 2)->setForeground(
            Kit::color(v.accepted ? Kit::Tone::Success : Kit::Tone::Danger));
    }
    fitterOf(m_verdictTable)->fit();
    m_summary->setText(
        QStringLiteral("مقبول: %1 — مرفوض: %2").arg(accepted).arg(m_verdicts.size() - accepted));
    m_importButton->setEnabled(accepted > 0);
}

QCoro::Task<void> MemberImportScreen::_import() {
    QPointer<MemberImportScreen> self(this);
    const int accepted =
        int(std::count_if(m_verdicts.begin(), m_verdicts.end(), [](const auto& v) { return v.accepted; }));
    if (accepted == 0) {
        DialogUtils::showWarningDialog(this, kNothing);
        co_return;
    }
    const bool confirmed = co_await DialogUtils::ask(this, importQuestion(accepted));
    if (!self || !confirmed)
        co_return;
    m_importButton->setLoading(true);
    try {
        MemberImportService service(SupabaseService::client());
        const int written =
            co_await service.importAccepted(m_verdicts, m_fileName, signedInId(), signedInName());
        OribelApp::store<MembersProvider>().loadMembers();
        if (!self)
            co_return;
        DialogUtils::showSuccessDialog(this, kDone.arg(written));
        m_importButton->setLoading(false);
        co_await _judge(); // the imported rows now stand in the register
    } catch (const DataError& e) {
        consoleLog(kLogPrefix + e.details());
        if (self) {
            m_importButton->setLoading(false);
            DialogUtils::showErrorDialog(this, e.userMessage());
        }
    } catch (const std::exception& e) {
        // The details go to the console; the user learns that nothing was written.
        userErrorText(e);
        if (self) {
            m_importButton->setLoading(false);
            DialogUtils::showErrorDialog(this, kUnexpected);
        }
    }
}
