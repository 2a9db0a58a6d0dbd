#pragma once

#include "capture/BgraFrame.h"

#include <QByteArray>
#include <QRect>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct AVRational;
typedef struct x264_t x264_t;

namespace murlane {

class VideoFrameConverter;

// The H.264 encoder of the screen stream: BGRA pictures of any size are
// converted (VideoFrameConverter) to YUV 4:2:0 at the encoded size and
// encoded with libx264, driven through its own interface: High profile, a constant quality under a VBV cap at
// the bit rate with a one-second buffer, tune zerolatency (no B-frames, no
// lookahead), a key frame at least every segment interval plus a second, in
// slices on threads(width, height) threads. Frame times may be irregular (the rate control
// is tuned for at most maximumFrameRate per second).
//
// Packets leave in the order their frames went in, each stamped with its
// frame's time; a frame can ask to become a key frame (an IDR frame). They
// are what libavcodec's own libx264 encoder gives: Annex B, the parameter
// sets apart (parameters()), x264's version note in the first packet.
//
// A picture may say where it changed since the picture offered before it
// (addChanges()): the encoder tells x264 which macroblocks stayed as they
// were, and x264 skips them without looking. A tile that moves on a still
// page then costs the analysis of the tile, not of the whole screen.
//
// Not thread-safe: one caller at a time, the writer that owns it.
class VideoEncoder {
public:
    // libx264 preset for screen content at 3 Mbit/s, chosen by measurement:
    // bench/bench_capture_encoder, 10 s of scrolling text pages at 1920x1080
    // and 30 frames per second through the screen writer (colour conversion,
    // H.264, AAC, muxing), on 8 cores shared with other work (load about 19):
    //   preset      CPU s per recorded s   luma PSNR (dB)
    //   ultrafast   0.61                   27.9   (Constrained Baseline, not High)
    //   superfast   0.72                   30.1
    //   veryfast    0.89                   31.4
    //   faster      1.40                   32.5
    // An earlier run at load 9 gave the same order (0.60 / 0.79 / 0.97 / 1.44).
    // "veryfast" is where the curve bends: 1.3 dB over superfast (small text
    // stays legible while scrolling) for a fifth more CPU, while "faster"
    // costs half as much again for 1.2 dB. ultrafast drops CABAC and 8x8
    // transforms, so it cannot give a High-profile stream at all.
    static constexpr const char* defaultPreset = "veryfast";

    // The finest quantiser the encoder may use (see the constructor).
    static constexpr int stillPictureQuantiser = 20;

    struct Settings {
        int width = 0; // the encoded size, even
        int height = 0;
        int timescale = 48000; // ticks per second of every time given and returned
        double segmentSeconds = 8;
        QByteArray preset = defaultPreset;
        // The most the stream may carry, over any second.
        int bitRate = 3'000'000;
        // The constant quality aimed at below that cap (x264's rate factor:
        // lower is finer).
        int quality = 23;
        int maximumFrameRate = 30;
    };

    // Threads the H.264 encoder works on for pictures of this size, one
    // slice each: one per million pixels (two at 1920x1080), at most one
    // per core.
    static int threads(int width, int height);

    // Opens the encoder. Throws RecorderError (setupFailed) with
    // RecorderError::h264Unsupported when it cannot.
    explicit VideoEncoder(const Settings& settings);
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // The stream's parameters (H.264 with its parameter sets) and the time
    // base of the packets, for the muxer's track.
    const AVCodecParameters* parameters() const;
    AVRational timeBase() const;

    // The next picture offered differs from the one offered before it only
    // within `areas` (pixels of the encoded size). Changes add up until a
    // picture is encoded, so pictures offered and not encoded (unchanged
    // ones, late ones) still count; a picture without a note has changed
    // everywhere. nullptr: everywhere.
    void addChanges(const std::vector<QRect>* areas);

    // Converts `frame` and hands it to the encoder, stamped `time`; with
    // `keyFrame` it becomes an IDR frame. False on any failure (the detail
    // goes to the log); the pixels need only live for the call. The changes
    // noted since the last encoded picture apply to it (see addChanges()).
    bool encode(const BgraFrame& frame, std::int64_t time, bool keyFrame);
    // The same for a picture converted already (a VideoFrameConverter of the
    // encoded size). The encoder is done with its pixels when this returns.
    bool encode(AVFrame* picture, std::int64_t time, bool keyFrame);
    // No more frames: what the encoder still holds comes out through receive().
    bool flush();

    // How hard the encoder looks for motion. `reduced` takes the quicker
    // search of the next faster preset (a diamond search, the coarsest
    // sub-pixel refinement, no inter partitions below 16x16): about a fifth
    // less time per moving picture for a little of its sharpness. For
    // pictures piling up before the encoder on a busy machine, where the
    // alternative is pictures lost; the stream's parameters stay as they
    // are, so the change can come at any picture.
    enum class Effort { full, reduced };
    void setEffort(Effort effort);
    Effort effort() const { return m_effort; }

    enum class Output { packet, none, failed };
    // The next finished packet, with its frame's time as pts and dts; none
    // when the encoder needs more frames (or, after flush(), has given all).
    Output receive(AVPacket* packet);

private:
    // The steps of the constructor after the encoder opened; false on failure.
    bool describeStream();
    bool preparePictures();
    void release();
    bool takeOutput(int bytes, const void* nals, bool keyFrame, std::int64_t time);

    Settings m_settings;
    x264_t* m_encoder = nullptr;
    AVCodecParameters* m_parameters = nullptr;
    QByteArray m_versionNote; // x264's SEI, written into the first packet
    std::unique_ptr<VideoFrameConverter> m_converter;
    AVFrame* m_yuv = nullptr;
    std::deque<AVPacket*> m_packets; // encoded, not yet received
    // Macroblocks, in raster order, that changed since the last encoded
    // picture; all of them while m_allChanged.
    int m_macroblockColumns = 0;
    int m_macroblockRows = 0;
    std::vector<std::uint8_t> m_changed;
    bool m_allChanged = true;
    // What x264 is told of the picture being encoded: x264 reads it during
    // the call and keeps nothing (it holds back no frames).
    std::vector<std::uint8_t> m_macroblockInfo;
    bool m_hintsUsable = false;
    Effort m_effort = Effort::full;
};

} // namespace murlane
