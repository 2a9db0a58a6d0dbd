#pragma once

#include <QPoint>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <functional>

// The test's hands on the headless GNOME that tests/env/with-gnome starts, on
// the session bus the suite runs on: a keyboard and a pointer of its own
// (mutter's remote-desktop interface, through which GNOME's remote control
// drives a desktop), and the desktop's dialogs answered over the
// accessibility bus as a screen-reader user answers them.
//
// Every call blocks until the desktop answered; the waits for something to
// appear end at a limit and then say what was missing.
class GnomeDesktop {
public:
    GnomeDesktop();
    ~GnomeDesktop();
    GnomeDesktop(const GnomeDesktop&) = delete;
    GnomeDesktop& operator=(const GnomeDesktop&) = delete;

    // The remote-desktop session for the keyboard and pointer; on failure
    // the reason, else empty.
    QString takeControls();

    // gnome-shell starts in its overview, which shows windows small: leaves
    // it, waiting (at most `limit`) for it to be up if it is coming.
    QString leaveOverview(std::chrono::milliseconds limit);
    // Moves the pointer to `place` (desktop coordinates): to the top-left
    // corner, where it stops, then on by `place`.
    QString placePointer(QPoint place);
    QString click(QPoint place);

    enum class Answer { share, shareAndRemember, cancel };
    // Waits for the portal's screen-sharing dialog and answers it: the first
    // monitor selected and "Share" pressed (with "Remember this selection"
    // ticked), or "Cancel". Empty when done, else what went wrong. Gives up
    // early once `stillWaiting` says no.
    QString answerShareDialog(Answer answer, std::chrono::milliseconds limit,
                              const std::function<bool()>& stillWaiting = {});
    // Presses the top bar's "Stop Screen Sharing" as a user does: the
    // indicator offers no accessible action, so the pointer clicks it.
    QString stopSharingFromTopBar(std::chrono::milliseconds limit);

    // What a Wayland client names as WAYLAND_DISPLAY to show on this desktop.
    static QString waylandDisplay();

private:
    QString callSession(const QString& method, const QVariantList& arguments);

    QString m_session;
};
