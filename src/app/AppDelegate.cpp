#include "app/AppDelegate.h"

#include "app/CallPromptWindow.h"
#include "app/ControlWindow.h"
#include "app/ShellWindow.h"
#include "app/StatusIcon.h"
#include "app/WindowContents.h"
#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "services/TranscriptionManager.h"
#include "ui/QmlModules.h"
#include "ui/components/SetupGate.h"
#include "ui/components/Theme.h"
#include "ui/library/LibraryController.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSessionManager>
#include <QShortcut>
#include <QTimer>

namespace murlane {

namespace {

Q_LOGGING_CATEGORY(lcApp, "murlane.app")

// Content sizes of the other three windows, in design points.
constexpr QSizeF onboardingSize(520, 600);
constexpr QSizeF librarySize(980, 680);
constexpr QSizeF libraryMinimumSize(860, 580);
constexpr QSizeF settingsSize(760, 560);
constexpr QSizeF settingsMinimumSize(720, 520);

QSize pixels(QSizeF points) {
    return {Theme::pixels(points.width()), Theme::pixels(points.height())};
}

} // namespace

AppDelegate::AppDelegate(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_ownWindows(m_configuration.recorder.ownWindows ? m_configuration.recorder.ownWindows
                                                       : std::make_shared<OwnWindowRegistry>())
    , m_callDetector(m_configuration.windowLister ? m_configuration.windowLister : X11WindowList::lister()) {
    importQmlModules();
    addQmlImportPath(m_engine);
    m_configuration.recorder.ownWindows = m_ownWindows;
    // The update check starts with the program; it runs once the launch has
    // wired the recorder it publishes to.
    if (m_configuration.updates)
        m_updateManager =
            std::make_unique<UpdateManager>(m_configuration.services.http, *m_configuration.updates, this);
    // A request made while the library is closed, or before it first
    // opened, waits in the navigation for the window.
    connect(this, &AppDelegate::librarySelectionRequested, &m_libraryNavigation,
            &RecordingLibraryNavigation::showMeeting);
}

AppDelegate::~AppDelegate() {
    // The windows go before the engine, the recorder and the services their
    // views use.
    m_callPromptWindow.reset();
    m_settingsWindow.reset();
    m_recordingsWindow.reset();
    m_libraryController.reset();
    m_onboardingWindow.reset();
    delete m_finishedOnboardingWindow;
    m_controlWindow.reset();
    m_statusIcon.reset();
    m_callDetector.stop();
}

bool AppDelegate::isSetupComplete() const {
    return m_services && murlane::isSetupComplete(m_services->defaults(), m_services->secrets());
}

// Launch

void AppDelegate::applicationDidFinishLaunching() {
    // 1. The services (with the recovery of uploads an earlier run left
    //    open), then the recorder: its settings and microphones.
    m_services = std::make_unique<Services>(m_configuration.services);
    m_recorder = std::make_unique<RecorderManager>(*m_services, m_configuration.recorder);
    RecorderManager& recorder = *m_recorder;

    // 2. The ready update's install button reaches the program straight
    //    from the panel (loadControlWindowContent).

    // 3. The tray icon, idle.
    showStatusIcon();

    // 4, 5. The recorder's hooks: the recording state on a later turn, the
    //       end of a save at once.
    connect(&recorder, &RecorderManager::recordingStateChange, this, &AppDelegate::handleRecordingStateChange,
            Qt::QueuedConnection);
    connect(&recorder, &RecorderManager::processingComplete, this, &AppDelegate::handleProcessingComplete);

    // 6. Transcription beginning after a recording opens the side panel.
    TranscriptionManager* transcription = &m_services->transcription();
    connect(transcription, &TranscriptionManager::isTranscribingChanged, this, [this, transcription] {
        if (transcription->isTranscribing() && !m_recorder->isRecording())
            m_windowState.setShowPanel(true);
        QTimer::singleShot(0, this, &AppDelegate::scheduleControlWindowResize);
    });
    // 7. The side panel opening or closing resizes at once.
    connect(&m_windowState, &WindowState::showPanelChanged, this, &AppDelegate::resizeControlWindow,
            Qt::QueuedConnection);
    // 8. The detection setting, honoured only once setup is complete.
    connect(
        &recorder.choices(), &RecordingChoices::callDetectionEnabledChanged, this,
        [this] {
            if (!isSetupComplete())
                return;
            if (m_recorder->choices().callDetectionEnabled())
                startCallDetectionIfNeeded();
            else
                stopCallDetection();
        },
        Qt::QueuedConnection);
    // 9. A starting recording closes the settings.
    connect(
        &recorder, &RecorderManager::isStartingChanged, this,
        [this] {
            if (m_recorder->isStarting() && m_settingsWindow)
                m_settingsWindow->hide();
        },
        Qt::QueuedConnection);
    // A line about the upload makes room for itself while a call runs.
    connect(&recorder, &RecorderManager::cloudUploadProgressChanged, this, [this] {
        if (m_controlWindow && m_controlWindow->size() != controlWindowTargetPixels())
            scheduleControlWindowResize();
    });
    // 10. A ready update makes room for its row.
    connect(&m_windowState, &WindowState::readyUpdateChanged, this, &AppDelegate::scheduleControlWindowResize,
            Qt::QueuedConnection);
    // 11. Collapsing or expanding the panel resizes at once.
    m_windowState.setOnCollapseChange([self = QPointer<AppDelegate>(this)](bool) {
        if (self)
            self->resizeControlWindow();
    });

    // 12, 13. The hidden control window, with the menu's shortcuts.
    m_controlWindow =
        std::make_unique<ControlWindow>(&m_engine, [this] { return controlWindowTargetPixels(); });
    addShortcuts(*m_controlWindow);
    loadControlWindowContent(*m_controlWindow, *this);
    // A message longer than the panel's room makes the panel taller.
    if (QQuickItem* content = m_controlWindow->rootObject())
        connect(content, &QQuickItem::implicitHeightChanged, this, &AppDelegate::scheduleControlWindowResize);
    m_controlWindow->centerOnScreen();
    registerOwnWindow(*m_controlWindow);

    // 14. The call detector and its prompt.
    m_callDetector.isRecording = [self = QPointer<AppDelegate>(this)] {
        return self && self->m_recorder->isRecording();
    };
    m_callDetector.onCallDetected = [this](const DetectedCall& call) {
        handleDetectedCall(call);
    };
    // Its window is made for the first call detected (showPromptFor): most
    // runs see no call, and its view would be held from launch to quit.

    // 15. Detection, when setup is complete and the user wants it.
    if (isSetupComplete() && recorder.choices().callDetectionEnabled())
        startCallDetectionIfNeeded();

    // 16. The update check.
    if (m_updateManager)
        checkForReadyUpdate();

    // 17. The first window, once everything above is wired.
    QTimer::singleShot(0, this, &AppDelegate::showInitialWindow);
}

void AppDelegate::showStatusIcon() {
    m_statusIcon = std::make_unique<StatusIcon>();
    connect(m_statusIcon.get(), &StatusIcon::activated, this, &AppDelegate::showControlWindow);
    connect(m_statusIcon.get(), &StatusIcon::showControlWindowRequested, this,
            &AppDelegate::showControlWindow);
    connect(m_statusIcon.get(), &StatusIcon::aboutRequested, this, &AppDelegate::showAbout);
    connect(m_statusIcon.get(), &StatusIcon::settingsRequested, this, &AppDelegate::showSettingsWindow);
    connect(m_statusIcon.get(), &StatusIcon::meetingsRequested, this,
            [this] { showRecordingsLibrary(false); });
    connect(m_statusIcon.get(), &StatusIcon::quitRequested, this, [this] { requestQuit(); });
    m_statusIcon->show();
    if (!StatusIcon::trayAvailable()) {
        qCWarning(lcApp) << "No system tray is available; the control window stays on screen instead.";
        Q_EMIT trayUnavailable();
    }
}

void AppDelegate::showInitialWindow() {
    if (isSetupComplete())
        showControlWindow();
    else
        showOnboarding();
    // Without a tray the control window is the only way back to the program.
    if (!StatusIcon::trayAvailable() && m_controlWindow && !m_controlWindow->isVisible() && isSetupComplete())
        bringControlWindowForward();
    Q_EMIT initialWindowShown();
    // The library's first open reads its view and every type it uses: a
    // tenth of a second and more with the window already asked for. Read
    // here, once the first window stands, on the engine's loading thread,
    // the open only makes the window.
    if (isSetupComplete())
        QTimer::singleShot(libraryPreparationDelay, this, [this] {
            if (!m_recordingsWindow && !m_preparedLibraryView)
                m_preparedLibraryView = prepareLibraryWindowContent(m_engine, this);
        });
}

// Hooks

void AppDelegate::handleRecordingStateChange(bool isRecording) {
    if (m_statusIcon)
        m_statusIcon->setRecording(isRecording);
    if (isRecording) {
        m_callPrompt.hide();
        if (m_settingsWindow)
            m_settingsWindow->hide();
    }
    scheduleControlWindowResize();
}

void AppDelegate::handleProcessingComplete() {
    if (m_recorder->savePhase().kind() == SavePhase::Kind::failed) {
        setCollapsed(false);
        if (m_controlWindow)
            bringControlWindowForward();
    }
    if (m_pendingTerminate) {
        m_pendingTerminate = false;
        terminate();
    }
}

void AppDelegate::handleDetectedCall(const DetectedCall& call) {
    showPromptFor(call);
}

QCoro::Task<> AppDelegate::showPromptFor(DetectedCall call) {
    const QPointer<AppDelegate> self(this);
    DetectedCall merged = call;
    try {
        const std::optional<CloudCalendarEvent> event =
            co_await m_services->cloudStorage().currentCalendarEvent();
        if (!self)
            co_return;
        if (event) {
            if (!merged.title)
                merged.title = event->title;
            if (!event->participants.isEmpty())
                merged.participants = event->participants;
        }
    } catch (...) {
        // Without calendar context the prompt shows the call as detected.
        if (!self)
            co_return;
    }
    // A recording that began or a snooze that came while the calendar was
    // asked makes this call stale.
    if (m_recorder->isRecording() || QDateTime::currentDateTimeUtc() < m_callDetector.dismissedUntil) {
        qCDebug(lcApp) << "A detected call is not offered: a recording began or the prompt was snoozed";
        co_return;
    }
    if (!m_callPromptWindow) {
        m_callPromptWindow = std::make_unique<CallPromptWindow>(&m_engine, m_callPrompt);
        registerOwnWindow(*m_callPromptWindow);
    }
    m_callPrompt.show(
        merged,
        [self, merged] {
            if (!self)
                return;
            self->showControlWindow();
            self->m_recorder->startRecording(merged);
        },
        [self] {
            if (self)
                self->m_callDetector.snooze();
        });
}

// Call detection

void AppDelegate::startCallDetectionIfNeeded() {
    if (m_callDetectorStarted)
        return;
    m_callDetectorStarted = true;
    m_callDetector.start();
}

void AppDelegate::stopCallDetection() {
    m_callDetector.stop();
    m_callPrompt.hide();
    m_callDetectorStarted = false;
}

// Quit

AppDelegate::QuitReply AppDelegate::requestQuit() {
    if (!m_recorder) {
        terminate();
        return QuitReply::now;
    }
    RecorderManager& recorder = *m_recorder;
    if (recorder.isStarting()) {
        m_pendingTerminate = true;
        recorder.requestStartupCancellation();
        return QuitReply::later;
    }
    if (recorder.isRecording()) {
        m_pendingTerminate = true;
        recorder.stop();
        return QuitReply::later;
    }
    if (recorder.isProcessing()) {
        m_pendingTerminate = true;
        return QuitReply::later;
    }
    terminate();
    return QuitReply::now;
}

void AppDelegate::terminate() {
    if (m_terminated)
        return;
    m_terminated = true;
    applicationWillTerminate();
    if (m_configuration.terminate)
        m_configuration.terminate();
    else
        QCoreApplication::quit();
}

void AppDelegate::applicationWillTerminate() {
    m_callDetector.stop();
    m_callPrompt.hide();
}

void AppDelegate::commitData(QSessionManager& manager) {
    if (requestQuit() == QuitReply::now)
        return;
    // The session ends only after the recording is saved: hold the
    // session manager here until the recorder reports the end of the save.
    if (!manager.allowsInteraction())
        return;
    QEventLoop wait;
    const QMetaObject::Connection done = connect(m_recorder.get(), &RecorderManager::processingComplete,
                                                 &wait, &QEventLoop::quit, Qt::QueuedConnection);
    if (m_recorder->isStarting() || m_recorder->isRecording() || m_recorder->isProcessing())
        wait.exec();
    disconnect(done);
    manager.release();
}

// Reopen

void AppDelegate::reopen() {
    if (!isSetupComplete()) {
        showOnboarding();
        return;
    }
    if (m_controlWindow)
        bringControlWindowForward();
}

// Windows

void AppDelegate::bringControlWindowForward() {
    if (m_recorder->isIdle())
        m_recorder->refreshSuggestedMeetingName();
    m_controlWindow->bringToFront();
}

void AppDelegate::showControlWindow() {
    if (!isSetupComplete()) {
        showOnboarding();
        return;
    }
    if (m_controlWindow)
        bringControlWindowForward();
}

void AppDelegate::showOnboarding() {
    if (m_onboardingWindow) {
        m_onboardingWindow->bringToFront();
        return;
    }
    if (m_controlWindow)
        m_controlWindow->hide();
    const QSize size = pixels(onboardingSize);
    m_onboardingWindow = std::make_unique<ShellWindow>(
        &m_engine, ShellWindow::Shape{tr("Welcome to Murlane"), size, size, size});
    addShortcuts(*m_onboardingWindow);
    loadOnboardingWindowContent(*m_onboardingWindow, *this);
    m_onboardingWindow->centerOnScreen();
    m_onboardingWindow->bringToFront();
}

void AppDelegate::onboardingFinished() {
    m_services->defaults().setBool(onboardingCompletedKey, true);
    if (m_onboardingWindow) {
        m_onboardingWindow->hide();
        // The next onboarding starts afresh; the view may still be on the
        // stack of the finish action that called here.
        m_finishedOnboardingWindow = m_onboardingWindow.release();
        m_finishedOnboardingWindow->deleteLater();
    }
    if (m_recorder->choices().callDetectionEnabled())
        startCallDetectionIfNeeded();
    if (m_controlWindow)
        bringControlWindowForward();
}

std::optional<QUuid> AppDelegate::meetingToSelect() const {
    const std::optional<QUuid>& failed = m_recorder->pending().id;
    if (m_recorder->savePhase().kind() == SavePhase::Kind::failed && failed &&
        m_services->cloudStorage().meeting(*failed))
        return failed;
    return m_recorder->lastSavedMeetingID();
}

void AppDelegate::showRecordingsLibrary(bool selectLastSaved) {
    const bool existed = m_recordingsWindow != nullptr;
    if (!existed) {
        // Made on first use rather than at launch: its player loads the
        // media backend, which a user who never opens the library never needs.
        // Playing needs the FFmpeg that recording needs.
        LibraryConfiguration library;
        library.ffmpegLibraries = m_configuration.recorder.ffmpegLibraries;
        m_libraryController = std::make_unique<LibraryController>(
            *m_recorder, m_services->cloudStorage(), m_services->calendarSuggester(), m_services->http(),
            m_libraryNavigation, std::move(library));
        m_recordingsWindow = std::make_unique<ShellWindow>(
            &m_engine,
            ShellWindow::Shape{tr("Murlane Meetings"), pixels(librarySize), pixels(libraryMinimumSize), {}});
        addShortcuts(*m_recordingsWindow);
        loadLibraryWindowContent(*m_recordingsWindow, *this);
        // The window's view holds what was read ahead from now on.
        delete m_preparedLibraryView;
        m_recordingsWindow->centerOnScreen();
    }
    if (selectLastSaved) {
        if (const std::optional<QUuid> meeting = meetingToSelect())
            Q_EMIT librarySelectionRequested(*meeting);
    }
    m_recordingsWindow->bringToFront();
    // A library opened before may be out of date (another computer may have
    // saved meanwhile); a new one loads on its own as it appears.
    if (existed)
        m_libraryController->reopen();
}

void AppDelegate::showSettingsWindow() {
    // The settings change what a running recording or save relies on.
    if (m_recorder->isRecording() || m_recorder->isProcessing())
        return;
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<ShellWindow>(
            &m_engine, ShellWindow::Shape{
                           tr("Murlane Settings"), pixels(settingsSize), pixels(settingsMinimumSize), {}});
        addShortcuts(*m_settingsWindow);
        loadSettingsWindowContent(*m_settingsWindow, *this);
        m_settingsWindow->centerOnScreen();
    }
    m_settingsWindow->bringToFront();
}

void AppDelegate::showAbout() {
    QMessageBox::about(nullptr, tr("About Murlane"),
                       tr("<b>Murlane</b> %1<br>Records your calls and turns them into meeting notes.")
                           .arg(UpdateManager::builtVersion().toHtmlEscaped()));
}

void AppDelegate::addShortcuts(QWindow& window) {
    // The tray menu's shortcuts, answered by every window of the program.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), &window, this, &AppDelegate::showSettingsWindow);
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), &window, this,
                  [this] { showRecordingsLibrary(false); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window, this, [this] { requestQuit(); });
}

void AppDelegate::registerOwnWindow(QWindow& window) {
    // A recording paints the program's own windows over; the id exists once
    // the platform window does.
    m_ownWindows->addWindow(static_cast<std::uint32_t>(window.winId()));
}

// Control-window size

QSizeF AppDelegate::controlWindowTargetSize() const {
    ControlWindowInputs inputs;
    inputs.collapsed = m_windowState.isCollapsed();
    if (m_recorder) {
        inputs.recording = m_recorder->isRecording();
        const std::optional<MediaStreamingProgress>& upload = m_recorder->cloudUploadProgress();
        inputs.uploadNotice = upload && upload->noticeHeadline;
    }
    inputs.sidePanel = m_windowState.showPanel();
    inputs.readyUpdate = m_windowState.hasReadyUpdate();
    if (m_controlWindow && m_controlWindow->rootObject())
        inputs.idleContentHeight = Theme::points(m_controlWindow->rootObject()->implicitHeight());
    return ControlWindowSize::target(inputs);
}

QSize AppDelegate::controlWindowTargetPixels() const {
    const QSizeF points = controlWindowTargetSize();
    // The side panel's width is the panel column, a hairline and the side
    // column as the views draw them, so the window fits them to the pixel.
    const int column = Theme::pixels(ControlWindowSize::mainWidth);
    const int width = points.width() > ControlWindowSize::mainWidth
                          ? column + 1 + Theme::pixels(ControlWindowSize::transcriptWidth - 1)
                          : column;
    return {width, Theme::pixels(points.height())};
}

void AppDelegate::scheduleControlWindowResize() {
    if (m_controlWindow)
        m_controlWindow->scheduleResize();
}

void AppDelegate::resizeControlWindow() {
    if (m_controlWindow)
        m_controlWindow->resizeNow();
}

// Updates

QCoro::Task<> AppDelegate::checkForReadyUpdate() {
    const QPointer<AppDelegate> self(this);
    const std::optional<UpdateManager::ReadyUpdate> ready = co_await m_updateManager->checkForReadyUpdate();
    if (!self || !ready)
        co_return;
    m_windowState.setReadyUpdateVersion(ready->version);
}

void AppDelegate::installReadyUpdate() {
    if (m_updateManager && m_updateManager->readyUpdate())
        UpdateManager::install(*m_updateManager->readyUpdate());
}

} // namespace murlane
