// What the control panel costs while it only sits on screen, and while a
// recording feeds it levels (ten times a second, then a hundred times, as the
// capture reports them with every audio packet) and its time once a second:
// the share of one core the whole process uses (GUI thread, render thread and
// all) over each phase, with the panel shown the way the program shows it:
// the program's own control window, its flags, its scene graph and render
// loop, sized by the same table and raised the same way. The hundred levels
// a second come from a thread standing in for the capture's, through the
// recorder's own hand-over to the GUI thread; that thread's own CPU is
// printed apart and not counted. In that phase the same thread also hands a
// second of screen and of sound to the GUI thread every second, as the
// capture does, and they go through the copy on disk the way the program
// writes them (its writer thread, its syncs): that work is counted, since
// every recording does it.
//
// Run by hand inside the test environment, which provides the display:
//   tests/env/run-with-env build/rel/bench/bench_ui_panel [seconds per phase=60]
//
// Goals: idle under 0.2 % of one core, recording under 1.5 %. Beside each
// figure: the frames the window drew in that phase (a panel that draws no
// frame while recording measured nothing, and the run fails) and the load
// average at its end. The machine's own load shows up in these figures only
// through scheduling; compare runs made on the same machine.
//
// The scene graph is chosen as the program chooses it (software where
// OpenGL rasterises on the CPU) and printed with the figures. The
// environment can choose instead, as for the program: QSG_RHI_BACKEND=opengl
// measures OpenGL whatever the renderer.

#include "MemorySecretStore.h"
#include "app/ControlWindow.h"
#include "app/ControlWindowSize.h"
#include "cloud/calendars/LocalCalendarStore.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecordingStarter.h"
#include "services/Services.h"
#include "ui/QmlModules.h"
#include "ui/components/SceneGraphChoice.h"
#include "ui/components/Theme.h"
#include "ui/panel/FloatingPanelController.h"
#include "ui/panel/WindowState.h"
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace murlane;

namespace {

// No desktop calendars: the bench must not wait for a calendar service.
class NoCalendars : public LocalCalendarStore {
public:
    CalendarAccess accessState() const override { return CalendarAccess::denied; }
    CalendarAccess requestAccess() override { return CalendarAccess::denied; }
    QList<LocalCalendarEvent> events(const QDateTime&, const QDateTime&) override { return {}; }
};

// An engine that only reports levels, the way the screen recorder does.
class CaptureStandIn : public RecordingCapture {
public:
    QCoro::Task<void> start() override { co_return; }
    void stop() override {}
    std::optional<std::uint32_t> recordingDisplayID() const override { return std::nullopt; }
};

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double processSeconds() {
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

double threadSeconds() {
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

struct Phase {
    double percent = 0; // of one core
    int frames = 0;     // drawn by the panel's window
    bool shown = false; // the window was on screen from start to end
    QString load;
};

// Runs the events for `seconds` and returns what the process spent meanwhile.
// A loop of its own, not the application's: QCoreApplication::quit() asks
// every window to close, and would take the panel off screen after the first
// phase.
Phase measure(QQuickWindow& window, int seconds) {
    std::atomic<int> frames = 0;
    // Emitted on the render thread with the threaded render loop.
    const QMetaObject::Connection counting = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::DirectConnection);
    Phase phase;
    phase.shown = window.isVisible() && window.isExposed();
    QEventLoop loop;
    QElapsedTimer wall;
    const double cpuBefore = processSeconds();
    wall.start();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = processSeconds() - cpuBefore;
    QObject::disconnect(counting);
    phase.percent = 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
    phase.frames = frames;
    phase.shown = phase.shown && window.isVisible() && window.isExposed();
    phase.load = loadAverage();
    return phase;
}

} // namespace

int main(int argc, char** argv) {
    // As the program starts: a widgets application (for its tray menu) with
    // the Basic controls style.
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const SceneGraphChoice::Result sceneGraph = SceneGraphChoice::chooseForThisMachine();
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 60;
    importQmlModules();

    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    MemorySecretStore secrets;
    HttpClient http;
    MediaStreamingUploadJournal journal(dir.filePath(QStringLiteral("journal.json")), QUuid::createUuid());
    Services::Configuration services;
    services.defaults = &defaults;
    services.secrets = &secrets;
    services.http = &http;
    services.cloud.supportFolder = dir.filePath(QStringLiteral("support"));
    services.cloud.cachesFolder = dir.filePath(QStringLiteral("caches"));
    services.cloud.moviesFolder = dir.filePath(QStringLiteral("movies"));
    services.cloud.callbackScheme = QStringLiteral("murlane");
    services.calendarStore = std::make_shared<NoCalendars>();
    services.journal = &journal;
    Services program(std::move(services));
    RecorderManager::Configuration configuration;
    configuration.listMicrophones = [] {
        return std::vector<MicrophoneDevice>{
            {QStringLiteral("alsa_input.usb"), QStringLiteral("USB Headset")}};
    };
    RecorderManager recorder(program, std::move(configuration));
    WindowState windowState;
    FloatingPanelController controller(recorder, program.transcription(), program.cloudStorage(),
                                       program.webhookSettings(), windowState);

    // The program's control window, sized by its table as the recorder's
    // state changes.
    QQmlEngine engine;
    addQmlImportPath(engine);
    ControlWindow window(&engine, [&recorder] {
        ControlWindowInputs inputs;
        inputs.recording = recorder.isRecording();
        const QSizeF points = ControlWindowSize::target(inputs);
        return QSize(Theme::pixels(points.width()), Theme::pixels(points.height()));
    });
    QObject::connect(&recorder, &RecorderManager::isRecordingChanged, &window,
                     &ControlWindow::scheduleResize);
    if (!window.load(QUrl(QStringLiteral("qrc:/qt/qml/Murlane/Panel/FloatingPanel.qml")),
                     {{QStringLiteral("controller"), QVariant::fromValue(&controller)},
                      {QStringLiteral("translucent"), window.isTranslucent()}})) {
        std::fprintf(stderr, "the panel did not load\n");
        return 1;
    }
    window.centerOnScreen();
    window.bringToFront();
    // Let the window come up and settle before anything is counted.
    measure(window, 2);

    const Phase idle = measure(window, seconds);

    recorder.run().setRecording(true);
    // The resize to the recording row, and its animation, before counting.
    measure(window, 1);
    QTimer levels;
    QObject::connect(&levels, &QTimer::timeout, [&] {
        QRandomGenerator* random = QRandomGenerator::global();
        recorder.run().setLevels(float(random->generateDouble() * 0.7),
                                 float(random->generateDouble() * 0.4));
    });
    QTimer clock;
    clock.setInterval(1000);
    QObject::connect(&clock, &QTimer::timeout, [&] { recorder.run().setDuration(recorder.duration() + 1); });
    levels.setInterval(100);
    levels.start();
    clock.start();
    const Phase recording = measure(window, seconds);
    levels.stop();

    // Then as the capture reports them: with every audio packet, about every
    // 10 ms, from a thread of its own, through the recorder's own hand-over.
    // That thread stands in for the capture's, which the program runs
    // anyway: its own CPU is taken out of the phase's figure.
    const auto capture = std::make_shared<CaptureStandIn>();
    recorder.run().attachCapture(capture);
    const QUuid meeting = QUuid::createUuid();
    MediaStreamingTail screenCopy(journal.tailFolder(), meeting, MeetingMediaKind::screen,
                                  RecordingStarter::partSize);
    MediaStreamingTail soundCopy(journal.tailFolder(), meeting, MeetingMediaKind::audio,
                                 RecordingStarter::partSize);
    std::atomic<bool> reporting = true;
    double reporterSeconds = 0;
    std::thread packets([&] {
        QRandomGenerator random(7);
        // A second of a 3 Mbit/s picture and of 128 kbit/s sound.
        const QByteArray screenChunk(375 * 1024, 's');
        const QByteArray soundChunk(16 * 1024, 'a');
        auto nextChunk = std::chrono::steady_clock::now();
        while (reporting) {
            capture->onAudioLevels(float(random.generateDouble() * 0.7),
                                   float(random.generateDouble() * 0.4));
            if (std::chrono::steady_clock::now() >= nextChunk) {
                nextChunk += std::chrono::seconds(1);
                QMetaObject::invokeMethod(
                    &app,
                    [&, screenChunk, soundChunk] {
                        screenCopy.append(screenChunk, -1);
                        soundCopy.append(soundChunk, -1);
                    },
                    Qt::QueuedConnection);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reporterSeconds = threadSeconds();
    });
    Phase perPacket = measure(window, seconds);
    reporting = false;
    packets.join();
    const double reporterPercent = 100.0 * reporterSeconds / seconds;
    perPacket.percent -= reporterPercent;
    clock.stop();
    recorder.run().setRecording(false);

    std::printf("control panel, %d s per phase, share of one core for the whole process\n", seconds);
    std::printf("  drawn with: %s\n", qPrintable(sceneGraph.describe()));
    std::printf(
        "  idle panel:                          %6.3f %%  (goal < 0.2 %%)  %5d frames (%4.1f/s)  load %s\n",
        idle.percent, idle.frames, double(idle.frames) / seconds, qPrintable(idle.load));
    std::printf(
        "  recording, levels 10/s, time 1/s:    %6.3f %%  (goal < 1.5 %%)  %5d frames (%4.1f/s)  load %s\n",
        recording.percent, recording.frames, double(recording.frames) / seconds, qPrintable(recording.load));
    std::printf(
        "  recording, capture's 100 levels/s:   %6.3f %%  (goal < 1.5 %%)  %5d frames (%4.1f/s)  load %s\n",
        perPacket.percent, perPacket.frames, double(perPacket.frames) / seconds, qPrintable(perPacket.load));
    std::printf(
        "    (not counted there: the stand-in capture thread's own %.3f %%; counted: %.1f MiB through "
        "the copy on disk, %lld segments synced)\n",
        reporterPercent, double(screenCopy.savedBytes() + soundCopy.savedBytes()) / (1024 * 1024),
        static_cast<long long>(screenCopy.savedSegments() + soundCopy.savedSegments()));
    if (!idle.shown || !recording.shown || !perPacket.shown || recording.frames == 0 ||
        perPacket.frames == 0) {
        std::fprintf(stderr, "the panel was not on screen drawing frames: these figures measure nothing\n");
        return 1;
    }
    return 0;
}
