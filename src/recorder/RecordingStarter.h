#pragma once

#include "capture/MicrophoneDevice.h"
#include "cloud/CloudStorageContext.h"
#include "cloud/r2/MultipartLimits.h"
#include "core/Sleeper.h"
#include "model/CallPreferences.h"
#include "model/StorageMode.h"
#include "recorder/RecordingCapture.h"
#include "upload/MediaStreamingProgress.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace murlane {

class MediaStreamingSession;
class RecordingChoices;
class RecordingRun;
class Services;

// Everything a recording needs before it can start, as the checks read it.
struct PreflightState {
    // Whether the secure store answers, and why not.
    bool secretStoreAvailable = true;
    QString secretStoreMessage;
    bool hasAssemblyAIKey = false;
    bool assemblyAIKeyVerified = false;
    bool hasOpenAIKey = false;
    bool openAIKeyVerified = false;
    bool isStorageConfigured = false;
    StorageMode mode = StorageMode::managed;
    bool hasManagedSession = false;
    CallPreferences callPreferences;
    bool webhookConfigured = false;
};

// Turns a press of the record button into a running recording: the
// pre-flight checks, the storage target, the call's name, the first meeting
// record, the upload session for the screen and audio streams and the
// capture engine, all of them the run's. It never throws; every problem ends
// in the run's lastErrorMessage and, once a meeting exists, in an abandoned
// meeting. A quit during the start is honoured at three checkpoints.
class RecordingStarter {
public:
    // Fixed values of a recording.
    static constexpr qint64 maximumPendingBytes = 100663296; // 96 MiB
    static constexpr qint64 reorderWindow = 32;
    // The smallest part the storage takes: the least a stream holds in
    // memory, and on disk beyond its unsent end.
    static constexpr qint64 partSize = MultipartLimits::smallestPartSize;
    static constexpr double segmentDuration = 8.0;
    // Each segment reaches the upload (and the copy on disk) a second at a
    // time, so a crash loses at most the second being written.
    static constexpr double chunkDuration = 1.0;
    // How long a start waits for the salvage of what earlier launches left
    // open: one that takes longer goes on beside the recording.
    static constexpr std::chrono::seconds salvagePatience{5};

    // What a start works with: the program's services, the user's choices
    // (the call's defaults, its name, the microphone, the border), the
    // maker of the capture engine and how waits are timed. All of them
    // outlive the start.
    RecordingStarter(Services& services, RecordingChoices& choices, RecordingCaptureFactory& captureFactory,
                     Sleeper sleeper);

    // The checks, against the last recording's run: the storage the new
    // recording goes to, or none with the reason on the last run. A start
    // refused leaves the last recording as it was, still pending for the
    // panel's retry when its save failed.
    std::optional<CloudStorageContext> check(RecordingRun& last) const;
    // The start of a recording that passed its checks, on a run of its own
    // (RecorderManager::beginRun).
    QCoro::Task<> start(RecordingRun& run, CloudStorageContext context);

    // The message of the first check that fails, in the order the user fixes
    // them; none when a recording may start. The storage context is checked
    // after these.
    static std::optional<QString> preflightFailure(const PreflightState& state);
    static PreflightState preflightState(const Services& services, const CallPreferences& preferences);

    // The name the user typed, cleaned of characters that cannot stand in a
    // file name, else the saved name; may rewrite the name field.
    static std::optional<QString> resolvedManualTitle(RecordingChoices& choices);
    // The upload's progress published; a failed upload stops the recording.
    static void handleStreamingProgress(RecordingRun& run, const MediaStreamingProgress& progress);
    // "Could not start recording: " and the error's text.
    static QString startFailureMessage(std::exception_ptr error);

private:
    // Whether the start goes on after a step, or ended there (the run went
    // away, or the step ended the start itself).
    enum class Next { proceed, end };

    QCoro::Task<Next> prepareAndCapture(RecordingRun& run);
    QCoro::Task<std::shared_ptr<MediaStreamingSession>> openUpload(RecordingRun& run, QDateTime startedAt);
    // Waits for the salvage of earlier launches, no longer than
    // salvagePatience; false when it goes on beside the recording.
    QCoro::Task<bool> awaitSalvage();
    std::shared_ptr<RecordingCapture> makeCapture(std::optional<MicrophoneDevice> microphone);
    QCoro::Task<Next> startCapture(RecordingRun& run, std::shared_ptr<RecordingCapture> capture);
    QCoro::Task<> failStart(RecordingRun& run, std::exception_ptr failure);

    Services& m_services;
    RecordingChoices& m_choices;
    RecordingCaptureFactory& m_captureFactory;
    Sleeper m_sleeper;
};

} // namespace murlane
