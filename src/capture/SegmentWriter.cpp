#include "capture/SegmentWriter.h"

#include "capture/CaptureLogging.h"
#include "capture/FFmpegLog.h"
#include "capture/HostClock.h"
#include "capture/VideoEncoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace murlane {

namespace {

QString ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void logWriterFailure(const char* step, int code) {
    qCWarning(lcCapture).noquote() << "Segment writer:" << step << "failed:" << ffmpegError(code);
}

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

constexpr int avioBufferSize = 64 * 1024;
// Before the first picture, audio this far past a boundary cuts the segment.
constexpr std::int64_t pictureAwaitedTicks = SegmentWriter::timescale;

} // namespace

struct SegmentWriter::Encoder {
    Settings settings;
    SegmentHandler onSegment;
    bool hasVideo = false;

    Status status = Status::unknown;
    std::optional<RecorderError> error;
    bool inputsFinished = false;

    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    std::unique_ptr<VideoEncoder> video;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    FramePtr audioFrame;
    PacketPtr packet;
    PacketPtr heldVideo; // see releaseHeldVideo()

    QByteArray written; // bytes the muxer wrote since the last segment
    int mediaSegments = 0;

    std::int64_t segmentTicks = 0;
    std::int64_t nextBoundary = 0; // muxer timeline: priming lead + k × segment
    std::int64_t chunkTicks = 0;   // 0: segments are handed over whole
    std::int64_t nextChunk = 0;    // muxer timeline: priming lead + k × chunk
    std::optional<std::int64_t> lastVideoTime;
    bool videoBegun = false;                       // a picture has been encoded
    std::optional<std::int64_t> cutBeforeVideoPts; // flush before the frame at or after it
    bool cutNeedsKeyFrame = true;                  // ... when it is a key frame (a segment's start)

    // Muxer time where the audio written so far ends.
    std::int64_t audioEnd = 0;

    bool keepsEncodedAudio = false;
    // Copies of the AAC packets written, while kept; they outlive the
    // encoder, so the last ones can be taken after the finish.
    EncodedAudio encodedAudio;

    std::vector<float> pendingAudio;
    std::optional<std::int64_t> nextAudioTime; // capture time of the first pending sample
    std::int64_t audioFramePts = 0;

    ~Encoder() { release(); }

    void release() {
        video.reset();
        avcodec_free_context(&audio);
        if (format)
            avformat_free_context(format);
        format = nullptr;
        videoStream = audioStream = nullptr;
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        audioFrame.reset();
        packet.reset();
        heldVideo.reset();
        pendingAudio.clear();
    }

    const char* appendAudioFailure() const {
        return hasVideo ? RecorderError::screenAudioNotAdded : RecorderError::audioNotEncoded;
    }

    void fail(const char* message) {
        if (!error)
            error = RecorderError::encodingFailed(QString::fromUtf8(message));
        status = Status::failed;
    }

    // One frame at `time` on the capture timeline, handed to the encoder by
    // `encode(pts, keyFrame)`. A frame without a new image is encoded only
    // where a segment must start with it; anywhere else the frame before
    // simply lasts longer.
    //
    // `changes`: where the picture differs from the one offered before it
    // (nullptr: anywhere). Noted before anything else, so a picture that is
    // not encoded still counts for the next one that is.
    template <typename Encode>
    bool appendVideo(std::int64_t time, bool newImage, const std::vector<QRect>* changes, Encode encode) {
        video->addChanges(changes);
        if (lastVideoTime && time <= *lastVideoTime)
            return true;
        const std::int64_t pts = time + audioPrimingTicks;
        const bool keyFrame = pts >= nextBoundary;
        const bool chunkDue = chunkTicks > 0 && pts >= nextChunk;
        if (!newImage && !keyFrame && !chunkDue) {
            lastVideoTime = time;
            return true;
        }
        if (keyFrame) {
            // A new segment starts with this frame, as a key frame.
            advanceBoundaryPast(pts);
            cutBeforeVideoPts = pts;
            cutNeedsKeyFrame = true;
        } else if (chunkDue) {
            // A new chunk of the segment starts with this frame, whatever it shows.
            cutBeforeVideoPts = pts;
            cutNeedsKeyFrame = false;
        }
        if (cutBeforeVideoPts)
            advanceChunkPast(pts);
        if (!encode(pts, keyFrame)) {
            fail(RecorderError::frameNotEncoded);
            return false;
        }
        lastVideoTime = time;
        if (!drainVideo()) {
            fail(RecorderError::frameNotEncoded);
            return false;
        }
        return true;
    }

#if LIBAVFORMAT_VERSION_MAJOR < 61
    static int writeBytes(void* opaque, uint8_t* data, int size)
#else
    static int writeBytes(void* opaque, const uint8_t* data, int size)
#endif
    {
        static_cast<Encoder*>(opaque)->written.append(reinterpret_cast<const char*>(data), size);
        return size;
    }

    void handOver(SegmentKind kind) {
        avio_flush(io);
        if (written.isEmpty())
            return;
        QByteArray data;
        data.swap(written);
        if (kind == SegmentKind::media)
            ++mediaSegments;
        if (onSegment)
            onSegment(kind, data);
    }

    // Ends the current fragment and hands it over as one media segment.
    bool cutSegment() {
        const int result = av_write_frame(format, nullptr);
        if (result < 0) {
            logWriterFailure("flushing a fragment", result);
            return false;
        }
        handOver(SegmentKind::media);
        // The muxer would date the next fragment by adding up the sample
        // durations so far, guessing the last one; frame times are irregular,
        // so that guess would pile up into drift. Each fragment is dated by
        // its own first sample instead.
        av_opt_set(format->priv_data, "movflags", "+frag_discont", 0);
        return true;
    }

    void advanceBoundaryPast(std::int64_t muxerTime) {
        while (nextBoundary <= muxerTime)
            nextBoundary += segmentTicks;
    }

    void advanceChunkPast(std::int64_t muxerTime) {
        if (chunkTicks <= 0)
            return;
        while (nextChunk <= muxerTime)
            nextChunk += chunkTicks;
    }

    bool writePacket(AVPacket* out, AVRational timeBase, AVStream* stream) {
        av_packet_rescale_ts(out, timeBase, stream->time_base);
        out->stream_index = stream->index;
        const int result = av_write_frame(format, out);
        av_packet_unref(out);
        if (result < 0) {
            logWriterFailure("writing a packet", result);
            return false;
        }
        return true;
    }

    // The last video packet waits for the next frame so that it is written
    // with its true duration: each picture lasts until the next one, so the
    // video track is one unbroken timeline across every fragment, however
    // irregular the frame times or late a picture. Without a next frame (the
    // end of the stream) it lasts as long as the screen was seen unchanged
    // after it, and until the sound ends when that is later: the screen
    // stream's two tracks end together.
    bool releaseHeldVideo(std::optional<std::int64_t> nextPts) {
        if (!heldVideo || !heldVideo->data)
            return true;
        if (nextPts) {
            heldVideo->duration = *nextPts - heldVideo->pts;
        } else {
            const std::int64_t lastSeen =
                std::max(heldVideo->pts, lastVideoTime.value_or(0) + audioPrimingTicks);
            const std::int64_t end = audioEnd > lastSeen
                                         ? audioEnd
                                         : lastSeen + timescale / std::max(settings.maximumFrameRate, 1);
            heldVideo->duration = end - heldVideo->pts;
        }
        return writePacket(heldVideo.get(), video->timeBase(), videoStream);
    }

    bool drainVideo() {
        for (;;) {
            const VideoEncoder::Output output = video->receive(packet.get());
            if (output == VideoEncoder::Output::none)
                return true;
            if (output == VideoEncoder::Output::failed)
                return false;
            const bool startsSegment = cutBeforeVideoPts && packet->pts >= *cutBeforeVideoPts &&
                                       (!cutNeedsKeyFrame || (packet->flags & AV_PKT_FLAG_KEY));
            if (!releaseHeldVideo(packet->pts)) {
                av_packet_unref(packet.get());
                return false;
            }
            if (startsSegment) {
                cutBeforeVideoPts.reset();
                if (!cutSegment()) {
                    av_packet_unref(packet.get());
                    return false;
                }
            }
            if (!heldVideo)
                heldVideo.reset(av_packet_alloc());
            if (!heldVideo) {
                av_packet_unref(packet.get());
                return false;
            }
            av_packet_move_ref(heldVideo.get(), packet.get());
            videoBegun = true;
        }
    }

    bool drainAudio() {
        for (;;) {
            const int result = avcodec_receive_packet(audio, packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0) {
                logWriterFailure("receiving an audio packet", result);
                return false;
            }
            if (keepsEncodedAudio) {
                std::shared_ptr<AVPacket> copy(av_packet_clone(packet.get()),
                                               [](AVPacket* p) { av_packet_free(&p); });
                if (!copy) {
                    av_packet_unref(packet.get());
                    return false;
                }
                encodedAudio.push_back(std::move(copy));
            }
            if (!writeAudioPacket(packet.get()))
                return false;
        }
    }

    // Writes one AAC packet (in the encoder's time base) and lets go of it.
    bool writeAudioPacket(AVPacket* out) {
        // The audio-only stream is cut by its own packets; the screen
        // stream by its pictures (a key frame where a segment begins), so
        // that each picture lasts until the next and the pictures of every
        // fragment join those of the one before. Only before the first
        // picture does audio cut it.
        const std::int64_t pts = out->pts;
        if (!hasVideo && (pts >= nextBoundary || (chunkTicks > 0 && pts >= nextChunk))) {
            advanceBoundaryPast(pts);
            advanceChunkPast(pts);
            if (!cutSegment()) {
                av_packet_unref(out);
                return false;
            }
        } else if (hasVideo && !videoBegun && pts >= nextBoundary + pictureAwaitedTicks) {
            advanceBoundaryPast(pts);
            advanceChunkPast(pts);
            if (!cutSegment()) {
                av_packet_unref(out);
                return false;
            }
        }
        audioEnd = std::max(audioEnd, pts + std::max<std::int64_t>(out->duration, 0));
        return writePacket(out, audio->time_base, audioStream);
    }

    bool writeEncodedAudio(const EncodedAudio& packets) {
        for (const std::shared_ptr<AVPacket>& encoded : packets) {
            if (!encoded || av_packet_ref(packet.get(), encoded.get()) < 0 || !writeAudioPacket(packet.get()))
                return false;
        }
        return true;
    }

    bool encodeAudioFrame(const float* samples, int count) {
        int result = av_frame_make_writable(audioFrame.get());
        if (result < 0) {
            logWriterFailure("preparing an audio frame", result);
            return false;
        }
        audioFrame->nb_samples = count;
        std::copy(samples, samples + count, reinterpret_cast<float*>(audioFrame->data[0]));
        audioFrame->pts = audioFramePts;
        audioFramePts += count;
        result = avcodec_send_frame(audio, audioFrame.get());
        if (result < 0) {
            logWriterFailure("encoding audio", result);
            return false;
        }
        return drainAudio();
    }

    // Encodes the pending samples in whole encoder frames; with `all`, the
    // shorter rest too.
    bool encodePendingAudio(bool all) {
        const auto frameSize = size_t(audio->frame_size);
        size_t offset = 0;
        while (pendingAudio.size() - offset >= frameSize) {
            if (!encodeAudioFrame(pendingAudio.data() + offset, int(frameSize)))
                return false;
            offset += frameSize;
        }
        if (all && offset < pendingAudio.size()) {
            if (!encodeAudioFrame(pendingAudio.data() + offset, int(pendingAudio.size() - offset)))
                return false;
            offset = pendingAudio.size();
        }
        pendingAudio.erase(pendingAudio.begin(), pendingAudio.begin() + std::ptrdiff_t(offset));
        if (nextAudioTime)
            *nextAudioTime += std::int64_t(offset);
        return true;
    }

    void openVideo() {
        VideoEncoder::Settings video;
        video.width = settings.width;
        video.height = settings.height;
        video.timescale = timescale;
        video.segmentSeconds = settings.segmentSeconds;
        video.preset = settings.x264Preset;
        video.bitRate = settings.videoBitRate;
        video.maximumFrameRate = settings.maximumFrameRate;
        this->video = std::make_unique<VideoEncoder>(video);
        videoStream = avformat_new_stream(format, nullptr);
        if (!videoStream || avcodec_parameters_copy(videoStream->codecpar, this->video->parameters()) < 0)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::videoTrackRefused));
        videoStream->time_base = this->video->timeBase();
        videoStream->avg_frame_rate = AVRational{std::max(settings.maximumFrameRate, 1), 1};
    }

    void openAudio() {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::aacUnsupported));
        audio = avcodec_alloc_context3(codec);
        if (!audio)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::aacUnsupported));
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = timescale;
        av_channel_layout_default(&audio->ch_layout, 1);
        audio->bit_rate = settings.audioBitRate;
        audio->time_base = AVRational{1, timescale};
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int result = avcodec_open2(audio, codec, nullptr);
        if (result < 0) {
            logWriterFailure("opening the AAC encoder", result);
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::aacUnsupported));
        }
        audioStream = avformat_new_stream(format, nullptr);
        if (!audioStream || avcodec_parameters_from_context(audioStream->codecpar, audio) < 0)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::audioTrackRefused));
        audioStream->time_base = audio->time_base;

        audioFrame.reset(av_frame_alloc());
        if (!audioFrame)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::aacUnsupported));
        audioFrame->format = audio->sample_fmt;
        audioFrame->nb_samples = audio->frame_size;
        audioFrame->sample_rate = audio->sample_rate;
        av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout);
        if (av_frame_get_buffer(audioFrame.get(), 0) < 0)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::aacUnsupported));
    }
};

SegmentWriter::SegmentWriter(const Settings& settings, SegmentHandler onSegment)
    : d(std::make_unique<Encoder>()) {
    // The encoders' per-run statistics are noise in our log; their warnings are not.
    static std::once_flag quietLog;
    std::call_once(quietLog, [] {
        routeFFmpegLog();
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_WARNING);
    });
    d->settings = settings;
    d->onSegment = std::move(onSegment);
    d->hasVideo = settings.stream == MediaStream::screen;
    d->segmentTicks = std::max<std::int64_t>(1, std::llround(settings.segmentSeconds * timescale));
    d->nextBoundary = audioPrimingTicks + d->segmentTicks;
    if (settings.chunkSeconds > 0) {
        // Whole chunks to a segment, so every segment boundary is a chunk boundary too.
        const std::int64_t chunks = std::max<std::int64_t>(
            1, std::llround(double(d->segmentTicks) / (settings.chunkSeconds * timescale)));
        d->chunkTicks = std::max<std::int64_t>(1, d->segmentTicks / chunks);
        if (chunks > 1)
            d->nextChunk = audioPrimingTicks + d->chunkTicks;
        else
            d->chunkTicks = 0;
    }

    const char* didNotStart =
        d->hasVideo ? RecorderError::screenWriterDidNotStart : RecorderError::audioWriterDidNotStart;
    if (avformat_alloc_output_context2(&d->format, nullptr, "mp4", nullptr) < 0 || !d->format)
        throw RecorderError::setupFailed(QString::fromUtf8(didNotStart));
    if (d->hasVideo)
        d->openVideo();
    d->openAudio();
    d->packet.reset(av_packet_alloc());
    if (!d->packet)
        throw RecorderError::setupFailed(QString::fromUtf8(didNotStart));
}

SegmentWriter::~SegmentWriter() {
    cancelWriting();
}

const SegmentWriter::Settings& SegmentWriter::settings() const {
    return d->settings;
}

void SegmentWriter::startWriting() {
    const auto didNotStart = [this](const char* step, int code) {
        logWriterFailure(step, code);
        d->status = Status::failed;
        throw RecorderError::setupFailed(QString::fromUtf8(
            d->hasVideo ? RecorderError::screenWriterDidNotStart : RecorderError::audioWriterDidNotStart));
    };
    if (d->status != Status::unknown)
        didNotStart("starting a writer twice", AVERROR(EINVAL));

    auto* buffer = static_cast<unsigned char*>(av_malloc(avioBufferSize));
    d->io = buffer ? avio_alloc_context(buffer, avioBufferSize, 1, d.get(), nullptr, &Encoder::writeBytes,
                                        nullptr)
                   : nullptr;
    if (!d->io) {
        av_free(buffer);
        didNotStart("allocating the output", AVERROR(ENOMEM));
    }
    d->io->seekable = 0;
    d->format->pb = d->io;
    d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Times are already on the capture timeline, with room for the AAC
    // priming; shifting them again would move the tracks apart.
    d->format->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;

    AVDictionary* options = nullptr;
    // The header becomes the initialization segment (an empty moov), each
    // requested flush one media segment; no index at the end, since the
    // segments are uploaded as they come.
    av_dict_set(&options, "movflags",
                "frag_custom+empty_moov+default_base_moof+separate_moof+cmaf+skip_trailer+frag_discont", 0);
    const int result = avformat_write_header(d->format, &options);
    const bool unused = av_dict_count(options) > 0;
    av_dict_free(&options);
    if (result < 0)
        didNotStart("writing the header", result);
    if (unused)
        didNotStart("applying the fragment options", AVERROR_OPTION_NOT_FOUND);
    d->status = Status::writing;
    d->handOver(SegmentKind::initialization);
}

SegmentWriter::Status SegmentWriter::status() const {
    return d->status;
}

std::optional<RecorderError> SegmentWriter::error() const {
    return d->error;
}

bool SegmentWriter::isReadyForMoreMediaData() const {
    return d->status == Status::writing && !d->inputsFinished;
}

void SegmentWriter::setVideoEffort(VideoEncoder::Effort effort) {
    if (d->video)
        d->video->setEffort(effort);
}

VideoEncoder::Effort SegmentWriter::videoEffort() const {
    return d->video ? d->video->effort() : VideoEncoder::Effort::full;
}

int SegmentWriter::mediaSegmentCount() const {
    return d->mediaSegments;
}

bool SegmentWriter::appendVideoFrame(const BgraFrame& frame, std::int64_t time) {
    if (!d->hasVideo || !isReadyForMoreMediaData())
        return false;
    return d->appendVideo(time, true, nullptr, [&](std::int64_t pts, bool keyFrame) {
        return d->video->encode(frame, pts, keyFrame);
    });
}

bool SegmentWriter::appendVideoPicture(AVFrame* picture, std::int64_t time,
                                       const std::vector<QRect>* changes) {
    if (!d->hasVideo || !isReadyForMoreMediaData())
        return false;
    return d->appendVideo(time, true, changes, [&](std::int64_t pts, bool keyFrame) {
        return d->video->encode(picture, pts, keyFrame);
    });
}

bool SegmentWriter::appendUnchangedPicture(AVFrame* picture, std::int64_t time) {
    if (!d->hasVideo || !isReadyForMoreMediaData())
        return false;
    static const std::vector<QRect> nothing;
    return d->appendVideo(time, false, &nothing, [&](std::int64_t pts, bool keyFrame) {
        return d->video->encode(picture, pts, keyFrame);
    });
}

bool SegmentWriter::appendAudio(const float* samples, std::int64_t frameCount, std::int64_t time) {
    if (!isReadyForMoreMediaData())
        return false;
    if (frameCount <= 0 || !samples) {
        d->fail(d->appendAudioFailure());
        return false;
    }
    if (!d->nextAudioTime) {
        d->nextAudioTime = time;
        d->audioFramePts = time + audioPrimingTicks;
    }
    const std::int64_t expected = *d->nextAudioTime + std::int64_t(d->pendingAudio.size());
    std::int64_t skip = 0;
    if (time > expected) {
        // A gap in the mix: silence keeps the AAC timeline continuous. It is
        // encoded a second at a time, so a long gap costs no memory.
        std::int64_t gap = time - expected;
        while (gap > 0) {
            const std::int64_t piece = std::min<std::int64_t>(gap, timescale);
            d->pendingAudio.insert(d->pendingAudio.end(), size_t(piece), 0.0f);
            gap -= piece;
            if (!d->encodePendingAudio(false)) {
                d->fail(d->appendAudioFailure());
                return false;
            }
        }
    } else if (time < expected) {
        skip = std::min(expected - time, frameCount);
    }
    d->pendingAudio.insert(d->pendingAudio.end(), samples + skip, samples + frameCount);
    if (!d->encodePendingAudio(false)) {
        d->fail(d->appendAudioFailure());
        return false;
    }
    return true;
}

void SegmentWriter::keepEncodedAudio() {
    d->keepsEncodedAudio = true;
}

SegmentWriter::EncodedAudio SegmentWriter::takeEncodedAudio() {
    return std::exchange(d->encodedAudio, {});
}

bool SegmentWriter::appendEncodedAudio(const EncodedAudio& packets) {
    if (!isReadyForMoreMediaData())
        return false;
    if (!d->writeEncodedAudio(packets)) {
        d->fail(d->appendAudioFailure());
        return false;
    }
    return true;
}

void SegmentWriter::markInputsFinished() {
    d->inputsFinished = true;
}

bool SegmentWriter::finishWriting(const EncodedAudio& lastAudio) {
    if (d->status != Status::writing)
        return false;
    d->inputsFinished = true;
    const auto failed = [this] {
        d->fail(RecorderError::finalSegmentUnfinished);
        d->release();
        return false;
    };
    if (!d->encodePendingAudio(true) || !d->writeEncodedAudio(lastAudio))
        return failed();
    if (d->video && (!d->video->flush() || !d->drainVideo()))
        return failed();
    if (avcodec_send_frame(d->audio, nullptr) < 0 || !d->drainAudio())
        return failed();
    // The last picture ends with the sound, which is written whole by now.
    if (d->video && !d->releaseHeldVideo(std::nullopt))
        return failed();
    const int result = av_write_trailer(d->format);
    if (result < 0) {
        logWriterFailure("writing the last fragment", result);
        return failed();
    }
    d->handOver(SegmentKind::media);
    d->status = Status::completed;
    d->release();
    return true;
}

void SegmentWriter::cancelWriting() {
    if (d->status == Status::completed || d->status == Status::cancelled)
        return;
    if (d->status != Status::failed)
        d->status = Status::cancelled;
    d->inputsFinished = true;
    d->written.clear();
    d->encodedAudio.clear();
    d->release();
}

std::int64_t SegmentWriter::captureRelativeTime(std::optional<std::int64_t> hostTime,
                                                std::optional<std::int64_t> origin) {
    if (!hostTime || !origin)
        return 0;
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(*hostTime, *origin, &difference))
        difference = *hostTime > *origin ? std::numeric_limits<std::int64_t>::max() : 0;
    if (difference < 0)
        return 0;
    return HostClock::toTicks(difference, timescale);
}

} // namespace murlane
