// The save after the stop of a 60-minute call, with 1,000 transcript
// utterances, against the local stand-ins for Murlane Cloud, AssemblyAI and
// OpenAI, which answer at once. The call's segments (one every 8 s for each
// stream) are uploaded while it "runs", so the stop leaves only the last
// part to send, as in a real call.
//
// Printed: the wall time from the stop to the saved meeting, and the CPU
// time of the GUI thread over the same span. The second is the figure to
// watch: waiting on the network costs no CPU, so it is the time spent in
// the program's own code (and in the in-process stand-ins' few replies).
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
#include "cloud/LocalCalendarStore.h"
#include "core/HttpClient.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecordingCapture.h"
#include "services/TranscriptionManager.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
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
        onEngineThread([this] { onComplete(Result(ScreenRecorder::Completion{})); });
    }
    std::optional<std::uint32_t> recordingDisplayID() const override { return std::nullopt; }
    void deliver(const CMAFSegment& segment) {
        onEngineThread([this, segment] { onSegment(segment); });
    }

private:
    static void onEngineThread(std::function<void()> job) { std::thread(std::move(job)).join(); }
    bool m_running = false;
};

class NoCalendars : public LocalCalendarStore {
public:
    CalendarAccess accessState() const override { return CalendarAccess::granted; }
    CalendarAccess requestAccess() override { return CalendarAccess::granted; }
    QList<LocalCalendarEvent> events(const QDateTime&, const QDateTime&) override { return {}; }
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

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
    double cpuMs = 0;
    bool saved = false;
};

Round oneRound(const QJsonArray& utterances) {
    Round round;
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    MemorySecretStore secrets;
    HttpClient http;
    http.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    ManagedCloudDouble managed;
    AssemblyAITestServer transcriber(QStringLiteral("assembly-key"));
    OpenAITestServer notes(QStringLiteral("openai-key"));
    if (!managed.listen() || !transcriber.listen() || !notes.listen())
        return round;
    transcriber.setStatusReplies({transcriber.statusReply(transcriber.completedTranscript(utterances))});
    ManualClock clock;
    MediaStreamingUploadJournal journal(dir.filePath(QStringLiteral("journal.json")), QUuid::createUuid());

    secrets.write(QStringLiteral("assembly-key"), SecretAccount::assemblyAIKey);
    secrets.write(QStringLiteral("openai-key"), SecretAccount::openAIKey);
    defaults.setBool(QString::fromLatin1(TranscriptionManager::assemblyAIVerifiedKey), true);
    defaults.setBool(QString::fromLatin1(TranscriptionManager::openAIVerifiedKey), true);
    defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("managed"));
    defaults.setString(QStringLiteral("ManagedAPIBaseURL"), managed.baseUrl().toString());
    secrets.write(QString::fromLatin1(ManagedCloudDouble::token), SecretAccount::managedSessionToken);

    std::shared_ptr<GivenSegments> capture;
    RecorderManager::Configuration config;
    config.defaults = &defaults;
    config.secrets = &secrets;
    config.http = &http;
    config.cloud.supportFolder = dir.filePath(QStringLiteral("support"));
    config.cloud.cachesFolder = dir.filePath(QStringLiteral("caches"));
    config.cloud.moviesFolder = dir.filePath(QStringLiteral("movies"));
    config.cloud.callbackScheme = QStringLiteral("murlane");
    config.assemblyAIBaseURL = transcriber.baseUrl();
    config.openAIBaseURL = notes.baseUrl();
    config.calendarStore = std::make_shared<NoCalendars>();
    config.journal = &journal;
    config.captureFactory = [&](const CaptureRequest&) -> std::shared_ptr<RecordingCapture> {
        capture = std::make_shared<GivenSegments>();
        return capture;
    };
    config.listMicrophones = [] {
        return std::vector<MicrophoneDevice>{};
    };
    config.border = std::make_shared<NullRecordingBorder>();
    config.clock = clock.clock();
    config.sleeper = clock.sleeper();
    RecorderManager recorder(std::move(config));
    QCoro::waitFor(recorder.startRecording());
    if (!recorder.isRecording() || !capture)
        return round;

    // One segment every 8 s of each stream for an hour.
    constexpr int segments = 3600 / 8;
    capture->deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, 2048));
    capture->deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, 1024));
    for (int i = 1; i <= segments; ++i) {
        capture->deliver(segment(MediaStream::screen, SegmentKind::media, i, 24 * 1024));
        capture->deliver(segment(MediaStream::audio, SegmentKind::media, i, 8 * 1024));
    }
    QDeadlineTimer appended(60000);
    while (recorder.mediaAppendGroup()->count() > 0 && !appended.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    clock.advance(std::chrono::seconds(3600));

    QElapsedTimer wall;
    wall.start();
    const double cpu = threadCpuMs();
    recorder.stop();
    QDeadlineTimer deadline(120000);
    while (!recorder.isIdle() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    round.cpuMs = threadCpuMs() - cpu;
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

    std::vector<double> cpu;
    std::vector<double> wall;
    for (int i = 0; i < rounds; ++i) {
        const Round round = oneRound(utterances);
        if (!round.saved) {
            std::fprintf(stderr, "round %d did not save the meeting\n", i + 1);
            return 1;
        }
        cpu.push_back(round.cpuMs);
        wall.push_back(round.wallMs);
        std::printf("round %d: stop to saved %.1f ms wall, %.1f ms on the GUI thread\n", i + 1, round.wallMs,
                    round.cpuMs);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    std::printf("median: stop to saved %.1f ms wall, %.1f ms on the GUI thread (goal: under 250 ms)\n",
                wall[wall.size() / 2], cpu[cpu.size() / 2]);
    return 0;
}
