// Streams a generated recording through MediaStreamingSession to the local
// S3-compatible test server (which checks every signature) and prints the
// throughput and the peak memory of this process; then uploads the same bytes
// with rclone to the same server, with the same part size and one part in
// flight, and prints the ratio of the two throughputs.
//
//   bench_upload_streaming [total MiB = 1024] [segment MiB = 4]
//
// Goals: at least 1.0x rclone's throughput; peak memory under the session's
// 96 MiB limit plus 32 MiB above what the process held before streaming.
#include "S3TestServer.h"

#include "cloud/OwnR2MediaStreamingTransport.h"
#include "core/HttpClient.h"
#include "upload/MediaStreamingSession.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

constexpr qint64 mebibyte = 1048576;
constexpr qint64 partSize = 5242880;
constexpr qint64 limit = 96 * mebibyte;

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

// Forgets the peak so far, so the figure that follows belongs to one phase.
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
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

QCoro::Task<> streamThroughSession(S3TestServer* server, HttpClient* http, qint64 total, qint64 segmentSize,
                                   Figures* figures) {
    const R2RequestSigner signer(
        QStringLiteral("0123456789abcdef0123456789abcdef"), QLatin1String(S3TestServer::bucket),
        QLatin1String(S3TestServer::accessKeyID), QLatin1String(S3TestServer::secretAccessKey),
        R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), server->port()});
    auto transport = std::make_shared<OwnR2MediaStreamingTransport>(signer, TransportEnvironment{http});
    QTemporaryDir journalFolder;
    MediaStreamingUploadJournal journal(journalFolder.filePath(QStringLiteral("active-media-uploads.json")),
                                        QUuid::createUuid());
    const MediaStreamingMeetingDescriptor descriptor{QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                     std::nullopt, std::nullopt};
    const QList<MeetingMediaKind> kinds{MeetingMediaKind::screen};
    QElapsedTimer timer;
    timer.start();
    try {
        auto starting =
            MediaStreamingSession::start(descriptor, kinds, transport, limit, 32, partSize, {}, &journal);
        const std::shared_ptr<MediaStreamingSession> session = co_await starting;
        const qint64 segments = total / segmentSize;
        // A capture engine hands over finished segments; making them is not what is measured.
        QList<QByteArray> pool;
        for (qint64 i = 0; i < 4; ++i)
            pool.append(segmentBytes(i, segmentSize));
        for (qint64 sequence = 0; sequence < segments; ++sequence) {
            // The recorder never waits; here the producer is faster than any network,
            // so it holds back just before the session would refuse the segment.
            while (limit - session->pendingBytes() < segmentSize)
                co_await QCoro::sleepFor(1ms);
            session->append(pool.at(sequence % pool.size()), MeetingMediaKind::screen, sequence);
            figures->highestPending = std::max(figures->highestPending, session->pendingBytes());
        }
        auto finishing = session->finish();
        co_await finishing;
    } catch (const std::exception& error) {
        figures->error = QString::fromUtf8(error.what());
    }
    figures->seconds = double(timer.nsecsElapsed()) / 1e9;
}

double uploadWithRclone(S3TestServer& server, const QString& file, QString* error) {
    QProcess rclone;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // rclone would otherwise try a CA bundle meant for other clients.
    env.remove(QStringLiteral("AWS_CA_BUNDLE"));
    env.insert(QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_TYPE"), QStringLiteral("s3"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_PROVIDER"), QStringLiteral("Cloudflare"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_ENDPOINT"), server.baseUrl().toString());
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_ACCESS_KEY_ID"), QLatin1String(S3TestServer::accessKeyID));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY"),
               QLatin1String(S3TestServer::secretAccessKey));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_REGION"), QStringLiteral("auto"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_FORCE_PATH_STYLE"), QStringLiteral("true"));
    rclone.setProcessEnvironment(env);
    rclone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    rclone.start(QStringLiteral("rclone"),
                 {QStringLiteral("copyto"), file,
                  QStringLiteral("bench:") + QLatin1String(S3TestServer::bucket) +
                      QStringLiteral("/rclone/recording.mp4"),
                  QStringLiteral("--s3-upload-cutoff=0"), QStringLiteral("--s3-chunk-size=5Mi"),
                  QStringLiteral("--s3-upload-concurrency=1"), QStringLiteral("--transfers=1"),
                  QStringLiteral("--checkers=1"), QStringLiteral("--retries=1")});
    if (!rclone.waitForFinished(-1) || rclone.exitCode() != 0) {
        *error = QStringLiteral("rclone failed with exit code %1").arg(rclone.exitCode());
        return 0;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 total = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * mebibyte;
    const qint64 segmentSize = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 4) * mebibyte;

    S3TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "S3 test server: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    HttpClient http;
    Figures figures;
    const qint64 baseline = memoryField("VmRSS:");
    resetPeakMemory();
    QTimer::singleShot(0, [&] {
        auto run = streamThroughSession(&server, &http, total, segmentSize, &figures);
        // The coroutine ends the event loop itself once the upload is finished.
        Q_UNUSED(run);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (figures.seconds > 0)
            app.quit();
    });
    poll.start(10);
    app.exec();
    const qint64 peak = memoryField("VmHWM:");
    if (!figures.error.isEmpty()) {
        std::fprintf(stderr, "session failed: %s\n", qPrintable(figures.error));
        return 1;
    }
    const double sessionRate = double(total) / mebibyte / figures.seconds;
    std::printf("session:  %lld MiB in %lld-MiB segments, %.2f s, %.1f MiB/s, one part in flight\n",
                total / mebibyte, segmentSize / mebibyte, figures.seconds, sessionRate);
    std::printf("memory:   peak resident %.1f MiB (%.1f MiB above the %.1f MiB before streaming); "
                "highest pending %.1f MiB; budget 96 + 32 MiB\n",
                double(peak) / mebibyte, double(peak - baseline) / mebibyte, double(baseline) / mebibyte,
                double(figures.highestPending) / mebibyte);

    server.reset();
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("recording.mp4"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 sequence = 0; sequence < total / segmentSize; ++sequence)
            out.write(segmentBytes(sequence % 4, segmentSize));
    }
    QString error;
    const double rcloneSeconds = uploadWithRclone(server, file, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double rcloneRate = double(total) / mebibyte / rcloneSeconds;
    std::printf("rclone:   %.2f s, %.1f MiB/s (5 MiB parts, one in flight)\n", rcloneSeconds, rcloneRate);
    std::printf("ratio:    session / rclone = %.2fx (goal >= 1.0x)\n", sessionRate / rcloneRate);
    return 0;
}
