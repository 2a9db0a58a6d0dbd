// Streams a generated recording through MediaStreamingSession to a local
// S3-compatible sink and prints the throughput and the peak memory of this
// process; then uploads the same bytes with rclone to the same sink, with the
// same part size and one part in flight, and prints the ratio of the two
// throughputs. The two take turns, several rounds, so that the machine's own
// load weighs on both alike.
//
// The sink (S3Sink.h) is native code that answers at once and checks no
// signature, so the figures are the clients' own: the signature-checking test
// server of the suites runs at Python's pace (about 50 to 60 MiB/s), which
// both clients would simply wait for.
//
//   bench_upload_streaming [total MiB = 1024] [segment MiB = 4] [rounds = 3]
//
// Every figure is printed with the load average beside it: the machine is
// shared, and a loaded one slows both clients.
//
// Goals: at least 1.2x rclone's throughput; the peak resident set under 128
// MiB (the session's 96 MiB of pending media plus 32 MiB), as `/usr/bin/time
// -v` reports it ("Maximum resident set size"): the larger of this process's
// high-water mark from its start (VmHWM) and its waited-for children's. A
// child's starts from what this process held when it started it, so that
// part is no figure of rclone's own; the sink, a child as well, keeps no
// object bytes.
#include "S3Sink.h"

#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "core/HttpClient.h"
#include "upload/MediaStreamingSession.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

constexpr qint64 mebibyte = 1048576;
constexpr qint64 partSize = 5242880;
constexpr qint64 limit = 96 * mebibyte;
constexpr auto bucket = "media";
constexpr auto accessKeyID = "AKIDMURLANEBENCH";
constexpr auto secretAccessKey = "murlane-bench-secret";

// Resident memory now and at its peak, in bytes, from /proc.
qint64 memoryField(const char* name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qsizetype(std::strlen(name))).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// The largest resident set of the children waited for (rclone, the sink), in bytes.
qint64 childrenPeak() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

QByteArray segmentBytes(qint64 sequence, qint64 size) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    auto* words = reinterpret_cast<quint64*>(bytes.data());
    quint64 state = 0x9E3779B97F4A7C15ull * quint64(sequence + 1);
    for (qsizetype i = 0; i < bytes.size() / 8; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
    return bytes;
}

struct Figures {
    double seconds = 0;
    qint64 highestPending = 0;
    QString error;
};

QCoro::Task<> streamThroughSession(int port, HttpClient* http, qint64 total, qint64 segmentSize,
                                   Figures* figures) {
    const R2RequestSigner signer(QStringLiteral("0123456789abcdef0123456789abcdef"), QLatin1String(bucket),
                                 QLatin1String(accessKeyID), QLatin1String(secretAccessKey),
                                 R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), port});
    auto transport = std::make_shared<OwnR2MediaStreamingTransport>(signer, TransportEnvironment{http});
    QTemporaryDir journalFolder;
    MediaStreamingUploadJournal journal(journalFolder.filePath(QStringLiteral("active-media-uploads.json")),
                                        QUuid::createUuid());
    const MediaStreamingMeetingDescriptor descriptor{QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                     std::nullopt, std::nullopt};
    const QList<MeetingMediaKind> kinds{MeetingMediaKind::screen};
    // Fired by each progress snapshot, which follows every acknowledged part.
    // Snapshots still queued when this ends find it alive through their handler.
    const auto progressed = std::make_shared<QTimer>();
    progressed->setSingleShot(true);
    progressed->setInterval(0);
    const MediaStreamingSession::ProgressHandler onProgress = [progressed](const MediaStreamingProgress&) {
        progressed->start();
    };
    QElapsedTimer timer;
    timer.start();
    try {
        auto starting = MediaStreamingSession::start(descriptor, kinds, transport, limit, 32, partSize,
                                                     onProgress, &journal);
        const std::shared_ptr<MediaStreamingSession> session = co_await starting;
        const qint64 segments = total / segmentSize;
        // A capture engine hands over one finished segment at a time and
        // lets go of it; making them is not what is measured, and the session
        // copies what it is handed, so one segment stands for all of them.
        const QByteArray segment = segmentBytes(0, segmentSize);
        for (qint64 sequence = 0; sequence < segments; ++sequence) {
            // The recorder never waits; here the producer is faster than any network,
            // so it holds back just before the session would refuse the segment,
            // until a part is acknowledged. A failed session posts its state too.
            while (limit - session->pendingBytes() < segmentSize &&
                   session->state().is(MediaStreamingState::Phase::streaming))
                co_await qCoro(progressed.get(), &QTimer::timeout);
            session->append(segment, MeetingMediaKind::screen, sequence);
            figures->highestPending = std::max(figures->highestPending, session->pendingBytes());
        }
        auto finishing = session->finish();
        co_await finishing;
    } catch (const std::exception& error) {
        figures->error = QString::fromUtf8(error.what());
    }
    figures->seconds = double(timer.nsecsElapsed()) / 1e9;
}

// Runs one session upload to the end; the figures say how it went.
Figures runSession(int port, HttpClient* http, qint64 total, qint64 segmentSize) {
    Figures figures;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        auto run = streamThroughSession(port, http, total, segmentSize, &figures);
        // The coroutine runs on; the poll below sees its end.
        Q_UNUSED(run);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (figures.seconds > 0)
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    return figures;
}

double uploadWithRclone(int port, const QString& file, const QString& key, QString* error) {
    QProcess rclone;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // rclone would otherwise try a CA bundle meant for other clients.
    env.remove(QStringLiteral("AWS_CA_BUNDLE"));
    env.insert(QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_TYPE"), QStringLiteral("s3"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_PROVIDER"), QStringLiteral("Cloudflare"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_ENDPOINT"),
               QStringLiteral("http://127.0.0.1:%1").arg(port));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_ACCESS_KEY_ID"), QLatin1String(accessKeyID));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY"), QLatin1String(secretAccessKey));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_REGION"), QStringLiteral("auto"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_FORCE_PATH_STYLE"), QStringLiteral("true"));
    rclone.setProcessEnvironment(env);
    rclone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    rclone.start(QStringLiteral("rclone"),
                 {QStringLiteral("copyto"), file,
                  QStringLiteral("bench:") + QLatin1String(bucket) + QLatin1Char('/') + key,
                  QStringLiteral("--s3-upload-cutoff=0"), QStringLiteral("--s3-chunk-size=5Mi"),
                  QStringLiteral("--s3-upload-concurrency=1"), QStringLiteral("--transfers=1"),
                  QStringLiteral("--checkers=1"), QStringLiteral("--retries=1"),
                  QStringLiteral("--s3-no-check-bucket"), QStringLiteral("--ignore-times")});
    if (!rclone.waitForFinished(-1) || rclone.exitCode() != 0) {
        *error = QStringLiteral("rclone failed with exit code %1").arg(rclone.exitCode());
        return 0;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// CPU seconds (user and system) of this process, or of its reaped children.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The sink runs in a child process of its own, so that this process's CPU
// time is the session's alone and the sink's can be read apart. It is
// forked before any thread exists and serves until this process closes the
// pipe to it; asked "KEY\n", it answers with the object's size or -1.
struct SinkProcess {
    pid_t pid = -1;
    int port = 0;
    FILE* requests = nullptr;
    FILE* answers = nullptr;

    bool start() {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            FILE* in = fdopen(toChild[0], "r");
            FILE* out = fdopen(fromChild[1], "w");
            S3Sink sink;
            if (!sink.start())
                _exit(1);
            std::fprintf(out, "%d\n", sink.port());
            std::fflush(out);
            char line[4096];
            while (std::fgets(line, sizeof line, in)) {
                std::string key(line);
                while (!key.empty() && key.back() == '\n')
                    key.pop_back();
                const std::optional<std::uint64_t> size = sink.objectSize(key);
                std::fprintf(out, "%lld\n", size ? static_cast<long long>(*size) : -1LL);
                std::fflush(out);
            }
            sink.stop();
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        requests = fdopen(toChild[1], "w");
        answers = fdopen(fromChild[0], "r");
        return std::fscanf(answers, "%d", &port) == 1 && port > 0;
    }
    long long objectSize(const QString& key) {
        std::fprintf(requests, "%s\n", key.toUtf8().constData());
        std::fflush(requests);
        long long size = -1;
        return std::fscanf(answers, "%lld", &size) == 1 ? size : -1;
    }
    double cpuSeconds() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return 0;
        return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    void stop() {
        if (requests)
            std::fclose(requests);
        if (answers)
            std::fclose(answers);
        requests = answers = nullptr;
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

double loadAverage() {
    double load[3] = {};
    getloadavg(load, 3);
    return load[0];
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    SinkProcess sink;
    if (!sink.start()) {
        std::fprintf(stderr, "The sink could not listen on 127.0.0.1.\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const qint64 total = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * mebibyte;
    const qint64 segmentSize = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 4) * mebibyte;
    const int rounds = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 3;
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("recording.mp4"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 sequence = 0; sequence < total / segmentSize; ++sequence)
            out.write(segmentBytes(sequence % 4, segmentSize));
    }
    const qint64 uploaded = total / segmentSize * segmentSize;

    HttpClient http;
    QString rcloneKey;
    const double perGiB = 1024.0 * double(mebibyte) / double(uploaded);
    std::vector<double> sessionRates;
    std::vector<double> sessionCpu;
    std::vector<double> rcloneCpu;
    std::vector<double> rcloneRates;
    std::vector<double> loads;
    std::printf("sink:     native, on 127.0.0.1, no signature checks; load average %.1f\n", loadAverage());
    for (int round = 0; round < rounds; ++round) {
        // Who goes first alternates.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                const qint64 baseline = memoryField("VmRSS:");
                const double cpuBefore = cpuSeconds(RUSAGE_SELF);
                const double sinkBefore = sink.cpuSeconds();
                const Figures figures = runSession(sink.port, &http, total, segmentSize);
                const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
                const double sinkCpu = sink.cpuSeconds() - sinkBefore;
                const qint64 peak = memoryField("VmHWM:");
                loads.push_back(loadAverage());
                if (!figures.error.isEmpty()) {
                    std::fprintf(stderr, "session failed: %s\n", qPrintable(figures.error));
                    return 1;
                }
                const double rate = double(uploaded) / mebibyte / figures.seconds;
                sessionRates.push_back(rate);
                sessionCpu.push_back(cpu * perGiB);
                std::printf(
                    "session:  %lld MiB in %lld-MiB segments, %.2f s, %.1f MiB/s, one part in flight, "
                    "CPU %.2f s per GiB (sink %.2f); peak resident so far %.1f MiB (VmHWM; %.1f resident "
                    "before this round), highest pending %.1f MiB; load average %.1f\n",
                    uploaded / mebibyte, segmentSize / mebibyte, figures.seconds, rate, cpu * perGiB,
                    sinkCpu * perGiB, double(peak) / mebibyte, double(baseline) / mebibyte,
                    double(figures.highestPending) / mebibyte, loads.back());
            } else {
                QString error;
                rcloneKey = QStringLiteral("rclone/%1/recording.mp4").arg(round);
                const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
                const double sinkBefore = sink.cpuSeconds();
                const double seconds = uploadWithRclone(sink.port, file, rcloneKey, &error);
                const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
                const double sinkCpu = sink.cpuSeconds() - sinkBefore;
                loads.push_back(loadAverage());
                if (!error.isEmpty()) {
                    std::fprintf(stderr, "%s\n", qPrintable(error));
                    return 1;
                }
                const double rate = double(uploaded) / mebibyte / seconds;
                rcloneRates.push_back(rate);
                rcloneCpu.push_back(cpu * perGiB);
                std::printf(
                    "rclone:   %lld MiB, %.2f s, %.1f MiB/s (5 MiB parts, one in flight), CPU %.2f s per "
                    "GiB (sink %.2f); load average %.1f\n",
                    uploaded / mebibyte, seconds, rate, cpu * perGiB, sinkCpu * perGiB, loads.back());
            }
            std::fflush(stdout);
        }
    }
    const long long stored = sink.objectSize(rcloneKey);
    sink.stop();
    if (stored != uploaded) {
        std::fprintf(stderr, "rclone's object does not have the uploaded size\n");
        return 1;
    }
    const double ours = median(sessionRates);
    const double theirs = median(rcloneRates);
    std::printf("median:   session %.1f MiB/s, rclone %.1f MiB/s; CPU per GiB session %.2f s, rclone %.2f s; "
                "load average %.1f\n",
                ours, theirs, median(sessionCpu), median(rcloneCpu), median(loads));
    const double ownPeakMiB = double(memoryField("VmHWM:")) / mebibyte;
    const double peakMiB = std::max(ownPeakMiB, double(childrenPeak()) / mebibyte);
    std::printf(
        "peak:     %.1f MiB resident at most over the whole run, what /usr/bin/time -v reports as its "
        "maximum resident set size (goal under 128 MiB: %s); this process's own VmHWM %.1f MiB\n",
        peakMiB, peakMiB < 128 ? "met" : "MISSED", ownPeakMiB);
    std::printf("ratio:    session / rclone = %.2fx (goal >= 1.2x); load average %.1f\n", ours / theirs,
                median(loads));
    return 0;
}
