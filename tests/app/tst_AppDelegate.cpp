#include "RecorderFixture.h"
#include "SampleMeeting.h"

#include "SuiteMain.h"
#include "ViewHarness.h"
#include "app/AppDelegate.h"
#include "app/CallPromptWindow.h"
#include "app/ControlWindow.h"
#include "app/ShellWindow.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "services/TranscriptionManager.h"
#include "ui/components/SetupGate.h"
#include "ui/library/LibraryController.h"
#include "ui/onboarding/OnboardingController.h"
#include "ui/panel/FloatingPanelController.h"
#include "ui/settings/SettingsController.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QMutex>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace murlane;

namespace {

// Collects what the QML engine says (binding errors name their .qml file)
// while it lives; everything is still printed as usual.
class QmlWarnings {
public:
    QmlWarnings() { s_previous = qInstallMessageHandler(&QmlWarnings::handle); }
    ~QmlWarnings() { qInstallMessageHandler(s_previous); }
    QmlWarnings(const QmlWarnings&) = delete;
    QmlWarnings& operator=(const QmlWarnings&) = delete;

    QStringList take() {
        QMutexLocker lock(&s_mutex);
        QStringList result;
        result.swap(s_messages);
        return result;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg && message.contains(QLatin1String(".qml:"))) {
            QMutexLocker lock(&s_mutex);
            s_messages << message;
        }
        if (s_previous)
            s_previous(type, context, message);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_messages;
};

// The view-model a window's root view was given.
template <typename Controller> Controller* rootController(ShellWindow& window) {
    QQuickItem* root = window.rootObject();
    return root ? qvariant_cast<Controller*>(root->property("controller")) : nullptr;
}

// What a window manager that keeps workspaces announces on the test display,
// and what programs ask of it there: the suite plays that window manager's
// part, as the display has none.
class Workspaces {
public:
    static constexpr quint32 everyDesktop = 0xFFFFFFFF;

    Workspaces() {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // Requests to the window manager are client messages to the root.
        const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        setCardinal(m_root, atom("_NET_NUMBER_OF_DESKTOPS"), 4);
        switchTo(0);
    }
    ~Workspaces() {
        xcb_delete_property(m_connection, m_root, atom("_NET_CURRENT_DESKTOP"));
        xcb_delete_property(m_connection, m_root, atom("_NET_NUMBER_OF_DESKTOPS"));
        // Carried out before the connection closes: a client that closes with
        // events unread has the server drop what it had not yet done, and
        // desktops left on the root would mislead the next suite.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        xcb_disconnect(m_connection);
    }
    Workspaces(const Workspaces&) = delete;
    Workspaces& operator=(const Workspaces&) = delete;

    void switchTo(quint32 desktop) {
        setCardinal(m_root, atom("_NET_CURRENT_DESKTOP"), desktop);
        xcb_flush(m_connection);
    }

    // The window's own _NET_WM_DESKTOP.
    std::optional<quint32> desktopOf(WId window) {
        auto* reply =
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, xcb_window_t(window),
                                                    atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1),
                                   nullptr);
        std::optional<quint32> value;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            value = *static_cast<const quint32*>(xcb_get_property_value(reply));
        free(reply);
        return value;
    }

    bool isSticky(WId window) {
        auto* reply = xcb_get_property_reply(m_connection,
                                             xcb_get_property(m_connection, 0, xcb_window_t(window),
                                                              atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                                             nullptr);
        bool found = false;
        if (reply && reply->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const xcb_atom_t sticky = atom("_NET_WM_STATE_STICKY");
            for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                found = found || atoms[i] == sticky;
        }
        free(reply);
        return found;
    }

    // The desktop a program last asked the window manager to move `window` to.
    std::optional<quint32> requestedDesktop(WId window) {
        const xcb_atom_t desktop = atom("_NET_WM_DESKTOP");
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == desktop && message->window == xcb_window_t(window))
                    m_requested = message->data.data32[0];
            }
            free(event);
        }
        return m_requested;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    }
    void setCardinal(xcb_window_t window, xcb_atom_t property, quint32 value) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_CARDINAL, 32, 1,
                            &value);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    std::optional<quint32> m_requested;
};

} // namespace

// The program's delegate on a real recorder (private folders, the S3 test
// server as the user's bucket, the scripted capture engine), with its real
// windows on the test display. The suite checks the launch, the windows, the
// quit rules and the wiring between recorder, detector and prompt.
class TestAppDelegate : public RecorderFixture {
    Q_OBJECT

    std::unique_ptr<AppDelegate> m_app;
    int m_terminations = 0;
    QList<ScreenWindow> m_screenWindows;

    AppDelegate& launch() {
        AppDelegate::Configuration configuration;
        configuration.services = RecorderFixture::servicesConfiguration();
        configuration.recorder = RecorderFixture::configuration();
        configuration.updates = std::nullopt;
        configuration.windowLister = [this]() -> QCoro::Task<std::optional<QList<ScreenWindow>>> {
            co_return m_screenWindows;
        };
        configuration.terminate = [this] {
            ++m_terminations;
        };
        m_app = std::make_unique<AppDelegate>(std::move(configuration));
        m_app->applicationDidFinishLaunching();
        QSignalSpy shown(m_app.get(), &AppDelegate::initialWindowShown);
        shown.wait(10000);
        return *m_app;
    }

    void completeSetup() {
        storeVerifiedKeys();
        configureOwnR2();
        m_defaults->setBool(onboardingCompletedKey, true);
    }

    bool startRecording() {
        RecorderManager& recorder = m_app->recorder();
        recorder.startRecording();
        return QTest::qWaitFor([&] { return recorder.isRecording() || recorder.isIdle(); }, 20000) &&
               recorder.isRecording();
    }

    bool waitForIdle() {
        RecorderManager& recorder = m_app->recorder();
        return QTest::qWaitFor([&] { return recorder.isIdle(); }, 60000);
    }

    static MeetingRecord storedMeeting(const QString& title, const QDateTime& startedAt) {
        MeetingRecord record = sampleMeeting(title, startedAt, 1500);
        record.insights.summary = QStringLiteral("Agreed on the plan for %1.").arg(title);
        record.transcript = QStringLiteral("We went through %1.").arg(title);
        return record;
    }

    bool libraryLoaded() {
        return QTest::qWaitFor([this] { return !m_app->services().cloudStorage().isLoadingLibrary(); },
                               30000);
    }

    // The window as the program shows it, for people to look at.
    static void screenshot(ShellWindow& window, const QString& state) {
        const QDir dir(ViewHarness::screenshotDir() + QStringLiteral("/program"));
        dir.mkpath(QStringLiteral("."));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = window.grabWindow();
        QVERIFY(!ViewHarness::isBlank(image));
        QVERIFY(image.save(dir.filePath(state + QStringLiteral(".png"))));
    }

    static ScreenWindow meetWindow() {
        ScreenWindow window;
        window.instanceName = QStringLiteral("google-chrome");
        window.className = QStringLiteral("Google-chrome");
        window.title = QStringLiteral("Weekly sync - Google Meet - Google Chrome");
        window.pid = 4242;
        return window;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() {
        setUpFolder();
        m_terminations = 0;
        m_screenWindows.clear();
    }
    void cleanup() {
        // The library's refresh holds the storage manager until it ends.
        if (m_app && m_app->services().cloudStorage().isLoadingLibrary())
            QTRY_VERIFY_WITH_TIMEOUT(!m_app->services().cloudStorage().isLoadingLibrary(), 30000);
        m_app.reset();
        QCoreApplication::processEvents();
        tearDown();
    }

    // The first window and the detector follow the setup gate.
    void firstWindowFollowsTheSetupGate_data() {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("detectionEnabled");
        QTest::newRow("first run") << false << true;
        QTest::newRow("set up") << true << true;
        QTest::newRow("set up, detection off") << true << false;
    }
    void firstWindowFollowsTheSetupGate() {
        QFETCH(bool, complete);
        QFETCH(bool, detectionEnabled);
        if (complete)
            completeSetup();
        m_defaults->setBool(QString::fromLatin1(RecordingChoices::callDetectionKey), detectionEnabled);
        AppDelegate& app = launch();
        QCOMPARE(app.controlWindow()->isVisible(), complete);
        QCOMPARE(app.onboardingWindow() != nullptr && app.onboardingWindow()->isVisible(), !complete);
        if (!complete)
            QCOMPARE(app.onboardingWindow()->title(), QStringLiteral("Welcome to Murlane"));
        QCOMPARE(app.callDetector().isPolling(), complete && detectionEnabled);
        // Nothing quits on the way.
        QCOMPARE(m_terminations, 0);
    }

    // The reopen of a second launch and the tray's click both go through the gate.
    void reopenFollowsTheGate() {
        AppDelegate& app = launch();
        app.onboardingWindow()->close();
        QVERIFY(!app.onboardingWindow()->isVisible());
        ShellWindow* onboarding = app.onboardingWindow();
        app.reopen();
        // The same window comes back: closing only hid it.
        QCOMPARE(app.onboardingWindow(), onboarding);
        QVERIFY(onboarding->isVisible());
        QVERIFY(!app.controlWindow()->isVisible());

        completeSetup();
        app.reopen();
        QVERIFY(app.controlWindow()->isVisible());
    }

    void onboardingFinishShowsThePanelAndStartsDetection() {
        AppDelegate& app = launch();
        storeVerifiedKeys();
        QVERIFY(!app.callDetector().isPolling());
        app.onboardingFinished();
        QCOMPARE(m_defaults->boolValue(QString(onboardingCompletedKey)), std::optional<bool>(true));
        QVERIFY(app.controlWindow()->isVisible());
        QVERIFY(app.callDetector().isPolling());
        QTRY_VERIFY(app.onboardingWindow() == nullptr);
    }

    // A first run shows the onboarding's own view; its last button stores
    // the flag and opens the panel, and the next launch goes straight there.
    // The window goes away without a word from its bindings.
    void onboardingViewEndsInThePanel() {
        QmlWarnings warnings;
        AppDelegate& app = launch();
        ShellWindow* window = app.onboardingWindow();
        QVERIFY(window && window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* flow = rootController<OnboardingController>(*window);
        QVERIFY(flow);
        QCOMPARE(flow->step(), OnboardingController::Step::Welcome);
        QVERIFY(!app.controlWindow()->isVisible());

        // The steps were gone through: keys verified, the bucket tested.
        storeVerifiedKeys();
        configureOwnR2();
        flow->goTo(OnboardingController::Step::Ready);
        const QPointer<ShellWindow> finished = window;
        flow->finish();
        QCOMPARE(m_defaults->boolValue(QString(onboardingCompletedKey)), std::optional<bool>(true));
        QVERIFY(app.controlWindow()->isVisible());
        QVERIFY(app.onboardingWindow() == nullptr);
        // The window with its view is gone once the finish action has returned.
        QTRY_VERIFY(finished.isNull());
        const QStringList seen = warnings.take();
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char('\n'))));

        m_app.reset();
        QCoreApplication::processEvents();
        AppDelegate& again = launch();
        QVERIFY(again.controlWindow()->isVisible());
        QVERIFY(again.onboardingWindow() == nullptr);
    }

    // The program may end before the finished onboarding's window is gone:
    // its view still goes before the engine it runs on, without a word from
    // its bindings.
    void endingRightAfterTheOnboardingIsQuiet() {
        QmlWarnings warnings;
        AppDelegate& app = launch();
        auto* flow = rootController<OnboardingController>(*app.onboardingWindow());
        QVERIFY(flow);
        storeVerifiedKeys();
        configureOwnR2();
        flow->finish();
        QVERIFY(app.controlWindow()->isVisible());
        m_app.reset();
        const QStringList seen = warnings.take();
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char('\n'))));
    }

    // The settings window shows its own view; a click in the sidebar changes
    // the section, and closing and opening again keeps the same controller.
    void settingsViewSwitchesSections() {
        QmlWarnings warnings;
        completeSetup();
        AppDelegate& app = launch();
        app.showSettingsWindow();
        ShellWindow* window = app.settingsWindow();
        QVERIFY(window && window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* settings = rootController<SettingsController>(*window);
        QVERIFY(settings);
        QCOMPARE(settings->section(), SettingsSection::Account);

        QQuickItem* row = ViewHarness::findItem(window->rootObject(), QStringLiteral("section-1"));
        QVERIFY(row);
        QTRY_VERIFY(row->width() > 0 && row->height() > 0);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QCOMPARE(settings->section(), SettingsSection::AiModels);
        QQuickItem* section = ViewHarness::findItem(window->rootObject(), QStringLiteral("section"));
        QVERIFY(section);
        auto* shown = section->property("item").value<QQuickItem*>();
        QVERIFY(shown);
        QVERIFY(QString::fromLatin1(shown->metaObject()->className())
                    .startsWith(QLatin1String("AIModelsSection")));

        // The window as the program shows it, for people to look at.
        QTRY_VERIFY(window->isExposed());
        const QImage picture = window->grabWindow();
        QVERIFY(!picture.isNull());
        const QDir dir(ViewHarness::screenshotDir() + QStringLiteral("/program"));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        QVERIFY(picture.save(dir.filePath(QStringLiteral("settings-ai-models.png"))));

        window->close();
        QVERIFY(!window->isVisible());
        app.showSettingsWindow();
        QCOMPARE(app.settingsWindow(), window);
        QCOMPARE(rootController<SettingsController>(*window), settings);
        QCOMPARE(settings->section(), SettingsSection::AiModels);
        const QStringList seen = warnings.take();
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char('\n'))));
    }

    void detectionSettingStartsAndStopsPolling() {
        completeSetup();
        AppDelegate& app = launch();
        RecorderManager& recorder = app.recorder();
        QVERIFY(app.callDetector().isPolling());
        // No call, no prompt: its window is made for the first call.
        QVERIFY(!app.callPromptWindow());
        recorder.choices().setCallDetectionEnabled(false);
        QTRY_VERIFY(!app.callDetector().isPolling());
        QVERIFY(!app.callDetectorStarted());
        recorder.choices().setCallDetectionEnabled(true);
        QTRY_VERIFY(app.callDetector().isPolling());
        // Twice on is still one detector.
        app.startCallDetectionIfNeeded();
        QVERIFY(app.callDetectorStarted());
    }

    void detectionSettingIsIgnoredBeforeSetup() {
        m_defaults->setBool(QString::fromLatin1(RecordingChoices::callDetectionKey), false);
        AppDelegate& app = launch();
        app.recorder().choices().setCallDetectionEnabled(true);
        QTest::qWait(50);
        QVERIFY(!app.callDetector().isPolling());
    }

    // A detected call shows the prompt; "Record call" names the recording
    // after it, shows the panel and starts; the prompt is gone once recording.
    void recordFromThePrompt() {
        completeSetup();
        m_screenWindows = {meetWindow()};
        AppDelegate& app = launch();
        QTRY_VERIFY_WITH_TIMEOUT(app.callPrompt().isVisible(), 10000);
        QCOMPARE(app.callPrompt().title(), QStringLiteral("Weekly sync - Google Meet"));
        app.callPromptWindow()->hide();
        app.controlWindow()->hide();

        app.callPrompt().recordCall();
        QVERIFY(!app.callPrompt().isVisible());
        QVERIFY(app.controlWindow()->isVisible());
        QVERIFY(app.recorder().detectedCall().has_value());
        QCOMPARE(app.recorder().detectedCall()->title,
                 std::optional<QString>(QStringLiteral("Weekly sync - Google Meet")));
        QTRY_VERIFY_WITH_TIMEOUT(app.recorder().isRecording(), 20000);
        app.recorder().stop();
        QVERIFY(waitForIdle());
    }

    void snoozeFromThePromptSilencesDetection() {
        completeSetup();
        m_screenWindows = {meetWindow()};
        AppDelegate& app = launch();
        QTRY_VERIFY_WITH_TIMEOUT(app.callPrompt().isVisible(), 10000);
        app.callPrompt().snooze();
        QVERIFY(!app.callPrompt().isVisible());
        QVERIFY(app.callDetector().dismissedUntil > QDateTime::currentDateTimeUtc().addSecs(890));
        QVERIFY(!app.callDetector().lastDetected);
    }

    // The panel comes to the workspace the user is on each time it is called
    // up; the prompt shows on every workspace.
    void windowsShowOnTheWorkspaceInView() {
        completeSetup();
        m_screenWindows = {meetWindow()};
        Workspaces workspaces;
        workspaces.switchTo(2);
        AppDelegate& app = launch();
        ControlWindow& panel = *app.controlWindow();
        QVERIFY(panel.isVisible());
        QCOMPARE(workspaces.desktopOf(panel.winId()), std::optional<quint32>(2));

        workspaces.switchTo(3);
        app.showControlWindow();
        QTRY_COMPARE_WITH_TIMEOUT(workspaces.requestedDesktop(panel.winId()), std::optional<quint32>(3),
                                  10000);

        QTRY_VERIFY_WITH_TIMEOUT(app.callPrompt().isVisible(), 10000);
        const WId prompt = app.callPromptWindow()->winId();
        QCOMPARE(workspaces.desktopOf(prompt), std::optional<quint32>(Workspaces::everyDesktop));
        QVERIFY(workspaces.isSticky(prompt));
    }

    // The quit rules: at once when idle, else once the save has ended.
    void quitWhileIdleIsImmediate() {
        completeSetup();
        AppDelegate& app = launch();
        QCOMPARE(app.requestQuit(), AppDelegate::QuitReply::now);
        QCOMPARE(m_terminations, 1);
        QVERIFY(!app.callDetector().isPolling());
    }

    void quitWhileRecordingStopsSavesThenQuits() {
        completeSetup();
        AppDelegate& app = launch();
        QVERIFY(startRecording());
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, QByteArray(64, 'i')));
        const QUuid meeting = *app.recorder().pending().id;

        QCOMPARE(app.requestQuit(), AppDelegate::QuitReply::later);
        QVERIFY(app.pendingTerminate());
        QVERIFY(!app.recorder().isRecording());
        QCOMPARE(capture().stopCalls, 1);
        // A second request while the save runs waits the same way.
        QCOMPARE(app.requestQuit(), AppDelegate::QuitReply::later);
        QCOMPARE(m_terminations, 0);

        QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, 60000);
        QVERIFY(!app.pendingTerminate());
        // The meeting is stored before the program goes.
        QVERIFY(app.services().cloudStorage().meeting(meeting).has_value());
    }

    void quitWhileStartingCancelsTheStart() {
        completeSetup();
        AppDelegate& app = launch();
        std::optional<AppDelegate::QuitReply> reply;
        m_prepareCapture = [&](ScriptedCapture& capture) {
            capture.onStart = [&] {
                reply = app.requestQuit();
            };
        };
        app.recorder().startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 20000);
        QCOMPARE(*reply, AppDelegate::QuitReply::later);
        QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, 30000);
        QVERIFY(!app.recorder().isRecording());
        // The engine that had begun was stopped again; nothing was recorded.
        QCOMPARE(capture().stopCalls, 1);
    }

    // After a failed save the panel comes back expanded and in front, and
    // "Meetings" selects the meeting that failed, not the one saved before.
    void failedSaveExpandsThePanelAndSelectsTheFailedMeeting() {
        completeSetup();
        AppDelegate& app = launch();
        const QUuid earlier = QUuid::createUuid();
        app.recorder().run().setLastSavedMeetingID(earlier);
        QVERIFY(startRecording());
        const QUuid failed = *app.recorder().pending().id;
        // The capture engine fails as it stops: the save fails.
        capture().stopResult =
            RecordingCapture::Result(RecorderError::encodingFailed(QStringLiteral("The encoder stopped.")));
        app.setCollapsed(true);
        app.controlWindow()->hide();
        app.recorder().stop();
        QVERIFY(waitForIdle());
        QCOMPARE(app.recorder().savePhase().kind(), SavePhase::Kind::failed);
        QVERIFY(!app.isCollapsed());
        QVERIFY(app.controlWindow()->isVisible());
        QCOMPARE(app.meetingToSelect(), std::optional<QUuid>(failed));

        QSignalSpy selections(&app, &AppDelegate::librarySelectionRequested);
        app.showRecordingsLibrary(true);
        QCOMPARE(selections.size(), 1);
        QCOMPARE(selections.first().first().toUuid(), failed);
        // The menu's "Meetings…" never selects.
        app.showRecordingsLibrary(false);
        QCOMPARE(selections.size(), 1);
        QCOMPARE(m_terminations, 0);
    }

    // The meetings window is the library's real view on the stored meetings,
    // made once and kept: empty at first, then "View meeting" on the panel
    // after a save brings it up on that meeting, and bringing the open
    // window forward again picks up a meeting another computer stored
    // meanwhile.
    void libraryWindowShowsTheStoredMeetings() {
        completeSetup();
        AppDelegate& app = launch();
        QCOMPARE(app.libraryController(), nullptr);
        app.showRecordingsLibrary(false);
        ShellWindow* window = app.recordingsWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->title(), QStringLiteral("Murlane Meetings"));
        LibraryController* controller = app.libraryController();
        QVERIFY(controller);
        QVERIFY(window->rootObject());
        QCOMPARE(window->rootObject()->property("controller").value<LibraryController*>(), controller);
        QVERIFY(controller->isShown());
        QVERIFY(libraryLoaded());
        auto* list = window->rootObject()->findChild<QQuickItem*>(QStringLiteral("meetingList"));
        QVERIFY(list);
        controller->selectTab(LibraryController::LibraryTab::Past);
        QCOMPARE(list->property("count").toInt(), 0);
        screenshot(*window, QStringLiteral("library-empty"));
        window->close();
        QVERIFY(!controller->isShown());

        CloudStorageManager& cloud = app.services().cloudStorage();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        cloud.saveLocalMeeting(storedMeeting(QStringLiteral("Quarterly planning"), now.addDays(-2)));
        cloud.saveLocalMeeting(storedMeeting(QStringLiteral("Design review"), now.addDays(-1)));

        // A recording saved: the panel offers "View meeting".
        QVERIFY(startRecording());
        const QUuid recorded = *app.recorder().pending().id;
        for (const MediaStream stream : {MediaStream::screen, MediaStream::audio}) {
            capture().deliver(segment(stream, SegmentKind::initialization, 0, QByteArray(64, 'i')));
            capture().deliver(segment(stream, SegmentKind::media, 1, QByteArray(256, 'm')));
        }
        app.recorder().stop();
        QVERIFY(waitForIdle());
        QVERIFY2(app.recorder().lastSavedMeetingID() == std::optional<QUuid>(recorded),
                 qPrintable(app.recorder().savePhase().message()));
        auto* panel =
            app.controlWindow()->rootObject()->property("controller").value<FloatingPanelController*>();
        QVERIFY(panel);
        QCOMPARE(panel->panel()->actionRow(), ControlPanelModel::ActionRow::ViewMeetingAction);
        panel->panel()->viewMeeting();
        QCOMPARE(app.recordingsWindow(), window);
        QCOMPARE(app.libraryController(), controller);
        QVERIFY(window->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(controller->list()->selectedID(), std::optional<QUuid>(recorded), 30000);
        QCOMPARE(controller->tab(), LibraryController::LibraryTab::Past);
        QVERIFY(libraryLoaded());
        QTRY_COMPARE(list->property("count").toInt(), 3);
        auto* title = window->rootObject()->findChild<QQuickItem*>(QStringLiteral("detailTitle"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), controller->detail()->meeting()->title());

        // Another computer's meeting arrives in the folder while the window is open.
        LocalMeetingsStore(path(QStringLiteral("support/Meetings")))
            .write(storedMeeting(QStringLiteral("Hiring sync"), now.addSecs(-3600)));
        QTest::qWait(50);
        QCOMPARE(list->property("count").toInt(), 3);
        app.showRecordingsLibrary(false);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 4, 30000);
        QVERIFY(libraryLoaded());
        // The user's selection stays.
        QCOMPARE(controller->list()->selectedID(), std::optional<QUuid>(recorded));
        controller->list()->select(
            controller->list()->meetings()->meetings().at(1).id.toString(QUuid::WithoutBraces));
        QTRY_VERIFY(!controller->hasPendingWork());
        screenshot(*window, QStringLiteral("library-meetings"));
    }

    // The library's settings button opens the settings window.
    // Once the first window stands, the library's view is read ahead, so
    // that the window's first open only makes it; the window takes it over.
    void libraryViewIsReadAhead() {
        completeSetup();
        AppDelegate& app = launch();
        QTRY_VERIFY_WITH_TIMEOUT(app.preparedLibraryView() && app.preparedLibraryView()->isReady(), 30000);
        QCOMPARE(app.recordingsWindow(), nullptr);
        app.showRecordingsLibrary(false);
        QVERIFY(app.recordingsWindow() && app.recordingsWindow()->rootObject());
        QCOMPARE(app.preparedLibraryView(), nullptr);
    }

    void libraryOpensTheSettings() {
        completeSetup();
        AppDelegate& app = launch();
        app.showRecordingsLibrary(false);
        QVERIFY(app.libraryController());
        QCOMPARE(app.settingsWindow(), nullptr);
        app.libraryController()->openSettings();
        QVERIFY(app.settingsWindow() && app.settingsWindow()->isVisible());
    }

    void settingsAreRefusedWhileRecording() {
        completeSetup();
        AppDelegate& app = launch();
        app.showSettingsWindow();
        ShellWindow* settings = app.settingsWindow();
        QVERIFY(settings && settings->isVisible());
        QVERIFY(startRecording());
        // The recording closed the settings, and they stay closed.
        QTRY_VERIFY(!settings->isVisible());
        app.showSettingsWindow();
        QVERIFY(!settings->isVisible());
        QVERIFY(!app.windowState().showPanel());
        app.recorder().stop();
        // The stop opens the side panel for the save.
        QVERIFY(app.windowState().showPanel());
        QVERIFY(waitForIdle());
        app.showSettingsWindow();
        QCOMPARE(app.settingsWindow(), settings);
        QVERIFY(settings->isVisible());
    }

    // The control window follows the size table, animated, keeping its top edge.
    void controlWindowFollowsTheState() {
        completeSetup();
        AppDelegate& app = launch();
        ControlWindow& window = *app.controlWindow();
        QVERIFY(window.isVisible());
        QTRY_VERIFY(!window.isResizing());
        const int top = window.y();
        QCOMPARE(window.size(), QSize(320, 427));

        app.setCollapsed(true);
        QTRY_COMPARE_WITH_TIMEOUT(window.size(), QSize(320, 115), 10000);
        QCOMPARE(window.y(), top);
        app.setCollapsed(false);
        QTRY_COMPARE_WITH_TIMEOUT(window.size(), QSize(320, 427), 10000);

        app.windowState().setReadyUpdateVersion(QStringLiteral("1.2.0"));
        QTRY_COMPARE_WITH_TIMEOUT(window.size(), QSize(320, 472), 10000);
        QCOMPARE(window.y(), top);
        app.windowState().setShowPanel(true);
        QTRY_COMPARE_WITH_TIMEOUT(window.size(), QSize(694, 472), 10000);
        QCOMPARE(window.y(), top);
    }
};

MURLANE_TEST_MAIN(TestAppDelegate)
#include "tst_AppDelegate.moc"
