#include "recorder/CaptureCallbacks.h"

#include "recorder/LevelPacer.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace murlane {

namespace {

// Runs fn on the GUI thread on a later turn of its event loop.
template <typename Fn> void onGuiThread(Fn fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace

void CaptureCallbacks::install(RecordingCapture& capture, std::shared_ptr<MediaAppendGroup> group,
                               Handlers handlers) {
    const std::shared_ptr<LevelPacer> levels = LevelPacer::create(std::move(handlers.levels));
    capture.onAudioLevels = [levels](float mic, float system) {
        levels->report(mic, system);
    };
    capture.onSegment = [group, segmentArrived = std::move(handlers.segment)](const CMAFSegment& segment) {
        // Entered here, on the delivering thread, so a wait that begins after
        // this delivery always includes it.
        group->enter();
        onGuiThread([group, segmentArrived, segment] {
            segmentArrived(segment);
            group->leave();
        });
    };
    capture.onComplete = [completed = std::move(handlers.completed)](const RecordingCapture::Result& result) {
        onGuiThread([completed, result] { completed(result); });
    };
}

} // namespace murlane
