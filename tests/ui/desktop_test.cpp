/*
 * Checks how the desktop program behaves around its pages: one window per database, the about
 * dialog, window placement, keyboard shortcuts, and closing with unsaved input or a running write.
 * Most tests build the window or dialog in this process, while one class launches the real program
 * and watches its console output and socket folder. Many results arrive through the event loop, so
 * the tests wait for a condition before comparing. DialogRecorder supplies the answers to
 * questions and keeps what was shown. Key tests first make the window active, because the keys are
 * sent to the widget that has the focus.
 */
#include "support/async.h"
#include "support/test_registry.h"

#include "backend/pending_writes.h"
#include "config/app_config.h"
#include "kit/app_dialog.h"
#include "shell/about_dialog.h"
#include "shell/dialog_utils.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/single_instance.h"
#include "utils/bidi.h"
#include "utils/console_log.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::await;
using testsupport::waitUntil;

namespace {

// Gives the file behind a local server name, by the rule QLocalServer follows on Unix: a name with
// a slash is already a path, and a bare name such as "abc" becomes "abc" in the temporary folder.
QString socketPath(const QString& serverName) {
    return serverName.contains(QLatin1Char('/')) ? serverName
                                                 : QDir::tempPath() + QLatin1Char('/') + serverName;
}

// What a crashed window leaves behind: a socket file nobody listens on.
bool leaveStaleSocket(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero byte, which the zeroed structure supplies. A path
    // that fills sun_path completely is therefore refused too.
    if (size_t(bytes.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, bytes.constData(), bytes.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file, and closing the descriptor does not remove it. Since listen
    // is never called, a later connection to the file is refused, just as after a crash.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
}

// A page with what the window's shortcuts look for.
struct Page : QWidget {
    // The widgets are created with the page as parent, so they are deleted together with it.
    QLineEdit* name = new QLineEdit(this);
    QLineEdit* search = new QLineEdit(this);
    QPushButton* add = new QPushButton(QStringLiteral("إضافة"), this);
    QPushButton* print = new QPushButton(QStringLiteral("طباعة"), this);
    int added = 0;
    int printed = 0;
    Page() {
        auto* column = new QVBoxLayout(this);
        for (QWidget* w : std::initializer_list<QWidget*>{name, search, add, print})
            column->addWidget(w);
        // The shortcut test expects Ctrl+F to focus the field named memberSearch, Ctrl+N to click
        // addFab and Ctrl+P to click printButton. Renaming one of them here breaks that test.
        search->setObjectName(QStringLiteral("memberSearch"));
        add->setObjectName(QStringLiteral("addFab"));
        print->setObjectName(QStringLiteral("printButton"));
        connect(add, &QPushButton::clicked, this, [this] { ++added; });
        connect(print, &QPushButton::clicked, this, [this] { ++printed; });
    }
};

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartOnTheSameDatabaseActivatesTheFirst() {
        QTemporaryDir dir;
        const QString database = dir.filePath("oribel.sqlite");
        SingleInstance first(database);
        // A claim yields true for the instance that owns the database and false for one that found
        // an owner.
        QVERIFY(await(first.claim()));
        QSignalSpy activated(&first, &SingleInstance::activationRequested);

        SingleInstance second(database);
        QVERIFY(!await(second.claim()));
        // The refused claim notifies the owner through its socket, so the signal may arrive only
        // after the event loop has run.
        QVERIFY(waitUntil([&] { return activated.size() == 1; }));

        // The same file reached by another path is the same database, made yet or not.
        const QString otherPath = dir.path() + "/./nested/../oribel.sqlite";
        // The folder has to exist before the system can resolve "nested/..", but the name must not
        // depend on whether the database file is there.
        QDir(dir.path()).mkdir("nested");
        QCOMPARE(SingleInstance::serverNameFor(otherPath), SingleInstance::serverNameFor(database));
        // Creates the database file. The temporary QFile closes it at the end of the statement,
        // and the names are then compared again with the file present.
        QFile(database).open(QIODevice::WriteOnly);
        QCOMPARE(SingleInstance::serverNameFor(otherPath), SingleInstance::serverNameFor(database));

        // Another database opens its own window.
        SingleInstance other(dir.filePath("other.sqlite"));
        QVERIFY(await(other.claim()));
        // Claiming a different database must not activate the first window, so the count stays at
        // 1.
        QCOMPARE(activated.size(), 1);
    }

    void staleSocketAfterACrashDoesNotBlock() {
        QTemporaryDir dir;
        const QString database = dir.filePath("crashed.sqlite");
        const QString path = socketPath(SingleInstance::serverNameFor(database));
        // Binding fails when the file already exists, so anything left under this name is removed
        // first.
        QFile::remove(path);
        QVERIFY2(leaveStaleSocket(path), qPrintable(path));

        SingleInstance restarted(database);
        QVERIFY(await(restarted.claim()));
        QSignalSpy activated(&restarted, &SingleInstance::activationRequested);
        SingleInstance again(database);
        // Taking over the stale file is not enough: the restarted instance must also listen on it,
        // so a further start is turned away and its activation arrives.
        QVERIFY(!await(again.claim()));
        QVERIFY(waitUntil([&] { return activated.size() == 1; }));
    }
};

// The window program itself, started twice as a person would with a double click.
class SecondStartTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    // Private folders for configuration, data and sockets, so no real window is reached.
    QProcessEnvironment environment() const {
        // Starts from the caller's environment, so that the program still finds its libraries and
        // tools, and then overrides what decides where it keeps its files.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", m_home.filePath("run"));
        // Values inherited from the calling shell would otherwise be passed on to the program and
        // could change its configuration or database.
        env.remove("ORIBEL_CONFIG");
        env.remove("ORIBEL_BACKEND");
        env.remove("ORIBEL_DATABASE");
        return env;
    }

    // Returns without waiting for the program to be up, so callers use waitForStarted first. The
    // caller owns the process, and destroying a QProcess that still runs kills it.
    std::unique_ptr<QProcess> start(const QString& database) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(QStringLiteral(ORIBEL_APP_PATH), {"--database", database});
        return process;
    }

    // True once `process` wrote `text` to its console (everything read is kept in `seen`).
    static bool waitForOutput(QProcess& process, QByteArray& seen, const QByteArray& text) {
        return waitUntil(
            [&] {
                // Reading empties the process's buffer, so the pieces are collected in seen. A
                // message split over two reads is still found, and a later call with the same
                // buffer can look for another one.
                seen += process.readAllStandardError();
                return seen.contains(text);
            },
            20000);
    }

    // A window is up once the database's name is bound in the private socket folder.
    bool waitForWindow(const QString& database) const {
        // The server name is worked out in the test's own process, whose runtime folder differs
        // from the program's. Only the last part of the name is kept and looked up in the private
        // run folder.
        const QString name = QFileInfo(SingleInstance::serverNameFor(database)).fileName();
        return waitUntil([&] { return QFileInfo::exists(m_home.filePath("run/" + name)); }, 20000);
    }

    static void stop(QProcess& process) {
        // A kill gives the program no chance to clean up, so its socket file stays behind. The
        // crash test depends on this.
        process.kill();
        process.waitForFinished(5000);
    }

private Q_SLOTS:
    void init() {
        // QTest calls init before each test function. The run folder must exist before a program
        // is started, and a runtime folder has to be accessible to its owner alone.
        QDir(m_home.path()).mkpath("run");
        QFile::setPermissions(m_home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void secondStartBringsTheFirstWindowForward() {
        QTemporaryDir dir;
        const QString database = dir.filePath("association.sqlite");
        auto first = start(database);
        QVERIFY(first->waitForStarted());
        // Without this wait the two programs would race for the database, and the second one could
        // become the owner.
        QVERIFY(waitForWindow(database));

        // The same file through another path is the same database.
        QDir(dir.path()).mkdir("sub");
        auto second = start(dir.path() + "/sub/../association.sqlite");
        // The second program must end by itself with code 0, because handing over to the open
        // window is a normal outcome and not an error.
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAllStandardError().contains("brought to the front"));

        QByteArray seen;
        // The second program's message only shows that it sent the request. This one shows that
        // the first window received it.
        QVERIFY(waitForOutput(*first, seen, "the window comes to the front"));
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    // A window that crashed leaves its socket behind; the next start opens all the same.
    void startAfterACrashOpens() {
        QTemporaryDir dir;
        const QString database = dir.filePath("association.sqlite");
        auto crashed = start(database);
        QVERIFY(crashed->waitForStarted());
        QVERIFY(waitForWindow(database));
        stop(*crashed);

        auto restarted = start(database);
        QVERIFY(restarted->waitForStarted());
        QByteArray seen;
        // The message proves that the restarted program met the leftover socket file and did not
        // simply start in an empty folder.
        QVERIFY(waitForOutput(*restarted, seen, "left its socket behind"));
        // A third start must be turned away, which shows that the restarted window now answers on
        // the same name.
        auto third = start(database);
        QVERIFY(third->waitForFinished(20000));
        QCOMPARE(third->exitCode(), 0);
        QVERIFY(waitForOutput(*restarted, seen, "the window comes to the front"));
        stop(*restarted);
    }
};

class AboutDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsVersionDatabaseAndOpensTheLogFolder_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("expected");
        // Paths and addresses keep their order inside the Arabic sentence.
        QTest::newRow("embedded") << "local"
                                  << "قاعدة البيانات: " + Bidi::leftToRight("/srv/oribel/data.sqlite");
        QTest::newRow("hosted") << "supabase"
                                << "المشروع المستضاف: " + Bidi::leftToRight("https://abcd.supabase.co");
    }
    void showsVersionDatabaseAndOpensTheLogFolder() {
        QFETCH(QString, backend);
        QFETCH(QString, expected);
        // The configuration, log sink and folder opener are shared by the whole process, so the
        // old values are kept and put back below.
        const AppConfig saved = AppConfig::current();
        AppConfig config;
        config.backend = backend;
        // Both rows fill in the path and the address, so the expected text shows that the dialog
        // chooses by backend. The key is set so that its absence from the dialog can be checked.
        config.database = "/srv/oribel/data.sqlite";
        config.supabaseUrl = "https://abcd.supabase.co";
        config.supabaseAnonKey = "anon-key-never-shown";
        AppConfig::setCurrent(config);
        QTemporaryDir logs;
        const auto quiet = ConsoleLog::setSink([](const QString&) {});
        QVERIFY(ConsoleLog::openLogFile(logs.path()));
        QStringList opened;
        // The replacement notes the folder instead of opening a file manager.
        const auto previousOpener = AboutDialog::setFolderOpener([&](const QString& f) { opened << f; });

        DialogRecorder recorder;
        QStringList texts;
        // Label texts are copied while the dialog is up, so the checks after the await work on
        // plain strings and do not need the dialog any more.
        recorder.onModal = [&](QDialog* dialog) {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                texts << label->text();
            dialog->findChild<QPushButton*>("openLogFolderButton")->click();
            QVERIFY(dialog->isVisible()); // opening the folder leaves the dialog up
            dialog->findChild<QPushButton*>("closeAboutButton")->click();
        };
        QWidget page;
        page.resize(700, 500);
        page.show();
        await(AboutDialog::show(&page));

        // The shared settings go back before the comparisons below, because a failing QVERIFY or
        // QCOMPARE returns at once and would leave them changed for later tests.
        AboutDialog::setFolderOpener(previousOpener);
        ConsoleLog::closeLogFile();
        ConsoleLog::setSink(quiet);
        AppConfig::setCurrent(saved);
        QCOMPARE(recorder.shown.last().title, QStringLiteral("حول البرنامج"));
        QVERIFY(texts.contains(QStringLiteral("الإصدار: ") + ORIBEL_VERSION));
        QVERIFY2(texts.contains(expected), qPrintable(texts.join(" | ")));
        QVERIFY(texts.contains(QStringLiteral("مجلد السجل: ") + Bidi::leftToRight(logs.path())));
        QVERIFY(!texts.join(" ").contains("anon-key-never-shown"));
        // The exact list shows that the button opened the log folder once and nothing else.
        QCOMPARE(opened, QStringList{logs.path()});
    }
};

class WindowKeysTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first start's window and its frame fit the screen's free area.
    void firstStartFitsTheScreen_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("maximised");
        // A window of 1280 by 800 is too tall for heights of 740 and 720. A screen 1280 wide
        // leaves no room for the frame beside it, so 1280x1024 is maximised as well.
        QTest::newRow("1366x768 with a panel") << QRect(0, 0, 1366, 740) << true;
        QTest::newRow("1280x720") << QRect(0, 0, 1280, 720) << true;
        QTest::newRow("1280x1024") << QRect(0, 0, 1280, 1024) << true;
        // The free area starts at y = 32, so centring has to count from there: left (1920 - 1280)
        // / 2 = 320 and top 32 + (1048 - 800) / 2 = 156.
        QTest::newRow("1920x1080 with a panel") << QRect(0, 32, 1920, 1048) << false;
    }
    void firstStartFitsTheScreen() {
        QFETCH(QRect, available);
        QFETCH(bool, maximised);
        const MainWindow::Placement first = MainWindow::firstPlacement(available);
        QCOMPARE(first.maximised, maximised);
        // This holds for the maximised rows too, where the geometry must still lie within the free
        // area.
        QVERIFY(available.contains(first.geometry));
        if (!maximised) {
            QCOMPARE(first.geometry.size(), QSize(1280, 800));
            QCOMPARE(first.geometry.center(), available.center());
        }
    }

    void shortcutsReachThePageInFront() {
        MainWindow window;
        window.resize(900, 700);
        window.show();
        // QApplication::focusWidget is null while no window of the program is active, and the keys
        // below are sent to that widget.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* home = new QWidget;
        // The page underneath gives the two ways of going back somewhere to land.
        window.pages()->push(home, PageStack::Transition::None);
        auto* page = new Page;
        window.pages()->push(page, PageStack::Transition::None);
        // Focus starts in another field, so finding it in the search field afterwards proves that
        // Ctrl+F moved it.
        page->name->setFocus();

        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), page->search);
        // The focus is now in the search field, so this also checks that a text field does not
        // swallow the shortcut.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(page->added, 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(page->printed, 1);

        // Backspace edits the field it is typed in, and goes back anywhere else.
        page->search->setText("abc");
        QTest::keyClick(page->search, Qt::Key_Backspace);
        QCOMPARE(page->search->text(), QString("ab"));
        QCOMPARE(window.pages()->top(), page);
        // A button has no use for Backspace, so the same key now leaves the page.
        page->add->setFocus();
        QTest::keyClick(page->add, Qt::Key_Backspace);
        QCOMPARE(window.pages()->top(), home);

        auto* next = new Page;
        window.pages()->push(next, PageStack::Transition::None);
        // With a dialog in front the page's shortcuts wait.
        auto* dialog = new AppDialog(next);
        dialog->show();
        // The key goes to whatever has the focus while the dialog is up, and the page's button
        // must not be clicked.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(next->added, 0);
        // The dialog has to go first, since Alt+Left is tried as a shortcut of the page itself.
        delete dialog;
        next->add->setFocus();
        QTest::keyClick(next->add, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(window.pages()->top(), home);
    }

    void dialogKeysAnswerAndGiveTheKeyboardBack_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("escapeAnswers");
        QTest::addColumn<int>("result");
        // The primary button is added with result 1 and the other one with 2. Escape gives
        // QDialog::Rejected, which is 0, unless the dialog has been given an escape result.
        QTest::newRow("enter presses the primary button") << int(Qt::Key_Return) << false << 1;
        QTest::newRow("escape says no") << int(Qt::Key_Escape) << false << int(QDialog::Rejected);
        QTest::newRow("escape gives its own answer") << int(Qt::Key_Escape) << true << 2;
    }
    void dialogKeysAnswerAndGiveTheKeyboardBack() {
        QFETCH(int, key);
        QFETCH(bool, escapeAnswers);
        QFETCH(int, result);
        MainWindow window;
        auto* page = new QWidget;
        auto* field = new QLineEdit(page);
        window.pages()->push(page, PageStack::Transition::None);
        window.resize(600, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Gives the keyboard a known place before the dialog opens, so its return can be checked
        // at the end.
        field->setFocus();
        auto* dialog = new AppDialog(page);
        dialog->addButton("لا", AppDialog::ButtonKind::Text, 2);
        dialog->addButton("نعم", AppDialog::ButtonKind::Primary, 1);
        if (escapeAnswers)
            dialog->setEscapeResult(2);
        // No row expects -1, so a dialog that never finishes fails the comparison.
        int finished = -1;
        connect(dialog, &QDialog::finished, &window, [&](int code) { finished = code; });
        dialog->show();
        // Opening the dialog must move the focus into it, otherwise the next key would go to the
        // page.
        QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(finished, result);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(QApplication::focusWidget(), field);
        delete dialog;
    }
};

class UnsavedInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typedInputIsNotDismissedSilently_data() {
        QTest::addColumn<bool>("typed");
        // The list holds the recorder's replies: true discards, false keeps editing, and an empty
        // list leaves the question without an answer, which must count as keeping.
        QTest::addColumn<QList<std::optional<bool>>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("closed");
        QTest::newRow("filled by the program") << false << QList<std::optional<bool>>{} << 0 << true;
        QTest::newRow("typed, keep editing") << true << QList<std::optional<bool>>{false} << 1 << false;
        QTest::newRow("typed, question dismissed") << true << QList<std::optional<bool>>{} << 1 << false;
        QTest::newRow("typed, discard") << true << QList<std::optional<bool>>{true} << 1 << true;
    }
    void typedInputIsNotDismissedSilently() {
        QFETCH(bool, typed);
        QFETCH(QList<std::optional<bool>>, answers);
        QFETCH(int, questions);
        QFETCH(bool, closed);
        DialogRecorder recorder;
        recorder.answers = answers;
        QWidget window;
        window.resize(600, 400);
        window.show();
        auto* dialog = new AppDialog(&window);
        auto* field = new QLineEdit;
        dialog->body()->addWidget(field);
        dialog->show();
        // Text set by the program is not user input and must not lead to a question. The typed row
        // then appends to it, because setText leaves the cursor at the end.
        field->setText("Ali");
        if (typed)
            QTest::keyClicks(field, " Bennani");
        QTest::keyClick(field, Qt::Key_Escape);
        // With no question expected this is true at once, so the pending events are processed next
        // to let a late question or close take effect before the check.
        QVERIFY(waitUntil([&] { return recorder.count("question") == questions; }));
        QApplication::processEvents();
        QCOMPARE(!dialog->isVisible(), closed);
        if (questions)
            QCOMPARE(recorder.shown.last().title, QStringLiteral("تجاهل التغييرات؟"));
        // The text must survive whatever the answer was. The field can still be read after closing
        // because the dialog is deleted only below.
        QCOMPARE(field->text(), typed ? QString("Ali Bennani") : QString("Ali"));
        delete dialog;
    }

    void closingTheWindowAsksForTypedInput() {
        DialogRecorder recorder;
        MainWindow window;
        window.resize(800, 600);
        window.show();
        window.pages()->push(new QWidget, PageStack::Transition::None);
        auto* dialog = new AppDialog(window.pages()->top());
        auto* field = new QLineEdit;
        dialog->body()->addWidget(field);
        dialog->show();
        QTest::keyClicks(field, "50");

        // The recorder has no answer yet, so the question goes unanswered and the window, the
        // dialog and the typed 50 must all stay.
        window.close();
        QCOMPARE(recorder.count("question"), 1);
        QCOMPARE(recorder.shown.last().title, QStringLiteral("تجاهل التغييرات؟"));
        QVERIFY(window.isVisible());
        QCOMPARE(field->text(), QString("50"));

        // The same close with a yes must go through, possibly only after a turn of the event loop.
        recorder.answers = {true};
        window.close();
        QVERIFY(waitUntil([&] { return !window.isVisible(); }));
    }

    void closingWaitsForAWriteInFlight() {
        DialogRecorder recorder;
        MainWindow window;
        window.resize(800, 600);
        window.show();
        // The scope object marks a write as running for as long as it lives.
        auto write = std::make_unique<PendingWrites::Scope>();
        window.close();
        // Gives the window time to close wrongly before it is checked.
        QTest::qWait(50);
        QVERIFY(window.isVisible());
        // Ending the write must complete the earlier close request. The test does not call close
        // again, and no dialog may have been shown.
        write.reset();
        QVERIFY(waitUntil([&] { return !window.isVisible(); }));
        QCOMPARE(recorder.shown.size(), 0);
    }
};

// Registration follows the order of these lines, so a run without a class name starts with
// UnsavedInputTest among the classes of this program's desktop tests.
ORIBEL_TEST(UnsavedInputTest)
ORIBEL_TEST(SingleInstanceTest)
ORIBEL_TEST(SecondStartTest)
ORIBEL_TEST(AboutDialogTest)
ORIBEL_TEST(WindowKeysTest)
#include "desktop_test.moc"
