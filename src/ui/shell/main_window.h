#pragma once

#include <QRect>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppDialog;
class PageStack;

// The one window: titled with the association's name, right to left, its pages in a PageStack.
// It reopens at its last size and place, F5 refreshes the page in front and
// Escape closes a page that was pushed over another. Ctrl+F focuses the page's
// search, Ctrl+N adds, Ctrl+P prints, Alt+Left and Backspace go back, F1 shows
// "حول البرنامج". Closing waits for writes in flight and asks before typed input
// in an open dialog is lost.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    PageStack* pages() const { return m_pages; }

    // The last size and place, or at first 1280×800 in the middle of the screen
    // when that fits with its frame, and maximised otherwise.
    void restoreLastGeometry();
    struct Placement {
        QRect geometry;
        bool maximised = false;
    };
    static Placement firstPlacement(const QRect& available);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void addShortcuts();
    bool dialogOpen() const;
    void focusSearch();
    void goBack();
    AppDialog* unsavedDialog() const;
    QCoro::Task<void> askBeforeClosing();

    PageStack* m_pages = nullptr;
    bool m_asking = false;
    bool m_closeConfirmed = false;
};
