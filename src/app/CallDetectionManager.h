#pragma once

#include "app/ScreenWindow.h"
#include "app/X11WindowList.h"
#include "core/CancellationToken.h"
#include "core/Clock.h"
#include "core/Sleeper.h"
#include "recorder/DetectedCall.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace murlane {

// Watches the windows on screen for a running online call (a meeting in a
// browser tab, a meeting program's call window) and tells its owner once for
// each call it newly sees, so the program can offer to record it. Polls every
// six seconds; does nothing while a recording runs or while the prompt is
// snoozed. Lives on the GUI thread; the window list is read on a worker.
class CallDetectionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool polling READ isPolling NOTIFY pollingChanged)
public:
    static constexpr std::chrono::seconds pollInterval{6};
    static constexpr std::chrono::seconds snoozeDuration{900};

    explicit CallDetectionManager(WindowLister lister = X11WindowList::lister(),
                                  WallClock clock = systemClock(), Sleeper sleeper = realSleeper(),
                                  QObject* parent = nullptr);
    ~CallDetectionManager() override;

    // Called once for each newly seen call, on the GUI thread.
    std::function<void(const DetectedCall&)> onCallDetected;
    // Asked before a check and again when its window list arrives; true skips it.
    std::function<bool()> isRecording;
    // The call reported last; a check that finds no call clears it, and so does a snooze.
    std::optional<DetectedCall> lastDetected;
    // No check runs, and no finished check reports, before this instant.
    QDateTime dismissedUntil = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // The program's own windows (its panel, its prompt, a library window showing a
    // meeting's name) are never a call.
    qint64 ownProcessId;

    // Starts (or restarts) polling with one check at once.
    void start();
    // Stops polling; a check already waiting for its window list reports nothing.
    void stop();
    bool isPolling() const { return m_polling; }
    // Snoozes the prompt for snoozeDuration from now; the first check after that
    // reports the call again even when it has not changed.
    void snooze();

    // Launches one check without waiting for it (a tick of the poll).
    void checkNow();
    // One check: the window list, then the judgement.
    QCoro::Task<void> checkForCalls();
    // Judges one window list, front window first, and reports a new call.
    void handleWindows(const QList<ScreenWindow>& windows);

    // One window to a call, or none.
    static std::optional<DetectedCall> detectedCall(const ScreenWindow& window);
    // The trimmed window title without the browsers' and meeting programs'
    // suffixes; none when nothing but the program's own name is left.
    static std::optional<QString> cleanTitle(const std::optional<QString>& title, const QString& appName);
    // The program a window belongs to: a known program's name and the identity
    // it was known by (lower case), else the window's own class or process name.
    struct Application {
        QString name;
        QString identity;
    };
    static std::optional<Application> application(const ScreenWindow& window);

Q_SIGNALS:
    void pollingChanged();

private:
    bool checksAreSkipped() const;
    static QCoro::Task<void> check(QPointer<CallDetectionManager> self);
    static QCoro::Task<void> poll(QPointer<CallDetectionManager> self, Sleeper sleeper,
                                  CancellationToken cancellation);

    WindowLister m_lister;
    WallClock m_clock;
    Sleeper m_sleeper;
    std::optional<CancellationToken> m_pollCancellation;
    bool m_polling = false;
    // Counts stops, so a check that began before one drops its result.
    quint64 m_stops = 0;
};

} // namespace murlane
