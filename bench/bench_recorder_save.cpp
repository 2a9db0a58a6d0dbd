// The save after the stop of a 60-minute call, with 1,000 transcript
// utterances, against the local stand-ins for Murlane Cloud, AssemblyAI and
// OpenAI, which answer at once. The call's segments (one every 8 s for each
// stream) are uploaded while it "runs", and the copy on disk has written and
// synced them all before the stop, so the stop leaves only the last segment
// of each stream to copy and the last part to send, as in a real call.
//
// The stand-ins serve from a thread of their own, so that what they spend
// (their TLS, their JSON, their copies of the uploaded bytes) is not counted
// as the program's. Printed, over the span from the stop to the saved
// meeting: the wall time; the CPU time of the GUI thread, the figure to
// watch, since waiting on the network costs no CPU; the CPU time of all the
// program's threads (the process's, less the stand-ins' thread); and the
// stand-ins' own, with the load average beside them; and, as a figure of
// its own, when the copy on disk had the last segments synced. The GUI
// thread's time is read twice: from its CPU clock and from the scheduler's
// account in /proc.
//
//   bench_recorder_save [rounds = 5]
//
// Goal: under 250 ms of the GUI thread's time from stop to saved.
#include "AssemblyAITestServer.h"
#include "ManagedCloudDouble.h"
#include "ManualClock.h"
#include "MemorySecretStore.h"
#include "OpenAITestServer.h"
#include "TestHttpServer.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/calendars/LocalCalendarStore.h"
#include "core/HttpClient.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecordingCapture.h"
#include "services/Services.h"
#include "services/TranscriptionManager.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace murlane;

namespace {

// A capture engine that hands over the segments it is given, from a thread
// of its own as the real engine does.
class GivenSegments : public RecordingCapture {
public:
    QCoro::Task<void> start() override {
        m_running = true;
        co_return;
    }
    void stop() override {
        if (!m_running)
            return;
        m_running = false;
        // As the real engine does, the stop hands over what it held last.
        onEngineThread([this] {
            for (const CMAFSegment& segment : m_last)
                onSegment(segment);
            onComplete(Result(ScreenRecorder::Completion{}));
        });
    }
    void setLast(std::vector<CMAFSegment> segments) { m_last = std::move(segments); }
    std::optional<std::uint32_t> recordingDisplayID() const override { return std::nullopt; }
    void deliver(const CMAFSegment& segment) {
        onEngineThread([this, segment] { onSegment(segment); });
    }

private:
    static void onEngineThread(std::function<void()> job) { std::thread(std::move(job)).join(); }
    bool m_running = false;
    std::vector<CMAFSegment> m_last;
};

class NoCalendars : public LocalCalendarStore {
public:
    CalendarAccess accessState() const override { return CalendarAccess::granted; }
    CalendarAccess requestAccess() override { return CalendarAccess::granted; }
    QList<LocalCalendarEvent> events(const QDateTime&, const QDateTime&) override { return {}; }
};

double clockMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The time the scheduler has run this thread, from /proc.
double scheduledMs() {
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toDouble() / 1e6;
}

// Runs the event loop until `done` holds or the ceiling passes. The loop
// sleeps between events and looks every 5 ms: processEvents() with a time
// limit never sleeps, and its spinning would be counted as the GUI thread's.
void runUntil(const std::function<bool()>& done, int ceilingMs) {
    if (done())
        return;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(5);
    QTimer::singleShot(ceilingMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// The three stand-ins, made, served and destroyed on a thread of their own.
class StandIns {
public:
    explicit StandIns(const QJsonArray& utterances) {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onThread([&] {
            m_handle = pthread_self();
            m_managed = std::make_unique<ManagedCloudDouble>();
            m_transcriber = std::make_unique<AssemblyAITestServer>(QStringLiteral("assembly-key"));
            m_notes = std::make_unique<OpenAITestServer>(QStringLiteral("openai-key"));
            m_listening = m_managed->listen() && m_transcriber->listen() && m_notes->listen();
            m_transcriber->setStatusReplies(
                {m_transcriber->statusReply(m_transcriber->completedTranscript(utterances))});
            m_urls = {m_managed->baseUrl(), m_transcriber->baseUrl(), m_notes->baseUrl()};
        });
    }
    ~StandIns() {
        onThread([&] {
            m_notes.reset();
            m_transcriber.reset();
            m_managed.reset();
        });
        m_thread.quit();
        m_thread.wait();
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    bool listening() const { return m_listening; }
    QUrl managedUrl() const { return m_urls.at(0); }
    QUrl transcriberUrl() const { return m_urls.at(1); }
    QUrl notesUrl() const { return m_urls.at(2); }
    // The CPU time of the stand-ins' thread so far.
    double cpuMs() const {
        clockid_t clock{};
        if (pthread_getcpuclockid(m_handle, &clock) != 0)
            return 0;
        return clockMs(clock);
    }

private:
    void onThread(const std::function<void()>& job) {
        QMetaObject::invokeMethod(&m_context, job, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    pthread_t m_handle{};
    bool m_listening = false;
    QList<QUrl> m_urls;
    std::unique_ptr<ManagedCloudDouble> m_managed;
    std::unique_ptr<AssemblyAITestServer> m_transcriber;
    std::unique_ptr<OpenAITestServer> m_notes;
};

CMAFSegment segment(MediaStream stream, SegmentKind kind, int sequence, qsizetype size) {
    CMAFSegment s;
    s.stream = stream;
    s.kind = kind;
    s.sequence = sequence;
    s.data = QByteArray(size, char('a' + sequence % 26));
    return s;
}

struct Round {
    double wallMs = 0;
    double guiMs = 0;
    double programMs = 0;
    double standInsMs = 0;
    double guiScheduledMs = 0;
    double copiedMs = -1;
    bool saved = false;
};

Round oneRound(const QJsonArray& utterances) {
    Round round;
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    MemorySecretStore secrets;
    HttpClient http;
    http.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    StandIns standIns(utterances);
    if (!standIns.listening())
        return round;
    ManualClock clock;
    MediaStreamingUploadJournal journal(dir.filePath(QStringLiteral("journal.json")), QUuid::createUuid());

    secrets.write(QStringLiteral("assembly-key"), SecretAccount::assemblyAIKey);
    secrets.write(QStringLiteral("openai-key"), SecretAccount::openAIKey);
    defaults.setBool(QString::fromLatin1(TranscriptionManager::assemblyAIVerifiedKey), true);
    defaults.setBool(QString::fromLatin1(TranscriptionManager::openAIVerifiedKey), true);
    defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("managed"));
    defaults.setString(QStringLiteral("ManagedAPIBaseURL"), standIns.managedUrl().toString());
    secrets.write(QString::fromLatin1(ManagedCloudDouble::token), SecretAccount::managedSessionToken);

    std::shared_ptr<GivenSegments> capture;
    Services::Configuration services;
    services.defaults = &defaults;
    services.secrets = &secrets;
    services.http = &http;
    services.cloud.supportFolder = dir.filePath(QStringLiteral("support"));
    services.cloud.cachesFolder = dir.filePath(QStringLiteral("caches"));
    services.cloud.moviesFolder = dir.filePath(QStringLiteral("movies"));
    services.cloud.callbackScheme = QStringLiteral("murlane");
    services.assemblyAIBaseURL = standIns.transcriberUrl();
    services.openAIBaseURL = standIns.notesUrl();
    services.calendarStore = std::make_shared<NoCalendars>();
    services.journal = &journal;
    services.clock = clock.clock();
    Services program(std::move(services));
    RecorderManager::Configuration config;
    config.captureFactory = [&](const CaptureRequest&) -> std::shared_ptr<RecordingCapture> {
        capture = std::make_shared<GivenSegments>();
        return capture;
    };
    config.listMicrophones = [] {
        return std::vector<MicrophoneDevice>{};
    };
    config.border = std::make_shared<NullRecordingBorder>();
    config.sleeper = clock.sleeper();
    RecorderManager recorder(program, std::move(config));
    QCoro::waitFor(recorder.startRecording());
    if (!recorder.isRecording() || !capture)
        return round;

    // One segment every 8 s of each stream for an hour, and the last ones,
    // which the stop hands over.
    constexpr int segments = 3600 / 8;
    qint64 delivered = 0;
    const auto deliver = [&](const CMAFSegment& given) {
        delivered += given.data.size();
        capture->deliver(given);
    };
    deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, 2048));
    deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, 1024));
    for (int i = 1; i <= segments; ++i) {
        deliver(segment(MediaStream::screen, SegmentKind::media, i, 24 * 1024));
        deliver(segment(MediaStream::audio, SegmentKind::media, i, 8 * 1024));
    }
    const std::vector<CMAFSegment> last = {
        segment(MediaStream::screen, SegmentKind::media, segments + 1, 24 * 1024),
        segment(MediaStream::audio, SegmentKind::media, segments + 1, 8 * 1024)};
    capture->setLast(last);
    // The copy on disk keeps up with a call second by second; here it is
    // given the hour at once, so the stop waits until it has caught up.
    const auto copied = [&] {
        const std::optional<MediaStreamingProgress>& progress = recorder.cloudUploadProgress();
        return progress && progress->savedBytes >= delivered;
    };
    runUntil([&] { return recorder.mediaAppendGroup()->count() == 0 && copied(); }, 120000);
    if (!copied()) {
        std::fprintf(stderr, "the copy on disk did not catch up with the call\n");
        return round;
    }
    clock.advance(std::chrono::seconds(3600));
    for (const CMAFSegment& given : last)
        delivered += given.data.size();

    QElapsedTimer wall;
    wall.start();
    const double gui = clockMs(CLOCK_THREAD_CPUTIME_ID);
    const double process = clockMs(CLOCK_PROCESS_CPUTIME_ID);
    const double served = standIns.cpuMs();
    const double scheduled = scheduledMs();
    const QMetaObject::Connection watch =
        QObject::connect(&recorder, &RecorderManager::cloudUploadProgressChanged, [&] {
            if (round.copiedMs < 0 && copied())
                round.copiedMs = double(wall.nsecsElapsed()) / 1e6;
        });
    recorder.stop();
    runUntil([&] { return recorder.isIdle(); }, 120000);
    QObject::disconnect(watch);
    round.guiScheduledMs = scheduledMs() - scheduled;
    round.guiMs = clockMs(CLOCK_THREAD_CPUTIME_ID) - gui;
    round.standInsMs = standIns.cpuMs() - served;
    round.programMs = clockMs(CLOCK_PROCESS_CPUTIME_ID) - process - round.standInsMs;
    round.wallMs = double(wall.nsecsElapsed()) / 1e6;
    round.saved = recorder.savePhase() == SavePhase::complete();
    if (!round.saved)
        std::fprintf(stderr, "the save ended with: %s\n", qPrintable(recorder.savePhase().message()));
    return round;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QJsonArray utterances;
    for (int i = 0; i < 1000; ++i)
        utterances.append(AssemblyAITestServer::utterance(
            QString(QChar('A' + i % 4)),
            QStringLiteral("Line %1 of the call, where someone says something worth keeping.").arg(i),
            i * 3600.0, i * 3600.0 + 3000.0));

    std::vector<double> gui;
    std::vector<double> program;
    std::vector<double> standIns;
    std::vector<double> wall;
    std::vector<double> scheduled;
    std::vector<double> copied;
    std::vector<double> load;
    for (int i = 0; i < rounds; ++i) {
        const Round round = oneRound(utterances);
        if (!round.saved) {
            std::fprintf(stderr, "round %d did not save the meeting\n", i + 1);
            return 1;
        }
        double loadAverage[3] = {};
        getloadavg(loadAverage, 3);
        gui.push_back(round.guiMs);
        program.push_back(round.programMs);
        standIns.push_back(round.standInsMs);
        wall.push_back(round.wallMs);
        scheduled.push_back(round.guiScheduledMs);
        copied.push_back(round.copiedMs);
        load.push_back(loadAverage[0]);
        std::printf("round %d: stop to saved %.1f ms wall; CPU %.1f ms on the GUI thread (%.1f ms by "
                    "/proc/thread-self/schedstat), %.1f ms in all the program's threads, %.1f ms in the "
                    "stand-ins'; the copy's last segments synced %.1f ms after the stop; load average %.1f\n",
                    i + 1, round.wallMs, round.guiMs, round.guiScheduledMs, round.programMs, round.standInsMs,
                    round.copiedMs, loadAverage[0]);
        std::fflush(stdout);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("median: stop to saved %.1f ms wall; CPU %.1f ms on the GUI thread (goal: under 250 ms; "
                "%.1f ms by /proc), %.1f ms in all the program's threads, %.1f ms in the stand-ins'; the "
                "copy's last segments synced %.1f ms after the stop; load average %.1f\n",
                median(wall), median(gui), median(scheduled), median(program), median(standIns),
                median(copied), median(load));
    return 0;
}
