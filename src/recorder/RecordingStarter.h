#pragma once

#include "model/CallPreferences.h"
#include "model/StorageMode.h"
#include "upload/MediaStreamingProgress.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace murlane {

class RecorderManager;
class RecordingRun;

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
    // The checks run against the last recording's run; a start that passes
    // them begins a run of its own (RecorderManager::beginRun).
    static QCoro::Task<> run(RecordingRun& last);

    // The message of the first check that fails, in the order the user fixes
    // them; none when a recording may start. The storage context is checked
    // after these.
    static std::optional<QString> preflightFailure(const PreflightState& state);
    static PreflightState preflightState(const RecorderManager& recorder);

    // The name the user typed, cleaned of characters that cannot stand in a
    // file name, else the saved name; may rewrite the name field.
    static std::optional<QString> resolvedManualTitle(RecorderManager& recorder);
    // The upload's progress published; a failed upload stops the recording.
    static void handleStreamingProgress(RecordingRun& run, const MediaStreamingProgress& progress);
    // "Could not start recording: " and the error's text.
    static QString startFailureMessage(std::exception_ptr error);
};

} // namespace murlane
