#pragma once

#include <QWidget>

class PageStack;

// The one window: title "جمعية أوريبل", right to left, its pages in a PageStack.
// It reopens at its last size and place, F5 refreshes the page in front and
// Escape closes a page that was pushed over another.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    PageStack* pages() const { return m_pages; }

    void restoreLastGeometry();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    PageStack* m_pages = nullptr;
};
