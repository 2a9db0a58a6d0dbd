#include "capture/VideoEncoder.h"

#include "capture/CaptureLogging.h"
#include "capture/RecorderError.h"
#include "capture/VideoFrameConverter.h"

#include <algorithm>
#include <cmath>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace murlane {

namespace {

void logEncoderFailure(const char* step, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    qCWarning(lcCapture).noquote() << "Video encoder:" << step << "failed:" << text;
}

[[noreturn]] void unsupported() {
    throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::h264Unsupported));
}

} // namespace

int VideoEncoder::threads() {
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

VideoEncoder::VideoEncoder(const Settings& settings)
    : m_settings(settings) {
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
        unsupported();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        unsupported();
    m_codec = avcodec_alloc_context3(codec);
    m_yuv = av_frame_alloc();
    m_converter = std::make_unique<VideoFrameConverter>(settings.width, settings.height);
    if (!m_codec || !m_yuv) {
        release();
        unsupported();
    }
    const int fps = std::max(settings.maximumFrameRate, 1);
    m_codec->width = settings.width;
    m_codec->height = settings.height;
    m_codec->pix_fmt = AV_PIX_FMT_YUV420P;
    m_codec->time_base = AVRational{1, settings.timescale};
    m_codec->framerate = AVRational{fps, 1};
    // Constant quality under a cap of the bit rate (a one-second buffer),
    // not an average the encoder aims at. The encoder budgets bits per frame
    // at the nominal rate, and only frames with something new reach it: a
    // still screen sends one key frame per segment, which an average-rate
    // budget counts as a thirtieth of a second and starves. On the still
    // page of bench_capture_recording (one key frame per 8 s, a small change
    // every 2 s), mean luma PSNR over the time each picture shows: 39.9 dB
    // aiming at 3 Mbit/s against 43.1 dB at quality 23 under the 3 Mbit/s
    // cap (44.9 dB when every unchanged frame was encoded, at twice the
    // bits); the first 8 s, 32.4 against 40.6 dB. A moving screen fills the
    // cap either way.
    m_codec->bit_rate = 0;
    m_codec->rc_max_rate = settings.bitRate;
    m_codec->rc_buffer_size = settings.bitRate;
    m_codec->profile = FF_PROFILE_H264_HIGH;
    // A floor under the quantiser, fine enough for small text: below it a
    // picture that changes little (a tile in a still page) would be refined
    // ever closer to lossless at a cost nobody sees.
    m_codec->qmin = stillPictureQuantiser;
    // Key frames come from the segment boundaries; the encoder's own limit
    // sits a second later, so a boundary frame that arrives a little late
    // does not get a second key frame right behind the encoder's.
    m_codec->gop_size = std::max(1, int(std::ceil(settings.segmentSeconds * fps)) + fps);
    m_codec->max_b_frames = 0;
    m_codec->color_range = AVCOL_RANGE_MPEG;
    m_codec->colorspace = AVCOL_SPC_BT709;
    m_codec->color_primaries = AVCOL_PRI_BT709;
    m_codec->color_trc = AVCOL_TRC_BT709;
    m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // libavcodec leaves x264 on one thread unless told otherwise, and one
    // thread cannot keep up with a full-HD screen at 30 frames per second.
    // Slices rather than frames in parallel: frame threads would hold back
    // a frame per thread, and a picture that stalls would leave frames from
    // before a segment boundary inside the encoder.
    //
    // One slice per core, up to 8, as x264 itself (and the ffmpeg tool)
    // would choose. A busy machine shares its cores out thread by thread,
    // and with four threads against a core's worth of busy ones the
    // recorder got about a third of its share and dropped frames, each
    // dropped frame making the next one dearer to encode. Measured with
    // bench/bench_capture_recording under its own load (8 cores, load
    // average about 30): 40 and 41 frames in 15 s against 31 and 32 with
    // four slices, at the same CPU time per frame. The price on a quiet
    // machine (bench_capture_encoder): about 5 % more CPU per frame and
    // 0.4 dB less luma PSNR, from the shorter slices.
    m_codec->thread_count = threads();
    m_codec->thread_type = FF_THREAD_SLICE;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", settings.preset.constData(), 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "crf", QByteArray::number(settings.quality).constData(), 0);
    const int result = avcodec_open2(m_codec, codec, &options);
    av_dict_free(&options);
    if (result < 0) {
        logEncoderFailure("opening the H.264 encoder", result);
        release();
        unsupported();
    }

    m_yuv->format = AV_PIX_FMT_YUV420P;
    m_yuv->width = settings.width;
    m_yuv->height = settings.height;
    if (av_frame_get_buffer(m_yuv, 0) < 0) {
        release();
        unsupported();
    }
}

VideoEncoder::~VideoEncoder() {
    release();
}

void VideoEncoder::release() {
    m_converter.reset();
    avcodec_free_context(&m_codec);
    av_frame_free(&m_yuv);
}

const AVCodecContext* VideoEncoder::codec() const {
    return m_codec;
}

bool VideoEncoder::encode(const BgraFrame& frame, std::int64_t time, bool keyFrame) {
    const int result = av_frame_make_writable(m_yuv);
    if (result < 0) {
        logEncoderFailure("preparing a video frame", result);
        return false;
    }
    if (!m_converter->convertInto(frame, m_yuv))
        return false;
    return encode(m_yuv, time, keyFrame);
}

bool VideoEncoder::encode(AVFrame* picture, std::int64_t time, bool keyFrame) {
    if (!picture || picture->width != m_settings.width || picture->height != m_settings.height ||
        picture->format != AV_PIX_FMT_YUV420P)
        return false;
    picture->pts = time;
    picture->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int result = avcodec_send_frame(m_codec, picture);
    if (result < 0) {
        logEncoderFailure("encoding a frame", result);
        return false;
    }
    m_times.push_back(time);
    return true;
}

bool VideoEncoder::flush() {
    const int result = avcodec_send_frame(m_codec, nullptr);
    if (result < 0 && result != AVERROR_EOF) {
        logEncoderFailure("draining the encoder", result);
        return false;
    }
    return true;
}

VideoEncoder::Output VideoEncoder::receive(AVPacket* packet) {
    const int result = avcodec_receive_packet(m_codec, packet);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
        return Output::none;
    if (result < 0) {
        logEncoderFailure("receiving a video packet", result);
        return Output::failed;
    }
    // x264 budgets bits per frame at the nominal rate (following real frame
    // times would cost a frame of delay) and numbers its output itself;
    // without reordering, packets leave in the order frames went in, so each
    // takes back its frame's time.
    if (m_times.empty()) {
        logEncoderFailure("matching a video packet to its frame", AVERROR_BUG);
        av_packet_unref(packet);
        return Output::failed;
    }
    packet->pts = packet->dts = m_times.front();
    m_times.pop_front();
    return Output::packet;
}

} // namespace murlane
