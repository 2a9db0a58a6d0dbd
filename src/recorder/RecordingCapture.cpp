#include "recorder/RecordingCapture.h"

namespace murlane {

QCoro::Task<void> RecordingCapture::prepare() {
    co_return;
}

ScreenRecorderCapture::ScreenRecorderCapture(const CaptureRequest& request, ScreenRecorder::Platform platform)
    : m_ffmpegLibraries(platform.ffmpegLibraries)
    , m_recorder(ScreenRecorder::create(request.microphone, request.recordsScreen, request.recordsAudio,
                                        request.segmentDuration, std::move(platform))) {
    m_recorder->setChunkDuration(request.chunkDuration);
}

ScreenRecorderCapture::~ScreenRecorderCapture() = default;

QCoro::Task<void> ScreenRecorderCapture::prepare() {
    co_await ScreenRecorder::openFFmpeg(m_ffmpegLibraries);
}

QCoro::Task<void> ScreenRecorderCapture::start() {
    // The callbacks are copied at start, so the engine's threads never read
    // this object's members. They hold nothing of this object, so they stay
    // safe while the engine winds down after this object is gone.
    m_recorder->onSegment = onSegment;
    m_recorder->onComplete = onComplete;
    m_recorder->onAudioLevels = onAudioLevels;
    co_await m_recorder->start();
}

void ScreenRecorderCapture::stop() {
    m_recorder->stop();
}

std::optional<std::uint32_t> ScreenRecorderCapture::recordingDisplayID() const {
    return m_recorder->recordingDisplayID();
}

RecordingCaptureFactory ScreenRecorderCapture::factory(ScreenRecorder::Platform platform) {
    return [platform](const CaptureRequest& request) -> std::shared_ptr<RecordingCapture> {
        return std::make_shared<ScreenRecorderCapture>(request, platform);
    };
}

} // namespace murlane
