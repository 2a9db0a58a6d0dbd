#include "capture/VideoEncoder.h"

#include "capture/CaptureLogging.h"
#include "capture/RecorderError.h"
#include "capture/VideoFrameConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <x264.h>
}

namespace murlane {

namespace {

void logEncoderFailure(const char* step, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    qCWarning(lcCapture).noquote() << "Video encoder:" << step << "failed:" << text;
}

// x264's warnings and errors go to our log; its statistics stay out of it.
void logFromX264(void*, int level, const char* format, va_list arguments) {
    if (level > X264_LOG_WARNING)
        return;
    char text[512] = {};
    std::vsnprintf(text, sizeof text, format, arguments);
    qCWarning(lcCapture).noquote() << "Video encoder: x264:" << QString::fromUtf8(text).trimmed();
}

[[noreturn]] void unsupported() {
    throw RecorderError::setupFailed(QString::fromUtf8(RecorderError::h264Unsupported));
}

constexpr int macroblockSize = 16;

// What libx264 is told, from our settings. Throws as unsupported() when the
// preset or the profile is unknown to it.
x264_param_t encoderParameters(const VideoEncoder::Settings& settings) {
    x264_param_t params;
    // Tune zerolatency: no B-frames, no lookahead, no frame threads, so each
    // frame comes out of the call that took it in.
    if (x264_param_default_preset(&params, settings.preset.constData(), "zerolatency") < 0)
        unsupported();
    const int fps = std::max(settings.maximumFrameRate, 1);
    params.pf_log = logFromX264;
    params.i_log_level = X264_LOG_WARNING;
    params.i_csp = X264_CSP_I420;
    params.i_bitdepth = 8;
    params.i_width = settings.width;
    params.i_height = settings.height;
    params.i_fps_num = std::uint32_t(fps);
    params.i_fps_den = 1;
    params.i_timebase_num = 1;
    params.i_timebase_den = std::uint32_t(settings.timescale);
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
    params.rc.i_rc_method = X264_RC_CRF;
    params.rc.f_rf_constant = float(settings.quality);
    params.rc.i_vbv_max_bitrate = settings.bitRate / 1000;
    params.rc.i_vbv_buffer_size = settings.bitRate / 1000;
    // A floor under the quantiser, fine enough for small text: below it a
    // picture that changes little (a tile in a still page) would be refined
    // ever closer to lossless at a cost nobody sees.
    params.rc.i_qp_min = VideoEncoder::stillPictureQuantiser;
    // Key frames come from the segment boundaries; the encoder's own limit
    // sits a second later, so a boundary frame that arrives a little late
    // does not get a second key frame right behind the encoder's.
    params.i_keyint_max = std::max(1, int(std::ceil(settings.segmentSeconds * fps)) + fps);
    params.i_bframe = 0;
    params.vui.b_fullrange = 0;
    params.vui.i_colorprim = 1; // BT.709, as the colour conversion writes it
    params.vui.i_transfer = 1;
    params.vui.i_colmatrix = 1;
    // The parameter sets travel apart, in the track's header.
    params.b_repeat_headers = 0;
    params.b_annexb = 1;
    // One thread cannot keep up with a full-HD screen at 30 frames per
    // second on a busy machine. Slices rather than frames in parallel:
    // frame threads would hold back a frame per thread, and a picture that
    // stalls would leave frames from before a segment boundary inside the
    // encoder.
    //
    // A slice per million pixels, no more than the cores (see threads()).
    params.i_threads = VideoEncoder::threads(settings.width, settings.height);
    params.b_sliced_threads = 1;
    // Which macroblocks did not change, when the capture knows (see
    // addChanges()).
    params.analyse.b_mb_info = 1;
    if (x264_param_apply_profile(&params, "high") < 0)
        unsupported();
    return params;
}

} // namespace

int VideoEncoder::threads(int width, int height) {
    // Every slice thread is woken, synchronised and joined for every frame,
    // and each slice starts its prediction afresh, so a thread beyond what
    // the frame rate needs costs CPU time for wall time nobody needs: the
    // pictures wait in a queue (see ScreenRecorder), so a frame that takes
    // longer than its interval delays the ones behind it rather than
    // dropping them. Measured with bench/bench_capture_encoder (scrolling
    // text at 1920x1080, 30 frames per second; four runs each, interleaved,
    // 8 cores at load 19 to 21 from other work), CPU seconds per recorded
    // second: 0.88 to 1.01 on 8 slices, 0.70 to 0.85 on 4, 0.66 to 0.72 on
    // 2, at the same luma PSNR. But a slice must keep up on a slower core
    // too: on an 8-core AMD EPYC virtual machine, where a moving 1080p frame
    // took about 70 ms of CPU in all, two slices let 45 of 450 moments of a
    // moving screen go unrecorded with nothing else running and 169 under
    // bench_capture_recording's load (ffmpeg x11grab beside it 0 and 174);
    // four slices lost none and 20, for the same CPU per frame (68.5 against
    // 69.1 ms). Half a million pixels a slice, up to one per core.
    constexpr std::int64_t pixelsPerSlice = 500'000;
    const std::int64_t pixels = std::int64_t(std::max(width, 1)) * std::int64_t(std::max(height, 1));
    const auto slices = int(std::max<std::int64_t>(1, (pixels + pixelsPerSlice / 2) / pixelsPerSlice));
    const int cores = int(std::max(std::thread::hardware_concurrency(), 1u));
    return std::clamp(slices, 1, cores);
}

VideoEncoder::VideoEncoder(const Settings& settings)
    : m_settings(settings) {
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
        unsupported();
    x264_param_t params = encoderParameters(settings);
    m_encoder = x264_encoder_open(&params);
    if (!m_encoder)
        unsupported();
    // The hints live in one buffer of ours that x264 reads during the call;
    // an encoder that held frames back would read it later.
    m_hintsUsable = x264_encoder_maximum_delayed_frames(m_encoder) == 0;
    m_macroblockColumns = (settings.width + macroblockSize - 1) / macroblockSize;
    m_macroblockRows = (settings.height + macroblockSize - 1) / macroblockSize;
    m_changed.assign(std::size_t(m_macroblockColumns) * std::size_t(m_macroblockRows), 1);
    m_macroblockInfo.assign(m_changed.size(), 0);
    if (!describeStream() || !preparePictures()) {
        release();
        unsupported();
    }
}

// The parameter sets become the track's header, as Annex B units the muxer
// turns into its own form; x264's version note (an SEI unit) goes in front
// of the first picture.
bool VideoEncoder::describeStream() {
    x264_nal_t* units = nullptr;
    int count = 0;
    if (x264_encoder_headers(m_encoder, &units, &count) < 0)
        return false;
    QByteArray sets;
    for (int i = 0; i < count; ++i) {
        const auto* bytes = reinterpret_cast<const char*>(units[i].p_payload);
        if (units[i].i_type == NAL_SEI)
            m_versionNote.append(bytes, units[i].i_payload);
        else
            sets.append(bytes, units[i].i_payload);
    }
    m_parameters = avcodec_parameters_alloc();
    if (!m_parameters || sets.isEmpty())
        return false;
    m_parameters->extradata =
        static_cast<std::uint8_t*>(av_mallocz(std::size_t(sets.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_parameters->extradata)
        return false;
    std::memcpy(m_parameters->extradata, sets.constData(), std::size_t(sets.size()));
    m_parameters->extradata_size = int(sets.size());
    m_parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    m_parameters->codec_id = AV_CODEC_ID_H264;
    m_parameters->format = AV_PIX_FMT_YUV420P;
    m_parameters->width = m_settings.width;
    m_parameters->height = m_settings.height;
    m_parameters->profile = FF_PROFILE_H264_HIGH;
    m_parameters->sample_aspect_ratio = AVRational{0, 1};
    m_parameters->color_range = AVCOL_RANGE_MPEG;
    m_parameters->color_primaries = AVCOL_PRI_BT709;
    m_parameters->color_trc = AVCOL_TRC_BT709;
    m_parameters->color_space = AVCOL_SPC_BT709;
    return true;
}

// The picture BGRA frames are converted into before they are encoded.
bool VideoEncoder::preparePictures() {
    m_yuv = av_frame_alloc();
    m_converter = std::make_unique<VideoFrameConverter>(m_settings.width, m_settings.height);
    if (!m_yuv)
        return false;
    m_yuv->format = AV_PIX_FMT_YUV420P;
    m_yuv->width = m_settings.width;
    m_yuv->height = m_settings.height;
    return av_frame_get_buffer(m_yuv, 0) >= 0;
}

VideoEncoder::~VideoEncoder() {
    release();
}

void VideoEncoder::release() {
    m_converter.reset();
    if (m_encoder)
        x264_encoder_close(m_encoder);
    m_encoder = nullptr;
    avcodec_parameters_free(&m_parameters);
    av_frame_free(&m_yuv);
    for (AVPacket* packet : m_packets)
        av_packet_free(&packet);
    m_packets.clear();
}

const AVCodecParameters* VideoEncoder::parameters() const {
    return m_parameters;
}

AVRational VideoEncoder::timeBase() const {
    return AVRational{1, m_settings.timescale};
}

void VideoEncoder::addChanges(const std::vector<QRect>* areas) {
    if (!areas) {
        m_allChanged = true;
        return;
    }
    if (m_allChanged)
        return;
    const QRect picture(0, 0, m_settings.width, m_settings.height);
    for (const QRect& area : *areas) {
        const QRect inside = area & picture;
        if (inside.isEmpty())
            continue;
        // Every macroblock the area touches, chroma included: a 4:2:0
        // macroblock carries the chroma of its own 16 x 16 pixels.
        const int firstColumn = inside.left() / macroblockSize;
        const int lastColumn = inside.right() / macroblockSize;
        for (int row = inside.top() / macroblockSize; row <= inside.bottom() / macroblockSize; ++row) {
            std::uint8_t* line = m_changed.data() + std::ptrdiff_t(row) * m_macroblockColumns;
            std::fill(line + firstColumn, line + lastColumn + 1, std::uint8_t(1));
        }
    }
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
    if (!m_encoder || !picture || picture->width != m_settings.width ||
        picture->height != m_settings.height || picture->format != AV_PIX_FMT_YUV420P)
        return false;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int plane = 0; plane < 3; ++plane) {
        in.img.plane[plane] = picture->data[plane];
        in.img.i_stride[plane] = picture->linesize[plane];
    }
    in.i_pts = time;
    in.i_type = keyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // A key frame is coded from nothing; any other picture is told which
    // macroblocks are as they were in the picture encoded before it.
    if (m_hintsUsable && !keyFrame && !m_allChanged) {
        for (std::size_t i = 0; i < m_changed.size(); ++i)
            m_macroblockInfo[i] = m_changed[i] ? 0 : X264_MBINFO_CONSTANT;
        in.prop.mb_info = m_macroblockInfo.data();
        in.prop.mb_info_free = nullptr;
    }
    m_allChanged = false;
    std::fill(m_changed.begin(), m_changed.end(), std::uint8_t(0));

    x264_nal_t* units = nullptr;
    int count = 0;
    x264_picture_t out;
    const int bytes = x264_encoder_encode(m_encoder, &units, &count, &in, &out);
    if (bytes < 0) {
        logEncoderFailure("encoding a frame", AVERROR_EXTERNAL);
        // What changed since the last picture x264 took is not known now.
        m_allChanged = true;
        return false;
    }
    if (bytes == 0 || count == 0)
        return true;
    // x264 keeps a picture's units one after the other.
    return takeOutput(bytes, units[0].p_payload, out.b_keyframe, time);
}

bool VideoEncoder::takeOutput(int bytes, const void* units, bool keyFrame, std::int64_t time) {
    AVPacket* packet = av_packet_alloc();
    const int note = int(m_versionNote.size());
    if (!packet || av_new_packet(packet, note + bytes) < 0) {
        av_packet_free(&packet);
        logEncoderFailure("receiving a video packet", AVERROR(ENOMEM));
        return false;
    }
    std::memcpy(packet->data, m_versionNote.constData(), std::size_t(note));
    std::memcpy(packet->data + note, units, std::size_t(bytes));
    m_versionNote.clear();
    if (keyFrame)
        packet->flags |= AV_PKT_FLAG_KEY;
    // No reordering: each packet is its frame, at its frame's time.
    packet->pts = packet->dts = time;
    m_packets.push_back(packet);
    return true;
}

bool VideoEncoder::flush() {
    if (!m_encoder)
        return false;
    while (x264_encoder_delayed_frames(m_encoder) > 0) {
        x264_nal_t* units = nullptr;
        int count = 0;
        x264_picture_t out;
        const int bytes = x264_encoder_encode(m_encoder, &units, &count, nullptr, &out);
        if (bytes < 0) {
            logEncoderFailure("draining the encoder", AVERROR_EXTERNAL);
            return false;
        }
        if (bytes > 0 && count > 0 && !takeOutput(bytes, units[0].p_payload, out.b_keyframe, out.i_pts))
            return false;
    }
    return true;
}

void VideoEncoder::setEffort(Effort effort) {
    if (!m_encoder || effort == m_effort)
        return;
    x264_param_t params;
    x264_encoder_parameters(m_encoder, &params);
    if (effort == Effort::reduced) {
        params.analyse.i_me_method = X264_ME_DIA;
        params.analyse.i_subpel_refine = 1;
        params.analyse.inter = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;
    } else {
        const x264_param_t full = encoderParameters(m_settings);
        params.analyse.i_me_method = full.analyse.i_me_method;
        params.analyse.i_subpel_refine = full.analyse.i_subpel_refine;
        params.analyse.inter = full.analyse.inter;
    }
    if (x264_encoder_reconfig(m_encoder, &params) < 0) {
        logEncoderFailure("changing the motion search", AVERROR_EXTERNAL);
        return;
    }
    m_effort = effort;
}

VideoEncoder::Output VideoEncoder::receive(AVPacket* packet) {
    if (m_packets.empty())
        return Output::none;
    AVPacket* next = m_packets.front();
    m_packets.pop_front();
    av_packet_move_ref(packet, next);
    av_packet_free(&next);
    return Output::packet;
}

} // namespace murlane
