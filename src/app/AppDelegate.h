#pragma once

#include "app/CallDetectionManager.h"
#include "app/ControlWindowSize.h"
#include "app/UpdateManager.h"
#include "recorder/RecorderManager.h"
#include "services/Services.h"
#include "ui/library/RecordingLibraryNavigation.h"
#include "ui/panel/WindowState.h"
#include "ui/shell/CallPromptModel.h"

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSessionManager;
class QWindow;

namespace murlane {

class CallPromptWindow;
class ControlWindow;
class HttpClient;
class LibraryController;
class ShellWindow;
class StatusIcon;

// The program's spine: it builds the program's services and the one
// recorder, and hands each window's object only the ones it uses. It owns
// the tray icon, the four windows (control panel, onboarding, meetings,
// settings), the call detector with its prompt and the update check, wires
// them together in a fixed order at launch, and answers reopen and quit.
//
// Quit is never refused and never loses a recording: while a recording is
// starting it is cancelled, while one runs it is stopped, and the program
// quits once the recorder reports that the save has ended. Every way to quit
// (the tray's Quit, Ctrl+Q, SIGTERM/SIGINT, the session manager) goes through
// requestQuit().
class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        // The program's services, built at launch before the recorder.
        Services::Configuration services;
        // The recorder's configuration; its owned windows are set here.
        RecorderManager::Configuration recorder;
        // The update check; none: no check at all.
        std::optional<UpdateManager::Settings> updates = UpdateManager::Settings{};
        // The window list of call detection; empty: the X display's.
        WindowLister windowLister;
        // Ends the program once quitting is decided; empty: the application quits.
        std::function<void()> terminate;
    };

    // How long after the first window the library's view is read ahead.
    static constexpr std::chrono::seconds libraryPreparationDelay{2};

    enum class QuitReply { now, later };

    explicit AppDelegate(Configuration configuration, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch steps, in order. The first window is shown on a later turn
    // of the event loop.
    void applicationDidFinishLaunching();
    // The quit rules. A second request while one waits is answered the same way.
    QuitReply requestQuit();
    // The quit path's last step: the detector's polling ends.
    void applicationWillTerminate();
    // A second launch of the program, or a click that should bring it back.
    void reopen();
    // The session manager asks the program to save its work before logout.
    void commitData(QSessionManager& manager);

    // The first window: the control window when setup is complete, else the onboarding.
    void showInitialWindow();
    void showControlWindow();
    void showOnboarding();
    void onboardingFinished();
    // Opens the meetings library; with selectLastSaved, it selects the meeting
    // that meetingToSelect() names.
    void showRecordingsLibrary(bool selectLastSaved);
    void showSettingsWindow();
    void showAbout();
    // The panel's update button: opens the downloaded update for installing.
    void installReadyUpdate();

    // The meeting the library selects when the panel opens it: after a failed
    // save the meeting that failed, so its recovery is at hand; else the one
    // saved last; else none.
    std::optional<QUuid> meetingToSelect() const;

    bool isSetupComplete() const;
    void startCallDetectionIfNeeded();
    void stopCallDetection();
    bool callDetectorStarted() const { return m_callDetectorStarted; }

    // The control window's size now, in design points, and in pixels.
    QSizeF controlWindowTargetSize() const;
    QSize controlWindowTargetPixels() const;
    void scheduleControlWindowResize();
    void resizeControlWindow();
    // The panel's compact form and ready update, shared with the panel's views.
    WindowState& windowState() { return m_windowState; }
    bool isCollapsed() const { return m_windowState.isCollapsed(); }
    void setCollapsed(bool collapsed) { m_windowState.setCollapsed(collapsed); }

    bool pendingTerminate() const { return m_pendingTerminate; }

    Services& services() const { return *m_services; }
    RecorderManager& recorder() const { return *m_recorder; }
    CallDetectionManager& callDetector() { return m_callDetector; }
    CallPromptModel& callPrompt() { return m_callPrompt; }
    QQmlEngine& qmlEngine() { return m_engine; }
    StatusIcon* statusIcon() const { return m_statusIcon.get(); }
    ControlWindow* controlWindow() const { return m_controlWindow.get(); }
    ShellWindow* onboardingWindow() const { return m_onboardingWindow.get(); }
    ShellWindow* recordingsWindow() const { return m_recordingsWindow.get(); }
    // The library's view read ahead of its window's first open (see
    // showInitialWindow()); null before, and once the window has it.
    QQmlComponent* preparedLibraryView() const { return m_preparedLibraryView; }
    // The library's channel for "show this meeting", and the object behind
    // its window (none until the window is first opened; then kept).
    RecordingLibraryNavigation& libraryNavigation() { return m_libraryNavigation; }
    LibraryController* libraryController() const { return m_libraryController.get(); }
    ShellWindow* settingsWindow() const { return m_settingsWindow.get(); }
    // The call prompt's window: none until the first call is detected.
    CallPromptWindow* callPromptWindow() const { return m_callPromptWindow.get(); }
    UpdateManager* updateManager() const { return m_updateManager.get(); }

Q_SIGNALS:
    // The library should select this meeting (the library's view listens).
    void librarySelectionRequested(const QUuid& meetingID);
    // The launch has shown its first window.
    void initialWindowShown();
    // No tray host: the control window stands in for the tray icon.
    void trayUnavailable();

private:
    // The tray icon, idle, with its menu's actions.
    void showStatusIcon();
    void handleRecordingStateChange(bool isRecording);
    void handleProcessingComplete();
    void handleDetectedCall(const DetectedCall& call);
    QCoro::Task<> showPromptFor(DetectedCall call);
    QCoro::Task<> checkForReadyUpdate();
    void bringControlWindowForward();
    void addShortcuts(QWindow& window);
    void registerOwnWindow(QWindow& window);
    void terminate();

    Configuration m_configuration;
    QQmlEngine m_engine;
    std::shared_ptr<OwnWindowRegistry> m_ownWindows;
    std::unique_ptr<Services> m_services;
    std::unique_ptr<RecorderManager> m_recorder;
    std::unique_ptr<UpdateManager> m_updateManager;
    CallDetectionManager m_callDetector;
    CallPromptModel m_callPrompt;
    std::unique_ptr<StatusIcon> m_statusIcon;
    std::unique_ptr<ControlWindow> m_controlWindow;
    std::unique_ptr<ShellWindow> m_onboardingWindow;
    // A finished onboarding's window on its way out; it must still go
    // before the engine its view runs on.
    QPointer<ShellWindow> m_finishedOnboardingWindow;
    RecordingLibraryNavigation m_libraryNavigation;
    std::unique_ptr<LibraryController> m_libraryController;
    std::unique_ptr<ShellWindow> m_recordingsWindow;
    // The library's view, read ahead of the window's first open.
    QPointer<QQmlComponent> m_preparedLibraryView;
    std::unique_ptr<ShellWindow> m_settingsWindow;
    std::unique_ptr<CallPromptWindow> m_callPromptWindow;
    WindowState m_windowState;
    bool m_pendingTerminate = false;
    bool m_callDetectorStarted = false;
    bool m_terminated = false;
};

} // namespace murlane
