/*
 * Feeds synthetic pictures and sound with known capture times into segment writers, collects the
 * segments they hand out, and reads the bytes back to check what a player would see and hear. Most
 * tests follow one path: a Source and audioSpan make input, a Recording owns a writer and gathers
 * its segments, and decode turns the joined bytes into picture times, brightness and samples
 * through FFmpeg. A media segment can be decoded only behind the initialization segment, so
 * segments[0] is put in front whenever one is examined alone. Decoded times lie audioPrimingTicks
 * after capture times, and the expectations add that shift.
 */
#include "FragmentTimeline.h"
#include "SuiteMain.h"
#include "capture/SegmentWriter.h"
#include "capture/SerialQueue.h"
#include "capture/VideoEncoder.h"
#include "capture/VideoFrameConverter.h"

#include <QRect>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <numbers>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

using namespace murlane;
using murlane::testing::continuityFault;

namespace {

// Times and audio sample counts share this unit: at 48000 ticks a second one tick is one audio
// sample, a 30 fps picture lasts 1600 ticks and a 0.1 s audio chunk is 4800. That is why sample
// counts are added to times below without conversion.
constexpr int tick = SegmentWriter::timescale;

// One call of the writer's segment handler, kept in the order of arrival. That order matters,
// since joining the data in sequence is what makes a playable stream.
struct Segment {
    SegmentKind kind;
    QByteArray data;
};

// Top-level ISO BMFF boxes of a segment: their four-character types, in order.
QStringList boxTypes(const QByteArray& data) {
    // Damage is reported as an extra marker entry in the list instead of a separate error, so a
    // caller comparing with the expected types fails on it and sees where the walk stopped.
    QStringList types;
    qsizetype offset = 0;
    while (offset + 8 <= data.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + offset);
        quint64 size = (quint64(p[0]) << 24) | (quint64(p[1]) << 16) | (quint64(p[2]) << 8) | quint64(p[3]);
        const QString type = QString::fromLatin1(data.mid(offset + 4, 4));
        // A 32-bit size of 1 means the real size follows the type as a 64-bit big-endian number,
        // which needs a header of 16 bytes instead of 8.
        if (size == 1) {
            if (offset + 16 > data.size())
                return types << QStringLiteral("<truncated>");
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = (size << 8) | p[8 + i];
        } else if (size == 0) {
            // Size 0 means the box runs to the end of the data, so it can only be the last one.
            size = quint64(data.size() - offset);
        }
        // A box is at least as long as its own header. Refusing smaller sizes also guarantees that
        // the offset moves forward, without which the loop could stay on one box for good.
        if (size < 8 || offset + qsizetype(size) > data.size())
            return types << QStringLiteral("<bad size>");
        types << type;
        offset += qsizetype(size);
    }
    // The loop ends as soon as fewer than 8 bytes remain, so leftovers too short for a header show
    // up only here.
    if (offset != data.size())
        types << QStringLiteral("<trailing bytes>");
    return types;
}

// What FFmpeg reads back from a stream held in memory.
struct Decoded {
    // Stays false when the demuxer rejects the bytes. All other fields then keep their defaults,
    // so tests check this one before they trust an empty list or a zero.
    bool opened = false;
    struct Picture {
        double time = 0;
        double luma = 0;               // mean of the Y plane
        std::vector<double> blockLuma; // means of its 16 x 16 blocks, row by row
        bool keyPacket = false;
    };
    // In the order the decoder gives them out, which equals capture order because the streams have
    // no B-frames.
    QList<Picture> pictures;
    int videoWidth = 0;
    int videoHeight = 0;
    double audioStart = 0; // seconds of the first decoded sample
    // Samples of the first channel, joined over all audio frames. They include the priming samples
    // at the start and the padding of the last AAC frame, so captured sound begins
    // audioPrimingTicks samples in.
    std::vector<float> audio;
    int audioRate = 0;
    int audioChannels = 0;
    // Taken from the track's duration, not from the last picture's time, so it shows how long the
    // last picture is held. Stays 0 if the stream states no duration.
    double videoEnd = 0; // seconds: where the last picture ends
    QString videoCodec;
    QString audioCodec;
    int profile = 0;
};

// Lets FFmpeg read a byte array as if it were a file. FFmpeg keeps a bare pointer to this object,
// so it must stay in place until the I/O context is freed.
struct MemoryReader {
    QByteArray data;
    qint64 position = 0;

    // Called by FFmpeg when its buffer runs empty. Returning fewer bytes than asked is allowed,
    // but the end has to be reported as AVERROR_EOF, since a plain 0 is not a valid end mark for
    // this callback.
    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const qint64 left = self->data.size() - self->position;
        if (left <= 0)
            return AVERROR_EOF;
        const int count = int(std::min<qint64>(left, size));
        std::memcpy(buffer, self->data.constData() + self->position, size_t(count));
        self->position += count;
        return count;
    }
    // FFmpeg uses this callback for two things: to move the position, and, with AVSEEK_SIZE, to
    // ask for the total size, which must leave the position alone.
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<MemoryReader*>(opaque);
        if (whence == AVSEEK_SIZE)
            return self->data.size();
        // AVSEEK_FORCE may be combined with the origin as a flag. Left in, it would make the
        // comparisons with SEEK_CUR and SEEK_END fail and the offset would be taken as absolute.
        whence &= ~AVSEEK_FORCE;
        qint64 target = offset;
        if (whence == SEEK_CUR)
            target = self->position + offset;
        else if (whence == SEEK_END)
            target = self->data.size() + offset;
        // A target equal to the size is accepted: it is the end position, where the next read
        // reports the end of the data.
        if (target < 0 || target > self->data.size())
            return AVERROR(EINVAL);
        self->position = target;
        return target;
    }
};

// Demuxes and decodes the whole stream in one go. Packets are sent to the decoder of their own
// track, finished frames are collected after each packet, and a last pass flushes what the
// decoders still hold. Cleanup runs in dependency order: decoders, demuxer, then the I/O context
// it read through.
Decoded decode(const QByteArray& bytes) {
    Decoded result;
    MemoryReader reader{bytes, 0};
    const int bufferSize = 32 * 1024;
    // The buffer has to come from av_malloc because the I/O context takes it over and may replace
    // it with another. For the same reason it is later freed through io->buffer and never through
    // this pointer.
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    AVIOContext* io =
        avio_alloc_context(buffer, bufferSize, 0, &reader, &MemoryReader::read, nullptr, &MemoryReader::seek);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    // Marks the I/O context as the caller's, so avformat_close_input leaves it alone and it can be
    // freed by hand afterwards.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) {
        // A failed avformat_open_input has already freed the format context, so only the buffer
        // and the I/O context are left to release.
        av_freep(&io->buffer);
        avio_context_free(&io);
        return result;
    }
    avformat_find_stream_info(format, nullptr);
    result.opened = true;

    // Indexed by stream number, so a packet's stream_index picks its decoder directly.
    std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        decoders[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i], parameters);
        avcodec_open2(decoders[i], codec, nullptr);
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            result.videoCodec = QString::fromLatin1(codec->name);
            result.videoWidth = parameters->width;
            result.videoHeight = parameters->height;
            result.profile = parameters->profile;
            // The track's length as its fragments' sample durations add up
            // (the demuxer's packets do not carry the last durations).
            const AVStream* stream = format->streams[i];
            if (stream->duration != AV_NOPTS_VALUE)
                result.videoEnd = double(stream->duration) * av_q2d(stream->time_base);
        } else {
            result.audioCodec = QString::fromLatin1(codec->name);
            result.audioRate = parameters->sample_rate;
            result.audioChannels = parameters->ch_layout.nb_channels;
        }
    }

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    QList<bool> keyFlags; // decode order equals presentation order: no B-frames
    bool firstAudio = true;
    // Takes all frames the decoder has ready. One packet need not give exactly one frame, so the
    // loop runs until the decoder asks for more input or has ended.
    const auto receive = [&](unsigned index) {
        AVStream* stream = format->streams[index];
        while (avcodec_receive_frame(decoders[index], frame) == 0) {
            const double time = double(frame->best_effort_timestamp) * av_q2d(stream->time_base);
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                double sum = 0;
                for (int y = 0; y < frame->height; ++y) {
                    // Rows are addressed through linesize because FFmpeg may pad them beyond the
                    // visible width. Walking the plane as one run of width times height bytes
                    // would mix padding into the mean.
                    const uint8_t* row = frame->data[0] + y * frame->linesize[0];
                    for (int x = 0; x < frame->width; ++x)
                        sum += row[x];
                }
                Decoded::Picture picture;
                // Only whole blocks count. A 64 x 48 picture gives 4 columns and 3 rows, so 12
                // values: the first is the top-left block and the last the bottom-right one.
                for (int top = 0; top + 16 <= frame->height; top += 16) {
                    for (int left = 0; left + 16 <= frame->width; left += 16) {
                        double block = 0;
                        for (int y = top; y < top + 16; ++y)
                            for (int x = left; x < left + 16; ++x)
                                block += frame->data[0][y * frame->linesize[0] + x];
                        picture.blockLuma.push_back(block / 256);
                    }
                }
                picture.time = time;
                picture.luma = sum / double(frame->width * frame->height);
                // The number of pictures already collected is the index of this one, and flags
                // were stored in packet order, so the two match even when the decoder delivers
                // late. An index past the list reads as false.
                picture.keyPacket = keyFlags.value(result.pictures.size());
                result.pictures.append(picture);
            } else {
                // Only the first frame sets the start. Later samples are placed by counting from
                // it, at the sample rate.
                if (firstAudio)
                    result.audioStart = time;
                firstAudio = false;
                // FFmpeg's AAC decoder delivers planar floats, one plane per channel, so plane 0
                // alone is the complete sound of a mono stream.
                const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
                result.audio.insert(result.audio.end(), samples, samples + frame->nb_samples);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const auto index = unsigned(packet->stream_index);
        // Stored before the packet is sent, so the flag is in the list by the time the picture can
        // come out.
        if (format->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            keyFlags.append(packet->flags & AV_PKT_FLAG_KEY);
        avcodec_send_packet(decoders[index], packet);
        av_packet_unref(packet);
        receive(index);
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        // A null packet switches the decoder to draining. Without it, pictures held back inside
        // the decoder would be lost and the picture counts in the tests would come up short.
        avcodec_send_packet(decoders[i], nullptr);
        receive(i);
        avcodec_free_context(&decoders[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return result;
}

// Synthetic input: grey pictures with a moving bar, white where a flash is
// asked for; a quiet hum with a loud tone burst where one is asked for.
struct Source {
    int width = 64;
    int height = 48;
    std::vector<std::uint8_t> pixels;

    // The frame returned only points into `pixels`. It stays valid until the next call on the same
    // Source, which overwrites the buffer, so it has to be used up before another picture is
    // drawn.
    BgraFrame picture(int index, bool flash) {
        pixels.assign(size_t(width * height * 4), 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[size_t((y * width + x) * 4)];
                // The bar is 4 pixels wide and moves one pixel to the left per index, wrapping at
                // the edge: at index 0 it covers columns 0 to 3, at index 1 columns 63, 0, 1 and
                // 2. Consecutive pictures therefore differ, while the mean stays low enough to
                // tell from a flash.
                const bool bar = (x + index) % width < 4;
                const std::uint8_t value = flash ? 255 : (bar ? 160 : 40);
                // Blue, green and red are equal, so only brightness is left to compare after the
                // conversion to YUV.
                p[0] = p[1] = p[2] = value;
                p[3] = 255;
            }
        }
        return BgraFrame{pixels.data(), width * 4, width, height};
    }
};

// Makes `count` samples from time `start` on. Each sample depends only on its absolute time, so
// spans made one after another join without a jump in the 1000 Hz tone. The burst covers
// burstStart up to but not including burstEnd; samples outside it are zero, and an empty range
// such as 0, 0 gives plain silence.
std::vector<float> audioSpan(std::int64_t start, std::int64_t count, std::int64_t burstStart,
                             std::int64_t burstEnd) {
    std::vector<float> out(static_cast<size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t t = start + i;
        const bool loud = t >= burstStart && t < burstEnd;
        out[size_t(i)] =
            float((loud ? 0.8 : 0.0) * std::sin(2 * std::numbers::pi * 1000.0 * double(t) / tick));
    }
    return out;
}

// Owns a writer and the segments it has handed out. The handler keeps a pointer to this object, so
// a Recording must stay where it was built. The list is declared before the writer and so is
// destroyed after it, which keeps it alive for as long as the handler can be called.
struct Recording {
    QList<Segment> segments;
    std::unique_ptr<SegmentWriter> writer;

    explicit Recording(SegmentWriter::Settings settings) {
        writer = std::make_unique<SegmentWriter>(settings, [this](SegmentKind kind, const QByteArray& data) {
            segments.append({kind, data});
        });
        // The initialization segment is in the list once the constructor returns, so media segment
        // number n is found at segments[n], counting from 1.
        writer->startWriting();
    }

    // Joins the initialization segment and all media segments so far, which is the stream as a
    // player would receive it.
    QByteArray all() const {
        QByteArray bytes;
        for (const Segment& segment : segments)
            bytes += segment.data;
        return bytes;
    }
};

// The small default size keeps encoding quick and is a whole number of 16 x 16 macroblocks, 4
// across and 3 down.
SegmentWriter::Settings screenSettings(double segmentSeconds, int width = 64, int height = 48) {
    SegmentWriter::Settings settings;
    settings.stream = MediaStream::screen;
    settings.width = width;
    settings.height = height;
    settings.segmentSeconds = segmentSeconds;
    return settings;
}

// Width and height are left at their defaults, since an audio stream has no pictures.
SegmentWriter::Settings audioSettings(double segmentSeconds) {
    SegmentWriter::Settings settings;
    settings.stream = MediaStream::audio;
    settings.segmentSeconds = segmentSeconds;
    return settings;
}

// Feeds `seconds` of 30 fps video and 0.1 s audio chunks, interleaved as
// the recorder does: audio a little behind the pictures, as the mixer
// delivers it. A flash and a tone burst start at `eventAt`.
void feed(Recording& recording, Source& source, double seconds, double eventAt, bool withVideo = true) {
    // The event falls on a tick, not on a picture. The flash appears on the first picture at or
    // after it: an event at 1.98 s is tick 95040, between pictures 59 (94400) and 60 (96000), so
    // the flash shows at 2.0 s.
    const auto eventTick = std::int64_t(eventAt * tick);
    const auto total = std::int64_t(seconds * tick);
    const std::int64_t frameTicks = tick / 30;
    const std::int64_t chunk = 4800;
    std::int64_t audioTime = 0;
    int index = 0;
    // Time advances in picture steps even without video, so an audio-only recording gets its
    // chunks at the same pace. For 3.5 s the total is 168000 ticks, which gives 105 pictures.
    for (std::int64_t t = 0; t < total; t += frameTicks, ++index) {
        if (withVideo) {
            // Three pictures last 4800 ticks, the same 0.1 s as the tone burst below.
            const bool flash = t >= eventTick && t < eventTick + 3 * frameTicks;
            // A failing QVERIFY returns from this helper only. The failure is recorded, but the
            // calling test goes on with a shorter recording.
            QVERIFY(recording.writer->appendVideoFrame(source.picture(index, flash), t));
        }
        // A chunk is due once it ended at least 9600 ticks, or 0.2 s, before the current picture:
        // the first chunk ends at 4800 and goes out with the picture at 14400. On the last picture
        // the second condition delivers everything still owed, so the sound reaches the full
        // length.
        while (audioTime + chunk + 9600 <= t || (t + frameTicks >= total && audioTime < total)) {
            const auto samples = audioSpan(audioTime, chunk, eventTick, eventTick + tick / 10);
            QVERIFY(recording.writer->appendAudio(samples.data(), chunk, audioTime));
            audioTime += chunk;
        }
    }
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The class holds no state, so a test depends on nothing an earlier one
// did.
class TestSegmentWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void segmentsAreInitializationThenFragments_data() {
        QTest::addColumn<bool>("screen");
        QTest::newRow("screen") << true;
        QTest::newRow("audio only") << false;
    }
    void segmentsAreInitializationThenFragments() {
        QFETCH(bool, screen);
        Source source;
        Recording recording(screen ? screenSettings(1.0) : audioSettings(1.0));
        // The initialization segment has to be there before any input arrives, so it cannot depend
        // on the first picture or the first sound.
        QCOMPARE(recording.segments.size(), 1);
        QVERIFY(recording.segments[0].kind == SegmentKind::initialization);
        QCOMPARE(boxTypes(recording.segments[0].data), (QStringList{"ftyp", "moov"}));

        feed(recording, source, 3.5, 1.5, screen);
        QVERIFY(recording.writer->finishWriting());
        QCOMPARE(recording.writer->status(), SegmentWriter::Status::completed);
        QVERIFY(!recording.writer->error());

        // 3.5 s in 1 s segments: four media segments, the last one shorter.
        QCOMPARE(recording.segments.size(), 5);
        // The count covers media segments only, hence one less than the list, which also holds the
        // initialization segment.
        QCOMPARE(recording.writer->mediaSegmentCount(), 4);
        for (int i = 1; i < recording.segments.size(); ++i) {
            QVERIFY(recording.segments[i].kind == SegmentKind::media);
            const QStringList boxes = boxTypes(recording.segments[i].data);
            // A screen segment carries two moof and mdat pairs where an audio-only segment carries
            // one. Comparing the complete list also rules out stray boxes and damaged sizes, which
            // boxTypes reports as extra entries.
            const QStringList pair =
                screen ? QStringList{"moof", "mdat", "moof", "mdat"} : QStringList{"moof", "mdat"};
            QCOMPARE(boxes, pair);
        }
    }

    // Checks the complete stream first and then each media segment alone, because a stream can
    // play from its start and still contain segments a player cannot begin with.
    void screenStreamDecodesBack() {
        Source source;
        Recording recording(screenSettings(1.0));
        feed(recording, source, 3.5, 1.5);
        QVERIFY(recording.writer->finishWriting());

        const Decoded decoded = decode(recording.all());
        QVERIFY(decoded.opened);
        QCOMPARE(decoded.videoCodec, QStringLiteral("h264"));
        QCOMPARE(decoded.profile, int(FF_PROFILE_H264_HIGH));
        QCOMPARE(decoded.videoWidth, 64);
        QCOMPARE(decoded.videoHeight, 48);
        QCOMPARE(decoded.audioCodec, QStringLiteral("aac"));
        QCOMPARE(decoded.audioRate, 48000);
        QCOMPARE(decoded.audioChannels, 1);

        QCOMPARE(decoded.pictures.size(), 105); // 3.5 s at 30 frames per second
        QCOMPARE(continuityFault(recording.all()), QString());
        // The decoded sound starts with priming samples, so the first captured sample plays this
        // much after zero. Pictures are shifted by the same amount; otherwise they would run ahead
        // of the sound.
        const double lead = double(SegmentWriter::audioPrimingTicks) / tick;
        QVERIFY(std::abs(decoded.pictures.first().time - lead) < 1e-3);
        QVERIFY(std::abs(decoded.pictures.last().time - (104.0 / 30 + lead)) < 1e-3);
        // All of the audio and nothing more than the priming frame and the
        // last frame's padding.
        const double audioSeconds = double(decoded.audio.size()) / 48000;
        // Worked out: 3.5 s are 168000 samples, which need 165 AAC frames of 1024 (168960). One
        // priming frame makes it 169984, below the limit of 171072.
        QVERIFY2(audioSeconds >= 3.5 && audioSeconds < 3.5 + 3 * 1024.0 / 48000,
                 qPrintable(QString::number(audioSeconds)));

        // Every segment opens with a key frame and decodes on its own after
        // the initialization segment.
        for (int i = 1; i < recording.segments.size(); ++i) {
            const Decoded alone = decode(recording.segments[0].data + recording.segments[i].data);
            QVERIFY(alone.opened);
            QVERIFY2(!alone.pictures.isEmpty(), qPrintable(QString::number(i)));
            QVERIFY2(alone.pictures.first().keyPacket, qPrintable(QString::number(i)));
            // Segment i covers second i - 1 onwards, shifted by the priming. The time comes from
            // the segment itself, since nothing before it was decoded, so a segment that restarted
            // its clock at zero would fail here.
            const double expectedStart = double(i - 1) + lead;
            QVERIFY2(std::abs(alone.pictures.first().time - expectedStart) < 1.0 / 30,
                     qPrintable(QString::number(alone.pictures.first().time)));
        }
    }

    // The counterpart without pictures: the sound alone has to cut the segments, and 2.5 s give
    // two full ones and a half.
    void audioStreamDecodesBack() {
        Source source;
        Recording recording(audioSettings(1.0));
        feed(recording, source, 2.5, 1.2, false);
        QVERIFY(recording.writer->finishWriting());
        QCOMPARE(recording.writer->mediaSegmentCount(), 3);

        const Decoded decoded = decode(recording.all());
        QVERIFY(decoded.opened);
        QVERIFY(decoded.videoCodec.isEmpty());
        QCOMPARE(decoded.audioRate, 48000);
        const double seconds = double(decoded.audio.size()) / 48000;
        QVERIFY2(seconds >= 2.5 && seconds < 2.5 + 3 * 1024.0 / 48000, qPrintable(QString::number(seconds)));
        // The priming samples are part of the stream and take up its first moments, so decoding
        // starts at exactly zero and not at the first captured sample.
        QCOMPARE(decoded.audioStart, 0.0);
        QCOMPARE(continuityFault(recording.all()), QString());

        // Each media segment plays on its own after the initialization
        // segment, starting near its boundary.
        for (int i = 1; i < recording.segments.size(); ++i) {
            const Decoded alone = decode(recording.segments[0].data + recording.segments[i].data);
            QVERIFY(alone.opened);
            QVERIFY(!alone.audio.empty());
            // AAC frames hold 1024 samples and a second is 46.875 of them, so a cut can only fall
            // near a boundary. One frame of distance is accepted; the small extra term absorbs
            // rounding, as the first segment starts at 0 while its boundary lies one priming
            // length later.
            const double boundary = double(i - 1) + double(SegmentWriter::audioPrimingTicks) / tick;
            QVERIFY2(std::abs(alone.audioStart - boundary) <= 1024.0 / 48000 + 1e-9,
                     qPrintable(QString::number(alone.audioStart)));
        }
    }

    // The audio-only stream can take the screen writer's AAC packets instead
    // of encoding the same samples again; what it writes is byte for byte
    // what it would have encoded itself, gaps of silence included.
    void audioEncodedOnceServesBothStreams_data() {
        QTest::addColumn<bool>("gap");
        QTest::newRow("continuous") << false;
        QTest::newRow("with a gap") << true;
    }
    // Runs three writers over the same sound: `screen` encodes it and keeps the packets,
    // `follower` writes those packets, and `alone` encodes for itself as the reference that
    // `follower` must match.
    void audioEncodedOnceServesBothStreams() {
        QFETCH(bool, gap);
        Source source;
        Recording screen(screenSettings(1.0));
        Recording follower(audioSettings(1.0));
        Recording alone(audioSettings(1.0));
        // Asked for before the first append, so that no packet is encoded without being kept.
        screen.writer->keepEncodedAudio();
        const std::int64_t frameTicks = tick / 30;
        const std::int64_t chunk = 4800;
        std::int64_t audioTime = 0;
        int index = 0;
        for (std::int64_t t = 0; t < 3 * tick; t += frameTicks, ++index) {
            QVERIFY(screen.writer->appendVideoFrame(source.picture(index, false), t));
            while (audioTime + chunk <= t) {
                // Leaves out three chunks from 1.0 s on, which is 0.3 s of sound. Since audioTime
                // still advances below, the next chunk arrives with a later time and the writers
                // see a hole, not a shorter recording.
                if (!(gap && audioTime >= tick && audioTime < tick + 3 * chunk)) {
                    const auto samples = audioSpan(audioTime, chunk, tick / 2, tick / 2 + tick / 10);
                    QVERIFY(screen.writer->appendAudio(samples.data(), chunk, audioTime));
                    // Packets are fetched after each append to the screen writer, so the follower
                    // gets them in small batches in encoding order, much as the samples came.
                    QVERIFY(follower.writer->appendEncodedAudio(screen.writer->takeEncodedAudio()));
                    QVERIFY(alone.writer->appendAudio(samples.data(), chunk, audioTime));
                }
                audioTime += chunk;
            }
        }
        // The order matters: finishing makes the screen writer's encoder give out its last
        // packets, and only then can the follower take them as it finishes. Finishing the follower
        // first would leave it without the end of the sound.
        QVERIFY(screen.writer->finishWriting());
        QVERIFY(follower.writer->finishWriting(screen.writer->takeEncodedAudio()));
        QVERIFY(alone.writer->finishWriting());
        // Taking the packets empties the store, so a packet is never handed out twice.
        QVERIFY(screen.writer->takeEncodedAudio().empty());

        QCOMPARE(follower.segments.size(), alone.segments.size());
        // At least two media segments beside the initialization segment. Without this the byte
        // comparison could pass on streams too short to contain a cut.
        QVERIFY(follower.segments.size() >= 3);
        QCOMPARE(follower.all(), alone.all());
        QCOMPARE(continuityFault(screen.all()), QString());
        QCOMPARE(continuityFault(follower.all()), QString());
        // The screen stream's audio is the same sound.
        const Decoded screenDecoded = decode(screen.all());
        const Decoded followerDecoded = decode(follower.all());
        QCOMPARE(screenDecoded.audio.size(), followerDecoded.audio.size());
        // Exact comparison of floats is justified here because both streams decode the same
        // packets with the same decoder.
        QVERIFY(screenDecoded.audio == followerDecoded.audio);
    }

    // When the picture stops coming, the last one lasts until the next, which
    // opens the next segment as a key frame: the sound does not cut the
    // screen stream in between, so the pictures of every segment join those
    // of the one before.
    void aStalledPictureLastsUntilTheNext() {
        Source source;
        Recording recording(screenSettings(1.0));
        // Appends silent chunks up to `until` and moves audioTime along through the reference, so
        // a second call carries on where the first one stopped.
        const auto appendAudioUntil = [&](std::int64_t& audioTime, std::int64_t until) {
            while (audioTime < until) {
                const auto samples = audioSpan(audioTime, 4800, 0, 0);
                QVERIFY(recording.writer->appendAudio(samples.data(), 4800, audioTime));
                audioTime += 4800;
            }
        };
        std::int64_t audioTime = 0;
        // Fifteen pictures reach only to 22400 ticks, about 0.47 s, well before the first boundary
        // at 1 s.
        for (int i = 0; i < 15; ++i)
            QVERIFY(recording.writer->appendVideoFrame(source.picture(i, false), std::int64_t(i) * 1600));
        appendAudioUntil(audioTime, std::int64_t(2.6 * tick));
        // The sound has passed two boundaries by now, yet nothing is cut: with pictures in the
        // stream, a cut waits for a picture that can open the next segment.
        QCOMPARE(recording.writer->mediaSegmentCount(), 0);
        // Drawn as a flash so that brightness alone can tell it from the fifteen before it.
        QVERIFY(recording.writer->appendVideoFrame(source.picture(99, true), std::int64_t(2.6 * tick)));
        appendAudioUntil(audioTime, std::int64_t(3.5 * tick));
        QVERIFY(recording.writer->finishWriting());

        QCOMPARE(recording.writer->mediaSegmentCount(), 2);
        QCOMPARE(continuityFault(recording.all()), QString());
        const double priming = double(SegmentWriter::audioPrimingTicks) / tick;
        // Index 2 is the second media segment, as index 0 holds the initialization segment.
        const Decoded second = decode(recording.segments[0].data + recording.segments[2].data);
        QCOMPARE(second.pictures.size(), 1);
        QVERIFY(std::abs(second.pictures[0].time - (2.6 + priming)) < 1e-3);
        QVERIFY(second.pictures[0].keyPacket);
        QVERIFY(second.pictures[0].luma > 200);
        const Decoded first = decode(recording.segments[0].data + recording.segments[1].data);
        QCOMPARE(first.pictures.size(), 15);
        // The fifteenth picture was captured at about 0.47 s and is held until 2.6 s, so the first
        // segment ends just where the second begins and leaves no hole in the video track.
        QVERIFY2(std::abs(first.videoEnd - (2.6 + priming)) < 1e-3,
                 qPrintable(QString::number(first.videoEnd)));
        const Decoded decoded = decode(recording.all());
        QCOMPARE(decoded.pictures.size(), 16);
        // The picture has the same time whether its segment is decoded alone or behind the others,
        // so a segment carries its absolute place in the stream.
        QVERIFY(std::abs(decoded.pictures.last().time - second.pictures[0].time) < 1e-6);
    }

    // The encoder may search less for motion from one picture to the next
    // and back (as the recorder asks when pictures pile up before it): every
    // picture is still written and decodes, at its own time.
    void encoderEffortChangesBetweenPictures() {
        Source source;
        Recording recording(screenSettings(1.0));
        QCOMPARE(recording.writer->videoEffort(), VideoEncoder::Effort::full);
        for (int i = 0; i < 60; ++i) {
            // Switches every ten pictures: 0 to 9 full, 10 to 19 reduced, and so on. Pictures 50
            // to 59 end on reduced effort, which is what is read back after the loop.
            recording.writer->setVideoEffort(i / 10 % 2 ? VideoEncoder::Effort::reduced
                                                        : VideoEncoder::Effort::full);
            QVERIFY(recording.writer->appendVideoFrame(source.picture(i, i == 35), std::int64_t(i) * 1600));
        }
        QCOMPARE(recording.writer->videoEffort(), VideoEncoder::Effort::reduced);
        // No sound was appended at all; a screen stream finishes properly with pictures alone.
        QVERIFY(recording.writer->finishWriting());
        QCOMPARE(continuityFault(recording.all()), QString());
        const Decoded decoded = decode(recording.all());
        QCOMPARE(decoded.pictures.size(), 60);
        const double priming = double(SegmentWriter::audioPrimingTicks) / tick;
        // The flash at picture 35 falls in a stretch of reduced effort. Its own time and
        // brightness, and a dark picture 36 right after, show that neither the order nor the
        // content suffers from the shorter search.
        QVERIFY(std::abs(decoded.pictures[35].time - (35 * 1600.0 / tick + priming)) < 1e-6);
        QVERIFY(decoded.pictures[35].luma > 200);
        QVERIFY(decoded.pictures[36].luma < 100);
    }

    // Until the first picture comes, the sound alone cuts the screen stream
    // into segments.
    void beforeTheFirstPictureTheSoundCutsSegments() {
        Source source;
        Recording recording(screenSettings(1.0));
        std::int64_t audioTime = 0;
        while (audioTime < 3 * tick) {
            const auto samples = audioSpan(audioTime, 4800, 0, 0);
            QVERIFY(recording.writer->appendAudio(samples.data(), 4800, audioTime));
            audioTime += 4800;
        }
        QVERIFY(recording.writer->mediaSegmentCount() >= 1);
        // Remembered before any picture arrives, so the segments known to contain only sound can
        // be told from the later ones.
        const int withoutPictures = recording.writer->mediaSegmentCount();
        // The first picture comes at 3 s, after all the sound, so the video track begins well
        // inside the stream.
        for (int i = 0; i < 30; ++i)
            QVERIFY(recording.writer->appendVideoFrame(source.picture(i, false), 3 * tick + i * 1600));
        QVERIFY(recording.writer->finishWriting());
        QCOMPARE(continuityFault(recording.all()), QString());
        for (int i = 1; i <= withoutPictures; ++i)
            QVERIFY(decode(recording.segments[0].data + recording.segments[i].data).pictures.isEmpty());
        const Decoded decoded = decode(recording.all());
        QCOMPARE(decoded.pictures.size(), 30);
        // Decoding cannot start on anything else, no matter how many segments of sound went
        // before.
        QVERIFY(decoded.pictures.first().keyPacket);
    }

    // Pictures that reach the writer well behind the sound (a busy machine's
    // converter lagging) are all written, each segment opening with a key
    // frame, and every track's segments join.
    void picturesFarBehindTheSoundStillJoin() {
        Source source;
        Recording recording(screenSettings(1.0));
        // Picture spacing varies between 1360 and 1840 ticks. 7919 leaves 2 when divided by 13, so
        // the offsets run through all thirteen steps from -240 to 240 before they repeat: they
        // look irregular, average out to 1600, and are the same in each run.
        std::int64_t audioTime = 0;
        int frames = 0;
        // Grabs a little off the 30 a second they aim at, as a busy machine's are.
        for (std::int64_t t = 0; t < 4 * tick; t += 1600 + (frames * 7919 % 13 - 6) * 40, ++frames) {
            // The sound runs a second and a half ahead of the pictures.
            while (audioTime < t + 3 * tick / 2) {
                const auto samples = audioSpan(audioTime, 4800, 0, 0);
                QVERIFY(recording.writer->appendAudio(samples.data(), 4800, audioTime));
                audioTime += 4800;
            }
            QVERIFY(recording.writer->appendVideoFrame(source.picture(frames, false), t));
        }
        QVERIFY(recording.writer->finishWriting());
        // The sound reaches about 5.5 s but the pictures only 4 s. Four segments show that the
        // cuts follow the pictures and not the sound that hurries ahead.
        QCOMPARE(recording.writer->mediaSegmentCount(), 4);
        QCOMPARE(continuityFault(recording.all()), QString());
        QCOMPARE(decode(recording.all()).pictures.size(), frames);
        // Starts at the second media segment; the first one opens with the first picture of the
        // stream in any case.
        for (int i = 2; i < recording.segments.size(); ++i)
            QVERIFY(
                decode(recording.segments[0].data + recording.segments[i].data).pictures.first().keyPacket);
    }

    // The last picture shows until the sound ends when the sound goes on
    // after it, so both tracks of the screen stream end together.
    void theLastPictureEndsWithTheSound() {
        Source source;
        Recording recording(screenSettings(1.0));
        // The pictures stop at 1 s while the sound below goes on to 2 s, so the last picture has
        // to be stretched by about a second.
        for (int i = 0; i < 30; ++i)
            QVERIFY(recording.writer->appendVideoFrame(source.picture(i, false), std::int64_t(i) * 1600));
        for (std::int64_t audioTime = 0; audioTime < 2 * tick; audioTime += 4800) {
            const auto samples = audioSpan(audioTime, 4800, 0, 0);
            QVERIFY(recording.writer->appendAudio(samples.data(), 4800, audioTime));
        }
        QVERIFY(recording.writer->finishWriting());
        const testing::StreamTimeline timeline = testing::fragmentTimeline(recording.all());
        QVERIFY(timeline.fault.isEmpty());
        std::map<std::uint32_t, std::uint64_t> ends;
        // Later fragments overwrite earlier ones, so what remains for a track is the end of the
        // last fragment listed for it.
        for (const testing::TrackFragment& fragment : timeline.fragments)
            ends[fragment.track] = fragment.end;
        // Both tracks must be present before the map's second entry is read below.
        QCOMPARE(ends.size(), std::size_t(2));
        // Compared as whole ticks, without tolerance: the tracks must end on the very same tick.
        QCOMPARE(ends.begin()->second, std::next(ends.begin())->second);
        // The sound is 2 s long, and the priming and the padding of the last AAC frame can only
        // add to it.
        QVERIFY(ends.begin()->second >= std::uint64_t(2 * tick));
    }

    void flashAndToneStayTogether_data() {
        QTest::addColumn<double>("eventAt");
        QTest::newRow("inside the first segment") << 0.5;
        QTest::newRow("across a boundary") << 1.98;
        QTest::newRow("late in the recording") << 3.1;
    }
    // Finds the flash by brightness and the tone by loudness in the decoded stream and compares
    // their times. This catches a shift in either track that checks on one track alone would miss.
    void flashAndToneStayTogether() {
        QFETCH(double, eventAt);
        Source source;
        Recording recording(screenSettings(1.0));
        feed(recording, source, 3.5, eventAt);
        QVERIFY(recording.writer->finishWriting());
        const Decoded decoded = decode(recording.all());
        QVERIFY(decoded.opened);

        double flashTime = -1;
        // The flash lasts three pictures, and the search stops at the first, which marks its
        // start.
        for (const auto& picture : decoded.pictures) {
            if (picture.luma > 200) {
                flashTime = picture.time;
                break;
            }
        }
        QVERIFY(flashTime >= 0);

        // Tone onset: the first 1 ms window whose level is well above the hum.
        double toneTime = -1;
        // 48 samples are one full period of the 1000 Hz tone, so the level of a window inside the
        // burst does not depend on its phase: about 0.57 for an amplitude of 0.8, far above the
        // 0.2 asked for.
        for (size_t i = 0; i + 48 < decoded.audio.size(); i += 48) {
            double sum = 0;
            for (size_t k = 0; k < 48; ++k)
                sum += double(decoded.audio[i + k]) * decoded.audio[i + k];
            if (std::sqrt(sum / 48) > 0.2) {
                // The window's offset counts from the first decoded sample, so the stream's own
                // start time has to be added before it can be compared with a picture time.
                toneTime = decoded.audioStart + double(i) / 48000;
                break;
            }
        }
        QVERIFY(toneTime >= 0);
        // The larger of one picture, about 33 ms, and one AAC frame, about 21 ms. With the event
        // at 1.98 s the flash waits for the picture at 2.0 s, so about 20 ms of difference come
        // from the picture grid alone.
        const double tolerance = std::max(1.0 / 30, 1024.0 / 48000);
        QVERIFY2(std::abs(flashTime - toneTime) <= tolerance,
                 qPrintable(QStringLiteral("flash %1 s, tone %2 s").arg(flashTime).arg(toneTime)));
        // Checked against the event itself as well, since flash and tone could agree with each
        // other and still both be late.
        QVERIFY(std::abs(flashTime - (eventAt + double(SegmentWriter::audioPrimingTicks) / tick)) < 1.0 / 30);
    }

    void audioGapsBecomeSilenceAndOverlapsAreCut() {
        Recording recording(audioSettings(1.0));
        // The burst range covers all times in use, so the whole buffer is tone. The same buffer is
        // then appended at three different times.
        const auto loud = audioSpan(0, 4800, 0, 1 << 30);
        QVERIFY(recording.writer->appendAudio(loud.data(), 4800, 0));
        QVERIFY(recording.writer->appendAudio(loud.data(), 4800, 9600));  // a 0.1 s gap
        QVERIFY(recording.writer->appendAudio(loud.data(), 4800, 12000)); // overlaps by 0.05 s
        QVERIFY(recording.writer->finishWriting());
        const Decoded decoded = decode(recording.all());
        QVERIFY(decoded.opened);
        // 0.1 + 0.1 silence + 0.05 + 0.1 = 16800 samples, plus the priming frame.
        const auto total = std::int64_t(decoded.audio.size());
        // The upper limit leaves room for priming and padding: 16800 samples need 17 AAC frames,
        // and with the priming frame that makes 18432, below 18848.
        QVERIFY2(total >= 16800 && total <= 16800 + 2 * 1024, qPrintable(QString::number(total)));
        // Root mean square level of a range of decoded samples. The range must not be empty and
        // must lie inside the decoded sound.
        const auto rms = [&](std::int64_t from, std::int64_t to) {
            double sum = 0;
            for (std::int64_t i = from; i < to; ++i)
                sum += double(decoded.audio[size_t(i)]) * decoded.audio[size_t(i)];
            return std::sqrt(sum / double(to - from));
        };
        // Capture time n is found at sample priming + n. The ranges also keep some distance from
        // the edges at 4800 and 9600, because the codec blurs abrupt changes over neighbouring
        // samples.
        const std::int64_t priming = SegmentWriter::audioPrimingTicks;
        QVERIFY(rms(priming + 1000, priming + 4000) > 0.3);
        QVERIFY(rms(priming + 6000, priming + 9000) < 0.05);
        // This range runs across 14400, where the second buffer ends and the third one carries on,
        // so the sound must continue there without a hole.
        QVERIFY(rms(priming + 10000, priming + 16000) > 0.3);
    }

    // A single append has to bridge 19.9 s. The silence put in crosses the boundaries at 8 s and
    // 16 s, so segments must be cut while the gap is being filled, which gives three for 20.1 s.
    void longGapIsEncodedAsSilence() {
        Recording recording(audioSettings(8.0));
        const auto loud = audioSpan(0, 4800, 0, 1 << 30);
        QVERIFY(recording.writer->appendAudio(loud.data(), 4800, 0));
        QVERIFY(recording.writer->appendAudio(loud.data(), 4800, 20 * tick));
        QVERIFY(recording.writer->finishWriting());
        QCOMPARE(recording.writer->mediaSegmentCount(), 3);
        const Decoded decoded = decode(recording.all());
        const double seconds = double(decoded.audio.size()) / tick;
        // The tolerance is three AAC frames, 64 ms, for priming and padding.
        QVERIFY2(std::abs(seconds - 20.1) < 3 * 1024.0 / tick, qPrintable(QString::number(seconds)));
    }

    // A frame that does not move time forward is dropped, yet the append still returns true: to
    // the caller it is no failure, and the recording goes on.
    void framesOutOfOrderOrResizedAreHandled() {
        Recording recording(screenSettings(1.0));
        Source small;
        Source large;
        large.width = 100;
        large.height = 75;
        QVERIFY(recording.writer->appendVideoFrame(small.picture(0, false), 0));
        QVERIFY(recording.writer->appendVideoFrame(small.picture(1, false), 1600));
        QVERIFY(recording.writer->appendVideoFrame(small.picture(2, false), 1600));  // same time: skipped
        QVERIFY(recording.writer->appendVideoFrame(small.picture(3, false), 800));   // earlier: skipped
        QVERIFY(recording.writer->appendVideoFrame(large.picture(4, true), 3200));   // scaled to fit
        QVERIFY(recording.writer->appendVideoFrame(small.picture(5, false), 20000)); // irregular spacing
        QVERIFY(recording.writer->finishWriting());
        const Decoded decoded = decode(recording.all());
        // Six frames went in and two were skipped.
        QCOMPARE(decoded.pictures.size(), 4);
        // Each picture keeps its own capture time.
        const QList<int> times{0, 1600, 3200, 20000};
        for (int i = 0; i < 4; ++i) {
            // One tick is about 21 microseconds, so a tolerance of 1e-6 s demands the exact tick.
            // Rounding the times to a regular 30 fps grid would fail at 20000.
            const double expected = double(times[i] + SegmentWriter::audioPrimingTicks) / tick;
            QVERIFY2(std::abs(decoded.pictures[i].time - expected) < 1e-6, qPrintable(QString::number(i)));
        }
        QCOMPARE(decoded.videoWidth, 64);
        // Index 2 is the larger frame, drawn as a flash, so its brightness shows that its content
        // was scaled in and not left out.
        QVERIFY(decoded.pictures[2].luma > 200);
    }

    // Capture times jitter and frames go missing; across many segments every
    // picture must still play at its own capture time, or the picture would
    // drift away from the sound.
    // Pictures converted ahead, on another thread, make the very stream the
    // writer makes of the same frames converting them itself: same order,
    // same key frames, same pixels, including a frame of another size.
    void convertedPicturesEncodeAsTheWriterWould() {
        Source small;
        Source large{96, 60, {}};
        Recording own(screenSettings(1.0));
        Recording ahead(screenSettings(1.0));
        // Must have the size of the two recordings, because the writer does not scale pictures
        // that are already converted.
        VideoFrameConverter converter(64, 48);
        for (int i = 0; i < 75; ++i) {
            Source& source = i == 40 ? large : small;
            const std::int64_t t = std::int64_t(i) * 1600;
            QVERIFY(own.writer->appendVideoFrame(source.picture(i, i == 30), t));
            // get() waits for the conversion at once, so the converter and the Source are used by
            // one thread at a time even though the conversions run on another thread than the
            // appends.
            VideoFrameConverter::Picture picture = std::async(std::launch::async, [&] {
                                                       return converter.convert(source.picture(i, i == 30));
                                                   }).get();
            QVERIFY(picture);
            QVERIFY(ahead.writer->appendVideoPicture(picture.get(), t));
        }
        QVERIFY(own.writer->finishWriting());
        QVERIFY(ahead.writer->finishWriting());
        QCOMPARE(ahead.segments.size(), own.segments.size());
        // Comparing bytes and not only decoded pictures also covers key frame placement, timing
        // and the segment structure.
        QCOMPARE(ahead.all(), own.all());
        const Decoded decoded = decode(ahead.all());
        QCOMPARE(decoded.pictures.size(), 75);
    }

    // A picture the encoder cannot take fails the writer as an unencoded frame.
    void aPictureOfAnotherSizeIsRefused() {
        // The frame is 96 x 60 and so is the converter, so the conversion succeeds and only the
        // writer, set up for 64 x 48, can object.
        Recording recording(screenSettings(1.0));
        VideoFrameConverter converter(96, 60);
        Source source{96, 60, {}};
        const VideoFrameConverter::Picture picture = converter.convert(source.picture(0, false));
        QVERIFY(picture);
        QVERIFY(!recording.writer->appendVideoPicture(picture.get(), 0));
        QCOMPARE(recording.writer->status(), SegmentWriter::Status::failed);
        QVERIFY(recording.writer->error());
        // The writer has already failed here, so this shows that it goes on refusing. It says
        // nothing about what a working writer does with a null picture.
        QVERIFY(!recording.writer->appendVideoPicture(nullptr, 1600));
    }

    // A frame that shows nothing new is not encoded: the one before lasts
    // until the next new picture. Only where a segment has to begin is the
    // unchanged picture written, as the key frame that opens it, so the
    // segments keep their interval; and the last picture lasts until the
    // last frame offered.
    void unchangedPicturesAreWrittenOnlyWhereASegmentBegins() {
        Source source;
        Recording recording(screenSettings(1.0));
        VideoFrameConverter converter(64, 48);
        const std::int64_t frameTicks = tick / 30;
        // New pictures: the first five, and a flash at frame 50 (about 1.67 s).
        const auto isNew = [](int i) {
            return i < 5 || i == 50;
        };
        QList<std::int64_t> offered;
        std::int64_t audioTime = 0;
        // Keeps the last new picture across iterations, because an unchanged frame at a boundary
        // is written from it.
        VideoFrameConverter::Picture picture;
        for (int i = 0; i < 105; ++i) {
            const std::int64_t t = std::int64_t(i) * frameTicks;
            offered.append(t);
            if (isNew(i)) {
                picture = converter.convert(source.picture(i, i == 50));
                QVERIFY(picture);
                QVERIFY(recording.writer->appendVideoPicture(picture.get(), t));
            } else {
                QVERIFY(recording.writer->appendUnchangedPicture(picture.get(), t));
            }
            // Same delay as in feed, but without a final delivery: the sound stops at 153600
            // ticks, 3.2 s, and the pictures outlast it.
            while (audioTime + 4800 + 9600 <= t) {
                const auto samples = audioSpan(audioTime, 4800, 0, 0);
                QVERIFY(recording.writer->appendAudio(samples.data(), 4800, audioTime));
                audioTime += 4800;
            }
        }
        QVERIFY(recording.writer->finishWriting());

        // 3.5 s in segments of 1 s: four media segments, each but the first
        // opening on its boundary with a key frame of the still picture.
        QCOMPARE(recording.writer->mediaSegmentCount(), 4);
        const double priming = double(SegmentWriter::audioPrimingTicks) / tick;
        // Covers the second to the fourth media segment, at indices 2 to 4. Their boundaries are
        // frames 30, 60 and 90, and none of these is a new picture.
        for (int segment = 1; segment < 4; ++segment) {
            const Decoded part = decode(recording.segments[0].data + recording.segments[1 + segment].data);
            QVERIFY(!part.pictures.isEmpty());
            QVERIFY(part.pictures.first().keyPacket);
            // The first frame offered at or after the boundary.
            const double boundary = double(segment) + priming;
            QVERIFY2(part.pictures.first().time > boundary - 1e-6 &&
                         part.pictures.first().time < boundary + 1.0 / 30 + 1e-6,
                     qPrintable(QString::number(part.pictures.first().time)));
        }

        const Decoded decoded = decode(recording.all());
        // Five new pictures, the flash, and the three boundary frames.
        QCOMPARE(decoded.pictures.size(), 9);
        // Times must rise strictly. A repeated picture written at the time of the one before would
        // show up as an equal pair.
        for (int i = 1; i < decoded.pictures.size(); ++i)
            QVERIFY(decoded.pictures[i].time > decoded.pictures[i - 1].time);
        // The flash plays at its own time, and the still picture after it
        // is the flash still.
        const auto flash = std::find_if(decoded.pictures.begin(), decoded.pictures.end(),
                                        [](const Decoded::Picture& p) { return p.luma > 200; });
        QVERIFY(flash != decoded.pictures.end());
        // Frame 50 was offered at 80000 ticks. It lies inside a segment, so its time shows that
        // pictures which were left out do not shift the ones that follow.
        QVERIFY(std::abs(flash->time - (double(offered[50]) / tick + priming)) < 1e-6);
        // The last picture written is the boundary frame at 3 s. It repeats the flash, because
        // nothing new came after frame 50.
        QVERIFY(decoded.pictures.last().luma > 200);
        // The recording lasts until the last frame offered, plus one frame.
        const double expectedEnd = double(offered.last() + frameTicks) / tick + priming;
        QVERIFY2(
            std::abs(decoded.videoEnd - expectedEnd) < 1e-6,
            qPrintable(
                QStringLiteral("video ends at %1 s, expected %2 s").arg(decoded.videoEnd).arg(expectedEnd)));
    }

    // With chunks, a segment reaches the handler a chunk at a time: key
    // frames stay at the segments' starts, and whatever chunks a recording
    // cut short kept play to the end of the last one, a still screen's
    // picture included.
    void chunksPlayToTheirOwnEnd_data() {
        QTest::addColumn<bool>("screen");
        QTest::newRow("screen") << true;
        QTest::newRow("audio only") << false;
    }
    // Nine half-second chunks make up segments of two seconds. The stream is decoded again after
    // each added chunk, as if the recording had broken off there, and it must last up to that
    // point.
    void chunksPlayToTheirOwnEnd() {
        QFETCH(bool, screen);
        Source source;
        SegmentWriter::Settings settings = screen ? screenSettings(2.0) : audioSettings(2.0);
        settings.chunkSeconds = 0.5;
        Recording recording(settings);
        VideoFrameConverter converter(64, 48);
        const std::int64_t frameTicks = tick / 30;
        std::int64_t audioTime = 0;
        VideoFrameConverter::Picture picture;
        // 4.5 s; the picture changes only in its first 0.2 s.
        for (int i = 0; i < 135; ++i) {
            const std::int64_t t = std::int64_t(i) * frameTicks;
            if (screen && i < 6) {
                picture = converter.convert(source.picture(i, false));
                QVERIFY(picture);
                QVERIFY(recording.writer->appendVideoPicture(picture.get(), t));
            } else if (screen) {
                QVERIFY(recording.writer->appendUnchangedPicture(picture.get(), t));
            }
            while (audioTime + 4800 <= t) {
                const auto samples = audioSpan(audioTime, 4800, 0, 0);
                QVERIFY(recording.writer->appendAudio(samples.data(), 4800, audioTime));
                audioTime += 4800;
            }
        }
        QVERIFY(recording.writer->finishWriting());

        // Nine chunks of 0.5 s, the last one ended by the finish, each
        // starting where the one before ended.
        QCOMPARE(recording.writer->mediaSegmentCount(), 9);
        QCOMPARE(continuityFault(recording.all()), QString());
        const double priming = double(SegmentWriter::audioPrimingTicks) / tick;
        // Grows by one chunk per round, always from the initialization segment on. It stands for
        // what is left of a recording cut short after that chunk.
        QByteArray kept = recording.segments[0].data;
        // The ninth chunk is left out: it was ended by the finish and not by its length, so the
        // half-second rule for the end does not apply to it.
        for (int chunk = 1; chunk < 9; ++chunk) {
            kept += recording.segments[chunk].data;
            const Decoded decoded = decode(kept);
            QVERIFY(decoded.opened);
            // Chunk 3, for example, has to play to 1.5 s plus the priming.
            const double end = 0.5 * chunk + priming;
            if (screen) {
                // The picture lasts up to the first frame at or after the chunk's end.
                QVERIFY2(
                    decoded.videoEnd > end - 1e-6 && decoded.videoEnd < end + 1.0 / 30 + 1e-6,
                    qPrintable(QStringLiteral("chunk %1 plays to %2 s").arg(chunk).arg(decoded.videoEnd)));
                // Where a chunk begins a key frame only where a segment does.
                for (const Decoded::Picture& shown : decoded.pictures) {
                    // The small addition keeps a time just below a boundary, due to rounding, from
                    // coming out as nearly 0.5 or 2.0 instead of nearly 0. A picture at 0.5 s
                    // gives 0 into the chunk and 0.5 into the segment, so it must not be a key
                    // frame; one at 2.0 s gives 0 for both and must be one.
                    const double intoChunk = std::fmod(shown.time - priming + 1e-6, 0.5);
                    const double intoSegment = std::fmod(shown.time - priming + 1e-6, 2.0);
                    // Skips the changing pictures at the start and any picture that does not open
                    // a chunk, so only the repeated still pictures at chunk starts are judged.
                    if (shown.time < 0.4 || intoChunk >= 1.0 / 30)
                        continue;
                    QVERIFY2(shown.keyPacket == (intoSegment < 1.0 / 30),
                             qPrintable(QStringLiteral("a picture at %1 s").arg(shown.time)));
                }
            } else {
                const double seconds = double(decoded.audio.size()) / 48000;
                // Two AAC frames, about 43 ms, because sound can be cut only between whole frames.
                // The priming counts on both sides: the decoded samples contain it, and so does
                // `end`.
                QVERIFY2(std::abs(seconds - end) <= 2 * 1024.0 / 48000,
                         qPrintable(QStringLiteral("chunk %1 plays %2 s").arg(chunk).arg(seconds)));
            }
        }
    }

    // Where a picture is noted to have changed is all the encoder looks at;
    // the rest is taken from the picture before. Notes that leave a change
    // out leave it out of the recording (which shows that they reach the
    // encoder at all), and a note covers every macroblock it touches.
    void notedChangesAreAllTheEncoderLooksAt_data() {
        QTest::addColumn<bool>("noted"); // false: no notes, changed anywhere
        QTest::addColumn<QList<QRect>>("areas");
        QTest::addColumn<bool>("firstShows"); // the top-left macroblock
        QTest::addColumn<bool>("lastShows");  // the bottom-right one
        QTest::newRow("no notes") << false << QList<QRect>{} << true << true;
        // The second area, columns 50 to 59 and rows 40 to 43, covers only part of the
        // bottom-right macroblock, which still has to be updated as a whole.
        QTest::newRow("both") << true << QList<QRect>{QRect(0, 0, 16, 16), QRect(50, 40, 10, 4)} << true
                              << true;
        QTest::newRow("the first") << true << QList<QRect>{QRect(0, 0, 16, 16)} << true << false;
        // Pixel 15, 15 is the last one inside the top-left macroblock, so this single pixel has to
        // count for the whole block.
        QTest::newRow("a pixel of the first") << true << QList<QRect>{QRect(15, 15, 1, 1)} << true << false;
        // Pixel 16, 16 is the first of the macroblock diagonally below, which did not change. Both
        // real changes go unmentioned and must stay out of the picture.
        QTest::newRow("a pixel beyond it") << true << QList<QRect>{QRect(16, 16, 1, 1)} << false << false;
        QTest::newRow("nothing") << true << QList<QRect>{} << false << false;
    }
    // Encodes a page twice, the second time with two corner blocks made lighter, and passes the
    // areas of the row as notes. Whether each corner turns light in the decoded second picture
    // shows which notes the encoder followed.
    void notedChangesAreAllTheEncoderLooksAt() {
        QFETCH(bool, noted);
        QFETCH(QList<QRect>, areas);
        QFETCH(bool, firstShows);
        QFETCH(bool, lastShows);
        Recording recording(screenSettings(1.0));
        VideoFrameConverter converter(64, 48);
        std::vector<std::uint8_t> pixels(std::size_t(64) * 48 * 4);
        // A striped page; `lit` makes the stripes of the first and last
        // macroblocks light (the same stripes: the encoder weighs their
        // detail alike, and would look again at a block that lost it).
        const auto draw = [&](bool lit) {
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const bool block = (x < 16 && y < 16) || (x >= 48 && y >= 32);
                    std::uint8_t* p = &pixels[std::size_t((y * 64 + x) * 4)];
                    // Stripes of 40 and 90 become 200 and 250 when lit: the mean rises from 65 to
                    // 225 while the contrast stays 50, and the largest value still fits a byte.
                    // The limit of 150 below lies between the two means.
                    p[0] = p[1] = p[2] = std::uint8_t((x + y) % 6 < 3 ? 40 : 90) + (lit && block ? 160 : 0);
                    p[3] = 255;
                }
            }
            return converter.convert(BgraFrame{pixels.data(), 64 * 4, 64, 48});
        };
        VideoFrameConverter::Picture before = draw(false);
        QVERIFY(before);
        QVERIFY(recording.writer->appendVideoPicture(before.get(), 0));
        // From here on the test no longer holds the first picture, so the second one has to be
        // encoded without the caller keeping its predecessor.
        before.reset();
        const VideoFrameConverter::Picture after = draw(true);
        QVERIFY(after);
        const std::vector<QRect> notes(areas.begin(), areas.end());
        // A null pointer and an empty list mean opposite things: without notes the picture may
        // have changed anywhere, while an empty list says that nothing changed.
        QVERIFY(recording.writer->appendVideoPicture(after.get(), 1600, noted ? &notes : nullptr));
        QVERIFY(recording.writer->finishWriting());

        const Decoded decoded = decode(recording.all());
        QCOMPARE(decoded.pictures.size(), 2);
        // The second picture is the one that was noted; the first has nothing before it to take
        // content from.
        const std::vector<double>& blocks = decoded.pictures[1].blockLuma;
        QCOMPARE(blocks.size(), std::size_t(12));
        QVERIFY2((blocks.front() > 150) == firstShows, qPrintable(QString::number(blocks.front())));
        QVERIFY2((blocks.back() > 150) == lastShows, qPrintable(QString::number(blocks.back())));
    }

    void irregularFrameTimesSurviveSegmentBoundaries() {
        Source source;
        Recording recording(screenSettings(0.5));
        QList<std::int64_t> times;
        std::int64_t t = 0;
        for (int i = 0; i < 150; ++i) {
            // Adds two kinds of irregularity: jitter of up to 240 ticks either way, and 4800 extra
            // ticks at each seventeenth picture, as if three frames had been missed. The first
            // picture comes at 6160, so the stream does not begin at zero either.
            t += 1600 + ((i * 7919) % 13 - 6) * 40 + (i % 17 == 0 ? 4800 : 0);
            times.append(t);
            QVERIFY(recording.writer->appendVideoFrame(source.picture(i, false), t));
        }
        QVERIFY(recording.writer->finishWriting());
        // The jitter cancels out over the 150 pictures and the last one comes at 283200 ticks, 5.9
        // s. With half-second segments that makes plenty of boundaries for an error to build up
        // over.
        QVERIFY(recording.writer->mediaSegmentCount() >= 10);
        QCOMPARE(continuityFault(recording.all()), QString());
        const Decoded decoded = decode(recording.all());
        QCOMPARE(decoded.pictures.size(), times.size());
        for (int i = 0; i < times.size(); ++i) {
            const double expected = double(times[i] + SegmentWriter::audioPrimingTicks) / tick;
            // Compared with each picture's own capture time and not with the distance to its
            // neighbour, so a small error per segment would add up and be noticed.
            QVERIFY2(std::abs(decoded.pictures[i].time - expected) < 1e-6,
                     qPrintable(QStringLiteral("picture %1 at %2 s, expected %3 s")
                                    .arg(i)
                                    .arg(decoded.pictures[i].time)
                                    .arg(expected)));
        }
    }

    void fullHdFrames() {
        Source source;
        source.width = 1920;
        source.height = 1080;
        Recording recording(screenSettings(0.2, 1920, 1080));
        // Twelve pictures cover 0.4 s, two segments of 0.2 s. Multiplying the index by 40 moves
        // the bar 40 pixels per picture, so there is real motion to encode at this size.
        for (int i = 0; i < 12; ++i)
            QVERIFY(
                recording.writer->appendVideoFrame(source.picture(i * 40, i == 7), std::int64_t(i) * 1600));
        QVERIFY(recording.writer->finishWriting());
        QCOMPARE(recording.writer->mediaSegmentCount(), 2);
        const Decoded decoded = decode(recording.all());
        QCOMPARE(decoded.videoWidth, 1920);
        // 1080 is not a multiple of 16, so H.264 codes 1088 lines and notes how many to crop.
        // Reading back 1080 shows that the cropping is stated in the stream.
        QCOMPARE(decoded.videoHeight, 1080);
        QCOMPARE(decoded.pictures.size(), 12);
        // Picture 7 directly follows picture 6, which opens the second segment, so the bright
        // picture must not leak into the dark key frame before it.
        QVERIFY(decoded.pictures[7].luma > 200);
        QVERIFY(decoded.pictures[6].luma < 100);
        // At this size the encoder works in several slices at once; the
        // stream stays High profile and each segment still opens with a key
        // frame.
        QCOMPARE(decoded.profile, int(FF_PROFILE_H264_HIGH));
        for (int i = 1; i < recording.segments.size(); ++i) {
            const Decoded alone = decode(recording.segments[0].data + recording.segments[i].data);
            QVERIFY2(!alone.pictures.isEmpty() && alone.pictures.first().keyPacket,
                     qPrintable(QString::number(i)));
        }
    }

    void setupFailures_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QByteArray>("preset");
        QTest::addColumn<QString>("message");
        // H.264 High profile stores colour at half the width and height, so a picture with an odd
        // number of columns cannot be encoded.
        QTest::newRow("odd width") << 65 << 48 << QByteArray(VideoEncoder::defaultPreset)
                                   << RecorderError::h264Unsupported;
        QTest::newRow("no size") << 0 << 0 << QByteArray(VideoEncoder::defaultPreset)
                                 << RecorderError::h264Unsupported;
        QTest::newRow("unknown preset") << 64 << 48 << QByteArray("warp") << RecorderError::h264Unsupported;
    }
    // Settings the encoder cannot use must be reported by the constructor, as an exception, before
    // any writing starts. The three causes share one message, so callers need not tell them apart.
    void setupFailures() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QByteArray, preset);
        QFETCH(QString, message);
        auto settings = screenSettings(1.0, width, height);
        settings.x264Preset = preset;
        try {
            SegmentWriter writer(settings, {});
            // Reached only if the constructor did not throw, which would otherwise let the test
            // pass without checking anything.
            QFAIL("the writer was built");
        } catch (const RecorderError& error) {
            QCOMPARE(error.kind(), RecorderError::Kind::setupFailed);
            QCOMPARE(error.message(), message);
        }
    }

    // One good frame goes first, so the failure hits a writer that is already at work and not one
    // that never started.
    void failuresDuringWriting() {
        Recording recording(screenSettings(1.0));
        Source source;
        QVERIFY(recording.writer->appendVideoFrame(source.picture(0, false), 0));
        // A frame without pixels cannot be encoded: the writer fails for good.
        QVERIFY(!recording.writer->appendVideoFrame(BgraFrame{}, 1600));
        QCOMPARE(recording.writer->status(), SegmentWriter::Status::failed);
        QCOMPARE(recording.writer->error()->message(), QString::fromUtf8(RecorderError::frameNotEncoded));
        QVERIFY(!recording.writer->isReadyForMoreMediaData());
        // These samples are valid; they are refused only because of the earlier failure with the
        // picture.
        const auto samples = audioSpan(0, 4800, 0, 0);
        QVERIFY(!recording.writer->appendAudio(samples.data(), 4800, 0));
        QVERIFY(!recording.writer->finishWriting());
        // The first failure stays.
        QCOMPARE(recording.writer->error()->message(), QString::fromUtf8(RecorderError::frameNotEncoded));
    }

    void audioFailureNamesItsStream_data() {
        QTest::addColumn<bool>("screen");
        QTest::addColumn<QString>("message");
        QTest::newRow("screen") << true << RecorderError::screenAudioNotAdded;
        QTest::newRow("audio only") << false << RecorderError::audioNotEncoded;
    }
    // An append without samples fails on either kind of stream. The message has to name the stream
    // concerned, while the kind of error is the same for both.
    void audioFailureNamesItsStream() {
        QFETCH(bool, screen);
        QFETCH(QString, message);
        Recording recording(screen ? screenSettings(1.0) : audioSettings(1.0));
        QVERIFY(!recording.writer->appendAudio(nullptr, 0, 0));
        QCOMPARE(recording.writer->error()->message(), message);
        QCOMPARE(recording.writer->error()->kind(), RecorderError::Kind::encodingFailed);
    }

    // Refusing input outside the writing phase returns false but records no error, so a caller
    // must look at error() or status() to tell it from a failure. The writer is given an empty
    // handler, which it accepts.
    void notWritingIsNotAnError() {
        SegmentWriter writer(audioSettings(1.0), {});
        const auto samples = audioSpan(0, 1024, 0, 0);
        QVERIFY(!writer.isReadyForMoreMediaData()); // not started yet
        QVERIFY(!writer.appendAudio(samples.data(), 1024, 0));
        writer.startWriting();
        QVERIFY(writer.isReadyForMoreMediaData());
        // Closes the inputs without finishing: appends are refused from here on, yet the status
        // remains writing until finishWriting is called.
        writer.markInputsFinished();
        QVERIFY(!writer.appendAudio(samples.data(), 1024, 0));
        QVERIFY(!writer.error());
        QCOMPARE(writer.status(), SegmentWriter::Status::writing);
        // Nothing was appended: it finishes, but without a media segment.
        QVERIFY(writer.finishWriting());
        QCOMPARE(writer.mediaSegmentCount(), 0);
        // Finishing works once; a second call returns false.
        QVERIFY(!writer.finishWriting());
    }

    // A failed start cancels the writers on the writer queue while captured
    // frames and audio may still be queued there; the queued appends must
    // find a cancelled writer, never freed encoders.
    void cancelOnTheWriterQueueWhileAppendsAreQueued() {
        // All work on the writer happens in jobs of this queue, from building to destroying it, so
        // the test thread never touches the writer itself.
        SerialQueue writerQueue(QStringLiteral("screenrec.writer"));
        QList<Segment> segments;
        std::unique_ptr<SegmentWriter> writer;
        // Waits until the writer exists and has started, since the jobs queued below use it
        // without checking.
        writerQueue.sync([&] {
            writer = std::make_unique<SegmentWriter>(screenSettings(1.0),
                                                     [&](SegmentKind kind, const QByteArray& data) {
                                                         segments.append({kind, data});
                                                     });
            writer->startWriting();
        });
        Source source;
        // Counted on the queue's thread and read on the test's thread.
        std::atomic<int> refused{0};
        for (int i = 0; i < 60; ++i) {
            // The index is captured by value because the loop has moved on by the time the job
            // runs. All else is captured by reference and stays alive, since the sync call further
            // down waits for the queued jobs.
            writerQueue.async([&, i] {
                const auto samples = audioSpan(std::int64_t(i) * 1600, 1600, 0, 0);
                const bool audio = writer->appendAudio(samples.data(), 1600, std::int64_t(i) * 1600);
                const bool video = writer->appendVideoFrame(source.picture(i, false), std::int64_t(i) * 1600);
                if (!audio || !video)
                    ++refused;
            });
            // Queued behind job 20 and ahead of job 21, so the place of the cancellation among the
            // appends is fixed and does not depend on timing.
            if (i == 20)
                writerQueue.async([&] { writer->cancelWriting(); });
        }
        SegmentWriter::Status status = SegmentWriter::Status::unknown;
        bool hasError = true;
        bool finished = true;
        // Runs after all the jobs above. Results are copied into locals and checked outside,
        // because a failing check inside the lambda would leave only the lambda. The writer is
        // also destroyed here, on the queue that used it.
        writerQueue.sync([&] {
            status = writer->status();
            hasError = writer->error().has_value();
            finished = writer->finishWriting();
            writer.reset();
        });
        QCOMPARE(status, SegmentWriter::Status::cancelled);
        QVERIFY(!hasError);
        QVERIFY(!finished);
        // Jobs 0 to 20 ran before the cancellation and were accepted; 21 to 59 came after it, and
        // those are 39. A job counts once even when both of its appends are refused.
        QCOMPARE(refused.load(), 39);
        QVERIFY(!segments.isEmpty());
        QVERIFY(segments.first().kind == SegmentKind::initialization);
    }

    void captureRelativeTimes_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("origin");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("at the origin") << qint64(1'000) << qint64(1'000) << false << qint64(0);
        // Times are given in nanoseconds and results in ticks: a difference of 1'000'000'000 ns is
        // one second, so 48000 ticks.
        QTest::newRow("one second later") << qint64(1'000'001'000) << qint64(1'000) << false << qint64(48000);
        QTest::newRow("before the origin") << qint64(500) << qint64(1'000) << false << qint64(0);
        // One tick is about 20833.3 ns and half of one about 10416.7, so 10417 is the first whole
        // nanosecond that rounds up to 1.
        QTest::newRow("rounded half away") << qint64(10'417) << qint64(0) << false << qint64(1);
        QTest::newRow("no time") << qint64(0) << qint64(0) << true << qint64(0);
        // Subtracting these two values directly would overflow 64 bits. A time before the origin
        // must give 0 even at this distance.
        QTest::newRow("far before an origin near the end of the clock")
            << std::numeric_limits<qint64>::min() << std::numeric_limits<qint64>::max() << false << qint64(0);
    }
    void captureRelativeTimes() {
        QFETCH(qint64, time);
        QFETCH(qint64, origin);
        QFETCH(bool, absent);
        QFETCH(qint64, expected);
        const std::optional<std::int64_t> hostTime =
            absent ? std::nullopt : std::optional<std::int64_t>(time);
        QCOMPARE(SegmentWriter::captureRelativeTime(hostTime, origin), expected);
        // Without an origin there is nothing to measure from, so the result is 0 whatever the time
        // is.
        QCOMPARE(SegmentWriter::captureRelativeTime(time, std::nullopt), qint64(0));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestSegmentWriter)
#include "tst_SegmentWriter.moc"
