// Opens the meetings library on 10,000 stored meetings and types a five-letter
// search one key at a time, then one that narrows the list, as a user would, in
// a window on the display (offscreen without one) drawn with the scene graph
// the program would choose. Prints: the time from creating the window to its first
// frame with rows drawn (in this process, whose fonts and views nothing has used
// before: the first open a user meets, in the program, is measured from
// outside by bench_app_startup), the time from each keystroke to the next frame with
// the updated list (the search answers from a worker, so that is the first
// frame after its answer: the matches memory answers, while transcripts that
// only their files can match are still read), the time to the frame with the
// whole answer, and the resident memory the window added once the work it
// started has ended (the refresh of the library that opening it starts, the
// searches), with the part of it mapped from files (code, fonts), each with the
// load average beside it. Then it plays a meeting's screen recording (a few
// seconds of picture and tone that ffmpeg writes) and closes the window, again
// and again ([plays], 10 by default), and prints after each close the whole
// program's resident set (VmRSS, with ps's figure beside it) and what its heap
// holds (the allocator's count of bytes in use, every arena's): a closed window
// keeps no player, the first play loads what stays (the media libraries), and
// from the second play on a play and a close must add nothing. A wait that runs
// out is named. The goals (open under 300 ms, each keystroke under 30 ms, under
// 50 MiB; after a play and a close, the program at most 20 MiB above where it
// was before the first play, and no more after the tenth play than after the
// second) are for the reader to compare; nothing is asserted.
//
//   tests/env/run-with-env build/release/bench/bench_ui_library [plays]
#include "MemorySecretStore.h"
#include "SampleMeetings.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "core/CoreLogging.h"
#include "core/FreedMemory.h"
#include "core/HttpClient.h"
#include "core/LibraryMessages.h"
#include "core/UserDefaults.h"
#include "recorder/RecorderManager.h"
#include "services/Services.h"
#include "ui/QmlModules.h"
#include "ui/components/SceneGraphChoice.h"
#include "ui/library/LibraryController.h"
#include "ui/library/MeetingPlayer.h"
#include "ui/library/RecordingLibraryNavigation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

using namespace murlane;

namespace {

constexpr int meetingCount = 10'000;
// How long the window is left alone after the last key before its memory is
// taken: the user has stopped typing.
constexpr int restAfterTypingMs = 3000;

// The resident set, and the part of it mapped from files.
struct Resident {
    qint64 totalKiB = 0;
    qint64 fileKiB = 0;
};

// The whole program's resident set as `ps -o rss` reports it.
qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The same figure from outside, to check it against.
QString psResident() {
    QProcess ps;
    ps.start(QStringLiteral("ps"), {QStringLiteral("-o"), QStringLiteral("rss="), QStringLiteral("-p"),
                                    QString::number(QCoreApplication::applicationPid())});
    if (!ps.waitForFinished(30'000) || ps.exitCode() != 0)
        return QStringLiteral("?");
    return QString::number(double(ps.readAllStandardOutput().trimmed().toLongLong()) / 1024.0, 'f', 1);
}

Resident resident() {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return {};
    Resident figures;
    qint64 anonymousKiB = 0;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        const auto value = [&line](int prefix) {
            return line.mid(prefix).trimmed().split(' ').value(0).toLongLong();
        };
        if (line.startsWith("Rss:"))
            figures.totalKiB = value(4);
        else if (line.startsWith("Anonymous:"))
            anonymousKiB = value(10);
    }
    figures.fileKiB = figures.totalKiB - anonymousKiB;
    return figures;
}

// Waits until the window has drawn a frame after `since`.
bool waitForFrame(QQuickWindow& window, int timeoutMs = 5000) {
    bool swapped = false;
    const QMetaObject::Connection connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    window.requestUpdate();
    QElapsedTimer timer;
    timer.start();
    while (!swapped && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    if (!swapped)
        std::printf("  (no frame within %d ms)\n", timeoutMs);
    return swapped;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// Waits until the list holds the answer for the text typed last: its first
// step (what memory answers), or the whole of it.
void waitForList(const LibraryController& controller, bool whole = true, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (controller.list()->isFiltering() && (whole || !controller.list()->isReadingTranscripts()) &&
           timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (controller.list()->isFiltering() && (whole || !controller.list()->isReadingTranscripts()))
        std::printf("  (no answer within %d ms)\n", timeoutMs);
}

// What the program holds allocated on its heap, every arena's, in MiB: the
// allocator's own count, which what it keeps free for later does not inflate.
double heapInUseMiB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // As the program starts.
    limitAllocatorArenas();
    quietTracesByDefault();
    routeLibraryMessages();
    // Drawn as the program draws: on the display when there is one (the
    // test environment's), with the scene graph it would choose there. An
    // offscreen window offers no OpenGL, and so misses what OpenGL costs.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QGuiApplication app(argc, argv);
    const int plays = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    SceneGraphChoice::chooseForThisMachine();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    importQmlModules();

    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    QDir().mkpath(support + QStringLiteral("/Meetings"));
    const LocalMeetingsStore store(support + QStringLiteral("/Meetings"));
    QRandomGenerator random(7);
    for (int index = 0; index < meetingCount; ++index) {
        const MeetingRecord record = bench::savedMeeting(random, index);
        store.write(record);
    }

    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
    MemorySecretStore secrets;
    HttpClient http;
    Services::Configuration services;
    services.defaults = &defaults;
    services.secrets = &secrets;
    services.http = &http;
    services.cloud.supportFolder = support;
    services.cloud.cachesFolder = dir.filePath(QStringLiteral("caches"));
    services.cloud.moviesFolder = dir.filePath(QStringLiteral("movies"));
    // As the program reads its library: on a worker, the transcripts left in
    // the files.
    services.cloud.loadsLibraryInBackground = true;
    Services program(std::move(services));
    RecorderManager::Configuration configuration;
    configuration.listMicrophones = [] {
        return std::vector<MicrophoneDevice>{};
    };
    RecorderManager recorder(program, configuration);
    while (program.cloudStorage().isLoadingLibrary())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    RecordingLibraryNavigation navigation;
    LibraryController controller(recorder, program.cloudStorage(), program.calendarSuggester(),
                                 program.http(), navigation);
    controller.selectTab(LibraryController::LibraryTab::Past);
    for (int turn = 0; turn < 50; ++turn)
        QCoreApplication::processEvents();
    std::printf("library: %lld meetings\n",
                static_cast<long long>(program.cloudStorage().libraryMeetings().size()));

    const Resident idle = resident();
    QElapsedTimer opening;
    opening.start();
    QQmlEngine engine;
    addQmlImportPath(engine);
    QQmlComponent component(&engine);
    component.setData("import Murlane.Library\nRecordingLibraryView {}", QUrl());
    QQuickWindow window;
    QQuickItem* view = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue(&controller)}}));
    if (!view) {
        std::printf("the view did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    view->setParentItem(window.contentItem());
    window.resize(int(view->implicitWidth()), int(view->implicitHeight()));
    view->setSize(window.size());
    window.show();
    waitForFrame(window);
    const double openMs = double(opening.nsecsElapsed()) / 1e6;
    std::printf("open: %.1f ms to the first frame (goal under 300 ms), %d rows listed [load %s]\n", openMs,
                controller.list()->meetings()->count(), qPrintable(loadAverage()));

    // Two searches: one every meeting matches (the list keeps its rows), and
    // one that narrows the list as it is typed (each keystroke removes rows,
    // and most meetings are scanned to their end).
    std::vector<double> keystrokes;
    std::vector<double> wholeAnswers;
    for (const QString& search : {QStringLiteral("roadm"), QStringLiteral("sync 42")}) {
        controller.list()->setSearchText(QString());
        waitForList(controller);
        waitForFrame(window);
        QString typed;
        for (const QChar key : search) {
            typed.append(key);
            QElapsedTimer stroke;
            stroke.start();
            controller.list()->setSearchText(typed);
            waitForList(controller, false);
            waitForFrame(window);
            keystrokes.push_back(double(stroke.nsecsElapsed()) / 1e6);
            const int firstRows = controller.list()->meetings()->count();
            const bool reading = controller.list()->isReadingTranscripts();
            waitForList(controller);
            if (reading)
                waitForFrame(window);
            wholeAnswers.push_back(double(stroke.nsecsElapsed()) / 1e6);
            std::printf("  \"%s\": %.1f ms, %d rows; whole answer %.1f ms, %d rows [load %s]\n",
                        qPrintable(typed), keystrokes.back(), firstRows, wholeAnswers.back(),
                        controller.list()->meetings()->count(), qPrintable(loadAverage()));
        }
    }
    std::printf("keystroke to updated list: median %.1f ms, worst %.1f ms (goal under 30 ms) [load %s]\n",
                median(keystrokes), *std::max_element(keystrokes.begin(), keystrokes.end()),
                qPrintable(loadAverage()));
    std::printf("keystroke to the whole answer (transcripts read from their files): median %.1f ms, "
                "worst %.1f ms [load %s]\n",
                median(wholeAnswers), *std::max_element(wholeAnswers.begin(), wholeAnswers.end()),
                qPrintable(loadAverage()));
    // The window's memory at rest: the library's refresh that opening it
    // started has ended, the searches' work on the pool too, and the pause
    // after which the window hands back what its file reads freed has passed.
    QElapsedTimer settling;
    settling.start();
    while ((program.cloudStorage().isLoadingLibrary() || settling.elapsed() < restAfterTypingMs ||
            QThreadPool::globalInstance()->activeThreadCount() > 0) &&
           settling.elapsed() < 30'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const Resident opened = resident();
    std::printf("window memory: %.1f MiB above the loaded library (goal under 50 MiB), %.1f MiB of it mapped "
                "from files; %.1f s after the last key [load %s]\n",
                double(opened.totalKiB - idle.totalKiB) / 1024.0,
                double(opened.fileKiB - idle.fileKiB) / 1024.0, double(settling.elapsed()) / 1000.0,
                qPrintable(loadAverage()));

    // A play and a close. The recording lies on this computer, as a
    // meeting's kept screen recording does.
    // In the recordings folder, the only place the library reads recordings from.
    QDir().mkpath(dir.filePath(QStringLiteral("movies/Murlane")));
    const QString recording = dir.filePath(QStringLiteral("movies/Murlane/played.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-y",
                                            "-loglevel",
                                            "error",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "testsrc=size=1280x720:rate=30:duration=20",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=440:duration=20",
                                            "-c:v",
                                            "libx264",
                                            "-g",
                                            "30",
                                            "-pix_fmt",
                                            "yuv420p",
                                            "-c:a",
                                            "aac",
                                            "-shortest",
                                            "-movflags",
                                            "frag_keyframe+empty_moov+default_base_moof",
                                            recording});
    if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitCode() != 0) {
        std::printf("play and close: ffmpeg could not write a recording\n");
        delete view;
        return 0;
    }
    MeetingRecord played = bench::savedMeeting(random, meetingCount);
    played.localScreenPath = recording;
    played.preferences.keepScreenRecording = true;
    played.saveStatus = MeetingSaveStatus::saved;
    played.storageMode = StorageMode::ownR2;
    program.cloudStorage().saveLocalMeeting(played);
    controller.list()->setSearchText(QString());
    QElapsedTimer listing;
    listing.start();
    while ((controller.list()->isFiltering() || controller.list()->meetings()->rowOf(played.id) < 0) &&
           listing.elapsed() < 30'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 beforePlayKiB = residentKiB();
    const double beforePlayHeapMiB = heapInUseMiB();
    std::printf(
        "program before a play: %.1f MiB (VmRSS; ps -o rss: %s MiB), heap in use %.1f MiB [load %s]\n",
        double(beforePlayKiB) / 1024.0, qPrintable(psResident()), beforePlayHeapMiB,
        qPrintable(loadAverage()));
    // Again and again: the first play loads the media framework and its
    // libraries for the rest of the run, and what a play keeps for later
    // ones comes with the first plays; from then on a play and a close must
    // add nothing. Each close is read once its work has ended.
    std::vector<double> closedMiB;
    std::vector<double> closedHeapMiB;
    for (int round = 1; round <= plays; ++round) {
        window.show();
        waitForFrame(window);
        controller.list()->select(played.id.toString(QUuid::WithoutBraces));
        controller.detail()->playMedia(MeetingMediaKind::screen);
        QElapsedTimer playing;
        playing.start();
        const auto running = [&controller] {
            const QMediaPlayer* player = controller.detail()->player()->player();
            return player && player->playbackState() == QMediaPlayer::PlayingState &&
                   player->position() >= 5000;
        };
        while (!running() && playing.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!running())
            std::printf("  (the recording did not play 5 s within 60 s%s%s)\n",
                        controller.detail()->mediaError() ? ": " : "",
                        controller.detail()->mediaError() ? qPrintable(*controller.detail()->mediaError())
                                                          : "");
        const Resident whilePlaying = resident();
        window.hide();
        QElapsedTimer closing;
        closing.start();
        while ((controller.detail()->player()->player() || closing.elapsed() < restAfterTypingMs ||
                QThreadPool::globalInstance()->activeThreadCount() > 0) &&
               closing.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const Resident closed = resident();
        const qint64 closedKiB = residentKiB();
        closedMiB.push_back(double(closedKiB) / 1024.0);
        closedHeapMiB.push_back(heapInUseMiB());
        std::printf(
            "play %2d: %.1f MiB while it ran; after the close %.1f MiB (VmRSS; ps -o rss: %s MiB), %+.1f "
            "against before the first play (goal at most +20 MiB), %.1f MiB of the window's growth "
            "mapped from files; heap in use %.1f MiB (%+.1f); player %s, %.1f s after the close [load "
            "%s]\n",
            round, double(whilePlaying.totalKiB) / 1024.0, closedMiB.back(), qPrintable(psResident()),
            closedMiB.back() - double(beforePlayKiB) / 1024.0,
            double(closed.fileKiB - opened.fileKiB) / 1024.0, closedHeapMiB.back(),
            closedHeapMiB.back() - beforePlayHeapMiB,
            controller.detail()->player()->player() ? "kept" : "released", double(closing.elapsed()) / 1000.0,
            qPrintable(loadAverage()));
        std::fflush(stdout);
    }
    if (plays >= 3) {
        const std::size_t last = closedMiB.size() - 1;
        std::printf("from the close of play 2 to that of play %d: %+.1f MiB resident, %+.1f MiB heap in use "
                    "(%+.2f MiB a play; goal: a later play costs no more than the second) [load %s]\n",
                    plays, closedMiB[last] - closedMiB[1], closedHeapMiB[last] - closedHeapMiB[1],
                    (closedHeapMiB[last] - closedHeapMiB[1]) / double(plays - 2), qPrintable(loadAverage()));
    }

    // The view goes before the engine that holds its singletons.
    delete view;
    return 0;
}
