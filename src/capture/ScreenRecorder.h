#pragma once

#include "capture/AudioSampleBuffer.h"
#include "capture/CMAFSegment.h"
#include "capture/MicrophoneDevice.h"
#include "capture/RecorderError.h"
#include "capture/ScreenCaptureBackend.h"
#include "capture/SerialQueue.h"
#include "capture/TimestampedPCMChunk.h"

#include <QByteArray>
#include <QCoroTask>
#include <QRect>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct AVFrame;

namespace murlane {

class AudioMixer;
class OwnWindowRegistry;
class PulseAudioCaptureStream;
class PulseAudioContext;
class SegmentWriter;
class VideoFrameConverter;
struct AudioPacket;
struct ScreenFrame;

// Records one call: the first display with the system audio and, when one was
// chosen, a microphone. Frames go to the screen writer, both audio sources to
// the recorder's own mixer, whose chunks go to the writers; every segment the
// writers emit leaves through onSegment and the outcome through onComplete.
// Writes no files.
//
// One recorder serves one recording. Create it with create(), set the
// callbacks, await start(), end it with stop(). The callbacks run on the
// recorder's worker queues, never on the GUI thread; the owner moves to its
// own thread itself. Everything queued holds the recorder weakly: once the
// owner lets go of it, pending work is skipped.
class ScreenRecorder : public std::enable_shared_from_this<ScreenRecorder> {
public:
    enum class State { idle, starting, recording, stopping, completed };

    // Media segments delivered per stream; initialization segments are not
    // counted.
    struct Completion {
        int screenSegmentCount = 0;
        int audioSegmentCount = 0;
        // Why the capture ended by itself before the owner stopped it, for
        // the user (the desktop's screen sharing broke off); what was
        // recorded until then is good. Empty when it ran until stopped.
        QString endedEarly;
        bool operator==(const Completion&) const = default;
    };
    using Result = std::variant<Completion, RecorderError>;

    // Where the recorder finds the desktop. The defaults are the session's
    // own display and sound server.
    struct Platform {
        QByteArray x11Display;
        QByteArray pulseServer;
        // X11 or the ScreenCast portal; empty: as the session is (an
        // x11Display given means X11).
        std::optional<CaptureSessionKind> screenCapture;
        // The portal's permission to share again without asking.
        ScreenCastTokens screenCastTokens;
        // The program's own windows, painted over in every frame. Recording
        // refuses to start without it.
        std::shared_ptr<OwnWindowRegistry> ownWindows;
        // The FFmpeg libraries a start checks it can open; empty: the build's.
        std::vector<std::string> ffmpegLibraries;
    };

    // `segmentDuration` in seconds; anything below 2 s becomes 2 s.
    static std::shared_ptr<ScreenRecorder> create(std::optional<MicrophoneDevice> micDevice,
                                                  bool recordsScreen, bool recordsAudio,
                                                  double segmentDuration, Platform platform = {});
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // Set before start(); each may stay empty.
    std::function<void(const CMAFSegment&)> onSegment;                 // segment delivery queue
    std::function<void(const Result&)> onComplete;                     // segment delivery queue, once
    std::function<void(float mic, float system)> onAudioLevels;        // observer queue
    std::function<void(const AudioSampleBuffer&)> onSystemAudioSample; // observer queue
    std::function<void(const AudioSampleBuffer&)> onMicAudioSample;    // observer queue

    const std::optional<MicrophoneDevice>& micDevice() const { return m_micDevice; }
    bool recordsScreen() const { return m_recordsScreen; }
    bool recordsAudio() const { return m_recordsAudio; }
    // The segment interval in 1/600 s.
    std::int64_t segmentDuration() const { return m_segmentDuration; }
    // Hands each segment over in chunks of about this many seconds (see
    // SegmentWriter); 0, the default, hands segments over whole. Set before start().
    void setChunkDuration(double seconds) { m_chunkDuration = seconds; }
    State state() const;
    // The captured display, once start() has chosen it.
    std::optional<std::uint32_t> recordingDisplayID() const;

    // On return the capture runs and the state is recording. Throws
    // RecorderError; a failure after the first two checks leaves the recorder
    // idle with nothing running. The blocking work runs on a worker thread.
    QCoro::Task<void> start();
    // The same, blocking the calling thread.
    void startBlocking();
    // Ends a running recording; does nothing in any other state. Returns at
    // once; the outcome arrives through onComplete.
    void stop(std::optional<RecorderError> captureError = std::nullopt);

    // Opens FFmpeg's `libraries` (the build's when empty), as a start does
    // first, on a worker thread; throws the start's error, naming the
    // library, when they cannot be opened.
    static QCoro::Task<void> openFFmpeg(std::vector<std::string> libraries);

    // Loudness of a buffer in 0...1 from its first 512 values read as floats.
    static float audioLevel(const AudioSampleBuffer& buffer);
    // The display size as encoded: each side rounded down to even, at least 2.
    static QSize captureSize(int width, int height);

private:
    ScreenRecorder(std::optional<MicrophoneDevice> micDevice, bool recordsScreen, bool recordsAudio,
                   double segmentDuration, Platform platform);

    // Lifecycle and capture. The steps of a start, in their order.
    // Throws, naming the library, when FFmpeg cannot be opened.
    static void requireFFmpeg(const std::vector<std::string>& libraries);
    CaptureDisplay chooseDisplay();
    void configureCapture(const CaptureDisplay& display, const QSize& size);
    void resetDeliveryCounters();
    void startMixer();
    void startCaptureStreams();
    void stopCaptureAndFinish(std::optional<RecorderError> captureError);
    void resetAfterFailedStart();
    void configureMicrophone();
    void stopCapture();
    void handleScreenFrame(const ScreenFrame& frame);
    void handleSystemAudio(const AudioPacket& packet);
    void handleMicSample(const AudioPacket& packet);
    bool isState(State state) const;
    // Whether something captured at `hostTime` belongs to the recording:
    // while recording, and once stopping, what was taken before the stop.
    bool takenBeforeStop(std::int64_t hostTime) const;
    // Which of the packet's frames were captured from the start up to the
    // stop.
    struct FrameSpan {
        int first = 0;
        int count = 0;
    };
    FrameSpan recordedFrames(const AudioPacket& packet) const;
    void awaitFirstSound();
    void awaitSoundUntilStop();
    std::int64_t captureRelativeTime(std::int64_t presentationTime) const;

    // Writers and delivery.
    void prepareWriters(int width, int height);
    std::unique_ptr<SegmentWriter> makeSegmentWriter(int width, int height, bool audioOnly);
    void startWriters();
    void cancelWriters();
    void convertVideoFrame(ScreenFrame frame);
    void keepEncoderAbreast(int picturesWaiting);
    // `newImage` false: the screen showed nothing new since the frame before.
    // `changes`: where it differs from the picture before (absent: anywhere).
    void appendVideoPicture(const std::shared_ptr<AVFrame>& picture, std::int64_t hostTimeNanos,
                            bool newImage, const std::optional<std::vector<QRect>>& changes);
    void appendMixedAudio(const TimestampedPCMChunk& chunk);
    void handleSegmentData(const SegmentWriter* writer, SegmentKind kind, const QByteArray& data);
    void deliverSegment(MediaStream stream, SegmentKind kind, QByteArray data);
    void failRecording(const RecorderError& error);
    void finishWriters(std::optional<RecorderError> error);
    void writerDidFinish(SegmentWriter* writer);
    void complete(std::optional<RecorderError> error);
    void deliverCompletion(std::optional<RecorderError> error);

    const std::optional<MicrophoneDevice> m_micDevice;
    const bool m_recordsScreen;
    const bool m_recordsAudio;
    const std::int64_t m_segmentDuration;
    double m_chunkDuration = 0;
    const Platform m_platform;

    // The display capture (the stream), the sound server and its two streams.
    std::unique_ptr<ScreenCaptureBackend> m_screenCapture;
    std::shared_ptr<PulseAudioContext> m_pulse;
    std::unique_ptr<PulseAudioCaptureStream> m_systemAudioStream;
    std::unique_ptr<PulseAudioCaptureStream> m_micStream;

    // The colour conversion of the screen's pictures: set up on
    // m_conversionQueue and used only there.
    std::unique_ptr<VideoFrameConverter> m_videoConverter;
    // The converter could not apply a frame's changes; the capture is asked
    // for a whole picture from its own thread.
    std::atomic<bool> m_pictureLost{false};

    // Writer state: touched only on m_writerQueue once start() is done.
    std::unique_ptr<SegmentWriter> m_screenWriter;
    std::unique_ptr<SegmentWriter> m_audioWriter;
    std::optional<std::int64_t> m_captureTimeOrigin;
    std::optional<std::int64_t> m_lastAudioTime;
    std::optional<RecorderError> m_writerFailure;
    int m_pendingWriterFinishes = 0;
    // How far the pictures lagged the screen when written, for the log.
    struct Pace {
        std::int64_t pictures = 0;
        std::int64_t reducedEffort = 0;
        std::int64_t longestLag = 0; // nanoseconds from grab to writer
    };
    Pace m_pace;
    // Converted pictures queued for the writer and not yet taken.
    std::atomic<int> m_picturesForWriter{0};

    // Delivery counters: touched only on m_segmentDeliveryQueue.
    int m_screenSequence = 0;
    int m_audioSequence = 0;
    int m_screenInitializationSegments = 0;
    int m_audioInitializationSegments = 0;
    int m_screenMediaSegments = 0;
    int m_audioMediaSegments = 0;

    mutable std::mutex m_stateLock;
    State m_state = State::idle;
    // Completion::endedEarly, set under m_stateLock by the capture's stop.
    QString m_endedEarly;
    // Host time of the start, once recording, and of the stop, once stopping.
    std::int64_t m_startTime = 0;
    std::int64_t m_stopTime = 0;
    std::mutex m_levelLock;
    float m_micLevel = 0;
    float m_systemLevel = 0;
    std::atomic<std::int64_t> m_recordingDisplayID{-1};

    // Declared last so they are the first to go: no queued job outlives the
    // state it works on.
    std::shared_ptr<AudioMixer> m_mediaAudioMixer;
    SerialQueue m_captureControlQueue{QStringLiteral("screenrec.capture.control")};
    SerialQueue m_writerQueue{QStringLiteral("screenrec.writer")};
    SerialQueue m_conversionQueue{QStringLiteral("screenrec.video.conversion")};
    SerialQueue m_observerQueue{QStringLiteral("screenrec.observers")};
    SerialQueue m_segmentDeliveryQueue{QStringLiteral("screenrec.segment.delivery")};
};

} // namespace murlane
