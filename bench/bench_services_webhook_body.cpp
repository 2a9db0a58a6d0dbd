// Writing a multipart webhook body from recordings on disk: bytes_per_second is
// the copy rate, and "peak_rss_growth_mib" shows that the recordings are
// streamed through one 1 MiB chunk rather than read into memory.
#include "services/WebhookDeliveryService.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

using namespace murlane;

namespace {

// The highest resident size the process has reached so far, which Linux gives in KiB. It never
// goes down, so only a difference between two readings says anything about the work between them.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QString writeRecording(const QTemporaryDir& dir, const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray chunk(1 << 20, 'm');
    // The last piece is cut to what remains: 2.5 MiB is written as 1, 1 and 0.5 MiB.
    for (qint64 written = 0; written < size; written += chunk.size())
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
    return path;
}

void buildBody(benchmark::State& state) {
    // The argument is in MiB: 64 becomes 67,108,864 bytes, with an audio file of an eighth of
    // that, 8 MiB.
    const qint64 recordingSize = state.range(0) << 20;
    QTemporaryDir recordings;
    QTemporaryDir bodies;
    const QUrl screen =
        QUrl::fromLocalFile(writeRecording(recordings, QStringLiteral("call.mp4"), recordingSize));
    const QUrl audio =
        QUrl::fromLocalFile(writeRecording(recordings, QStringLiteral("call.m4a"), recordingSize / 8));
    MeetingPayload meeting;
    meeting.id = QUuid::createUuid();
    meeting.startedAt = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    meeting.endedAt = meeting.startedAt.addSecs(3600);
    meeting.transcript =
        QStringLiteral("[Speaker A] Let's look at the numbers for this week.\n").repeated(2000);

    // Read after the recordings and the transcript are made, so their memory is already in the
    // peak and is not counted as growth.
    const long before = peakRssKiB();
    for (auto _ : state) {
        const QString path = WebhookDeliveryService::buildMultipartBody(
            meeting, screen, audio, QStringLiteral("MurlaneWebhook-BENCH"), bodies.path());
        // Deleting inside the loop keeps the bodies from piling up on disk; its time is counted
        // too.
        WebhookDeliveryService::removeTemporaryFile(path);
    }
    // Counts the recordings alone, not the transcript: 72 MiB an iteration for argument 64.
    state.SetBytesProcessed(state.iterations() * (recordingSize + recordingSize / 8));
    state.counters["peak_rss_growth_mib"] = double(peakRssKiB() - before) / 1024.0;
}

} // namespace

BENCHMARK(buildBody)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
