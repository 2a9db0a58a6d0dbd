#pragma once

// What a recorder hands its owner, gathered for the recorder suites, and the
// readings of a written stream that they check it by.

#include "capture/OwnWindowRegistry.h"
#include "capture/ScreenRecorder.h"

#include "FragmentTimeline.h"
#include "WaitForTask.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace murlane::testing {

// The media segments of one stream among those handed over.
inline int mediaSegmentCount(const std::vector<CMAFSegment>& segments, MediaStream which) {
    return int(std::count_if(segments.begin(), segments.end(), [which](const CMAFSegment& segment) {
        return segment.stream == which && segment.kind == SegmentKind::media;
    }));
}

// What is wrong with the segments' numbering, or nothing: each stream's
// from 0 without gaps, its initialization segment first.
inline QString numberingFault(const std::vector<CMAFSegment>& segments) {
    int next[2] = {0, 0};
    for (const CMAFSegment& segment : segments) {
        const int s = segment.stream == MediaStream::screen ? 0 : 1;
        const SegmentKind due = next[s] == 0 ? SegmentKind::initialization : SegmentKind::media;
        if (segment.sequence != next[s] || segment.kind != due)
            return QStringLiteral("%1 segment %2 (%3) where %4 was due")
                .arg(s == 0 ? "screen" : "audio")
                .arg(segment.sequence)
                .arg(segment.kind == SegmentKind::initialization ? "initialization" : "media")
                .arg(next[s]);
        ++next[s];
    }
    return {};
}

inline double durationOf(const AudioSampleBuffer& buffer) {
    return buffer.format ? double(buffer.sampleCount) / buffer.format->sampleRate : 0;
}

// Everything a recorder hands its owner, gathered from its worker queues.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CMAFSegment> segments;
    std::vector<ScreenRecorder::Result> results;
    float loudestMic = 0;
    float loudestSystem = 0;
    int levelReports = 0;
    int systemSamples = 0;
    int micSamples = 0;
    // Seconds of sound in the buffers shown to the owner.
    double systemSeconds = 0;
    double micSeconds = 0;

    void attach(ScreenRecorder& recorder) {
        recorder.onSegment = [this](const CMAFSegment& segment) {
            std::lock_guard lock(mutex);
            segments.push_back(segment);
        };
        recorder.onComplete = [this](const ScreenRecorder::Result& result) {
            std::lock_guard lock(mutex);
            results.push_back(result);
            changed.notify_all();
        };
        recorder.onAudioLevels = [this](float mic, float system) {
            std::lock_guard lock(mutex);
            loudestMic = std::max(loudestMic, mic);
            loudestSystem = std::max(loudestSystem, system);
            ++levelReports;
        };
        recorder.onSystemAudioSample = [this](const AudioSampleBuffer& buffer) {
            std::lock_guard lock(mutex);
            ++systemSamples;
            systemSeconds += durationOf(buffer);
        };
        recorder.onMicAudioSample = [this](const AudioSampleBuffer& buffer) {
            std::lock_guard lock(mutex);
            ++micSamples;
            micSeconds += durationOf(buffer);
        };
    }
    bool waitForCompletion() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return !results.empty(); });
    }
    int mediaSegments(MediaStream which) {
        std::lock_guard lock(mutex);
        return mediaSegmentCount(segments, which);
    }
    QByteArray stream(MediaStream which) {
        std::lock_guard lock(mutex);
        QByteArray bytes;
        for (const CMAFSegment& segment : segments)
            if (segment.stream == which)
                bytes += segment.data;
        return bytes;
    }
};

inline QByteArray run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning().noquote() << program << arguments.join(' ') << process.readAllStandardError();
    return process.readAllStandardOutput();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The streams of a written file as ffprobe reads them, every frame and
// packet counted.
inline QJsonArray probedStreams(const QString& file) {
    return QJsonDocument::fromJson(
               run(QStringLiteral("ffprobe"),
                   {"-v", "error", "-count_frames", "-count_packets", "-show_entries",
                    "stream=codec_name,codec_type,width,height,nb_read_frames,nb_read_packets,sample_rate",
                    "-of", "json", file}))
        .object()
        .value("streams")
        .toArray();
}

// A recorder's platform that captures through the desktop's screen-cast
// portal, keeping the portal's restore token in `token`.
inline ScreenRecorder::Platform portalPlatform(std::shared_ptr<QString> token) {
    ScreenRecorder::Platform platform;
    platform.ownWindows = std::make_shared<OwnWindowRegistry>();
    platform.screenCapture = CaptureSessionKind::portal;
    platform.screenCastTokens = {[token] { return *token; },
                                 [token](const QString& value) {
                                     *token = value;
                                 }};
    return platform;
}

// Whether an RGB picture `width` pixels wide shows about the colour `rgb`
// (0xRRGGBB) at `place`: each channel within 40 levels.
inline bool nearColour(const QByteArray& picture, int width, QPoint place, std::uint32_t rgb) {
    const qsizetype at = (qsizetype(place.y()) * width + place.x()) * 3;
    if (picture.size() < at + 3)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(picture.constData()) + at;
    return std::abs(p[0] - int(rgb >> 16)) < 40 && std::abs(p[1] - int((rgb >> 8) & 0xff)) < 40 &&
           std::abs(p[2] - int(rgb & 0xff)) < 40;
}

// One decoded picture of a screen stream at `seconds`, as RGB bytes.
inline QByteArray pictureAt(const QString& file, double seconds) {
    return run(QStringLiteral("ffmpeg"), {"-v", "error", "-ss", QString::number(seconds), "-i", file,
                                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
}

// Presentation times of one stream's packets in decode order, in seconds,
// and where the track ends. A file's packets do not all carry their
// durations, so the end is read from the fragments' own sample durations.
struct PacketTimes {
    std::vector<double> starts;
    double end = -1;
};

inline PacketTimes packetTimes(const QString& file, const char* stream) {
    PacketTimes times;
    const QByteArray csv =
        run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", stream, "-show_entries",
                                        "packet=pts_time", "-of", "csv=p=0", file});
    for (const QByteArray& line : csv.split('\n')) {
        bool ok = false;
        const double start = line.trimmed().toDouble(&ok);
        if (ok)
            times.starts.push_back(start);
    }
    // The screen stream holds the video track first, then the audio track.
    QFile bytes(file);
    if (bytes.open(QIODevice::ReadOnly)) {
        const std::map<std::uint32_t, double> ends = trackEnds(bytes.readAll());
        const std::uint32_t track = ends.size() == 1 || std::strcmp(stream, "v") == 0 ? 1 : 2;
        if (ends.count(track))
            times.end = ends.at(track);
    }
    return times;
}

// What is wrong with a recording's timeline, or nothing: video pictures in
// order, both streams starting at or after zero and close together, sound for
// the whole recording, and the last picture ending with the sound (what was
// captured up to the stop is kept, the sound the server still held included,
// and the last picture shows until the sound ends). Both streams hold
// packets.
inline QString timelineFault(const PacketTimes& video, const PacketTimes& audio, double lifetimeSeconds) {
    for (std::size_t i = 1; i < video.starts.size(); ++i) {
        if (!(video.starts[i] > video.starts[i - 1]))
            return QStringLiteral("video packet %1 is not after the one before").arg(i);
    }
    const bool consistent = video.starts.front() >= 0 && audio.starts.front() >= 0 &&
                            audio.end <= lifetimeSeconds + 0.1 && audio.end - audio.starts.front() > 8 &&
                            std::abs(video.starts.front() - audio.starts.front()) < 2 &&
                            std::abs(video.end - audio.end) < 1e-3;
    if (consistent)
        return {};
    return QStringLiteral("video %1..%2 s, audio %3..%4 s, recording %5 s")
        .arg(video.starts.front())
        .arg(video.end)
        .arg(audio.starts.front())
        .arg(audio.end)
        .arg(lifetimeSeconds);
}

inline std::optional<RecorderError> startFailure(ScreenRecorder& recorder) {
    try {
        waitForTask(recorder.start());
    } catch (const RecorderError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace murlane::testing
