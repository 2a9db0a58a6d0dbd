#include "recorder/CaptureCallbacks.h"

#include "recorder/RecorderManager.h"
#include "recorder/SavePipeline.h"
#include "upload/MediaStreamingSession.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace murlane {

namespace {

// Runs fn on the GUI thread on a later turn of its event loop.
template <typename Fn> void onGuiThread(Fn fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

MeetingMediaKind mediaKind(MediaStream stream) {
    return stream == MediaStream::screen ? MeetingMediaKind::screen : MeetingMediaKind::audio;
}

} // namespace

void CaptureCallbacks::install(RecorderManager& recorder, RecordingCapture& capture) {
    const QPointer<RecorderManager> weak(&recorder);
    const std::shared_ptr<MediaAppendGroup> group = recorder.mediaAppendGroup();

    capture.onAudioLevels = [weak](float mic, float system) {
        onGuiThread([weak, mic, system] {
            if (weak)
                weak->setLevels(mic, system);
        });
    };
    capture.onSegment = [weak, group](const CMAFSegment& segment) {
        // Entered here, on the delivering thread, so a wait that begins after
        // this delivery always includes it.
        group->enter();
        onGuiThread([weak, group, segment] {
            if (weak)
                appendSegment(*weak, segment);
            group->leave();
        });
    };
    capture.onComplete = [weak](const RecordingCapture::Result& result) {
        onGuiThread([weak, result] { handleCompletion(weak, result); });
    };
}

void CaptureCallbacks::appendSegment(RecorderManager& recorder, const CMAFSegment& segment) {
    // The session stays set until the save is done with it, so the last
    // segments of a stopped recording still arrive.
    const std::shared_ptr<MediaStreamingSession> session = recorder.mediaStreamingSession();
    if (!session)
        return;
    try {
        session->append(segment.data, mediaKind(segment.stream), segment.sequence);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!recorder.mediaAppendError())
            recorder.setMediaAppendError(failure);
        recorder.setLastErrorMessage(RecorderManager::describe(failure));
        if (recorder.isRecording()) {
            recorder.stopRecording(recorder.now());
            recorder.stopCapture();
        }
    }
}

QCoro::Task<> CaptureCallbacks::handleCompletion(QPointer<RecorderManager> recorder,
                                                 RecordingCapture::Result result) {
    if (!recorder)
        co_return;
    // Capture that ended by itself still ends the recording.
    if (recorder->isRecording())
        recorder->stopRecording(recorder->now());

    if (recorder->discardRecorderOnCompletion()) {
        recorder->setDiscardRecorderOnCompletion(false);
        if (const std::shared_ptr<MediaStreamingSession> session = recorder->mediaStreamingSession())
            co_await session->cancel(true);
        if (!recorder)
            co_return;
        recorder->setMediaStreamingSession(nullptr);
        co_await recorder->abandonPendingMeeting(QStringLiteral("Recording startup was cancelled."));
        if (recorder)
            recorder->resetRecordingState();
        co_return;
    }

    if (const RecorderError* error = std::get_if<RecorderError>(&result)) {
        // A capture that fails late in a call leaves minutes of call in
        // cloud storage: they are kept and the meeting stays as failed, so
        // it can be saved from them. Only the user's discard deletes media.
        co_await recorder->failKeepingUploadedMedia(QStringLiteral("Recording finalization failed: ") +
                                                    error->errorDescription());
        co_return;
    }
    co_await recorder->savePipeline().finalizeStreamedRecording(*recorder);
}

} // namespace murlane
