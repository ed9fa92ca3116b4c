#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

// A small card with a turning ring and one line of text that floats at the bottom
// centre of a page while long work runs there. It takes no input: the page and
// the window stay usable underneath.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    BusyIndicator(const QString& text, QWidget* host);

    QString text() const;
    void setText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QLabel* m_text = nullptr;
};

// Shows a BusyIndicator over `host` for as long as it lives. A coroutine keeps
// one across its co_await; when the host goes first, the indicator goes with it.
class BusyScope {
public:
    BusyScope(QWidget* host, const QString& text);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // Ends the indicator before the scope does (the results are about to show).
    void finish();

private:
    QPointer<BusyIndicator> m_indicator;
};
