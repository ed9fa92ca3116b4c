#pragma once

#include <QWidget>
#include <functional>

class QStackedLayout;

// Guards the first page: while the width offered to it is below 900 logical
// pixels it shows "يرجى تكبير النافذة" instead of its child, and the child does
// not exist; from 900 on it creates the child (again, if it was dropped) and shows it.
class DesktopWindowWrapper : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 900;

    explicit DesktopWindowWrapper(std::function<QWidget*()> makeChild, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    bool showsMessage() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void decide();

    std::function<QWidget*()> m_makeChild;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_message = nullptr;
    QWidget* m_child = nullptr;
};
