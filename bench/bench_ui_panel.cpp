// What the control panel costs while it only sits on screen, and while a
// recording feeds it levels ten times a second and its time once a second:
// the share of one core the whole process uses (GUI thread, render thread and
// all) over each phase, with the panel shown in a real window.
//
// Run by hand inside the test environment, which provides the display:
//   tests/env/run-with-env build/rel/bench/bench_ui_panel [seconds per phase=60]
//
// Goals: idle under 0.2 % of one core, recording under 2 %. The machine's own
// load shows up in these figures only through scheduling; compare runs made
// on the same machine.

#include "MemorySecretStore.h"
#include "cloud/calendars/LocalCalendarStore.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "recorder/RecorderManager.h"
#include "ui/QmlModules.h"
#include "ui/panel/FloatingPanelController.h"
#include "ui/panel/WindowState.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace murlane;

namespace {

// No desktop calendars: the bench must not wait for a calendar service.
class NoCalendars : public LocalCalendarStore {
public:
    CalendarAccess accessState() const override { return CalendarAccess::denied; }
    CalendarAccess requestAccess() override { return CalendarAccess::denied; }
    QList<LocalCalendarEvent> events(const QDateTime&, const QDateTime&) override { return {}; }
};

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop for `seconds` and returns the share of one core the
// process used meanwhile, in percent.
double measure(int seconds) {
    QElapsedTimer wall;
    const double cpuBefore = processSeconds();
    wall.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double cpu = processSeconds() - cpuBefore;
    return 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 60;
    importQmlModules();

    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    MemorySecretStore secrets;
    HttpClient http;
    MediaStreamingUploadJournal journal(dir.filePath(QStringLiteral("journal.json")), QUuid::createUuid());
    RecorderManager::Configuration configuration;
    configuration.defaults = &defaults;
    configuration.secrets = &secrets;
    configuration.http = &http;
    configuration.cloud.supportFolder = dir.filePath(QStringLiteral("support"));
    configuration.cloud.cachesFolder = dir.filePath(QStringLiteral("caches"));
    configuration.cloud.moviesFolder = dir.filePath(QStringLiteral("movies"));
    configuration.cloud.callbackScheme = QStringLiteral("murlane");
    configuration.calendarStore = std::make_shared<NoCalendars>();
    configuration.journal = &journal;
    configuration.listMicrophones = [] {
        return std::vector<MicrophoneDevice>{
            {QStringLiteral("alsa_input.usb"), QStringLiteral("USB Headset")}};
    };
    RecorderManager recorder(std::move(configuration));
    WindowState windowState;
    FloatingPanelController controller(recorder, windowState);

    QQuickView view;
    addQmlImportPath(*view.engine());
    view.setFlags(Qt::FramelessWindowHint | Qt::Tool);
    view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Murlane/Panel/FloatingPanel.qml")));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "the panel did not load\n");
        return 1;
    }
    view.resize(320, 427); // 240 x 320 points at 96 dpi
    view.show();
    // Let the window come up and settle before anything is counted.
    measure(2);

    const double idle = measure(seconds);

    recorder.run().setRecording(true);
    view.resize(320, 112); // 240 x 84 points
    measure(1);
    QTimer levels;
    levels.setInterval(100);
    QObject::connect(&levels, &QTimer::timeout, [&] {
        QRandomGenerator* random = QRandomGenerator::global();
        recorder.run().setLevels(float(random->generateDouble() * 0.7),
                                 float(random->generateDouble() * 0.4));
    });
    QTimer clock;
    clock.setInterval(1000);
    QObject::connect(&clock, &QTimer::timeout, [&] { recorder.run().setDuration(recorder.duration() + 1); });
    levels.start();
    clock.start();
    const double recording = measure(seconds);
    levels.stop();
    clock.stop();
    recorder.run().setRecording(false);

    std::printf("control panel, %d s per phase, share of one core for the whole process\n", seconds);
    std::printf("  idle panel:                          %6.3f %%  (goal under 0.2 %%)\n", idle);
    std::printf("  recording, levels 10/s, time 1/s:    %6.3f %%  (goal under 2 %%)\n", recording);
    return 0;
}
