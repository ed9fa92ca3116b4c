/*
 * Drives the reports screen through its tiles, inputs and buttons and checks the preview, sharing,
 * printing and layout. init() gives every test a fresh fixture and a DialogRecorder; tests that
 * need the screen call openScreen() and then wait for idle(), because reports are built
 * asynchronously. File choosers, questions and the print dialog are answered by recorders, so
 * their answers must be set before the click that needs them. cleanup() takes the parts down
 * again, the screen first and the fixture after the stores.
 */
#include "kit/member_picker.h"
#include "providers/settings_provider.h"
#include "reports/report_frame.h"
#include "reports/report_generator.h"
#include "reports/report_types.h"
#include "screens/reports_screen.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPdfDocument>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using testsupport::waitUntil;

namespace {

// Unlike ReportTestData::member, this takes the id from the caller, so a test can compare it with
// the member selected on the screen.
QString addMember(testsupport::LocalFixture& fixture, const QString& id, const QString& name,
                  double balance = 0) {
    fixture.insertRow(QStringLiteral("members"), {{"id", id},
                                                  {"full_name", name},
                                                  {"join_date", "2024-01-01"},
                                                  {"balance", balance},
                                                  {"created_at", "2024-01-01T10:00:00.000"}});
    return id;
}

// A result of -1 means that the bytes are not a loadable PDF, so it cannot pass for a real count.
// The empty bytes of a failed readFile end up here too.
int pdfPages(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument pdf;
    pdf.load(&buffer);
    return pdf.status() == QPdfDocument::Status::Ready ? pdf.pageCount() : -1;
}

// A missing or unreadable file gives empty bytes, so the failure shows in the caller's check of
// the content.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Accepts connections and answers only when told to, so a logo download (and
// with it the whole generation) can be held open.
class StallingServer {
public:
    StallingServer() {
        // Without a port argument the system picks a free port. url() reads it back, so the
        // address is valid only after this call.
        m_server.listen(QHostAddress::LocalHost);
        // The sockets stay children of m_server, which deletes them; the list only borrows the
        // pointers.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection())
                m_sockets.append(s);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/logo.png").arg(m_server.serverPort()); }
    // True as soon as a client has connected, before any request bytes are read. That is enough to
    // know that a download has begun.
    bool hasRequest() const { return !m_sockets.isEmpty(); }
    void answerNotFound() {
        for (QTcpSocket* s : m_sockets) {
            // The zero length and the blank line complete the response, so the client does not
            // wait for a body. disconnectFromHost() still sends what has been written before it
            // closes.
            s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
        }
        // Dropping the answered sockets keeps a second call from writing to them again.
        m_sockets.clear();
    }

private:
    QTcpServer m_server;
    QList<QTcpSocket*> m_sockets;
};

} // namespace

class ReportsScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::LocalFixture> m_fixture;
    // Members are destroyed from the last to the first, so the screen goes before the recorder and
    // the fixture. cleanup() keeps this order and disposes of the stores in between.
    std::unique_ptr<DialogRecorder> m_dialogs;
    std::unique_ptr<ReportsScreen> m_screen;

    // The screen is really shown, since isVisible() is false for children of a hidden window. The
    // default width of 1100 gives the wide layout with the side panel.
    ReportsScreen* openScreen(int width = 1100) {
        m_screen = std::make_unique<ReportsScreen>();
        m_screen->resize(width, 760);
        m_screen->show();
        return m_screen.get();
    }
    // Gives null when no child has this type and name. Callers use the result at once, so the
    // names passed here must match the object names set by the screen.
    template <class T> T* find(const char* name) const {
        return m_screen->findChild<T*>(QLatin1String(name));
    }
    bool idle() const { return !m_screen->isGenerating(); }
    // Sums up the preview in one string, so a test can compare its state and its text together.
    // Index 1 of the stack is the document and index 2 the message; any other index reads as
    // loading.
    QString previewText() const {
        auto* stack = find<QStackedWidget>("previewStack");
        if (stack->currentIndex() == 1)
            return QStringLiteral("ready: ") + find<QLabel>("previewName")->text();
        if (stack->currentIndex() == 2)
            return QStringLiteral("empty: ") + find<QLabel>("previewEmptyText")->text();
        return QStringLiteral("loading");
    }
    // The number is the report type: 0 is the member report, 1 the monthly, 2 the financial, 3 the
    // donations and 5 the expenses.
    void clickTile(int type) {
        QWidget* tile = m_screen->findChild<QWidget*>(QStringLiteral("reportTypeTile_%1").arg(type));
        QTest::mouseClick(tile, Qt::LeftButton);
    }

private Q_SLOTS:
    // QTest runs init() and cleanup() around each test function and each of its data rows, so no
    // stored rows, recorded dialogs or queued answers carry over. The faults asked for here are
    // used by failuresKeepThePreviewAndReportOnShare, through setUnavailable().
    void init() {
        m_fixture = std::make_unique<testsupport::LocalFixture>(testsupport::Faults::Armable);
        m_dialogs = std::make_unique<DialogRecorder>();
    }

    void cleanup() {
        // The order matters: the screen goes before the stores it reads, and the stores go before
        // the fixture behind them. fileOpener() is shared by all tests and may still hold a lambda
        // that refers to a local variable of the test just finished, so it is emptied as well.
        m_screen.reset();
        m_dialogs.reset();
        OribelApp::disposeStores();
        m_fixture.reset();
        ReportsScreen::fileOpener() = nullptr;
    }

    void opensOnTheMemberReportWithoutMember() {
        openScreen();
        // A member report cannot be built before a member is chosen, so the screen comes to rest
        // on the empty page with both buttons disabled.
        QVERIFY(waitUntil([&] { return idle() && previewText().startsWith("empty"); }));
        QCOMPARE(m_screen->selectedType(), 0);
        QCOMPARE(previewText(), QStringLiteral("empty: اختر منخرط لعرض التقرير"));
        QVERIFY(!find<QPushButton>("printButton")->isEnabled());
        QVERIFY(!find<QPushButton>("shareButton")->isEnabled());
        QVERIFY(find<QLineEdit>("memberSearchField")->isVisible());
        QVERIFY(!find<QComboBox>("monthCombo")->isVisible());

        auto* years = find<QComboBox>("yearCombo");
        // The list runs from five years before the preselected 2025 to four years after it.
        QCOMPARE(years->count(), 10);
        QCOMPARE(years->itemText(0), QStringLiteral("2020"));
        QCOMPARE(years->itemText(9), QStringLiteral("2029"));
        QCOMPARE(years->currentText(), QStringLiteral("2025"));
        QCOMPARE(find<QComboBox>("monthCombo")->currentText(), QStringLiteral("يونيو"));
        QCOMPARE(m_screen->selectedMonth(), 6);
    }

    void memberSearchAndSelectionSurviveTypeChanges() {
        // These twelve and أحمد make 13 members, more than the 10 rows expected in the popup, so
        // the wait below also checks the limit. The padding gives names from منخرط 00 to منخرط 11.
        for (int i = 0; i < 12; ++i)
            addMember(*m_fixture, QString::number(100 + i),
                      QStringLiteral("منخرط %1").arg(i, 2, 10, QLatin1Char('0')));
        addMember(*m_fixture, "200", QStringLiteral("أحمد العلوي"), 40);
        openScreen();
        QVERIFY(waitUntil([&] { return idle(); }));

        auto* picker = find<MemberPicker>("reportMemberPicker");
        QLineEdit* field = picker->field();
        QListView* offers = picker->popupView();
        const QAbstractItemModel* rows = picker->proposalModel();
        // Keyboard focus reaches a field only in the active window, and it is the focus that opens
        // the offers.
        m_screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_screen.get()));
        field->setFocus();
        QVERIFY(waitUntil([&] { return offers->isVisible() && rows->rowCount() == 10; }));
        // Typing Arabic through QTest's key tables is not possible; the field sees the same edit.
        field->setText(QStringLiteral("العلوي"));
        // setText() does not emit textEdited, which QLineEdit keeps for edits by the user, so the
        // signal is sent by hand to have the offers filtered.
        Q_EMIT field->textEdited(field->text());
        QCOMPARE(rows->rowCount(), 1);
        QTest::mouseClick(offers->viewport(), Qt::LeftButton, {},
                          offers->visualRect(rows->index(0, 0)).center());
        QCOMPARE(m_screen->selectedMember()->id, QStringLiteral("200"));
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));
        QCOMPARE(previewText(), QStringLiteral("ready: تقرير_أحمد العلوي_2025"));
        QVERIFY(find<QPushButton>("printButton")->isEnabled());

        // The financial report hides the member field, but the choice must not be lost: back on
        // tile 0 the text and the id are still those of the chosen member.
        clickTile(2);
        QVERIFY(!field->isVisible());
        QVERIFY(waitUntil([&] { return idle(); }));
        QCOMPARE(previewText(), QStringLiteral("ready: التقرير_المالي_2025"));
        clickTile(0);
        QVERIFY(field->isVisible());
        QCOMPARE(field->text(), QStringLiteral("أحمد العلوي"));
        QCOMPARE(m_screen->selectedMember()->id, QStringLiteral("200"));
    }

    void sharesTheMonthlyReportUnderItsName() {
        addMember(*m_fixture, "1", QStringLiteral("عمر"));
        openScreen();
        clickTile(1);
        QVERIFY(find<QComboBox>("monthCombo")->isVisible());
        auto* months = find<QComboBox>("monthCombo");
        // Index 4 is May, as the list counts from 0. setCurrentIndex() does not emit activated,
        // which stands for a choice by the user, so the next line sends it.
        months->setCurrentIndex(4);
        Q_EMIT months->activated(4);
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));
        QCOMPARE(m_screen->_getReportName(), QStringLiteral("تقرير_ماي_2025"));
        QCOMPARE(previewText(), QStringLiteral("ready: تقرير_ماي_2025"));

        QTemporaryDir dir;
        const QString path = dir.filePath(m_screen->_getReportName() + ".pdf");
        FileChooserRecorder chooser;
        // Both answers are queued ahead of the click: the path for the file chooser, then a yes to
        // the question, after which the saved file goes to fileOpener().
        chooser.files << path;
        m_dialogs->answers << true;
        QString opened;
        // Records the path and opens nothing, so no viewer starts during the test.
        ReportsScreen::fileOpener() = [&opened](const QString& p) { opened = p; };
        QTest::mouseClick(find<QPushButton>("shareButton"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return idle() && !opened.isEmpty(); }));

        QCOMPARE(chooser.requests, QStringList({QStringLiteral("save:مشاركة التقرير")}));
        QVERIFY(readFile(path).startsWith("%PDF"));
        QCOMPARE(opened, path);
        QCOMPARE(m_dialogs->count(QStringLiteral("question")), 1);
        QVERIFY(m_dialogs->shown.last().message.contains(path));
    }

    // The saved file's path reads left to right inside the Arabic sentence, for
    // the shared PDF as for the exported tables.
    void savedPathsAreIsolated_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::newRow("share") << "shareButton"
                               << "report.pdf";
        QTest::newRow("export") << "exportButton"
                                << "report.xlsx";
    }
    void savedPathsAreIsolated() {
        QFETCH(QString, button);
        QFETCH(QString, file);
        addMember(*m_fixture, "1", QStringLiteral("عمر"));
        openScreen();
        clickTile(1);
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));
        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        FileChooserRecorder chooser;
        chooser.files << path;
        // The question is answered with no, so the test needs no fileOpener() of its own.
        m_dialogs->answers << false;
        QTest::mouseClick(m_screen->findChild<QPushButton*>(button), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return idle() && !m_dialogs->shown.isEmpty(); }));
        const QString message = m_dialogs->shown.last().message;
        // U+2066 opens a left-to-right isolate and U+2069 closes it. The whole path, with the
        // platform's separators, must stand between the two.
        QVERIFY2(message.contains(QChar(0x2066) + QDir::toNativeSeparators(path) + QChar(0x2069)),
                 qPrintable(message));
    }

    void aShareThatCannotBeWrittenSaysSoInArabic() {
        openScreen();
        clickTile(6);
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));
        QTemporaryDir dir;
        // The parent folder does not exist, so the file cannot be written. The path has "no such"
        // in lower case, which the case-sensitive search for "No such" below does not hit.
        const QString path = dir.filePath("no such folder/report.pdf");
        FileChooserRecorder chooser;
        chooser.files << path;
        QTest::mouseClick(find<QPushButton>("shareButton"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return idle() && !m_dialogs->shown.isEmpty(); }));
        QCOMPARE(m_dialogs->shown.last().kind, QStringLiteral("error"));
        const QString message = m_dialogs->shown.last().message;
        QVERIFY2(message.contains(QStringLiteral("تعذر حفظ الملف")) && message.contains(path),
                 qPrintable(message));
        // Nothing of the system's English reason reaches the user.
        QVERIFY2(!message.contains(QStringLiteral("No such")) &&
                     !message.contains(QStringLiteral("directory")),
                 qPrintable(message));
        QVERIFY(!QFile::exists(path));
    }

    void cancelledShareWritesNothing() {
        openScreen();
        clickTile(6);
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));
        FileChooserRecorder chooser; // no file: the chooser was cancelled
        QTest::mouseClick(find<QPushButton>("shareButton"), Qt::LeftButton);
        // Waits for the chooser's own record, since a cancelled share leaves neither a dialog nor
        // a file to wait for.
        QVERIFY(waitUntil([&] { return idle() && chooser.requests.size() == 1; }));
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    void failuresKeepThePreviewAndReportOnShare() {
        openScreen();
        clickTile(5);
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));

        m_fixture->setUnavailable(true);
        m_screen->selectYear(2024); // the preview fails silently and keeps the last document
        QVERIFY(waitUntil([&] { return idle(); }));
        // The name follows the new selection although its build failed, so 2024 stands over the
        // document kept from 2025.
        QCOMPARE(previewText(), QStringLiteral("ready: تقرير_المصاريف_2024"));
        QVERIFY(m_dialogs->shown.isEmpty());

        FileChooserRecorder chooser;
        QTest::mouseClick(find<QPushButton>("shareButton"), Qt::LeftButton);
        // The kept document does not belong to the selected year, so sharing has to build again.
        // That build fails and is reported before a file is asked for, and the button stays
        // enabled for another try.
        QVERIFY(waitUntil([&] { return idle() && !m_dialogs->shown.isEmpty(); }));
        QCOMPARE(m_dialogs->shown.first().kind, QStringLiteral("error"));
        QVERIFY2(m_dialogs->shown.first().message.startsWith(QStringLiteral("خطأ في إنشاء التقرير: ")),
                 qPrintable(m_dialogs->shown.first().message));
        QVERIFY(chooser.requests.isEmpty());
        QVERIFY(find<QPushButton>("shareButton")->isEnabled());
    }

    void actionsWaitForTheGeneration() {
        StallingServer server;
        m_fixture->insertRow(QStringLiteral("settings"), {{"id", "main"}, {"logo_url", server.url()}});
        openScreen();
        // The logo address must have reached the store before the tile is clicked. A report built
        // without it would not contact the server, and the wait for a request would time out.
        QVERIFY(waitUntil([&] { return idle() && OribelApp::store<SettingsProvider>().settings().logoUrl; }));
        clickTile(3);
        QVERIFY(waitUntil([&] { return server.hasRequest(); }));
        QVERIFY(m_screen->isGenerating());
        QCOMPARE(previewText(), QStringLiteral("loading"));
        QVERIFY(!find<QPushButton>("printButton")->isEnabled());
        QVERIFY(!find<QPushButton>("shareButton")->isEnabled());
        // A logo that cannot be loaded does not fail the report: after the 404 the document is
        // ready and printing is enabled again.
        server.answerNotFound();
        QVERIFY(waitUntil([&] { return idle(); }));
        QCOMPARE(previewText(), QStringLiteral("ready: تقرير_المساهمات_2025"));
        QVERIFY(find<QPushButton>("printButton")->isEnabled());
    }

    void printsThroughThePrintDialog() {
        addMember(*m_fixture, "1", QStringLiteral("عمر"), 15);
        openScreen();
        clickTile(6);
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));

        QTemporaryDir dir;
        const QString printed = dir.filePath("printed.pdf");
        // Plays the part of the user: it sends the printer's output to a PDF file and accepts the
        // dialog, so the printed pages can be counted without a printer.
        m_dialogs->onModal = [&](QDialog* dialog) {
            auto* print = qobject_cast<QPrintDialog*>(dialog);
            QVERIFY(print);
            print->printer()->setOutputFormat(QPrinter::PdfFormat);
            print->printer()->setOutputFileName(printed);
            print->done(QDialog::Accepted);
        };
        QTest::mouseClick(find<QPushButton>("printButton"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return idle() && QFile::exists(printed); }));
        QCOMPARE(m_dialogs->count(QStringLiteral("modal")), 1);
        QCOMPARE(pdfPages(readFile(printed)), 1);
        QVERIFY(m_dialogs->messages(QStringLiteral("error")).isEmpty());
    }

    // A printer that cannot start: the error dialog says so in Arabic and the
    // screen is usable again.
    void printerThatCannotStartIsReported() {
        addMember(*m_fixture, "1", QStringLiteral("عمر"), 15);
        openScreen();
        clickTile(6);
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));
        m_dialogs->onModal = [&](QDialog* dialog) {
            auto* print = qobject_cast<QPrintDialog*>(dialog);
            QVERIFY(print);
            print->printer()->setOutputFormat(QPrinter::PdfFormat);
            // On Linux /proc/version is a file, so nothing can be created below it and the printer
            // cannot open its output, whatever rights the tests run with.
            print->printer()->setOutputFileName(QStringLiteral("/proc/version/cannot/print.pdf"));
            print->done(QDialog::Accepted);
        };
        QTest::mouseClick(find<QPushButton>("printButton"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return idle() && !m_dialogs->messages(QStringLiteral("error")).isEmpty(); }));
        // The whole list is compared, so the error must be reported exactly once.
        QCOMPARE(m_dialogs->messages(QStringLiteral("error")),
                 QStringList{QStringLiteral("خطأ في إنشاء التقرير: تعذر بدء الطباعة")});
        QVERIFY(find<QPushButton>("printButton")->isEnabled());
    }

    void printingRendersEveryPage() {
        for (int i = 0; i < 70; ++i)
            addMember(*m_fixture, QString::number(i + 1), QStringLiteral("منخرط %1").arg(i), 10);
        // Works without the screen: the generator gives the bytes, and the static printPdf draws
        // them on a printer that the test owns. Seventy members fill at least two pages, so
        // printing that stopped after the first page would show in the count.
        ReportGenerator generator(SupabaseService::client());
        const auto bytes = testsupport::await(generator.generateBytes({6, 2025, 1, {}, {}}));
        QVERIFY(bytes);
        const int pages = pdfPages(*bytes);
        QVERIFY(pages >= 2);

        QTemporaryDir dir;
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath("out.pdf"));
        ReportsScreen::printPdf(printer, *bytes);
        QCOMPARE(pdfPages(readFile(dir.filePath("out.pdf"))), pages);
    }

    void previewShowsTheDocument() {
        for (int i = 0; i < 70; ++i)
            addMember(*m_fixture, QString::number(i + 1), QStringLiteral("منخرط %1").arg(i), 10);
        openScreen();
        clickTile(6);
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));
        // Counted from the bytes and not from the view, whose own count may come later and is
        // therefore waited for below.
        const int pages = pdfPages(*m_screen->previewBytes());
        QVERIFY(pages >= 2);
        QVERIFY(waitUntil([&] { return m_screen->previewPageCount() == pages; }));
        auto* view = find<QPdfView>("previewView");
        QVERIFY(view->isVisible());
        QCOMPARE(view->pageMode(), QPdfView::PageMode::MultiPage);
        QCOMPARE(find<QLabel>("previewPages")->text(), QStringLiteral("الصفحة 1 من %1").arg(pages));

        QTest::mouseClick(find<QToolButton>("zoomInButton"), Qt::LeftButton);
        QCOMPARE(view->zoomMode(), QPdfView::ZoomMode::Custom);
        // Only the direction is checked, not the size of a step: zooming out must give less than
        // the factor reached by zooming in.
        const double zoomed = view->zoomFactor();
        QTest::mouseClick(find<QToolButton>("zoomOutButton"), Qt::LeftButton);
        QVERIFY(view->zoomFactor() < zoomed);
        QTest::mouseClick(find<QToolButton>("fitWidthButton"), Qt::LeftButton);
        QCOMPARE(view->zoomMode(), QPdfView::ZoomMode::FitToWidth);

        // The keyboard scrolls the pages; End reaches the last one.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_PageDown);
        QVERIFY(view->verticalScrollBar()->value() > 0);
        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
        // previewCurrentPage() counts from 0 and the label from 1. arg() replaces both %1 marks
        // below, so with three pages the label must read 3 of 3.
        QVERIFY(waitUntil([&] { return m_screen->previewCurrentPage() == pages - 1; }));
        QCOMPARE(find<QLabel>("previewPages")->text(), QStringLiteral("الصفحة %1 من %1").arg(pages));
    }

    // Each preview's document takes the place of the one shown, which goes.
    void eachPreviewReplacesTheDocumentShown() {
        for (int i = 0; i < 70; ++i)
            addMember(*m_fixture, QString::number(i + 1), QStringLiteral("منخرط %1").arg(i), 10);
        openScreen();
        auto* view = find<QPdfView>("previewView");
        // Type 6 comes twice with type 1 in between, so the document is replaced in both
        // directions.
        for (int type : {6, 1, 6}) {
            clickTile(type);
            QVERIFY(waitUntil(
                [&] { return idle() && m_screen->selectedType() == type && m_screen->hasPreview(); }));
            QCOMPARE(view->document()->pageCount(), pdfPages(*m_screen->previewBytes()));
            // The old document may outlive the switch for a moment, so its removal is waited for.
            // If previews left theirs behind, the count would never come down to one.
            QVERIFY(waitUntil([&] { return m_screen->findChildren<QPdfDocument*>().size() == 1; }));
        }
    }

    // Rows written after the preview would make a longer document: print and
    // save must still give the one on the screen.
    void printAndSaveUseThePreviewedBytes() {
        addMember(*m_fixture, "1", QStringLiteral("عمر"), 15);
        openScreen();
        clickTile(6);
        QVERIFY(waitUntil([&] { return idle() && m_screen->hasPreview(); }));
        const QByteArray previewed = *m_screen->previewBytes();
        QCOMPARE(pdfPages(previewed), 1);
        // A rebuilt report would list 81 members. As 70 already need two pages in the tests above,
        // it could not print as a single page.
        for (int i = 0; i < 80; ++i)
            addMember(*m_fixture, QString::number(i + 100), QStringLiteral("منخرط %1").arg(i), 10);

        QTemporaryDir dir;
        const QString printed = dir.filePath("printed.pdf");
        m_dialogs->onModal = [&](QDialog* dialog) {
            auto* print = qobject_cast<QPrintDialog*>(dialog);
            print->printer()->setOutputFormat(QPrinter::PdfFormat);
            print->printer()->setOutputFileName(printed);
            print->done(QDialog::Accepted);
        };
        QTest::mouseClick(find<QPushButton>("printButton"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return idle() && QFile::exists(printed); }));
        QCOMPARE(pdfPages(readFile(printed)), 1);

        const QString saved = dir.filePath("saved.pdf");
        FileChooserRecorder chooser;
        chooser.files << saved;
        m_dialogs->answers << false;
        QTest::mouseClick(find<QPushButton>("shareButton"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return idle() && QFile::exists(saved); }));
        // The saved file must equal the preview byte for byte, and the preview itself must be
        // unchanged after both actions.
        QCOMPARE(readFile(saved), previewed);
        QCOMPARE(*m_screen->previewBytes(), previewed);
    }

    // Narrow: everything scrolls in one column and the buttons stay fixed below it.
    // Wider: the report types scroll in the side panel; the options and the buttons
    // stand above the preview, which fills the rest.
    void layoutFollowsTheWindowWidth() {
        // Walks up through all ancestors, because a widget can lie several levels below the scroll
        // area.
        auto insideScroll = [](QWidget* w) {
            for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
                if (qobject_cast<QScrollArea*>(p))
                    return true;
            return false;
        };
        openScreen(480);
        auto* share = find<QPushButton>("shareButton");
        auto* preview = m_screen->findChild<QWidget*>(QStringLiteral("reportPreview"));
        QVERIFY(!insideScroll(share));
        QVERIFY(insideScroll(preview));
        QVERIFY(share->isVisible());

        m_screen->resize(1100, 760);
        // The pointers taken in the narrow layout are used again after the resize: the same
        // widgets move between the layouts and are not created anew.
        QVERIFY(!insideScroll(share));
        QVERIFY(!insideScroll(m_screen->findChild<QWidget*>(QStringLiteral("reportOptions"))));
        QVERIFY(insideScroll(m_screen->findChild<QWidget*>(QStringLiteral("reportTypeTile_6"))));
        QVERIFY(!insideScroll(preview));
        QVERIFY(share->isVisible());
        QVERIFY(preview->isVisible());
        // In the wide layout the first scroll area found is the side panel: 350 wide in a window
        // of 1100, and 300 in one of 700.
        QCOMPARE(m_screen->findChild<QScrollArea*>()->width(), 350);
        m_screen->resize(700, 760);
        QCOMPARE(m_screen->findChild<QScrollArea*>()->width(), 300);
    }

    // Each report shows the inputs it reads: the balances and the arrears are as of
    // today, so a year box there would change nothing.
    void eachReportShowsTheInputsItReads_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("year");
        QTest::addColumn<bool>("month");
        QTest::newRow("member") << int(ReportType::MemberYearly) << true << true << false;
        QTest::newRow("monthly") << int(ReportType::Monthly) << false << true << true;
        QTest::newRow("financial") << int(ReportType::Financial) << false << true << false;
        QTest::newRow("donations") << int(ReportType::Donations) << false << true << false;
        QTest::newRow("supports") << int(ReportType::Supports) << false << true << false;
        QTest::newRow("expenses") << int(ReportType::Expenses) << false << true << false;
        QTest::newRow("balances") << int(ReportType::Balances) << false << false << false;
        QTest::newRow("arrears") << int(ReportType::Arrears) << false << false << false;
    }
    void eachReportShowsTheInputsItReads() {
        QFETCH(int, type);
        QFETCH(bool, member);
        QFETCH(bool, year);
        QFETCH(bool, month);
        openScreen();
        // The inputs change within this call, so they are checked without waiting for the report.
        m_screen->selectType(type);
        QCOMPARE(find<QLineEdit>("memberSearchField")->isVisible(), member);
        QCOMPARE(find<QComboBox>("yearCombo")->isVisible(), year);
        QCOMPARE(find<QComboBox>("monthCombo")->isVisible(), month);
        // Lets a running build finish before cleanup() removes the fixture.
        QVERIFY(waitUntil([&] { return idle(); }));
    }

    // Every type of the table, the same rule: its inputs are shown, the others
    // hidden, and a report that reads a member waits for one.
    void inputsFollowTheTableOfTypes() {
        openScreen();
        for (const auto& t : reportTypes()) {
            m_screen->selectType(int(t.type));
            QCOMPARE(find<QLineEdit>("memberSearchField")->isVisible(), t.needs(ReportInput::Member));
            QCOMPARE(find<QComboBox>("yearCombo")->isVisible(), t.needs(ReportInput::Year));
            QCOMPARE(find<QComboBox>("monthCombo")->isVisible(), t.needs(ReportInput::Month));
            QVERIFY(waitUntil([&] { return idle(); }));
            // No member is chosen in this test, so print stays disabled for a report that needs
            // one, while the others are built from empty tables and enable it.
            QCOMPARE(find<QPushButton>("printButton")->isEnabled(), !t.needs(ReportInput::Member));
        }
    }

    void registeredForTheDashboard() { QVERIFY(ScreenRegistry::has(QStringLiteral("reports"))); }
};

// The moc file below is included here because the Q_OBJECT class is defined in this .cpp, and its
// generated code needs the full class definition above it.
ORIBEL_TEST(ReportsScreenTest)
#include "reports_screen_test.moc"
