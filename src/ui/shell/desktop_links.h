#pragma once

#include <QList>
#include <QUrl>
#include <functional>

// Links handed to the desktop (a WhatsApp chat, a folder): through here, so that
// tests see the address and no browser opens.
namespace DesktopLinks {

// True when the desktop took the link.
bool open(const QUrl& url);

// Test seam: while one exists, links are recorded and `answer` says whether the
// desktop "took" them.
class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    QList<QUrl> opened;
    bool answer = true;
};

} // namespace DesktopLinks
