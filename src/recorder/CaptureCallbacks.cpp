#include "recorder/CaptureCallbacks.h"

#include "recorder/RecorderManager.h"
#include "recorder/RecordingRun.h"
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

void CaptureCallbacks::install(RecordingRun& run, RecordingCapture& capture) {
    const QPointer<RecordingRun> weak(&run);
    const std::shared_ptr<MediaAppendGroup> group = run.appendGroup;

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

void CaptureCallbacks::appendSegment(RecordingRun& run, const CMAFSegment& segment) {
    // The session stays set until the save is done with it, so the last
    // segments of a stopped recording still arrive.
    const std::shared_ptr<MediaStreamingSession> session = run.session;
    if (!session)
        return;
    try {
        session->append(segment.data, mediaKind(segment.stream), segment.sequence);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!run.appendError)
            run.appendError = failure;
        run.setLastErrorMessage(RecorderManager::describe(failure));
        run.stopNow();
    }
}

QCoro::Task<> CaptureCallbacks::handleCompletion(QPointer<RecordingRun> run,
                                                 RecordingCapture::Result result) {
    if (!run)
        co_return;
    // Capture that ended by itself still ends the recording.
    if (run->isRecording())
        run->stop(run->recorder().now());

    if (run->discardOnCompletion) {
        run->discardOnCompletion = false;
        co_await run->cancelSession();
        if (!run)
            co_return;
        co_await run->abandonPendingMeeting(QStringLiteral("Recording startup was cancelled."));
        if (run)
            run->reset();
        co_return;
    }

    if (const RecorderError* error = std::get_if<RecorderError>(&result)) {
        // A capture that fails late in a call leaves minutes of call in
        // cloud storage: they are kept and the meeting stays as failed, so
        // it can be saved from them. Only the user's discard deletes media.
        co_await run->failKeepingUploadedMedia(QStringLiteral("Recording finalization failed: ") +
                                               error->errorDescription());
        co_return;
    }
    co_await run->recorder().savePipeline().finalizeStreamedRecording(*run);
}

} // namespace murlane
