#include "recorder/CaptureCallbacks.h"

#include "recorder/LevelPacer.h"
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

    // A report that crosses after the stop must not light the levels the
    // stop set to zero.
    const std::shared_ptr<LevelPacer> levels = LevelPacer::create([weak](float mic, float system) {
        if (weak && weak->isRecording())
            weak->setLevels(mic, system);
    });
    capture.onAudioLevels = [levels](float mic, float system) { levels->report(mic, system); };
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
        onGuiThread([weak, result] {
            if (weak)
                weak->captureCompleted(result);
        });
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

} // namespace murlane
