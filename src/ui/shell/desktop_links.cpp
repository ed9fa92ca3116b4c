/*
 * Routes a link to the current recorder if one exists, else refuses it in a test run, else hands
 * it to the desktop. The recorder registers itself in a single process-wide slot.
 */
#include "shell/desktop_links.h"

#include "utils/console_log.h"

#include <QDesktopServices>

namespace DesktopLinks {

namespace {
Recorder*& recorderSlot() {
    static Recorder* slot = nullptr;
    return slot;
}
} // namespace

bool open(const QUrl& url) {
    if (Recorder* recorder = recorderSlot()) {
        recorder->opened.append(url);
        return recorder->answer;
    }
    // A test run never starts a browser.
    if (qEnvironmentVariableIntValue("ORIBEL_TEST_MODE") == 1) {
        consoleLog(QStringLiteral("Link not opened in a test run: ") + url.toString(QUrl::FullyEncoded));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

Recorder::Recorder() {
    recorderSlot() = this;
}

Recorder::~Recorder() {
    // A newer recorder may hold the slot by now and must keep it.
    if (recorderSlot() == this)
        recorderSlot() = nullptr;
}

} // namespace DesktopLinks
