#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace murlane {

// Opens a web page in the desktop's browser, as the desktop opens links:
// through xdg-open where it is installed, else through Qt's own search for a
// browser. xdg-open says nothing while it works and only its exit status
// tells whether it found a browser; that answer is watched, so a page no
// browser could take is reported instead of waited on. The opened browser
// belongs to the desktop, not to us: it keeps running when the program quits.
class BrowserLauncher {
public:
    // Why a started opener could not open the page, in words for the user.
    using Failed = std::function<void(const QString& reason)>;

    // False when nothing could be started at all. Otherwise `failed` may be
    // called once, later, on context's thread (never after context is gone),
    // when xdg-open ends without having handed the page to a browser.
    static bool open(const QUrl& url, QObject* context, Failed failed);

    // The reason for an xdg-open exit status other than success.
    static QString failureReason(int exitStatus);
};

} // namespace murlane
