/*
 * Builds the chosen report as a PDF, previews it, and prints it, saves it or exports its tables. A
 * choice of type, year, month or member updates the state, refreshes the widgets through
 * updateView() and starts _generatePreview(), whose result goes to the view through
 * showDocument(). The preview is kept with the key of the selection it was made from, so that
 * print, share and export reuse it while the key still fits and build a new one otherwise.
 * m_running counts the operations under way. The work is done in coroutines that outlive the
 * screen if need be, so each looks at a QPointer before it touches members again.
 */
#include "screens/reports_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_theme.h"
#include "data/data_error.h"
#include "data/private_file.h"
#include "kit/app_bar.h"
#include "kit/export_action.h"
#include "kit/kit.h"
#include "kit/loading_widget.h"
#include "kit/member_picker.h"
#include "providers/members_provider.h"
#include "providers/settings_provider.h"
#include "reports/report_export.h"
#include "reports/report_frame.h"
#include "reports/report_generator.h"
#include "reports/report_painter.h"
#include "reports/report_types.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/app_style.h"
#include "style/responsive.h"
#include "utils/aside.h"
#include "utils/bidi.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/icons.h"

#include <QBuffer>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

namespace {

// A namespace-scope object, so the name and the factory are registered during static
// initialisation; a screen is made only when the factory is called.
const ScreenRegistrar registerReports("reports", [] { return new ReportsScreen; });

const QString kGenerationError = QStringLiteral("خطأ في إنشاء التقرير: ");

// An unknown type falls back to the application's primary colour.
QColor typeColor(int type) {
    const ReportTypeInfo* info = reportTypeInfo(type);
    return info ? info->color : AppTheme::primaryColor();
}

QLabel* label(const QString& text, Kit::TextRole role, Kit::Tone tone, QWidget* parent = nullptr) {
    auto* l = Kit::text(role, text, tone, {}, parent);
    l->setWordWrap(true);
    return l;
}

// These are indexes into m_previewStack and must match the order in which buildPreview() adds the
// pages.
enum PreviewPage { LoadingPage = 0, ReadyPage = 1, EmptyPage = 2 };

// The PDF read into a document on a worker (indexing thousands of pages takes a
// while) and handed over to the window's thread with the buffer it reads.
QCoro::Task<std::unique_ptr<QPdfDocument>> readPdfAside(QByteArray bytes) {
    // Taken before the work is handed over: inside the lambda, currentThread() would be the
    // worker.
    QThread* window = QThread::currentThread();
    auto read = [bytes, window] {
        auto* pdf = new QPdfDocument;
        // As a child of the document, the buffer lives as long as the document that reads from it
        // and moves to the other thread along with it.
        auto* buffer = new QBuffer(pdf);
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        pdf->load(buffer);
        // The view lays out every page by its size: read them here once.
        for (int page = 0; page < pdf->pageCount(); ++page)
            pdf->pagePointSize(page);
        // Qt lets an object be moved only from the thread it lives in, so the worker has to give
        // it away. It must have no parent at that point; showDocument() sets one later.
        pdf->moveToThread(window);
        return pdf;
    };
    co_return std::unique_ptr<QPdfDocument>(co_await Aside::run(std::move(read)));
}

} // namespace

// One report type of the list: icon on a tinted square, title and description;
// the selected one is tinted with a border and a check mark in its colour.
class ReportTypeTile : public QFrame {
public:
    // The index is the tile's place in the list; it makes the object name unique and staggers the
    // fade.
    ReportTypeTile(const ReportTypeInfo& info, int index, QWidget* parent)
        : QFrame(parent), m_tone(Kit::toneFor(info.color)) {
        setObjectName(QStringLiteral("reportTypeTile_%1").arg(index));
        setCursor(Qt::PointingHandCursor);
        // Lets the tile be reached by keyboard; without focus, keyPressEvent() would not be
        // called.
        setFocusPolicy(Qt::StrongFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        auto* icon = new QLabel(this);
        icon->setFixedSize(44, 44);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(oribel::Icons::pixmap(info.icon, info.color, 26));
        Kit::setKind(icon, QStringLiteral("typeBadge"));
        Kit::setTone(icon, m_tone);
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_title = label(info.title, Kit::TextRole::Strong, Kit::Tone::Text, this);
        texts->addWidget(m_title);
        texts->addWidget(label(info.description, Kit::TextRole::Tiny, Kit::Tone::Muted, this));
        row->addLayout(texts, 1);
        m_check = new QLabel(this);
        m_check->setPixmap(oribel::Icons::pixmap(QStringLiteral("check_circle"), info.color, 24));
        row->addWidget(m_check);
        Kit::setKind(this, QStringLiteral("typeTile"));
        Kit::setTone(this, m_tone);
        // Hides the check mark for now; updateView() marks the tile of the current type.
        setSelected(false);

        // Fade in one after another.
        auto* effect = new QGraphicsOpacityEffect(this);
        // Transparent from the start, so that a tile waiting for its turn does not flash up before
        // its fade.
        effect->setOpacity(0.0);
        setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", this);
        fade->setDuration(250);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        // Removing the effect also deletes it, and the tile is then painted directly again instead
        // of through an off-screen image.
        connect(fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
        // Each tile starts 50 ms after the one before: tile 3 begins at 150 ms and is fully
        // visible at 400 ms. With the animation as context, the timer is dropped if the tile goes
        // first.
        QTimer::singleShot(index * 50, fade, [fade] { fade->start(); });
    }

    // Set by buildTypeList(); the handlers below do nothing of their own when it is empty.
    std::function<void()> onClicked;

    void setSelected(bool selected) {
        m_selected = selected;
        m_check->setVisible(selected);
        Kit::setFlag(this, "selected", selected);
    }
    bool isSelected() const { return m_selected; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QFrame::mouseReleaseEvent(event);
        if (onClicked)
            onClicked();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Return, Enter and Space act like a click. Other keys go on to the base class, so that
        // moving the focus still works.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
             event->key() == Qt::Key_Space) &&
            onClicked) {
            onClicked();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    Kit::Tone m_tone;
    QLabel* m_title = nullptr;
    QLabel* m_check = nullptr;
    bool m_selected = false;
};

// The order counts: the date is needed by buildOptions(), applyLayout() places the four parts made
// by the build methods, and updateView() writes to widgets from all of them.
ReportsScreen::ReportsScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ReportsScreen"));
    setLayoutDirection(Qt::RightToLeft);
    const QDate today = Clock::today();
    m_year = today.year();
    m_month = today.month();

    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);
    auto* bar = new AppBar(QStringLiteral("التقارير"), this);
    ExportAction::attach(bar, ExportTable::YearlyBalances);
    m_root->addWidget(bar);

    buildTypeList();
    buildOptions();
    buildPreview();
    buildActions();
    applyLayout();

    auto& members = OribelApp::store<MembersProvider>();
    // Loads only when the store is still empty; members another screen has already read are used
    // as they are.
    if (members.allMembers().isEmpty())
        members.loadMembers();
    updateView();
}

ReportsScreen::~ReportsScreen() {
    // The document tells the page label as it closes: it goes while the label is still
    // there (a preview's document comes after the label among the children).
    delete m_document;
}

// Returned by reference, so that a caller can put another opener in its place. The function is
// static and serves all instances of the screen.
std::function<void(const QString&)>& ReportsScreen::fileOpener() {
    static std::function<void(const QString&)> opener = [](const QString& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}

// ---- building ----------------------------------------------------------------------------

void ReportsScreen::buildTypeList() {
    // Made without a parent, like the options, the preview frame and the actions: applyLayout()
    // gives each its place and moves it when the layout changes.
    m_typeList = new QWidget;
    auto* column = new QVBoxLayout(m_typeList);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(label(QStringLiteral("اختر نوع التقرير"), Kit::TextRole::Title, Kit::Tone::Text));
    // The position in reportTypes() is the type number used everywhere else, so changing the order
    // of that list changes what a number means.
    int index = 0;
    for (const auto& info : reportTypes()) {
        auto* tile = new ReportTypeTile(info, index, m_typeList);
        // Copied before the increment, so that each tile's callback keeps its own number.
        const int type = index++;
        tile->onClicked = [this, type] { selectType(type); };
        m_tiles.append(tile);
        column->addWidget(tile);
    }
}

// Creates the three input boxes but leaves the grid empty; placeOptions() arranges them, since
// their places depend on the window's width.
void ReportsScreen::buildOptions() {
    auto* card = new CardFrame;
    card->setObjectName(QStringLiteral("reportOptions"));
    m_options = card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    column->addWidget(label(QStringLiteral("خيارات التقرير"), Kit::TextRole::CardTitle, Kit::Tone::Text));

    m_optionsGrid = new QGridLayout;
    m_optionsGrid->setHorizontalSpacing(12);
    m_optionsGrid->setVerticalSpacing(10);
    column->addLayout(m_optionsGrid);

    m_memberBox = new QWidget(card);
    auto* memberColumn = new QVBoxLayout(m_memberBox);
    memberColumn->setContentsMargins(0, 0, 0, 0);
    memberColumn->addWidget(label(QStringLiteral("اختر المنخرط"), Kit::TextRole::Label, Kit::Tone::Text));
    MemberPicker::Options pickerOptions;
    pickerOptions.typingKeepsChoice = true; // the report's member stays until another is chosen
    pickerOptions.clearButton = false;
    m_memberPicker = new MemberPicker(pickerOptions, m_memberBox);
    m_memberPicker->setObjectName(QStringLiteral("reportMemberPicker"));
    // Hands over a function instead of a list, so that members loaded after the screen was built
    // can be found as well.
    m_memberPicker->setSource([] { return OribelApp::store<MembersProvider>().allMembers(); });
    connect(m_memberPicker, &MemberPicker::memberChosen, this, [this](const Member& m) { selectMember(m); });
    memberColumn->addWidget(m_memberPicker);

    m_yearBox = new QWidget(card);
    auto* yearColumn = new QVBoxLayout(m_yearBox);
    yearColumn->setContentsMargins(0, 0, 0, 0);
    yearColumn->addWidget(label(QStringLiteral("السنة"), Kit::TextRole::Label, Kit::Tone::Text));
    m_yearCombo = new QComboBox(m_yearBox);
    m_yearCombo->setObjectName(QStringLiteral("yearCombo"));
    const int current = Clock::today().year();
    // Ten years, from five back to four ahead: in 2025 the list runs from 2020 to 2029, and index
    // 5, selected below, is 2025 itself.
    for (int y = current - 5; y <= current + 4; ++y)
        m_yearCombo->addItem(QString::number(y), y);
    m_yearCombo->setCurrentIndex(5);
    yearColumn->addWidget(m_yearCombo);
    m_monthBox = new QWidget(card);
    auto* monthColumn = new QVBoxLayout(m_monthBox);
    monthColumn->setContentsMargins(0, 0, 0, 0);
    monthColumn->addWidget(label(QStringLiteral("الشهر"), Kit::TextRole::Label, Kit::Tone::Text));
    m_monthCombo = new QComboBox(m_monthBox);
    m_monthCombo->setObjectName(QStringLiteral("monthCombo"));
    for (int m = 1; m <= 12; ++m)
        m_monthCombo->addItem(ReportFrame::monthName(m), m);
    // January is item 0, hence month minus one.
    m_monthCombo->setCurrentIndex(m_month - 1);
    monthColumn->addWidget(m_monthCombo);
    // activated is emitted for the user's choices only. The setCurrentIndex() calls in
    // selectYear() and selectMonth() therefore do not come back here.
    connect(m_yearCombo, &QComboBox::activated, this,
            [this](int index) { selectYear(m_yearCombo->itemData(index).toInt()); });
    connect(m_monthCombo, &QComboBox::activated, this,
            [this](int index) { selectMonth(m_monthCombo->itemData(index).toInt()); });
}

// One row (member, year, month) above a wide preview; otherwise the member on
// its own row over the year and the month.
void ReportsScreen::placeOptions(bool oneRow) {
    // The boxes may already sit in the grid from an earlier layout; they are taken out before they
    // get new cells.
    for (QWidget* box : {m_memberBox, m_yearBox, m_monthBox})
        m_optionsGrid->removeWidget(box);
    // A grid keeps its stretch factors when widgets leave. Without the reset, the third column
    // would still claim width in the two-row arrangement.
    for (int c = 0; c < 3; ++c)
        m_optionsGrid->setColumnStretch(c, 0);
    if (oneRow) {
        m_optionsGrid->addWidget(m_memberBox, 0, 0);
        m_optionsGrid->addWidget(m_yearBox, 0, 1);
        m_optionsGrid->addWidget(m_monthBox, 0, 2);
        // Shares of 2, 1 and 1: the member gets about half of the width.
        m_optionsGrid->setColumnStretch(0, 2);
        m_optionsGrid->setColumnStretch(1, 1);
        m_optionsGrid->setColumnStretch(2, 1);
    } else {
        m_optionsGrid->addWidget(m_memberBox, 0, 0, 1, 2);
        m_optionsGrid->addWidget(m_yearBox, 1, 0);
        m_optionsGrid->addWidget(m_monthBox, 1, 1);
        m_optionsGrid->setColumnStretch(0, 1);
        m_optionsGrid->setColumnStretch(1, 1);
    }
}

// Adds the pages in the order of PreviewPage: loading, document, empty.
void ReportsScreen::buildPreview() {
    m_previewFrame = new QFrame;
    m_previewFrame->setObjectName(QStringLiteral("reportPreview"));
    Kit::setKind(m_previewFrame, QStringLiteral("sunken"));
    m_previewFrame->setMinimumHeight(260);
    auto* frameLayout = new QVBoxLayout(m_previewFrame);
    m_previewStack = new QStackedWidget(m_previewFrame);
    m_previewStack->setObjectName(QStringLiteral("previewStack"));
    frameLayout->addWidget(m_previewStack);

    m_previewStack->addWidget(new LoadingWidget(QStringLiteral("جاري إنشاء التقرير..."), m_previewStack));

    m_previewStack->addWidget(buildDocumentView());

    auto* empty = new QWidget(m_previewStack);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setAlignment(Qt::AlignCenter);
    auto* emptyIcon = new QLabel(empty);
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyIcon->setPixmap(
        oribel::Icons::pixmap(QStringLiteral("description"), Kit::color(Kit::Tone::Faint), 72));
    emptyColumn->addWidget(emptyIcon);
    m_emptyText = label(QString(), Kit::TextRole::BodyLarge, Kit::Tone::Muted, empty);
    m_emptyText->setObjectName(QStringLiteral("previewEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptyText);
    m_previewStack->addWidget(empty);
}

// The document itself: a bar with its name, page and zoom, and the pages one
// under another.
QWidget* ReportsScreen::buildDocumentView() {
    auto* ready = new QWidget(m_previewStack);
    auto* column = new QVBoxLayout(ready);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    m_readyIcon = new QLabel(ready);
    bar->addWidget(m_readyIcon);
    auto* readyTitle = label(QStringLiteral("التقرير جاهز"), Kit::TextRole::Heading, Kit::Tone::Text, ready);
    readyTitle->setObjectName(QStringLiteral("previewReadyTitle"));
    // label() turns wrapping on; the title and the page count are to stay on one line, so it is
    // turned off again for both.
    readyTitle->setWordWrap(false);
    bar->addWidget(readyTitle);
    m_readyName = label(QString(), Kit::TextRole::Caption, Kit::Tone::Muted, ready);
    m_readyName->setObjectName(QStringLiteral("previewName"));
    // A long name gives way to the title and the page count; its tooltip holds all of it.
    m_readyName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_readyName, 1);
    m_pageLabel = label(QString(), Kit::TextRole::Caption, Kit::Tone::Muted, ready);
    m_pageLabel->setObjectName(QStringLiteral("previewPages"));
    m_pageLabel->setWordWrap(false);
    bar->addWidget(m_pageLabel);
    // Makes the tool buttons alike and appends each to the bar, so the order of the calls is the
    // order on screen.
    auto tool = [&](const char* name, const QString& icon, const QString& tip) {
        auto* b = new QToolButton(ready);
        b->setObjectName(QLatin1String(name));
        b->setIcon(oribel::Icons::icon(icon, Kit::color(Kit::Tone::Text), 20));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        bar->addWidget(b);
        return b;
    };
    QToolButton* zoomOut = tool("zoomOutButton", QStringLiteral("zoom_out"), QStringLiteral("تصغير"));
    QToolButton* zoomIn = tool("zoomInButton", QStringLiteral("zoom_in"), QStringLiteral("تكبير"));
    QToolButton* fit = tool("fitWidthButton", QStringLiteral("fit_screen"), QStringLiteral("ملاءمة العرض"));
    column->addLayout(bar);

    // An empty document stands in until the first report is ready. showDocument() keeps to this,
    // so m_document can be used without a null check.
    m_document = new QPdfDocument(this);
    m_pdfView = new QPdfView(ready);
    m_pdfView->setObjectName(QStringLiteral("previewView"));
    m_pdfView->setLayoutDirection(Qt::LeftToRight); // pages are not mirrored
    m_pdfView->setPageMode(QPdfView::PageMode::MultiPage);
    m_pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_pdfView->setPageSpacing(12);
    m_pdfView->setFocusPolicy(Qt::StrongFocus);
    // Lets eventFilter() see the keys before the view handles them for its own scrolling.
    m_pdfView->installEventFilter(this);
    m_pdfView->setDocument(m_document);
    column->addWidget(m_pdfView, 1);

    // The two factors are inverses: zooming in and then out returns to the same size unless a
    // limit of zoomBy() was reached.
    connect(zoomOut, &QToolButton::clicked, this, [this] { zoomBy(1 / 1.25); });
    connect(zoomIn, &QToolButton::clicked, this, [this] { zoomBy(1.25); });
    connect(fit, &QToolButton::clicked, this,
            [this] { m_pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth); });
    // The navigator belongs to the view and stays when the document changes, so one connection is
    // enough.
    connect(m_pdfView->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
            [this] { updatePageLabel(); });
    // This signal belongs to the document, which is why showDocument() connects it again for each
    // new one.
    connect(m_document, &QPdfDocument::pageCountChanged, this, [this] { updatePageLabel(); });
    return ready;
}

void ReportsScreen::buildActions() {
    m_actions = new QWidget;
    auto* row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_printButton = new QPushButton(QStringLiteral("طباعة"), m_actions);
    m_printButton->setObjectName(QStringLiteral("printButton"));
    m_shareButton = new QPushButton(QStringLiteral("مشاركة"), m_actions);
    m_shareButton->setObjectName(QStringLiteral("shareButton"));
    m_exportButton = new QPushButton(QStringLiteral("تصدير"), m_actions);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setToolTip(QStringLiteral("جداول التقرير في ملف Excel أو CSV"));
    for (QPushButton* b : {m_printButton, m_shareButton, m_exportButton}) {
        b->setMinimumHeight(48);
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b, 1);
    }
    // The task is not awaited: a QCoro task starts at once and runs on when the returned object is
    // dropped. Errors must therefore be reported inside the coroutine, as no caller receives them.
    connect(m_printButton, &QPushButton::clicked, this, [this] { _printReport(); });
    connect(m_shareButton, &QPushButton::clicked, this, [this] { _shareReport(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { _exportReport(); });
}

// Narrow windows scroll everything in one column with the buttons fixed below;
// wider ones keep the report types in a side panel, and the options and buttons
// above the preview, so that all of them stay in view.
void ReportsScreen::applyLayout() {
    // Mode 0 is a narrow window, 2 a desktop width and 1 anything between. Each resize comes
    // through here, so the parts are only rebuilt when the mode changes.
    const int width = Responsive::windowWidth(this);
    const int mode = Responsive::isMobile(width) ? 0 : (Responsive::isDesktop(width) ? 2 : 1);
    if (mode == m_layoutMode)
        return;
    m_layoutMode = mode;
    // The parts are detached before the old body is deleted; as its descendants they would be
    // deleted with it. Any new part that is to survive a layout change has to join this list.
    for (QWidget* part : {m_typeList, m_options, m_previewFrame, m_actions})
        part->setParent(nullptr);
    delete m_body;
    m_body = new QWidget(this);
    m_root->addWidget(m_body, 1);
    const int padding = Responsive::padding(width);
    // In the one scrolling column the document needs room of its own.
    m_previewFrame->setMinimumHeight(mode == 0 ? 560 : 260);
    // Only the widest mode has room for all three inputs in one row.
    placeOptions(mode == 2);

    // The scroll area takes ownership of the content and makes it follow the available width.
    auto scrolling = [](QWidget* content) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(content);
        return scroll;
    };
    // Holds the report types in every mode. In the narrow one the options and the preview join
    // them; otherwise this column becomes the side panel.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(16);
    column->addWidget(m_typeList);

    if (mode == 0) {
        auto* layout = new QVBoxLayout(m_body);
        layout->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_options);
        column->addWidget(m_previewFrame);
        column->addStretch(1);
        layout->addWidget(scrolling(content), 1);
        auto* bottom = new QVBoxLayout;
        bottom->setContentsMargins(padding, 8, padding, padding);
        bottom->addWidget(m_actions);
        layout->addLayout(bottom);
    } else {
        auto* layout = new QHBoxLayout(m_body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Takes up the spare height, so that the tiles stay together at the top.
        column->addStretch(1);
        QScrollArea* side = scrolling(content);
        side->setFixedWidth(mode == 2 ? 350 : 300);
        side->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        layout->addWidget(side);
        auto* main = new QVBoxLayout;
        main->setContentsMargins(padding, padding, padding, padding);
        main->setSpacing(12);
        main->addWidget(m_options);
        main->addWidget(m_actions);
        // The stretch gives the preview all the height that the options and the buttons leave.
        main->addWidget(m_previewFrame, 1);
        layout->addLayout(main, 1);
    }
    // setParent() hid the parts when they were detached, and they stay hidden until shown
    // explicitly.
    for (QWidget* part : {m_typeList, m_options, m_previewFrame, m_actions})
        part->show();
    // A child added to a visible widget is not shown by itself. Before the first show there is
    // nothing to do, because the screen then shows its children.
    if (isVisible())
        m_body->show();
}

// ---- state ---------------------------------------------------------------------------------

ReportSelection ReportsScreen::selection() const {
    // A copy of the current choices. The member's fields keep their defaults until someone is
    // chosen, and they are filled even for a type that does not read them.
    ReportSelection s;
    s.type = m_type;
    s.year = m_year;
    s.month = m_month;
    if (m_member) {
        s.memberId = m_member->id;
        s.memberName = m_member->fullName;
    }
    return s;
}

QString ReportsScreen::_getReportName() const {
    return ReportFrame::_getReportName(selection());
}

// An unknown number leaves the selection and the preview as they are.
void ReportsScreen::selectType(int type) {
    if (!reportTypeInfo(type))
        return;
    m_type = type;
    updateView();
    _generatePreview();
}

// Used by the combo and by calls from code; the combo is brought into line for the latter.
void ReportsScreen::selectYear(int year) {
    m_year = year;
    const int index = m_yearCombo->findData(year);
    if (index >= 0)
        m_yearCombo->setCurrentIndex(index);
    updateView();
    _generatePreview();
}

// The check also keeps month - 1 a valid index of the twelve items.
void ReportsScreen::selectMonth(int month) {
    if (month < 1 || month > 12)
        return;
    m_month = month;
    m_monthCombo->setCurrentIndex(month - 1);
    updateView();
    _generatePreview();
}

// Reached from the picker's signal and from code. The picker is told only when it holds another
// member, and with its signals blocked, as memberChosen would otherwise lead straight back here.
void ReportsScreen::selectMember(const Member& member) {
    m_member = member;
    if (!m_memberPicker->selectedMember() || m_memberPicker->selectedMember()->id != member.id) {
        const QSignalBlocker quiet(m_memberPicker); // chosen here, not by the picker
        m_memberPicker->choose(member);
    }
    updateView();
    _generatePreview();
}

// Builds again even when the selection is the same, so that data changed in the meantime appears.
void ReportsScreen::refresh() {
    _generatePreview();
}

// Derives the whole appearance from the state and starts nothing itself. Call it after any change
// to the selection, the preview or m_running.
void ReportsScreen::updateView() {
    const QColor color = typeColor(m_type);
    for (int i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setSelected(i == m_type);
    // The inputs the chosen report reads, and only those.
    const ReportTypeInfo* info = reportTypeInfo(m_type);
    const bool needsMember = info && info->needs(ReportInput::Member);
    m_memberBox->setVisible(needsMember);
    m_monthBox->setVisible(info && info->needs(ReportInput::Month));
    m_yearBox->setVisible(info && info->needs(ReportInput::Year));

    // Work under way comes first, so a finished preview is hidden while another report is being
    // made. The empty page appears only when nothing is running and nothing is kept.
    if (isGenerating()) {
        m_previewStack->setCurrentIndex(LoadingPage);
    } else if (m_preview) {
        m_readyIcon->setPixmap(oribel::Icons::pixmap(QStringLiteral("picture_as_pdf"), color, 24));
        m_readyName->setText(_getReportName());
        m_readyName->setToolTip(m_readyName->text());
        m_previewStack->setCurrentIndex(ReadyPage);
    } else {
        m_emptyText->setText(needsMember ? QStringLiteral("اختر منخرط لعرض التقرير")
                                         : QStringLiteral("لا يوجد تقرير"));
        m_previewStack->setCurrentIndex(EmptyPage);
    }

    // A kept preview is not required, as _documentForAction() builds the report when needed. What
    // is required is a chosen member, if the type reads one.
    const bool enabled = !isGenerating() && !(needsMember && !m_member);
    m_printButton->setEnabled(enabled);
    m_shareButton->setEnabled(enabled);
    m_exportButton->setEnabled(enabled);
    m_printButton->setIcon(
        oribel::Icons::icon(QStringLiteral("print"), Kit::color(Kit::Tone::OnPrimary), 20));
    m_shareButton->setIcon(oribel::Icons::icon(QStringLiteral("share"), color, 20));
    m_exportButton->setIcon(oribel::Icons::icon(QStringLiteral("table_view"), color, 20));
    // The buttons take the colour of the chosen report type.
    const Kit::Tone tone = Kit::toneFor(color);
    Kit::setKind(m_printButton, QStringLiteral("solidButton"));
    Kit::setTone(m_printButton, tone);
    for (QPushButton* b : {m_shareButton, m_exportButton}) {
        Kit::setKind(b, QStringLiteral("outlineButton"));
        Kit::setTone(b, tone);
    }
}

// Identifies what a preview was made from: type 2, year 2025, month 3 and member id 17 give
// "2|2025|3|17". All four parts count for every type, so another month gives another key even
// where the report does not use it.
QString ReportsScreen::selectionKey() const {
    const ReportSelection s = selection();
    return QStringLiteral("%1|%2|%3|%4").arg(s.type).arg(s.year).arg(s.month).arg(s.memberId);
}

// The document that stands in for a missing report is not counted.
int ReportsScreen::previewPageCount() const {
    return m_preview ? m_document->pageCount() : 0;
}

// Counts from zero; updatePageLabel() adds one for display.
int ReportsScreen::previewCurrentPage() const {
    return m_pdfView->pageNavigator()->currentPage();
}

// Shows the document read from the bytes in the view, in place of the one shown.
void ReportsScreen::showDocument(std::optional<Generated> report, const QString& key) {
    // An empty report clears the preview and leaves an empty document in the view. The bytes, the
    // tables and the key are replaced together, since the actions rely on them belonging to the
    // same report.
    m_preview.reset();
    m_previewDocument.reset();
    QPdfDocument* next = nullptr;
    if (report) {
        m_preview = std::move(report->bytes);
        m_previewDocument = std::move(report->document);
        // Ownership goes from the unique_ptr to the Qt parent set below.
        next = report->pdf.release();
    }
    m_previewKey = key;
    if (!next)
        next = new QPdfDocument;
    // Possible only because readPdfAside() has moved the document to this thread; Qt refuses a
    // parent that lives in another one.
    next->setParent(this);
    connect(next, &QPdfDocument::pageCountChanged, this, [this] { updatePageLabel(); });
    // The view gets the new document before the old one is let go, and deleteLater() keeps the old
    // one until control is back in the event loop.
    m_pdfView->setDocument(next);
    m_document->deleteLater();
    m_document = next;
    if (m_preview) {
        // The navigator and the scroll bar outlive the document, so both are put back to the
        // start; the zoom is carried over.
        m_pdfView->pageNavigator()->jump(0, {}, m_pdfView->pageNavigator()->currentZoom());
        m_pdfView->verticalScrollBar()->setValue(0);
    }
    // A report's document was loaded before its signal was connected, so the label has to be set
    // here.
    updatePageLabel();
}

void ReportsScreen::updatePageLabel() {
    const int count = m_preview ? m_document->pageCount() : 0;
    m_pageLabel->setText(
        count > 0 ? QStringLiteral("الصفحة %1 من %2").arg(previewCurrentPage() + 1).arg(count) : QString());
}

void ReportsScreen::zoomBy(double factor) {
    const double current =
        m_pdfView->zoomMode() == QPdfView::ZoomMode::Custom
            ? m_pdfView->zoomFactor()
            : double(m_pdfView->viewport()->width()) /
                  std::max(1.0, m_document->pagePointSize(0).width() * m_pdfView->logicalDpiX() / 72.0);
    m_pdfView->setZoomMode(QPdfView::ZoomMode::Custom);
    // Keeps the scale between a quarter and five times: 4.5 times 1.25 would be 5.625 and becomes
    // 5.
    m_pdfView->setZoomFactor(std::clamp(current * factor, 0.25, 5.0));
}

bool ReportsScreen::eventFilter(QObject* watched, QEvent* event) {
    // Home and End go to the first and last page; Ctrl with + and - zooms.
    if (watched == m_pdfView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        QScrollBar* bar = m_pdfView->verticalScrollBar();
        if (key->key() == Qt::Key_Home || key->key() == Qt::Key_End) {
            // Moves the scroll bar itself, so End reaches the bottom of the last page and not just
            // its beginning.
            bar->setValue(key->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
            return true;
        }
        if (key->modifiers() & Qt::ControlModifier) {
            // On many keyboards plus is Shift with the equals key, so Ctrl with that key zooms in
            // without Shift.
            if (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Equal) {
                zoomBy(1.25);
                return true;
            }
            if (key->key() == Qt::Key_Minus) {
                zoomBy(1 / 1.25);
                return true;
            }
        }
    }
    // Keys not handled above go on to the view; returning true earlier stops them there.
    return QWidget::eventFilter(watched, event);
}

// The constructor laid out the parts before the screen stood in its window, so the width is
// measured again here.
void ReportsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyLayout();
    if (m_firstShow) {
        // Cleared at once, so that coming back to the screen keeps the preview it had. The timer
        // lets the show event finish first and is dropped if the screen goes before it fires.
        m_firstShow = false;
        QTimer::singleShot(0, this, [this] { _generatePreview(); });
    }
}

void ReportsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

// ---- generating ---------------------------------------------------------------------------

QCoro::Task<std::optional<ReportsScreen::Generated>> ReportsScreen::_generateCurrentReportBytes() {
    // The report goes on reading after the screen closes or the backend is
    // reloaded: the client it reads stays alive until it ends.
    const std::shared_ptr<Backend> backend = SupabaseService::keepClient();
    // The generator refers to the backend, so the shared pointer above must stay in this coroutine
    // until the report is done.
    ReportGenerator generator(*backend);
    const AppSettings& settings = OribelApp::store<SettingsProvider>().settings();
    generator.setLogoUrl(settings.logoUrl.value_or(QString()));
    generator.setAssociationName(settings.associationName);
    generator.setReportHeader(settings.reportHeader);
    generator.setHijriAdjustment(settings.hijriAdjustment);
    // selection() is read before the first suspension, and nothing after this call uses the
    // screen's members. That is what lets the coroutine go on after the screen is gone, so later
    // steps should work from locals only.
    auto document = co_await generator.build(selection());
    if (!document)
        co_return std::nullopt;
    // Two steps follow the tables: painting them to PDF bytes, then reading those bytes into a
    // document for the view. The bytes are kept too, because printing and saving work from them.
    QByteArray bytes = (co_await ReportPainter::paintInBackground(*document)).bytes;
    std::unique_ptr<QPdfDocument> pdf = co_await readPdfAside(bytes);
    co_return Generated{std::move(*document), std::move(bytes), std::move(pdf)};
}

// Builds the report of the current selection and puts it in the view. Errors go to the log only,
// as the user did not ask for this report with a button.
QCoro::Task<void> ReportsScreen::_generatePreview() {
    QPointer<ReportsScreen> self(this);
    // Taken before the wait, so that the stored key describes the report that was built even if
    // the selection changes meanwhile.
    const QString key = selectionKey();
    // A counter and not a flag, because choices can overlap: two quick ones make it 2, and the
    // first to finish leaves 1, so the second still counts as running.
    ++m_running;
    updateView();
    std::optional<Generated> result;
    // A failed run and a selection without a report both leave result empty. Only the second may
    // clear the preview, and this flag tells them apart.
    bool ok = false;
    try {
        result = co_await _generateCurrentReportBytes();
        ok = true;
    } catch (const std::exception& e) {
        // The previous preview stays; nothing is shown.
        qWarning().noquote() << "Report preview failed:" << errorText(e);
    } catch (...) {
        qWarning() << "Report preview failed";
    }
    // Nothing of the screen may be touched once it has gone, not even the counter.
    if (!self)
        co_return;
    --m_running;
    if (ok)
        showDocument(std::move(result), key);
    updateView();
}

// Makes sure that the kept preview belongs to the current selection, building it if necessary.
// True means m_preview and m_previewDocument are filled; false means there is no report or the
// screen has gone. Exceptions pass to the calling action, which shows them.
QCoro::Task<bool> ReportsScreen::_documentForAction() {
    const QString key = selectionKey();
    if (m_preview && m_previewKey == key)
        co_return true;
    QPointer<ReportsScreen> self(this);
    auto report = co_await _generateCurrentReportBytes();
    if (!self)
        co_return false;
    // Read before the report is moved into showDocument().
    const bool exists = report.has_value();
    showDocument(std::move(report), key);
    co_return exists;
}

// Gets the report, asks for a printer and prints. The screen counts as generating until the end,
// the time in the print dialog included, so the three buttons stay disabled.
QCoro::Task<void> ReportsScreen::_printReport() {
    QPointer<ReportsScreen> self(this);
    ++m_running;
    updateView();
    try {
        const bool exists = co_await _documentForAction();
        // With the screen gone neither branch runs, as there is no window left for a message.
        if (self && !exists) {
            DialogUtils::showWarningDialog(this, QStringLiteral("لا يوجد تقرير للطباعة"));
        } else if (self) {
            // A copy, because a refresh during the dialog can replace m_preview.
            const QByteArray bytes = *m_preview;
            // The dialog keeps a plain pointer to the printer, so the coroutine holds the printer
            // until the dialog has been answered and the pages are out.
            auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
            printer->setDocName(_getReportName());
            printer->setPageSize(QPageSize(QPageSize::A4));
            auto* dialog = new QPrintDialog(printer.get(), this);
            dialog->setObjectName(QStringLiteral("reportPrintDialog"));
            const int answer = co_await DialogUtils::showModal(dialog);
            if (answer == QDialog::Accepted)
                printPdf(*printer, bytes);
        }
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, kGenerationError + userErrorText(e));
    }
    if (!self)
        co_return;
    // Reached after success, cancelling and a reported error alike, so that each increment is
    // matched while the screen exists.
    --m_running;
    updateView();
}

// Saves the PDF to a file the user picks and then offers to open it.
QCoro::Task<void> ReportsScreen::_shareReport() {
    QPointer<ReportsScreen> self(this);
    ++m_running;
    updateView();
    try {
        const bool exists = co_await _documentForAction();
        if (self && !exists) {
            DialogUtils::showWarningDialog(this, QStringLiteral("لا يوجد تقرير للمشاركة"));
        } else if (self) {
            const QByteArray bytes = *m_preview;
            QString fileName = _getReportName() + QStringLiteral(".pdf");
            // Slashes in a report's name would be taken for folders: "a/b.pdf" becomes "a_b.pdf".
            fileName.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
            const QString path = co_await FileChooser::chooseSaveFile(
                this, QStringLiteral("مشاركة التقرير"), fileName, QStringLiteral("PDF (*.pdf)"));
            if (self && !path.isEmpty()) {
                QString reason;
                try {
                    PrivateFile::write(path, bytes);
                } catch (const DataError& e) {
                    reason = e.details();
                }
                if (!reason.isEmpty()) {
                    // The system's reason is in English: the console keeps it.
                    consoleLog(QStringLiteral("Report not saved to %1: %2").arg(path, reason));
                    // Caught by the outer handler, which shows this Arabic text in the error
                    // dialog.
                    throw std::runtime_error(QStringLiteral("تعذر حفظ الملف %1")
                                                 .arg(Bidi::leftToRight(QDir::toNativeSeparators(path)))
                                                 .toStdString());
                }
                DialogUtils::Question question;
                question.title = QStringLiteral("تم حفظ التقرير");
                question.message = QStringLiteral("تم حفظ التقرير في:\n%1\nهل تريد فتحه الآن؟")
                                       .arg(Bidi::leftToRight(QDir::toNativeSeparators(path)));
                question.icon = QStringLiteral("check_circle");
                question.iconColor = AppTheme::successColor();
                question.confirmText = QStringLiteral("فتح");
                question.cancelText = QStringLiteral("إغلاق");
                question.dangerous = false;
                // The opener is static and the path is a local, so the answer can be acted on
                // without the screen.
                const bool open = co_await DialogUtils::ask(this, question);
                if (open)
                    fileOpener()(path);
            }
        }
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, kGenerationError + userErrorText(e));
    }
    if (!self)
        co_return;
    --m_running;
    updateView();
}

// Writes the tables of the report, not its PDF pages: it works from the ReportDocument kept beside
// the bytes.
QCoro::Task<void> ReportsScreen::_exportReport() {
    QPointer<ReportsScreen> self(this);
    ++m_running;
    updateView();
    try {
        const bool exists = co_await _documentForAction();
        if (self && !exists) {
            DialogUtils::showWarningDialog(this, QStringLiteral("لا يوجد تقرير للتصدير"));
        } else if (self) {
            // Copied for the same reason as the bytes in printing: the preview can change while
            // the file dialog is open.
            const ReportDocument document = *m_previewDocument;
            QString fileName = _getReportName() + QStringLiteral(".xlsx");
            fileName.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
            QString path =
                co_await FileChooser::chooseSaveFile(this, QStringLiteral("تصدير التقرير"), fileName,
                                                     QStringLiteral("Excel (*.xlsx);;CSV (*.csv)"));
            if (self && !path.isEmpty()) {
                // The ending of the name decides the format, not the filter picked in the dialog.
                // "report.CSV" is written as CSV, "report.xlsx" as Excel, and a bare "report"
                // becomes "report.xlsx".
                if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
                    ReportExport::writeCsv(path, document);
                } else {
                    if (!path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
                        path += QStringLiteral(".xlsx");
                    ReportExport::writeXlsx(path, document);
                }
                DialogUtils::showSuccessDialog(this,
                                               QStringLiteral("تم تصدير التقرير في:\n%1")
                                                   .arg(Bidi::leftToRight(QDir::toNativeSeparators(path))));
            }
        }
    } catch (const DataError& e) {
        // The details go to the log; the user sees the error's own message, without the prefix
        // about generating a report.
        qWarning().noquote() << "Report export failed:" << e.details();
        if (self)
            DialogUtils::showErrorDialog(this, e.userMessage());
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, kGenerationError + userErrorText(e));
    }
    if (!self)
        co_return;
    --m_running;
    updateView();
}

// Renders each page to an image and draws it on the paper. It works from its two arguments only,
// and throws with an Arabic message that _printReport() shows.
void ReportsScreen::printPdf(QPrinter& printer, const QByteArray& pdf) {
    // Declared before the document and so destroyed after it, because the document reads from this
    // buffer.
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() == 0)
        throw std::runtime_error("تعذرت قراءة مستند التقرير للطباعة");
    // QPrinter counts pages from 1 and uses 0 for no range. Pages 2 to 4 of 10 become indexes 1 to
    // 3; an end of 20 is cut to the last index, 9; without a range all pages are printed.
    const int first = printer.fromPage() > 0 ? printer.fromPage() - 1 : 0;
    const int last = printer.toPage() > 0 ? std::min(printer.toPage(), document.pageCount()) - 1
                                          : document.pageCount() - 1;
    QPainter painter;
    if (!painter.begin(&printer))
        throw std::runtime_error("تعذر بدء الطباعة");
    for (int page = first; page <= last; ++page) {
        // The painter already starts on a first sheet, so a new one is requested only between
        // pages; asking before the first would put out a blank sheet.
        if (page > first && !printer.newPage())
            throw std::runtime_error("رفضت الطابعة صفحة جديدة");
        // About 300 dpi is sharp on paper and keeps the spool small.
        const QSize pixels = (document.pagePointSize(page) * (300.0 / 72.0)).toSize();
        // A PDF point is 1/72 inch, so an A4 page of 595 by 842 points is rendered at 2479 by 3508
        // pixels.
        const QImage image = document.render(page, pixels);
        const QRect area = painter.viewport();
        // Fits the image into the printable area without distorting it, and the spare room is
        // split evenly. An image of 2000 by 3000 in an area of 2400 by 3000 keeps its size and
        // starts 200 from the left.
        QSize size = image.size().scaled(area.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint(area.x() + (area.width() - size.width()) / 2,
                                       area.y() + (area.height() - size.height()) / 2),
                                size),
                          image);
    }
    // Closes the print job once the last page is drawn.
    painter.end();
}
