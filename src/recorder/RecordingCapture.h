#pragma once

#include "capture/CMAFSegment.h"
#include "capture/MicrophoneDevice.h"
#include "capture/ScreenRecorder.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace murlane {

// The capture engine of one recording as the recorder drives it: set the
// callbacks, await start(), end it with stop(). The callbacks arrive on the
// engine's own threads, never on the GUI thread; onComplete arrives once.
// The program records with the screen recorder; tests put a scripted engine
// in its place to deliver chosen segments into the real upload session.
class RecordingCapture {
public:
    using Result = ScreenRecorder::Result;

    virtual ~RecordingCapture() = default;

    std::function<void(const CMAFSegment&)> onSegment;
    std::function<void(const Result&)> onComplete;
    std::function<void(float mic, float system)> onAudioLevels;

    // What the engine needs before a meeting exists for it: throws as
    // start() does, so a start it refuses stores no meeting, not even when
    // the refusal would have been the end of the program. Nothing by default.
    virtual QCoro::Task<void> prepare();
    // Throws RecorderError (or the platform's error) and leaves nothing running.
    virtual QCoro::Task<void> start() = 0;
    // Ends a running capture; the outcome arrives through onComplete. Does
    // nothing unless the capture runs.
    virtual void stop() = 0;
    // The captured display, once start() has chosen it.
    virtual std::optional<std::uint32_t> recordingDisplayID() const = 0;
};

// What one recording asks of its capture engine.
struct CaptureRequest {
    std::optional<MicrophoneDevice> microphone;
    bool recordsScreen = true;
    bool recordsAudio = true;
    double segmentDuration = 8.0;
    // Segments are handed over in chunks this long (0: whole).
    double chunkDuration = 0;
};

using RecordingCaptureFactory = std::function<std::shared_ptr<RecordingCapture>(const CaptureRequest&)>;

// The real engine: the screen recorder on this session's display and sound
// server (or those the platform names).
class ScreenRecorderCapture : public RecordingCapture {
public:
    ScreenRecorderCapture(const CaptureRequest& request, ScreenRecorder::Platform platform);
    ~ScreenRecorderCapture() override;

    // FFmpeg's libraries, opened on a worker.
    QCoro::Task<void> prepare() override;
    QCoro::Task<void> start() override;
    void stop() override;
    std::optional<std::uint32_t> recordingDisplayID() const override;

    static RecordingCaptureFactory factory(ScreenRecorder::Platform platform);

private:
    std::vector<std::string> m_ffmpegLibraries;
    std::shared_ptr<ScreenRecorder> m_recorder;
};

} // namespace murlane
