#include "capture/SegmentWriter.h"

#include "capture/HostClock.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace murlane {

namespace {

QString ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void logFailure(const char* step, int code) {
    qWarning().noquote() << "Segment writer:" << step << "failed:" << ffmpegError(code);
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
// When the screen stalls, audio this far past a boundary cuts the segment.
constexpr std::int64_t stalledVideoTicks = SegmentWriter::timescale;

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
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    int scalerWidth = 0;
    int scalerHeight = 0;
    FramePtr yuv;
    FramePtr audioFrame;
    PacketPtr packet;
    PacketPtr heldVideo; // see releaseHeldVideo()

    QByteArray written; // bytes the muxer wrote since the last segment
    int mediaSegments = 0;

    std::int64_t segmentTicks = 0;
    std::int64_t nextBoundary = 0; // muxer timeline: priming lead + k × segment
    std::optional<std::int64_t> lastVideoTime;
    std::deque<std::int64_t> videoTimes; // frames sent to the encoder, not yet out
    bool forceKeyFrame = false;
    std::optional<std::int64_t> cutBeforeVideoPts; // flush before the key frame at or after it

    std::vector<float> pendingAudio;
    std::optional<std::int64_t> nextAudioTime; // capture time of the first pending sample
    std::int64_t audioFramePts = 0;

    ~Encoder() { release(); }

    void release() {
        if (scaler)
            sws_freeContext(scaler);
        scaler = nullptr;
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format)
            avformat_free_context(format);
        format = nullptr;
        videoStream = audioStream = nullptr;
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        yuv.reset();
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
            logFailure("flushing a fragment", result);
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

    bool writePacket(AVPacket* out, AVCodecContext* codec, AVStream* stream) {
        av_packet_rescale_ts(out, codec->time_base, stream->time_base);
        out->stream_index = stream->index;
        const int result = av_write_frame(format, out);
        av_packet_unref(out);
        if (result < 0) {
            logFailure("writing a packet", result);
            return false;
        }
        return true;
    }

    // The last video packet waits for the next frame so that it is written
    // with its true duration: the muxer dates each fragment by the durations
    // before it, and frame times are irregular. Without a next frame (end of
    // the stream, or a picture that stalled) the nominal frame duration is used.
    bool releaseHeldVideo(std::optional<std::int64_t> nextPts) {
        if (!heldVideo || !heldVideo->data)
            return true;
        heldVideo->duration =
            nextPts ? *nextPts - heldVideo->pts : timescale / std::max(settings.maximumFrameRate, 1);
        return writePacket(heldVideo.get(), video, videoStream);
    }

    bool drainVideo() {
        for (;;) {
            const int result = avcodec_receive_packet(video, packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0) {
                logFailure("receiving a video packet", result);
                return false;
            }
            // x264 budgets bits per frame at the nominal rate (following real
            // frame times would cost a frame of delay) and numbers its output
            // itself; without reordering, packets leave in the order frames
            // went in, so each takes back its frame's capture time.
            if (videoTimes.empty()) {
                logFailure("matching a video packet to its frame", AVERROR_BUG);
                av_packet_unref(packet.get());
                return false;
            }
            packet->pts = packet->dts = videoTimes.front();
            videoTimes.pop_front();
            const bool startsSegment =
                cutBeforeVideoPts && packet->pts >= *cutBeforeVideoPts && (packet->flags & AV_PKT_FLAG_KEY);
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
        }
    }

    bool drainAudio() {
        for (;;) {
            const int result = avcodec_receive_packet(audio, packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0) {
                logFailure("receiving an audio packet", result);
                return false;
            }
            // The audio-only stream is cut by its own packets; the screen
            // stream by its key frames, or by audio when the picture stalls.
            const std::int64_t pts = packet->pts;
            if (!hasVideo && pts >= nextBoundary) {
                advanceBoundaryPast(pts);
                if (!cutSegment()) {
                    av_packet_unref(packet.get());
                    return false;
                }
            } else if (hasVideo && !cutBeforeVideoPts && pts >= nextBoundary + stalledVideoTicks) {
                advanceBoundaryPast(pts);
                forceKeyFrame = true;
                if (!releaseHeldVideo(std::nullopt) || !cutSegment()) {
                    av_packet_unref(packet.get());
                    return false;
                }
            }
            if (!writePacket(packet.get(), audio, audioStream))
                return false;
        }
    }

    bool encodeAudioFrame(const float* samples, int count) {
        int result = av_frame_make_writable(audioFrame.get());
        if (result < 0) {
            logFailure("preparing an audio frame", result);
            return false;
        }
        audioFrame->nb_samples = count;
        std::copy(samples, samples + count, reinterpret_cast<float*>(audioFrame->data[0]));
        audioFrame->pts = audioFramePts;
        audioFramePts += count;
        result = avcodec_send_frame(audio, audioFrame.get());
        if (result < 0) {
            logFailure("encoding audio", result);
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

    bool ensureScaler(int width, int height) {
        if (scaler && scalerWidth == width && scalerHeight == height)
            return true;
        if (scaler)
            sws_freeContext(scaler);
        scaler = sws_alloc_context();
        if (!scaler)
            return false;
        const int threads = videoEncoderThreads();
        av_opt_set_int(scaler, "srcw", width, 0);
        av_opt_set_int(scaler, "srch", height, 0);
        av_opt_set_int(scaler, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(scaler, "dstw", settings.width, 0);
        av_opt_set_int(scaler, "dsth", settings.height, 0);
        av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
        // At the same size only the colour changes and chroma is halved:
        // point sampling does that at 60 % of the cost of a filter (measured
        // 3.7 against 6.0 ms per 1080p frame). A frame of another size (the
        // display changed mode) needs real scaling.
        const bool sameSize = width == settings.width && height == settings.height;
        av_opt_set_int(scaler, "sws_flags", sameSize ? SWS_POINT : SWS_BILINEAR, 0);
        av_opt_set_int(scaler, "threads", threads, 0);
        int result = sws_init_context(scaler, nullptr, nullptr);
        if (result < 0) {
            logFailure("setting up the colour conversion", result);
            sws_freeContext(scaler);
            scaler = nullptr;
            return false;
        }
        // Full-range RGB to limited-range BT.709, as the stream is tagged.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        scalerWidth = width;
        scalerHeight = height;
        return true;
    }

    void openVideo() {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::h264Unsupported));
        video = avcodec_alloc_context3(codec);
        if (!video)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::h264Unsupported));
        const int fps = std::max(settings.maximumFrameRate, 1);
        video->width = settings.width;
        video->height = settings.height;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->time_base = AVRational{1, timescale};
        video->framerate = AVRational{fps, 1};
        video->bit_rate = settings.videoBitRate;
        video->rc_max_rate = settings.videoBitRate;
        video->rc_buffer_size = settings.videoBitRate;
        video->profile = FF_PROFILE_H264_HIGH;
        // Key frames come from the segment boundaries; the encoder's own limit
        // sits a second later, so a boundary frame that arrives a little late
        // does not get a second key frame right behind the encoder's.
        video->gop_size = std::max(1, int(std::ceil(settings.segmentSeconds * fps)) + fps);
        video->max_b_frames = 0;
        video->color_range = AVCOL_RANGE_MPEG;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // libavcodec leaves x264 on one thread unless told otherwise, and one
        // thread cannot keep up with a full-HD screen at 30 frames per second.
        // Slices rather than frames in parallel: frame threads would hold
        // back a frame per thread, and the recorder shares the machine with
        // the call, so a few threads and no more.
        video->thread_count = videoEncoderThreads();
        video->thread_type = FF_THREAD_SLICE;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", settings.x264Preset.constData(), 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "forced-idr", "1", 0);
        const int result = avcodec_open2(video, codec, &options);
        av_dict_free(&options);
        if (result < 0) {
            logFailure("opening the H.264 encoder", result);
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::h264Unsupported));
        }
        videoStream = avformat_new_stream(format, nullptr);
        if (!videoStream || avcodec_parameters_from_context(videoStream->codecpar, video) < 0)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::videoTrackRefused));
        videoStream->time_base = video->time_base;
        videoStream->avg_frame_rate = AVRational{fps, 1};

        yuv.reset(av_frame_alloc());
        if (!yuv)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::h264Unsupported));
        yuv->format = AV_PIX_FMT_YUV420P;
        yuv->width = settings.width;
        yuv->height = settings.height;
        if (av_frame_get_buffer(yuv.get(), 0) < 0)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::h264Unsupported));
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
            logFailure("opening the AAC encoder", result);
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
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_WARNING);
    });
    d->settings = settings;
    d->onSegment = std::move(onSegment);
    d->hasVideo = settings.stream == MediaStream::screen;
    d->segmentTicks = std::max<std::int64_t>(1, std::llround(settings.segmentSeconds * timescale));
    d->nextBoundary = audioPrimingTicks + d->segmentTicks;

    const char* didNotStart =
        d->hasVideo ? RecorderError::screenWriterDidNotStart : RecorderError::audioWriterDidNotStart;
    if (avformat_alloc_output_context2(&d->format, nullptr, "mp4", nullptr) < 0 || !d->format)
        throw RecorderError::setupFailed(QString::fromUtf8(didNotStart));
    if (d->hasVideo) {
        if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
            throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::h264Unsupported));
        d->openVideo();
    }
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
        logFailure(step, code);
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

int SegmentWriter::mediaSegmentCount() const {
    return d->mediaSegments;
}

bool SegmentWriter::appendVideoFrame(const BgraFrame& frame, std::int64_t time) {
    if (!d->hasVideo || !isReadyForMoreMediaData())
        return false;
    if (d->lastVideoTime && time <= *d->lastVideoTime)
        return true;
    if (!frame.pixels || frame.width < 1 || frame.height < 1 || frame.bytesPerLine < frame.width * 4) {
        d->fail(RecorderError::frameNotEncoded);
        return false;
    }
    if (!d->ensureScaler(frame.width, frame.height)) {
        d->fail(RecorderError::frameNotEncoded);
        return false;
    }
    int result = av_frame_make_writable(d->yuv.get());
    if (result < 0) {
        logFailure("preparing a video frame", result);
        d->fail(RecorderError::frameNotEncoded);
        return false;
    }

    FramePtr source(av_frame_alloc());
    if (!source) {
        d->fail(RecorderError::frameNotEncoded);
        return false;
    }
    source->format = AV_PIX_FMT_BGRA;
    source->width = frame.width;
    source->height = frame.height;
    source->data[0] = const_cast<std::uint8_t*>(frame.pixels);
    source->linesize[0] = frame.bytesPerLine;
    result = sws_scale_frame(d->scaler, d->yuv.get(), source.get());
    if (result < 0) {
        logFailure("converting a frame", result);
        d->fail(RecorderError::frameNotEncoded);
        return false;
    }

    const std::int64_t pts = time + audioPrimingTicks;
    d->yuv->pts = pts;
    d->yuv->pict_type = AV_PICTURE_TYPE_NONE;
    if (pts >= d->nextBoundary || d->forceKeyFrame) {
        // A new segment starts with this frame, as a key frame.
        d->yuv->pict_type = AV_PICTURE_TYPE_I;
        d->forceKeyFrame = false;
        if (pts >= d->nextBoundary) {
            d->advanceBoundaryPast(pts);
            d->cutBeforeVideoPts = pts;
        }
    }
    result = avcodec_send_frame(d->video, d->yuv.get());
    if (result < 0) {
        logFailure("encoding a frame", result);
        d->fail(RecorderError::frameNotEncoded);
        return false;
    }
    d->lastVideoTime = time;
    d->videoTimes.push_back(pts);
    if (!d->drainVideo()) {
        d->fail(RecorderError::frameNotEncoded);
        return false;
    }
    return true;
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

void SegmentWriter::markInputsFinished() {
    d->inputsFinished = true;
}

bool SegmentWriter::finishWriting() {
    if (d->status != Status::writing)
        return false;
    d->inputsFinished = true;
    const auto failed = [this] {
        d->fail(RecorderError::finalSegmentUnfinished);
        d->release();
        return false;
    };
    if (!d->encodePendingAudio(true))
        return failed();
    if (d->video) {
        if (avcodec_send_frame(d->video, nullptr) < 0 || !d->drainVideo() ||
            !d->releaseHeldVideo(std::nullopt))
            return failed();
    }
    if (avcodec_send_frame(d->audio, nullptr) < 0 || !d->drainAudio())
        return failed();
    const int result = av_write_trailer(d->format);
    if (result < 0) {
        logFailure("writing the last fragment", result);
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
    d->release();
}

int SegmentWriter::videoEncoderThreads() {
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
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
