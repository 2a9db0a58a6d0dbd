#pragma once

#include "capture/BgraFrame.h"
#include "capture/MediaStream.h"
#include "capture/RecorderError.h"
#include "capture/SegmentKind.h"
#include "capture/VideoEncoder.h"

#include <QByteArray>
#include <QRect>
#include <QString>

struct AVFrame;
struct AVPacket;

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murlane {

// One live writer of fragmented MP4 (CMAF) segments in memory, without files:
// the screen writer (H.264 video plus the mixed call audio as AAC) or the
// audio-only writer (the same AAC audio alone).
//
// Output: startWriting() hands over the initialization segment (ftyp + moov);
// afterwards each segment boundary hands over one media segment (moof + mdat,
// one moof/mdat pair per track), and finishWriting() the last one. A media
// segment starts at a multiple of the segment interval on the capture
// timeline; in the screen stream it starts with a key frame (an IDR frame is
// forced at the first picture at or past every boundary), so every segment
// decodes on its own after the initialization segment. Every track of a
// stream is one unbroken timeline: each fragment starts where the one before
// ended, however late or irregular the pictures (a picture lasts until the
// next, so the screen stream is cut only where a picture begins; only before
// its first picture does audio cut it). With a chunk interval set, each
// segment is handed over in chunks of that length instead, each a fragment
// of its own (moof + mdat) that goes on from the segment's key frame: a
// recording cut short then loses at most the chunk being written, not a
// whole segment, while key frames stay as far apart as before. In the
// screen stream a chunk ends with the first picture offered at or after its
// boundary, encoded even when it shows nothing new (all of it skipped, a few
// bytes), so the picture before it gets its true length inside the chunk.
// The handler runs on the calling thread, inside the call that produced the
// segment, and must not call back into the writer.
//
// Times: every timestamp is in ticks of 48 kHz on the capture timeline (0 is
// the recorder's capture origin; see captureRelativeTime()). Video and audio
// share it, so what was captured together plays together. Both tracks are
// written 1024 ticks late, the AAC encoder's priming delay, so that the
// encoder's first (priming) packet does not fall before zero.
//
// Video: BGRA frames of any size go to the H.264 encoder (VideoEncoder), which
// converts them to the writer's size; an IDR frame is forced at every segment
// boundary. Only frames that carry a new image are encoded, besides the one
// that starts a segment: each sample lasts until the next, so the frame rate
// varies with what happens on screen while every time stays exact.
//
// Audio: 48 kHz mono float samples, encoded with libavcodec's native AAC
// encoder at 128 kbit/s in exact 1024-sample frames; a gap in the sample
// times is filled with silence and an overlap is cut, so the AAC track stays
// one gap-free timeline. Two writers that carry the same audio encode it
// once: one keeps a copy of each AAC packet it writes (keepEncodedAudio()),
// the other writes those packets as they are (appendEncodedAudio()), which
// gives the very stream it would have encoded from the same samples.
//
// Threads: not thread-safe. Every call, cancelWriting() and the destructor
// included, must come from one serial queue (the recorder's writer queue), so
// a cancel can never free the encoders under an append that is still queued.
//
// Failures: append and finish calls return false when they fail; status()
// becomes failed and error() says why in the user's words (the detail from
// FFmpeg goes to the log). Calls on a writer that is not writing return false
// and leave error() empty: that is the caller's to judge.
class SegmentWriter {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };

    struct Settings {
        MediaStream stream = MediaStream::screen; // screen: video + audio; audio: audio only
        int width = 0;                            // screen only: the encoded size, even
        int height = 0;
        double segmentSeconds = 8;
        // The length of the fragments a segment is handed over in; 0: whole
        // segments. A segment lasts a whole number of chunks.
        double chunkSeconds = 0;
        QByteArray x264Preset = VideoEncoder::defaultPreset;
        int videoBitRate = 3'000'000;
        int audioBitRate = 128'000;
        int maximumFrameRate = 30;
    };

    using SegmentHandler = std::function<void(SegmentKind kind, const QByteArray& data)>;
    // AAC packets as one writer encoded them, for another to write.
    using EncodedAudio = std::vector<std::shared_ptr<AVPacket>>;

    static constexpr int timescale = 48000;
    static constexpr int audioPrimingTicks = 1024;

    // Builds the encoders and the muxer. Throws RecorderError (setupFailed)
    // with the message of the step that failed.
    SegmentWriter(const Settings& settings, SegmentHandler onSegment);
    ~SegmentWriter(); // cancels a writer that has not finished

    SegmentWriter(const SegmentWriter&) = delete;
    SegmentWriter& operator=(const SegmentWriter&) = delete;

    const Settings& settings() const;

    // Writes the header and hands over the initialization segment. Throws
    // RecorderError "The screen encoder could not start." / "The audio
    // encoder could not start.".
    void startWriting();

    Status status() const;
    std::optional<RecorderError> error() const;
    // Writing and the inputs not yet marked finished. Appends encode before
    // they return, so the writer itself never falls behind; an encoder that
    // cannot keep up with the display shows as jobs piling up on the queue
    // that calls it (SerialQueue::pendingCount()).
    bool isReadyForMoreMediaData() const;
    // Screen writer: how hard its encoder works (VideoEncoder::setEffort()).
    void setVideoEffort(VideoEncoder::Effort effort);
    VideoEncoder::Effort videoEffort() const;

    // Screen writer only. `time` must be later than the last frame's; a frame
    // at or before it is skipped (returns true, nothing written).
    bool appendVideoFrame(const BgraFrame& frame, std::int64_t time);
    // The same for a picture that a VideoFrameConverter of the writer's size
    // converted already, elsewhere. `changes`, when known: the only areas
    // (in pixels) where it differs from the picture offered before it, so
    // the encoder need not look at the rest (see VideoEncoder::addChanges()).
    bool appendVideoPicture(AVFrame* picture, std::int64_t time, const std::vector<QRect>* changes = nullptr);
    // The screen at `time` showed nothing new: `picture` is the one before.
    // It is written only where a segment must begin (as that segment's key
    // frame); anywhere else nothing is encoded, and the frame before lasts
    // until the next one written. So a still screen costs the encoder
    // nothing, segments still start on time, and the last frame before the
    // finish lasts until the last time offered (or the end of the sound,
    // when that is later).
    bool appendUnchangedPicture(AVFrame* picture, std::int64_t time);
    // `frameCount` mono samples from `time` on.
    bool appendAudio(const float* samples, std::int64_t frameCount, std::int64_t time);

    // From now on, a copy of every AAC packet this writer writes is kept
    // until takeEncodedAudio() hands the copies over (they share the bytes).
    void keepEncodedAudio();
    EncodedAudio takeEncodedAudio();
    // Writes packets that a writer with the same audio settings encoded, in
    // place of appendAudio() (a writer takes its audio one way or the other).
    bool appendEncodedAudio(const EncodedAudio& packets);

    // No more appends; finishWriting() does this too.
    void markInputsFinished();
    // Drains the encoders and hands over the last media segment. Status
    // becomes completed, or failed with "A media encoder could not finish
    // its final segment.".
    // `lastAudio`: for a writer that takes encoded audio, the packets the
    // other writer's encoder gave out at its own finish.
    bool finishWriting(const EncodedAudio& lastAudio = {});
    // Drops everything not yet handed over. Idempotent.
    void cancelWriting();

    // Media segments (or chunks) handed over so far (the initialization segment not counted).
    int mediaSegmentCount() const;

    // The capture-relative time of a host-clock time: 0 when either time is
    // absent or the time lies before the origin, else the difference in
    // 48 kHz ticks, rounding halves away from zero.
    static std::int64_t captureRelativeTime(std::optional<std::int64_t> hostTime,
                                            std::optional<std::int64_t> origin);

private:
    struct Encoder;
    std::unique_ptr<Encoder> d;
};

} // namespace murlane
