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
// frame while recording measured nothing, and the run fails), the times the
// process gave up the processor itself (its own account, getrusage, which
// counts threads that ended too) and the load average at its end. The
// machine's own load shows up in these figures only through scheduling;
// compare runs made on the same machine.
//
// The figures are the kernel's, as an outside measurement reads them: the
// process's CPU is utime + stime of /proc/self/stat, the stand-in capture
// thread's its own /proc/self/task/<tid>/stat; that thread is named
// "capture-standin", so that a reading from outside can leave it out too.
// Each phase begins and ends with a line starting with "@" on standard
// output, printed as it happens, for such a reading to take its samples at.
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
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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

// utime + stime of a /proc stat file, in seconds: what ps, top and pidstat read.
double statSeconds(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = file.readAll();
    // The fields after the command name, which may hold spaces itself.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double processSeconds() {
    return statSeconds(QStringLiteral("/proc/self/stat"));
}

// The process's own count of the times its threads gave up the processor,
// ended threads included.
long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// The same for one thread, from its status file.
long voluntarySwitches(const QString& statusPath) {
    QFile file(statusPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return 0;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

struct Phase {
    double percent = 0;        // of one core, the whole process
    double standInPercent = 0; // of it, the stand-in capture thread's
    double wakeUps = 0;        // voluntary switches a second, the whole process
    double standInWakeUps = 0; // of them, the stand-in capture thread's
    int frames = 0;            // drawn by the panel's window
    bool shown = false;        // the window was on screen from start to end
    QString load;

    double panelPercent() const { return percent - standInPercent; }
    double panelWakeUps() const { return wakeUps - standInWakeUps; }
};

// Runs the events for `seconds` and returns what the process spent meanwhile.
// A loop of its own, not the application's: QCoreApplication::quit() asks
// every window to close, and would take the panel off screen after the first
// phase. `standIn` is the /proc folder of the stand-in capture thread, if one runs.
Phase measure(QQuickWindow& window, int seconds, const char* name, const QString& standIn = {}) {
    std::atomic<int> frames = 0;
    // Emitted on the render thread with the threaded render loop.
    const QMetaObject::Connection counting = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::DirectConnection);
    Phase phase;
    phase.shown = window.isVisible() && window.isExposed();
    QEventLoop loop;
    std::printf("@ %s begins\n", name);
    std::fflush(stdout);
    QElapsedTimer wall;
    const double cpuBefore = processSeconds();
    const double standInBefore = standIn.isEmpty() ? 0 : statSeconds(standIn + QStringLiteral("/stat"));
    const long switchesBefore = voluntarySwitches();
    const long standInSwitchesBefore =
        standIn.isEmpty() ? 0 : voluntarySwitches(standIn + QStringLiteral("/status"));
    wall.start();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = processSeconds() - cpuBefore;
    const double standInCpu =
        standIn.isEmpty() ? 0 : statSeconds(standIn + QStringLiteral("/stat")) - standInBefore;
    const long switches = voluntarySwitches() - switchesBefore;
    const long standInSwitches =
        standIn.isEmpty() ? 0
                          : voluntarySwitches(standIn + QStringLiteral("/status")) - standInSwitchesBefore;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    std::printf("@ %s ends\n", name);
    std::fflush(stdout);
    QObject::disconnect(counting);
    phase.percent = 100.0 * cpu / elapsed;
    phase.standInPercent = 100.0 * standInCpu / elapsed;
    phase.wakeUps = double(switches) / elapsed;
    phase.standInWakeUps = double(standInSwitches) / elapsed;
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
    measure(window, 2, "settling");

    const Phase idle = measure(window, seconds, "idle");

    recorder.run().setRecording(true);
    // The resize to the recording row, and its animation, before counting.
    measure(window, 1, "resizing");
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
    const Phase recording = measure(window, seconds, "levels 10/s");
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
    std::atomic<pid_t> reporterId = 0;
    std::thread packets([&] {
        pthread_setname_np(pthread_self(), "capture-standin");
        reporterId = pid_t(syscall(SYS_gettid));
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
    });
    while (reporterId == 0)
        std::this_thread::yield();
    const Phase perPacket =
        measure(window, seconds, "levels 100/s", QStringLiteral("/proc/self/task/%1").arg(reporterId));
    reporting = false;
    packets.join();
    clock.stop();
    recorder.run().setRecording(false);

    std::printf("control panel, %d s per phase, share of one core (utime + stime of /proc/self/stat)\n",
                seconds);
    std::printf("  drawn with: %s\n", qPrintable(sceneGraph.describe()));
    const auto print = [seconds](const char* name, const Phase& phase, const char* goal) {
        std::printf("  %-36s %6.3f %%  (goal < %s %%)  %5d frames (%4.1f/s)  %5.1f wake-ups/s  load %s\n",
                    name, phase.panelPercent(), goal, phase.frames, double(phase.frames) / seconds,
                    phase.panelWakeUps(), qPrintable(phase.load));
    };
    print("idle panel:", idle, "0.2");
    print("recording, levels 10/s, time 1/s:", recording, "1.5");
    print("recording, capture's 100 levels/s:", perPacket, "1.5");
    std::printf(
        "    (the whole process %.3f %% and %.1f wake-ups/s, of which the stand-in capture thread "
        "\"capture-standin\" %.3f %% and %.1f, which the capture's own thread spends in the program and "
        "the figure above leaves out; counted: %.1f MiB through the copy on disk, %lld segments synced)\n",
        perPacket.percent, perPacket.wakeUps, perPacket.standInPercent, perPacket.standInWakeUps,
        double(screenCopy.savedBytes() + soundCopy.savedBytes()) / (1024 * 1024),
        static_cast<long long>(screenCopy.savedSegments() + soundCopy.savedSegments()));
    if (!idle.shown || !recording.shown || !perPacket.shown || recording.frames == 0 ||
        perPacket.frames == 0) {
        std::fprintf(stderr, "the panel was not on screen drawing frames: these figures measure nothing\n");
        return 1;
    }
    return 0;
}
