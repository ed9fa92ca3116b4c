#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

class LogoImage;
class QLabel;

// The signed-in user in the dashboard's bar: photo or initials in a circle with a
// camera badge, then the name in white. A click offers to change the photo.
// With nobody signed in it takes no space.
class UserAvatar : public QWidget {
    Q_OBJECT
public:
    explicit UserAvatar(int size, QWidget* parent = nullptr);

    void setAvatarSize(int size);
    int avatarSize() const { return m_size; }
    QString nameText() const;

    // First letters of the first two words (upper case), else the first letter, "?" when empty.
    static QString _getInitials(const QString& name);

public Q_SLOTS:
    void _showPhotoOptions();
    // The photo change itself: file chooser, check, upload, message.
    QCoro::Task<void> _pickPhoto();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();

    int m_size;
    QWidget* m_circle = nullptr;
    LogoImage* m_photo = nullptr;
    QLabel* m_initials = nullptr;
    QLabel* m_badge = nullptr;
    QLabel* m_name = nullptr;
};
