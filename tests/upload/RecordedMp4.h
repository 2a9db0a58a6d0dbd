#pragma once

// A short call encoded by FFmpeg as fragmented MP4, as the suites of the
// upload layer stream, keep on disk and salvage it.
#include "model/MeetingMediaKind.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>
#include <QtEndian>

namespace murlane {

struct RecordedMp4 {
    // The whole recording, and where each of its segments ends: the
    // initialization segment (everything before the first movie fragment),
    // then one segment per fragment, cut where the capture engine's writer cuts.
    QByteArray bytes;
    QList<qsizetype> ends;

    bool isValid() const { return ends.size() > 2; }
    QByteArray segment(qsizetype index) const {
        const qsizetype start = index == 0 ? 0 : ends.at(index - 1);
        return bytes.mid(start, ends.at(index) - start);
    }

    // Encodes `seconds` of a screen recording (video and sound) or of sound
    // alone into `path`; not valid when FFmpeg failed.
    static RecordedMp4 encode(MeetingMediaKind kind, const QString& path, int seconds) {
        QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
        if (kind == MeetingMediaKind::screen)
            arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                      << QStringLiteral("testsrc2=size=640x360:rate=30");
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=48000") << QStringLiteral("-t")
                  << QString::number(seconds);
        if (kind == MeetingMediaKind::screen)
            arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
                      << QStringLiteral("ultrafast") << QStringLiteral("-b:v") << QStringLiteral("2M")
                      << QStringLiteral("-g") << QStringLiteral("15") << QStringLiteral("-pix_fmt")
                      << QStringLiteral("yuv420p");
        else
            arguments << QStringLiteral("-frag_duration") << QStringLiteral("1000000");
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
                  << QStringLiteral("192k") << QStringLiteral("-movflags")
                  << QStringLiteral("+frag_keyframe+empty_moov+default_base_moof") << QStringLiteral("-f")
                  << QStringLiteral("mp4") << path;
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        QFile file(path);
        if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0 || !file.open(QIODevice::ReadOnly))
            return {};
        RecordedMp4 recorded;
        recorded.bytes = file.readAll();
        for (qsizetype offset = 0; offset + 8 <= recorded.bytes.size();) {
            const quint32 size = qFromBigEndian<quint32>(recorded.bytes.constData() + offset);
            if (size < 8)
                return {};
            if (recorded.bytes.mid(offset + 4, 4) == "moof" && offset > 0)
                recorded.ends.append(offset);
            offset += size;
        }
        recorded.ends.append(recorded.bytes.size());
        return recorded;
    }

    // How long FFmpeg's own reader says the media last; -1 when it cannot tell.
    static double probedSeconds(const QByteArray& bytes) {
        QTemporaryFile file;
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
            return -1;
        QProcess ffprobe;
        ffprobe.start(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                       QStringLiteral("format=duration"), QStringLiteral("-of"),
                       QStringLiteral("default=noprint_wrappers=1:nokey=1"), file.fileName()});
        if (!ffprobe.waitForFinished(120000))
            return -1;
        bool ok = false;
        const double seconds = QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().toDouble(&ok);
        return ok ? seconds : -1;
    }
};

} // namespace murlane
